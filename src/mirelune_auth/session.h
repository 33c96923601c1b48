#pragma once
// The session record, the session file, password sign-in and token refresh.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "mirelune_auth/context.h"

namespace mirelune_auth {

// A signed-in account; usable while access_token is not empty.
struct Session {
    std::string access_token;
    std::string refresh_token;
    std::string email;
    std::string user_id;
    // What is known of the access token's end, in seconds since the epoch; 0 where unknown.
    std::int64_t expires_at = 0;   // the reply's "expires_at", by the server's clock
    std::int64_t expires_in = 0;   // the reply's "expires_in"
    std::int64_t received_at = 0;  // this machine's clock when the reply came
    bool operator==(const Session&) const = default;
};

// Seconds since the epoch by the system clock.
std::int64_t unix_now();

// When the access token stops working by this machine's clock: the time the reply came plus its
// lifetime, or the server's "expires_at" when that is sooner (a clock running behind still
// refreshes in time) and the two are less than half a lifetime apart (beyond that they tell of
// clocks hours apart, not of the token). None when neither is known.
std::optional<std::int64_t> session_expiry(const Session& session);

// The official client's rule: renew when the token ends within 90 s, or when its end is unknown.
constexpr std::int64_t kRefreshMargin = 90;
bool needs_refresh(const Session& session, std::int64_t now);

// One upkeep step of the session shared by every launcher of a settings folder: the saved record
// is re-read under the folder's lock, and only when it is the one `held` and it nears its end
// (or `force`, after the server refused its token) is it rotated, by one process at a time;
// another process's newer record is adopted instead.
struct RenewResult {
    enum class Outcome {
        kept,        // the saved record is `held` and still good: nothing sent
        adopted,     // the saved record differs (another launcher rotated or signed in): use it
        refreshed,   // rotated and saved
        failed,      // the server said no, or no reply; the saved record stays
        limited,     // 429 or 503: wait (retry_after, when the server said) before the next one
        signed_out,  // no usable record is saved (a logout, here or in another process)
    };
    Outcome outcome = Outcome::failed;
    std::optional<Session> session;  // kept, adopted, refreshed: the record to use
    int status = 0;                  // the token reply's status, when one was sent
    std::string retry_after;         // limited: the reply's Retry-After as sent
};
RenewResult renew_session(const Session& held, bool force, std::int64_t now,
                          const Context& ctx = default_context());

// ok: true with an empty error and the saved record; false with a non-empty error, no record.
struct LoginResult {
    bool ok = false;
    std::string error;
    std::optional<Session> session;
};

// ok: true with the new, saved record; false with no record (a refresh reports nothing).
struct RefreshResult {
    bool ok = false;
    std::optional<Session> session;
};

// The sign-in name: trimmed and lower-cased; "test" and "tester" stand for the configured
// test account's address.
std::string resolve_login_id(const std::string& value, const Context& ctx = default_context());

// Password sign-in; on success the record is already saved. Blocks for one request (20 s per
// wait at most). A session file that cannot be written makes the sign-in fail with that text.
LoginResult login(const std::string& email, const std::string& password,
                  const Context& ctx = default_context());

// Renews the tokens with session.refresh_token and saves the new record. Fails without a word
// when there is no refresh token, no session is saved (a logout, here or in another process),
// the server says no, the file cannot be written, or a logout or sign-in came while the request
// was under way (logout sticks: nothing is written then). When another process has saved a newer
// record of the same account, that record is the result and nothing is sent: one process per
// settings folder rotates, so none presents a token another has already rotated.
RefreshResult refresh(const Session& session, const Context& ctx = default_context());

// The saved record, refreshed when possible; the saved record unchanged when the refresh
// fails; none when nothing usable is saved.
std::optional<Session> restore(const Context& ctx = default_context());

// The saved record, or none when the file is missing, unreadable, not a JSON object or has an
// empty "access_token".
std::optional<Session> load_session(const Context& ctx = default_context());

// Writes the session file (creating the settings directory): replaced atomically, owner-only.
// Returns an empty text on success, else the file-system error's text.
std::string save_session(const Session& session, const Context& ctx = default_context());

// Deletes the session file (failures ignored). Any refresh already under way will not write it
// again, here or in another process.
void clear_session(const Context& ctx = default_context());
// The same, telling why the file could not be deleted (empty: it is gone): a logout that leaves
// the tokens behind must say so.
std::string remove_session(const Context& ctx = default_context());

// Logout: the session file, then the cached scripts (remove_cached_scripts). Empty when both are
// gone; else why not, and the saved session is as before (put back when the scripts could not
// all be deleted), so the user is still signed in and can try again.
std::string sign_out(const Context& ctx = default_context());

// Builds the record from a successful token reply and saves it: (true, "", record), or
// (false, the save error, none) when the file cannot be written.
LoginResult _finish_session(const nlohmann::json& payload, const Context& ctx = default_context());

// The record a token reply describes, received at `received_at` (this machine's clock; the
// system clock when omitted); nothing is saved.
Session _session_from_token_response(const nlohmann::json& payload);
Session _session_from_token_response(const nlohmann::json& payload, std::int64_t received_at);

// The exact bytes of the session file for a record (before the platform's text-mode newline
// translation).
std::string session_file_text(const Session& session);

// Counts logouts and sign-ins of this process; a refresh only saves when it has not changed
// since the refresh began.
std::uint64_t session_generation();

namespace detail {

// The session state of a settings folder, held: this process's lock, then "session.lock" beside
// the session file, which every process takes before it saves or deletes the session or writes
// the script cache. Held briefly (never over a request). Where the lock file cannot be had
// (a read-only folder) or its holder does not let go within seconds, the process lock alone.
class SessionStateLock {
  public:
    explicit SessionStateLock(const Context& ctx);
    ~SessionStateLock();
    SessionStateLock(const SessionStateLock&) = delete;
    SessionStateLock& operator=(const SessionStateLock&) = delete;

    std::uint64_t generation() const;
    // Logout or sign-in: commits decided under earlier generations are refused from now on.
    void end_generation();

  private:
    struct Held;
    std::unique_ptr<Held> held_;
};

// The saved record as load_session() reads it, for a caller that holds the state lock.
std::optional<Session> load_session_locked(const Context& ctx);

}  // namespace detail

}  // namespace mirelune_auth
