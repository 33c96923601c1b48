/*
 * Keeps accounts, sign-in sessions, refresh-token chains, script rows and a token-signing secret
 * in one SQLite connection, and creates the schema and the secret when a file is first opened.
 * Each public method takes the mutex, then runs prepared statements through the local Stmt
 * wrapper. The private helpers user_by and issue_token take no lock; they are only called from
 * methods that already hold it. Each refresh token row stores its parent, so a session's tokens
 * form a chain that rotate walks, treating the newest unrevoked row as the live token. SQLite
 * failures surface as std::runtime_error.
 */
#include "store.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <sqlite3.h>

#include "crypto.h"

namespace devserver {

namespace {

// A prepared statement that finalises itself; bind() takes texts and numbers in order.
class Stmt {
  public:
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    // n_ counts placeholder positions from 1, so bind calls must follow the order of the ? marks.
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is what lets temporaries such as
    // timestamptz_now() be bound inline.
    Stmt& bind(const std::string& v) {
        sqlite3_bind_text(s_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(double v) {
        sqlite3_bind_double(s_, ++n_, v);
        return *this;
    }
    // True for a row and false when the statement is done. Anything else throws, including
    // SQLITE_BUSY once the 5 s busy timeout runs out.
    bool step() {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw std::runtime_error(sqlite3_errmsg(db_));
    }
    // The length comes from sqlite3_column_bytes, so text is not cut at an embedded NUL. A NULL
    // column yields an empty string.
    std::string text(int col) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col)))
                 : std::string();
    }
    // Integer columns such as revoked and rowid come back as doubles, and NULL reads as 0.
    double number(int col) { return sqlite3_column_double(s_, col); }
    bool is_null(int col) { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

  private:
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
    int n_ = 0;
};

// Lowers byte by byte. The unsigned char cast keeps bytes above 127 from reaching tolower as
// negative values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::tm utc(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    return tm;
}

// Second precision with a trailing Z; used for users.created_at.
std::string iso_now() {
    const std::tm tm = utc(std::time(nullptr));
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// A timestamptz as PostgREST writes it: 2026-12-17T17:03:49.123456+00:00.
std::string timestamptz_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Only the sub-second part is kept, e.g. a clock at x.123456 s gives 123456, which snprintf
    // appends after the 19 characters strftime wrote, as ".123456+00:00".
    const long long micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
        1000000;
    const std::tm tm = utc(t);
    char buf[48];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%06lld+00:00", micros);
    return buf;
}

// Fractional seconds since the epoch, stored in the REAL created_at and rotated_at columns and
// compared against reuse_interval_s.
double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Store::Store(const std::filesystem::path& file) {
    // sqlite3_open can hand back a handle even when it fails, so the handle is closed before
    // throwing.
    if (sqlite3_open(file.string().c_str(), &db_) != SQLITE_OK) {
        std::string err = db_ ? sqlite3_errmsg(db_) : "cannot open database";
        sqlite3_close(db_);
        throw std::runtime_error(err + ": " + file.string());
    }
    // Lock contention from other connections to the same file is waited out for up to 5000 ms
    // before a statement fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    // Every statement uses IF NOT EXISTS, so reopening an existing file keeps its data.
    exec(
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS users(id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE,"
        "  password_hash TEXT NOT NULL, created_at TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS auth_sessions(id TEXT PRIMARY KEY, user_id TEXT NOT NULL "
        "REFERENCES users(id),"
        "  revoked INTEGER NOT NULL DEFAULT 0, created_at REAL NOT NULL);"
        "CREATE TABLE IF NOT EXISTS refresh_tokens(token TEXT PRIMARY KEY, session_id TEXT NOT "
        "NULL,"
        "  parent TEXT, revoked INTEGER NOT NULL DEFAULT 0, rotated_at REAL, created_at REAL NOT "
        "NULL);"
        "CREATE INDEX IF NOT EXISTS refresh_tokens_session ON refresh_tokens(session_id, revoked);"
        "CREATE TABLE IF NOT EXISTS script_files(owner TEXT NOT NULL REFERENCES users(id), path "
        "TEXT NOT NULL,"
        "  content TEXT NOT NULL, UNIQUE(owner, path));");
    // Files made before rows had a creation time get one now.
    bool has_created_at = false;
    for (Stmt info(db_, "PRAGMA table_info(script_files)"); info.step();)
        has_created_at |= info.text(1) == "created_at";
    if (!has_created_at) {
        // Adding a NOT NULL column needs a default for the rows already there. The UPDATE then
        // gives all of those rows the same current timestamp.
        exec("ALTER TABLE script_files ADD COLUMN created_at TEXT NOT NULL DEFAULT ''");
        Stmt(db_, "UPDATE script_files SET created_at = ? WHERE created_at = ''")
            .bind(timestamptz_now())
            .step();
    }
    // Storing the secret in meta lets tokens signed in one run still verify after a restart. New
    // secrets are 32 random bytes written as 64 hex characters.
    Stmt get(db_, "SELECT value FROM meta WHERE key = 'jwt_secret'");
    if (get.step()) {
        secret_ = get.text(0);
    } else {
        secret_ = hex(random_bytes(32));
        Stmt put(db_, "INSERT INTO meta(key, value) VALUES('jwt_secret', ?)");
        put.bind(secret_).step();
    }
}

Store::~Store() {
    sqlite3_close(db_);
}

void Store::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string text = err ? err : "sqlite error";
        sqlite3_free(err);
        throw std::runtime_error(text);
    }
}

// The password is hashed before the mutex is taken. For an existing address only the hash changes,
// and the same id is returned.
std::string Store::upsert_user(const std::string& email_in, const std::string& password) {
    const std::string email = lower(email_in);
    const std::string hash = hash_password(password);
    std::lock_guard<std::mutex> guard(lock_);
    if (auto existing = user_by("email", email)) {
        Stmt(db_, "UPDATE users SET password_hash = ? WHERE id = ?")
            .bind(hash)
            .bind(existing->id)
            .step();
        return existing->id;
    }
    const std::string id = new_uuid();
    Stmt(db_, "INSERT INTO users(id, email, password_hash, created_at) VALUES(?, ?, ?, ?)")
        .bind(id)
        .bind(email)
        .bind(hash)
        .bind(iso_now())
        .step();
    return id;
}

// column is pasted into the SQL text while value is bound; the callers in this file pass only "id"
// and "email". Email lookups match because upsert_user stores lower-cased addresses.
std::optional<User> Store::user_by(const char* column, const std::string& value) {
    const std::string sql =
        std::string("SELECT id, email, password_hash, created_at FROM users WHERE ") + column +
        " = ?";
    Stmt s(db_, sql.c_str());
    s.bind(value);
    if (!s.step()) return std::nullopt;
    return User{s.text(0), s.text(1), s.text(2), s.text(3)};
}

std::optional<User> Store::find_user_by_email(const std::string& email) {
    std::lock_guard<std::mutex> guard(lock_);
    return user_by("email", lower(email));
}

std::optional<User> Store::find_user_by_id(const std::string& id) {
    std::lock_guard<std::mutex> guard(lock_);
    return user_by("id", id);
}

std::vector<User> Store::users() {
    std::lock_guard<std::mutex> guard(lock_);
    Stmt s(db_, "SELECT id, email, password_hash, created_at FROM users ORDER BY email");
    std::vector<User> out;
    while (s.step()) out.push_back(User{s.text(0), s.text(1), s.text(2), s.text(3)});
    return out;
}

// 18 random bytes give a 24-character base64url token. A session's first token gets an
// empty-string parent, not NULL.
std::string Store::issue_token(const std::string& session_id, const std::string& parent,
                               double now) {
    const std::string token = base64url(random_bytes(18));
    Stmt s(db_,
           "INSERT INTO refresh_tokens(token, session_id, parent, created_at) VALUES(?, ?, ?, ?)");
    s.bind(token).bind(session_id).bind(parent).bind(now).step();
    return token;
}

// The session row and its first token share the same timestamp.
Grant Store::start_session(const User& user) {
    std::lock_guard<std::mutex> guard(lock_);
    const double now = wall_now();
    const std::string session_id = new_uuid();
    Stmt(db_, "INSERT INTO auth_sessions(id, user_id, created_at) VALUES(?, ?, ?)")
        .bind(session_id)
        .bind(user.id)
        .bind(now)
        .step();
    return {user, session_id, issue_token(session_id, "", now)};
}

// An unknown token, or a user who no longer exists, gives the default outcome: not_found with an
// empty grant. Example with a 10 s interval: A is rotated at 100 to B, and B at 103 to C. A
// presented at 108 gets C back (108−100 ≤ 10), but at 115 it revokes the session. B presented at
// any time gets C back while parent_rule is on, because C's parent is B.
RefreshOutcome Store::rotate(const std::string& refresh_token, double now, double reuse_interval_s,
                             bool parent_rule) {
    std::lock_guard<std::mutex> guard(lock_);
    Stmt t(
        db_,
        "SELECT t.session_id, t.revoked, t.rotated_at, s.revoked, s.user_id FROM refresh_tokens t "
        "JOIN auth_sessions s ON s.id = t.session_id WHERE t.token = ?");
    t.bind(refresh_token);
    if (!t.step()) return {};
    const std::string session_id = t.text(0);
    const bool token_revoked = t.number(1) != 0;
    // A NULL rotated_at counts as 0, so a token revoked without being rotated fails the interval
    // test.
    const double rotated_at = t.is_null(2) ? 0 : t.number(2);
    const bool session_revoked = t.number(3) != 0;
    const std::string user_id = t.text(4);
    RefreshOutcome out;
    auto user = user_by("id", user_id);
    if (!user) return {};
    out.grant.user = *user;
    out.grant.session_id = session_id;
    // A revoked session answers already_used and changes nothing.
    if (session_revoked) {
        out.status = RefreshStatus::already_used;
        return out;
    }
    if (!token_revoked) {
        // BEGIN IMMEDIATE takes the write lock at once, so revoking the old token and inserting
        // its child land together.
        exec("BEGIN IMMEDIATE");
        Stmt(db_, "UPDATE refresh_tokens SET revoked = 1, rotated_at = ? WHERE token = ?")
            .bind(now)
            .bind(refresh_token)
            .step();
        out.grant.refresh_token = issue_token(session_id, refresh_token, now);
        exec("COMMIT");
        out.status = RefreshStatus::ok;
        return out;
    }
    Stmt live(db_,
              "SELECT token, parent FROM refresh_tokens WHERE session_id = ? AND revoked = 0 ORDER "
              "BY created_at DESC LIMIT 1");
    live.bind(session_id);
    // If the session has no live token left, this test fails and the session is revoked below.
    if (live.step() &&
        ((parent_rule && live.text(1) == refresh_token) || now - rotated_at <= reuse_interval_s)) {
        out.grant.refresh_token = live.text(0);
        out.status = RefreshStatus::ok;
        return out;
    }
    // Reuse of an old token: treat the session as stolen and end it.
    exec("BEGIN IMMEDIATE");
    Stmt(db_, "UPDATE refresh_tokens SET revoked = 1 WHERE session_id = ?").bind(session_id).step();
    Stmt(db_, "UPDATE auth_sessions SET revoked = 1 WHERE id = ?").bind(session_id).step();
    exec("COMMIT");
    out.status = RefreshStatus::already_used;
    return out;
}

bool Store::session_alive(const std::string& session_id) {
    std::lock_guard<std::mutex> guard(lock_);
    Stmt s(db_, "SELECT revoked FROM auth_sessions WHERE id = ?");
    s.bind(session_id);
    // An unknown session id also gives false, because step finds no row.
    return s.step() && s.number(0) == 0;
}

void Store::logout(const std::string& user_id, const std::string& session_id, LogoutScope scope) {
    std::lock_guard<std::mutex> guard(lock_);
    // ?1 is always user_id and ?2 always session_id. Numbered parameters let both be bound
    // whichever form is chosen, even though the local form uses only ?2.
    const char* where = scope == LogoutScope::local    ? "id = ?2"
                        : scope == LogoutScope::others ? "user_id = ?1 AND id <> ?2"
                                                       : "user_id = ?1";
    exec("BEGIN IMMEDIATE");
    try {
        // Tokens go first, while the session rows the subquery selects still exist. Deleting the
        // sessions first would leave their tokens behind.
        const std::string tokens = std::string(
                                       "DELETE FROM refresh_tokens WHERE session_id IN (SELECT id "
                                       "FROM auth_sessions WHERE ") +
                                   where + ")";
        Stmt(db_, tokens.c_str()).bind(user_id).bind(session_id).step();
        const std::string sessions = std::string("DELETE FROM auth_sessions WHERE ") + where;
        Stmt(db_, sessions.c_str()).bind(user_id).bind(session_id).step();
    } catch (...) {
        exec("ROLLBACK");
        throw;
    }
    exec("COMMIT");
}

// On conflict only content changes, so the row keeps its first created_at and rowid. That keeps
// script_rows and scripts_of in first-insertion order.
void Store::upsert_script(const std::string& owner, const std::string& path,
                          const std::string& content) {
    std::lock_guard<std::mutex> guard(lock_);
    Stmt(db_,
         "INSERT INTO script_files(owner, path, content, created_at) VALUES(?, ?, ?, ?) "
         "ON CONFLICT(owner, path) DO UPDATE SET content = excluded.content")
        .bind(owner)
        .bind(path)
        .bind(content)
        .bind(timestamptz_now())
        .step();
}

std::vector<ScriptRow> Store::script_rows(const std::string& owner) {
    std::lock_guard<std::mutex> guard(lock_);
    Stmt s(db_,
           "SELECT rowid, owner, path, content, created_at FROM script_files WHERE owner = ? ORDER "
           "BY rowid");
    s.bind(owner);
    std::vector<ScriptRow> rows;
    while (s.step())
        rows.push_back(ScriptRow{static_cast<long long>(s.number(0)), s.text(1), s.text(2),
                                 s.text(3), s.text(4)});
    return rows;
}

std::vector<std::pair<std::string, std::string>> Store::scripts_of(const std::string& owner) {
    std::lock_guard<std::mutex> guard(lock_);
    Stmt s(db_, "SELECT path, content FROM script_files WHERE owner = ? ORDER BY rowid");
    s.bind(owner);
    std::vector<std::pair<std::string, std::string>> rows;
    while (s.step()) rows.emplace_back(s.text(0), s.text(1));
    return rows;
}

}  // namespace devserver
