#include "mirelune_auth/session.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "mirelune_auth/paths.h"
#include "mirelune_auth/request.h"
#include "mirelune_auth/secure_file.h"
#include "mirelune_auth/text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace mirelune_auth {

namespace {

// Logout must stick: a refresh that began before clear_session() must not bring the file back.
// clear_session() and every sign-in bump the generation under this lock; a refresh renames its
// file into place under the same lock only while the generation is still the one it began with.
std::mutex g_session_lock;
std::atomic<std::uint64_t> g_generation{0};

// A field that should be text and is not counts as absent; nothing nested is serialised.
std::string as_text(const json& value) {
    if (!value.is_string()) return {};
    return value.get<std::string>();
}

std::string field_text(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? std::string() : as_text(*it);
}

// The whole file in the platform's text mode (CR LF reads as LF on Windows). Plain stdio: an
// iostream would set up the C++ locale and all its facets, 0.3 MiB of a start-up that needs none.
std::optional<std::string> read_text(const fs::path& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(detail::open_file(path, "r"), std::fclose);
    if (!f) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0;) text.append(buffer, n);
    if (std::ferror(f.get())) return std::nullopt;
    return text;
}

bool is_success(const Response& r) {
    return r.status >= 200 && r.status <= 299 && r.payload.is_object() && !field_text(r.payload, "access_token").empty();
}

Response token_request(const std::string& grant_type, const json& body, const Context& ctx) {
    return _request("POST", endpoint("/auth/v1/token?" + form_encode({{"grant_type", grant_type}}), ctx), _headers("", ctx),
                    body);
}

// Empty text when written (or, with `expected_generation`, when declined because a logout or a
// newer sign-in came in between); else the error's text. `declined` tells the two apart.
std::string save_checked(const Session& session, const Context& ctx, std::optional<std::uint64_t> expected_generation,
                         bool* declined) {
    try {
        const fs::path path = session_path(ctx);
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return ec.message() + ": '" + path_utf8(path.parent_path()) + "'";
        // Left by a save that was killed mid-write; old enough that no save of ours still runs.
        detail::remove_stale_temporaries(path, detail::kStaleTemporaryAge);
        bool committed = false;
        std::string err = detail::write_owner_only_atomically(path, session_file_text(session), g_session_lock, [&] {
            committed = !expected_generation || *expected_generation == g_generation.load();
            return committed;
        });
        if (!err.empty()) return err;
        if (declined) *declined = !committed;
        if (committed) detail::restrict_to_owner(path);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

std::uint64_t session_generation() { return g_generation.load(); }

bool detail::commit_in_generation(std::uint64_t generation, const std::function<void()>& commit) {
    std::lock_guard<std::mutex> lock(g_session_lock);
    if (generation != g_generation.load()) return false;
    commit();
    return true;
}

void detail::end_generation() {
    std::lock_guard<std::mutex> lock(g_session_lock);
    ++g_generation;
}

std::string resolve_login_id(const std::string& value, const Context& ctx) {
    const std::string id = to_lower(trim(value));
    if (id == "test" || id == "tester") return ctx.config.test_account_email;
    return id;
}

Session _session_from_token_response(const json& payload) {
    Session s;
    if (!payload.is_object()) return s;
    s.access_token = field_text(payload, "access_token");
    s.refresh_token = field_text(payload, "refresh_token");
    auto user = payload.find("user");
    if (user != payload.end() && user->is_object()) {
        s.email = field_text(*user, "email");
        s.user_id = field_text(*user, "id");
    }
    return s;
}

std::string session_file_text(const Session& session) {
    nlohmann::ordered_json j;
    j["access_token"] = session.access_token;
    j["refresh_token"] = session.refresh_token;
    j["email"] = session.email;
    j["user_id"] = session.user_id;
    return j.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::string save_session(const Session& session, const Context& ctx) {
    return save_checked(session, ctx, std::nullopt, nullptr);
}

LoginResult _finish_session(const json& payload, const Context& ctx) {
    Session s = _session_from_token_response(payload);
    {
        // A sign-in supersedes any refresh still under way for an earlier session.
        std::lock_guard<std::mutex> lock(g_session_lock);
        ++g_generation;
    }
    if (std::string err = save_session(s, ctx); !err.empty()) return {false, err, std::nullopt};
    return {true, "", s};
}

LoginResult login(const std::string& email_in, const std::string& password, const Context& ctx) {
    if (!configured(ctx)) return {false, "Account server is not configured.", std::nullopt};
    const std::string email = resolve_login_id(email_in, ctx);
    if (email.empty() || password.empty()) return {false, "Enter email and password.", std::nullopt};
    const Response r = token_request("password", json{{"email", email}, {"password", password}}, ctx);
    if (!is_success(r)) return {false, failure_text(r), std::nullopt};
    return _finish_session(r.payload, ctx);
}

RefreshResult refresh(const Session& session, const Context& ctx) {
    const std::string token = session.refresh_token;
    if (token.empty() || !configured(ctx)) return {};
    const std::uint64_t began = g_generation.load();
    const Response r = token_request("refresh_token", json{{"refresh_token", token}}, ctx);
    if (!is_success(r)) return {};
    Session fresh = _session_from_token_response(r.payload);
    bool declined = false;
    if (!save_checked(fresh, ctx, began, &declined).empty() || declined) return {};
    return {true, fresh};
}

std::optional<Session> load_session(const Context& ctx) {
    try {
        const fs::path path = session_path(ctx);
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return std::nullopt;
        const std::optional<std::string> text = read_text(path);
        if (!text || utf8_replace_invalid(*text) != *text) return std::nullopt;
        const std::optional<json> parsed = parse_outside_json(*text);
        if (!parsed || !parsed->is_object()) return std::nullopt;
        const json& j = *parsed;
        Session s{field_text(j, "access_token"), field_text(j, "refresh_token"), field_text(j, "email"),
                  field_text(j, "user_id")};
        if (s.access_token.empty()) return std::nullopt;
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Session> restore(const Context& ctx) {
    std::optional<Session> saved = load_session(ctx);
    if (!saved) return std::nullopt;
    RefreshResult r = refresh(*saved, ctx);
    if (r.ok && r.session) return r.session;
    return saved;
}

void clear_session(const Context& ctx) {
    std::lock_guard<std::mutex> lock(g_session_lock);
    ++g_generation;
    std::error_code ec;
    const fs::path path = session_path(ctx);
    if (fs::is_regular_file(path, ec)) fs::remove(path, ec);
    // A token record in a leftover temporary file must not outlive the logout either. A save
    // still under way (in another process, between writing and renaming) keeps its file: the
    // last writer wins. One of this process gives up by itself, the generation having moved on.
    detail::remove_stale_temporaries(path, detail::kStaleTemporaryAge);
}

}  // namespace mirelune_auth
