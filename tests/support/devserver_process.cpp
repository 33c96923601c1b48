/*
 * Runs the devserver binary as a child process for tests, on a port it picks itself, and reads
 * that port from the first line the server prints. Every helper that adds faults, reads or clears
 * the request log, reads stats, or adds users and scripts goes through admin(), which throws on
 * any transport error or non-200 reply. TempDir gives each test a private folder that is deleted
 * with its contents on destruction, and the default database lives in one. Shutdown tries SIGTERM
 * first and falls back to SIGKILL.
 */
#include "devserver_process.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

namespace fs = std::filesystem;

namespace mirelune_test {

TempDir::TempDir() {
    // mkdtemp fills in the trailing XXXXXX in place, so the template must be a writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "mirelune-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner-only or read-only leftovers of a test must not keep the folder alive.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

const char* DevServerProcess::binary() {
    return MIRELUNE_DEVSERVER_BIN;
}
const char* DevServerProcess::default_key() {
    return MIRELUNE_TEST_ANON_KEY;
}

DevServerProcess::DevServerProcess(DevServerOptions options) {
    db_ = options.db.empty() ? dir_.path() / "devserver.db" : options.db;
    anon_key_ = options.anon_key.empty() ? default_key() : options.anon_key;
    // Port 0 lets the server choose a free port, which is why the port is parsed from its output
    // below.
    std::vector<std::string> args = {binary(), "serve",      "--port",     "0",
                                     "--db",   db_.string(), "--anon-key", anon_key_};
    if (options.admin) args.push_back("--admin");
    if (!options.demo_password.empty())
        args.insert(args.end(), {"--demo-password", options.demo_password});
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

    int fds[2];
    // O_CLOEXEC keeps the pipe out of later children. The dup2 copy on stdout does not carry the
    // flag, so the server can still write to it after execv.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal kills the server if the test process dies. A parent that already died
        // before prctl ran would never send it, so the child exits instead.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    out_fd_ = fds[0];

    // The server prints its address once it accepts connections.
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (out.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out_fd_, POLLIN, 0};
        char buf[256];
        ssize_t n = 0;
        // A timeout, a poll failure, EOF or a read error each kill the child before throwing, so a
        // failed start leaves no process behind.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
            (n = ::read(out_fd_, buf, sizeof buf)) <= 0) {
            kill();
            throw std::runtime_error("mirelune_devserver did not start: " + out);
        }
        out.append(buf, static_cast<size_t>(n));
    }
    // Searches backwards from the first newline, so in a line ending ":41234" the port is 41234,
    // and atoi stops at the newline. With no colon, or no digits, the port is 0 and is rejected
    // below.
    const size_t colon = out.rfind(':', out.find('\n'));
    port_ = colon == std::string::npos ? 0 : std::atoi(out.c_str() + colon + 1);
    if (port_ <= 0) {
        kill();
        throw std::runtime_error("mirelune_devserver printed no port: " + out);
    }
}

// Reaps the child and sets pid_ to -1, so a second call does nothing.
void DevServerProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

DevServerProcess::~DevServerProcess() {
    // Polls 100 times at 20 ms, about 2 s, for a clean exit. kill() then forces out a server that
    // is still running.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            ::usleep(20000);
        }
        kill();
    }
    if (out_fd_ >= 0) ::close(out_fd_);
}

// Opens a new client for each call. Any method other than GET or DELETE is sent as a POST with the
// body as JSON. parse throws if the reply is not JSON.
nlohmann::json DevServerProcess::admin(const std::string& method, const std::string& path,
                                       const nlohmann::json& body) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(10, 0);
    httplib::Result r = method == "GET" ? client.Get(path.c_str())
                        : method == "DELETE"
                            ? client.Delete(path.c_str())
                            : client.Post(path.c_str(), body.dump(), "application/json");
    if (!r) throw std::runtime_error("admin " + path + ": " + httplib::to_string(r.error()));
    if (r->status != 200)
        throw std::runtime_error("admin " + path + ": " + std::to_string(r->status) + " " +
                                 r->body);
    return nlohmann::json::parse(r->body);
}

void DevServerProcess::add_fault(const nlohmann::json& fault) const {
    admin("POST", "/__admin/faults", fault);
}
void DevServerProcess::clear_faults() const {
    admin("DELETE", "/__admin/faults");
}
nlohmann::json DevServerProcess::requests() const {
    return admin("GET", "/__admin/requests");
}
void DevServerProcess::clear_requests() const {
    admin("DELETE", "/__admin/requests");
}
nlohmann::json DevServerProcess::stats() const {
    return admin("GET", "/__admin/stats");
}

std::string DevServerProcess::add_user(const std::string& email,
                                       const std::string& password) const {
    // at throws if the reply has no id.
    return admin("POST", "/__admin/users", {{"email", email}, {"password", password}})
        .at("id")
        .get<std::string>();
}

void DevServerProcess::add_scripts(const std::string& email, const nlohmann::json& rows) const {
    admin("POST", "/__admin/scripts", {{"email", email}, {"rows", rows}});
}

// Reads the bytes unchanged. A file that cannot be opened gives back whatever was read, and
// reports no error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace mirelune_test
