#include "mirelune_auth/session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "mirelune_auth/file_lock.h"
#include "mirelune_auth/paths.h"
#include "mirelune_auth/request.h"
#include "mirelune_auth/secure_file.h"
#include "mirelune_auth/text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace mirelune_auth {

namespace {

// Logout must stick: a refresh that began before clear_session() must not bring the file back.
// clear_session() and every sign-in end the generation under the state lock; a refresh renames
// its file into place under the same lock only while the generation is still the one it began
// with. Across processes the same lock is a file (SessionStateLock), and the saved record itself
// tells a refresher whether a logout or another rotation came meanwhile.
std::mutex g_session_lock;
std::atomic<std::uint64_t> g_generation{0};

// A rotation sends one request: the lock of the rotating process is held over it, so it is a
// separate lock file from the brief state lock (a logout elsewhere never waits for a request).
constexpr auto kRotationWait = std::chrono::seconds(30);
constexpr auto kStateWait = std::chrono::seconds(5);

fs::path lock_path(const Context& ctx, const char* name) {
    return session_path(ctx).parent_path() / name;
}

// A field that should be text and is not counts as absent; nothing nested is serialised.
std::string as_text(const json& value) {
    if (!value.is_string()) return {};
    return value.get<std::string>();
}

std::string field_text(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? std::string() : as_text(*it);
}

// A whole number of seconds within [0, bound]; 0 (unknown) for anything else.
std::int64_t field_seconds(const json& object, const char* key, std::int64_t bound) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return 0;
    if (it->is_number_integer()) {
        const std::int64_t v =
            it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(bound)
                ? -1
                : it->get<std::int64_t>();
        return v >= 0 && v <= bound ? v : 0;
    }
    const double d = it->get<double>();
    return d >= 0 && d <= static_cast<double>(bound) ? static_cast<std::int64_t>(d) : 0;
}

// Far beyond any real value, so sums of them cannot overflow.
constexpr std::int64_t kMaxEpoch = std::int64_t{1} << 40;
constexpr std::int64_t kMaxLifetime = std::int64_t{10} * 366 * 24 * 3600;

// The whole file in the platform's text mode (CR LF reads as LF on Windows); no session file
// is bigger than a MiB.
std::optional<std::string> read_text(const fs::path& path) {
    return detail::read_whole_file(path, "r", std::size_t{1} << 20);
}

bool is_success(const Response& r) {
    return r.status >= 200 && r.status <= 299 && r.payload.is_object() &&
           !field_text(r.payload, "access_token").empty();
}

Response token_request(const std::string& grant_type, const json& body, const Context& ctx) {
    return _request("POST",
                    endpoint("/auth/v1/token?" + form_encode({{"grant_type", grant_type}}), ctx),
                    _headers("", ctx), body);
}

// Writes the file; the caller holds the state lock. Empty text when written, else the error's.
std::string save_locked(const Session& session, const Context& ctx) {
    try {
        const fs::path path = session_path(ctx);
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return ec.message() + ": '" + path_utf8(path.parent_path()) + "'";
        // Left by a save that was killed mid-write; old enough that no save of ours still runs.
        detail::remove_stale_temporaries(path, detail::kStaleTemporaryAge);
        std::mutex unshared;  // the state lock is already held
        std::string err = detail::write_owner_only_atomically(path, session_file_text(session),
                                                              unshared, [] { return true; });
        if (!err.empty()) return err;
        detail::restrict_to_owner(path);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

bool limited_status(int status) {
    return status == 429 || status == 503;
}

}  // namespace

struct detail::SessionStateLock::Held {
    std::unique_lock<std::mutex> process{g_session_lock};
    std::optional<FileLock> file;
};

detail::SessionStateLock::SessionStateLock(const Context& ctx) : held_(std::make_unique<Held>()) {
    try {
        held_->file = FileLock::acquire(lock_path(ctx, "session.lock"), kStateWait);
    } catch (const std::exception&) {
        // No settings folder to be had: the process lock alone.
    }
}

detail::SessionStateLock::~SessionStateLock() = default;

std::uint64_t detail::SessionStateLock::generation() const {
    return g_generation.load();
}

void detail::SessionStateLock::end_generation() {
    ++g_generation;
}

std::uint64_t session_generation() {
    return g_generation.load();
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::int64_t> session_expiry(const Session& s) {
    const bool relative = s.received_at > 0 && s.expires_in > 0;
    if (!relative)
        return s.expires_at > 0 ? std::optional<std::int64_t>(s.expires_at) : std::nullopt;
    const std::int64_t end = s.received_at + s.expires_in;
    // The server's end by its own clock: the sooner one while the clocks are minutes apart. Hours
    // apart (more than half the lifetime), it says more of the clocks than of the token, and would
    // have a clock far ahead renew at every tick.
    if (s.expires_at > 0 && std::abs(s.expires_at - end) * 2 < s.expires_in)
        return std::min(end, s.expires_at);
    return end;
}

bool needs_refresh(const Session& s, std::int64_t now) {
    const std::optional<std::int64_t> end = session_expiry(s);
    return !end || *end - now <= kRefreshMargin;
}

std::string resolve_login_id(const std::string& value, const Context& ctx) {
    const std::string id = to_lower(trim(value));
    if (id == "test" || id == "tester") return ctx.config.test_account_email;
    return id;
}

Session _session_from_token_response(const json& payload, std::int64_t received_at) {
    Session s;
    if (!payload.is_object()) return s;
    s.access_token = field_text(payload, "access_token");
    s.refresh_token = field_text(payload, "refresh_token");
    auto user = payload.find("user");
    if (user != payload.end() && user->is_object()) {
        s.email = field_text(*user, "email");
        s.user_id = field_text(*user, "id");
    }
    s.expires_in = field_seconds(payload, "expires_in", kMaxLifetime);
    s.expires_at = field_seconds(payload, "expires_at", kMaxEpoch);
    if (s.expires_in > 0 || s.expires_at > 0)
        s.received_at = std::clamp<std::int64_t>(received_at, 0, kMaxEpoch);
    return s;
}

Session _session_from_token_response(const json& payload) {
    return _session_from_token_response(payload, unix_now());
}

std::string session_file_text(const Session& session) {
    nlohmann::ordered_json j;
    j["access_token"] = session.access_token;
    j["refresh_token"] = session.refresh_token;
    j["email"] = session.email;
    j["user_id"] = session.user_id;
    // What is known of the token's end, so that another launcher of this folder, or the next
    // start, need not ask the server.
    if (session.expires_at > 0) j["expires_at"] = session.expires_at;
    if (session.expires_in > 0) j["expires_in"] = session.expires_in;
    if (session.received_at > 0) j["received_at"] = session.received_at;
    return j.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::string save_session(const Session& session, const Context& ctx) {
    detail::SessionStateLock lock(ctx);
    return save_locked(session, ctx);
}

LoginResult _finish_session(const json& payload, const Context& ctx) {
    Session s = _session_from_token_response(payload);
    detail::SessionStateLock lock(ctx);
    // A sign-in supersedes any refresh still under way for an earlier session.
    lock.end_generation();
    if (std::string err = save_locked(s, ctx); !err.empty()) return {false, err, std::nullopt};
    return {true, "", s};
}

LoginResult login(const std::string& email_in, const std::string& password, const Context& ctx) {
    if (!configured(ctx)) return {false, NOT_CONFIGURED, std::nullopt};
    const std::string email = resolve_login_id(email_in, ctx);
    if (email.empty() || password.empty())
        return {false, "Enter email and password.", std::nullopt};
    const Response r =
        token_request("password", json{{"email", email}, {"password", password}}, ctx);
    if (!is_success(r)) return {false, failure_text(r), std::nullopt};
    return _finish_session(r.payload, ctx);
}

namespace {

using Outcome = RenewResult::Outcome;

RenewResult with(Outcome outcome, std::optional<Session> session = std::nullopt) {
    RenewResult r;
    r.outcome = outcome;
    r.session = std::move(session);
    return r;
}

// Whether `saved` is a newer record than `held` that the caller should take instead of rotating:
// another process rotated (same account, another refresh token), or, with `any_account`, signed
// in anew.
bool newer_saved(const Session& saved, const Session& held, bool any_account) {
    if (saved.refresh_token == held.refresh_token && saved.access_token == held.access_token)
        return false;
    return any_account || saved.user_id == held.user_id;
}

// The rotation of renew_session and refresh: `held` is what the caller holds, `any_account` whether
// a record of another account saved meanwhile is adopted, `force` whether a still-good token is
// rotated all the same.
RenewResult rotate(const Session& held, bool force, bool any_account, std::int64_t now,
                   const Context& ctx) {
    const auto decide = [&](const std::optional<Session>& saved) -> std::optional<RenewResult> {
        if (!saved) return with(Outcome::signed_out);
        if (newer_saved(*saved, held, any_account)) return with(Outcome::adopted, saved);
        if (!force && !needs_refresh(*saved, now)) return with(Outcome::kept, saved);
        return std::nullopt;
    };
    {
        detail::SessionStateLock state(ctx);
        if (auto r = decide(detail::load_session_locked(ctx))) return *r;
    }
    if (held.refresh_token.empty() || !configured(ctx)) return with(Outcome::failed);
    // One rotation at a time per settings folder. A holder that has gone (killed mid-request)
    // holds nothing: the system dropped its lock.
    std::optional<detail::FileLock> rotation;
    try {
        rotation = detail::FileLock::acquire(lock_path(ctx, "refresh.lock"), kRotationWait);
    } catch (const std::exception&) {
    }
    std::uint64_t began = 0;
    {
        // Another process may have rotated while this one waited for its turn.
        detail::SessionStateLock state(ctx);
        if (auto r = decide(detail::load_session_locked(ctx))) return *r;
        began = state.generation();
    }
    const Response reply =
        token_request("refresh_token", json{{"refresh_token", held.refresh_token}}, ctx);
    if (!is_success(reply)) {
        RenewResult r = with(limited_status(reply.status) ? Outcome::limited : Outcome::failed);
        r.status = reply.status;
        r.retry_after = reply.retry_after;
        return r;
    }
    Session fresh = _session_from_token_response(reply.payload, now);
    detail::SessionStateLock state(ctx);
    const std::optional<Session> saved = detail::load_session_locked(ctx);
    // A logout (here or elsewhere) or a sign-in came while the request was out: it stands.
    if (!saved) return with(Outcome::signed_out);
    if (state.generation() != began || saved->refresh_token != held.refresh_token)
        return with(Outcome::adopted, saved);
    if (!save_locked(fresh, ctx).empty()) return with(Outcome::failed);
    RenewResult r = with(Outcome::refreshed, fresh);
    r.status = reply.status;
    return r;
}

}  // namespace

RenewResult renew_session(const Session& held, bool force, std::int64_t now, const Context& ctx) {
    try {
        return rotate(held, force, true, now, ctx);
    } catch (const std::exception&) {
        return with(Outcome::failed);
    }
}

RefreshResult refresh(const Session& session, const Context& ctx) {
    if (session.refresh_token.empty() || !configured(ctx)) return {};
    try {
        const RenewResult r = rotate(session, true, false, unix_now(), ctx);
        if ((r.outcome == Outcome::refreshed || r.outcome == Outcome::adopted) && r.session)
            return {true, r.session};
    } catch (const std::exception&) {
    }
    return {};
}

std::optional<Session> detail::load_session_locked(const Context& ctx) {
    try {
        const fs::path path = session_path(ctx);
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return std::nullopt;
        const std::optional<std::string> text = read_text(path);
        if (!text || utf8_replace_invalid(*text) != *text) return std::nullopt;
        const std::optional<json> parsed = parse_outside_json(*text);
        if (!parsed || !parsed->is_object()) return std::nullopt;
        const json& j = *parsed;
        Session s{field_text(j, "access_token"), field_text(j, "refresh_token"),
                  field_text(j, "email"), field_text(j, "user_id")};
        if (s.access_token.empty()) return std::nullopt;
        s.expires_at = field_seconds(j, "expires_at", kMaxEpoch);
        s.expires_in = field_seconds(j, "expires_in", kMaxLifetime);
        s.received_at = field_seconds(j, "received_at", kMaxEpoch);
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Session> load_session(const Context& ctx) {
    // A reader needs no lock: the file is only ever replaced whole.
    return detail::load_session_locked(ctx);
}

std::optional<Session> restore(const Context& ctx) {
    std::optional<Session> saved = load_session(ctx);
    if (!saved) return std::nullopt;
    RefreshResult r = refresh(*saved, ctx);
    if (r.ok && r.session) return r.session;
    return saved;
}

std::string remove_session(const Context& ctx) {
    detail::SessionStateLock lock(ctx);
    lock.end_generation();
    std::error_code ec;
    const fs::path path = session_path(ctx);
    std::string err;
    if (fs::is_regular_file(path, ec) && !fs::remove(path, ec) && ec) err = ec.message();
    // A token record in a leftover temporary file must not outlive the logout either. A save
    // still under way in another process waits for this lock, and then sees no session to keep.
    detail::remove_stale_temporaries(path, detail::kStaleTemporaryAge);
    return err;
}

void clear_session(const Context& ctx) {
    (void)remove_session(ctx);
}

std::string sign_out(const Context& ctx) {
    const std::optional<Session> saved = load_session(ctx);
    if (std::string err = remove_session(ctx); !err.empty()) return err;
    std::string err = remove_cached_scripts(ctx);
    // Scripts left behind: still signed in, so that another try can remove them.
    if (!err.empty() && saved) (void)save_session(*saved, ctx);
    return err;
}

}  // namespace mirelune_auth
