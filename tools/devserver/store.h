#pragma once
// The devserver's SQLite file: accounts, sign-in sessions with their refresh-token chains, the
// script table and the token-signing secret. One connection, serialised by a mutex.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace devserver {

struct User {
    std::string id, email, password_hash, created_at;
};

struct Grant {
    User user;
    std::string session_id;
    std::string refresh_token;
};

enum class RefreshStatus { ok, not_found, already_used };

// A row of the script table as the REST service shows it.
struct ScriptRow {
    long long id = 0;
    std::string owner, path, content, created_at;
};

// Which sessions a logout ends: the caller's, all of the account's, or all but the caller's.
enum class LogoutScope { local, global, others };

struct RefreshOutcome {
    RefreshStatus status = RefreshStatus::not_found;
    Grant grant;
};

class Store {
  public:
    explicit Store(const std::filesystem::path& file);  // throws std::runtime_error
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The HS256 secret of this database, made at random when the file is created.
    const std::string& jwt_secret() const { return secret_; }

    // Creates the account or sets its password; returns its id. Addresses are lower-cased.
    std::string upsert_user(const std::string& email, const std::string& password);
    std::optional<User> find_user_by_email(const std::string& email);
    std::optional<User> find_user_by_id(const std::string& id);
    // Every account, by address (the browser sign-in page lists them).
    std::vector<User> users();

    // A new sign-in session with its first refresh token.
    Grant start_session(const User& user);

    // Rotation with the service's reuse rules: a live token is rotated; the immediate parent of
    // the live token (unless `parent_rule` is off), or any rotated token within
    // `reuse_interval_s` of its rotation, gets the live token back; any other reuse revokes the
    // whole session.
    RefreshOutcome rotate(const std::string& refresh_token, double now, double reuse_interval_s,
                          bool parent_rule = true);

    // Whether the session exists and was not revoked.
    bool session_alive(const std::string& session_id);
    // Deletes the sessions the scope names and their refresh tokens, so those tokens are then
    // unknown rather than "used".
    void logout(const std::string& user_id, const std::string& session_id, LogoutScope scope);

    void upsert_script(const std::string& owner, const std::string& path,
                       const std::string& content);
    std::vector<std::pair<std::string, std::string>> scripts_of(const std::string& owner);
    // The owner's rows in insertion order, every column.
    std::vector<ScriptRow> script_rows(const std::string& owner);

  private:
    void exec(const char* sql);
    std::optional<User> user_by(const char* column, const std::string& value);
    std::string issue_token(const std::string& session_id, const std::string& parent, double now);

    sqlite3* db_ = nullptr;
    std::string secret_;
    std::mutex lock_;
};

}  // namespace devserver
