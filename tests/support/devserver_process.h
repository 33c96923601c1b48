#pragma once
// Test helpers without Qt: the local account server as a child process on a free port, and a
// temporary folder that removes itself.
//
//     mirelune_test::DevServerProcess server;            // --port 0 --admin, private database
//     mirelune_auth::Context ctx = server.context(tmp.path() / "settings");
//     server.add_fault({{"path", "/auth/v1/token"}, {"delay_ms", 1500}, {"times", 1}});
//
// The server ends (SIGTERM, then SIGKILL) when the object goes, and also when the test
// process dies.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirelune_test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct DevServerOptions {
    bool admin = true;                    // fault switches, request log, /__admin/users|scripts
    std::string anon_key;                 // empty: the build's publishable key
    std::string demo_password;            // empty: the server's default, "demo-password"
    std::filesystem::path db;             // empty: a database in a private temporary folder
    std::vector<std::string> extra_args;  // e.g. {"--jwt-ttl", "1"}
};

class DevServerProcess {
  public:
    explicit DevServerProcess(DevServerOptions options = {});  // throws std::runtime_error
    ~DevServerProcess();
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::string& anon_key() const { return anon_key_; }
    const std::filesystem::path& db() const { return db_; }

    // Kills the server now (SIGKILL) and waits for it; later requests find no listener.
    void kill();

    // Admin calls (the server must run with admin = true); throw std::runtime_error on failure.
    nlohmann::json admin(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nlohmann::json::object()) const;
    // {"path": prefix, "delay_ms", "status", "body", "content_type", "redirect", "drop",
    //  "headers": {"Retry-After": "5", ...}, "times"}
    void add_fault(const nlohmann::json& fault) const;
    void clear_faults() const;
    // [{"method", "path", "query", "headers": {...}, "status"}, ...], oldest first
    nlohmann::json requests() const;
    void clear_requests() const;
    // {"token_requests", "rest_requests", "rest_bytes" (as sent, compressed or not), "token_429"}
    nlohmann::json stats() const;
    std::string add_user(const std::string& email, const std::string& password) const;
    void add_scripts(const std::string& email, const nlohmann::json& rows) const;

    static const char* binary();       // the mirelune_devserver of this build
    static const char* default_key();  // the build's publishable key

  private:
    TempDir dir_;
    std::filesystem::path db_;
    std::string anon_key_;
    int pid_ = -1;
    int out_fd_ = -1;
    int port_ = 0;
};

// The whole file as bytes.
std::string read_file(const std::filesystem::path& path);

}  // namespace mirelune_test
