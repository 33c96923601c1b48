#pragma once
// The session record, the session file, password sign-in and token refresh.

#include <cstdint>
#include <functional>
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
    bool operator==(const Session&) const = default;
};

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
LoginResult login(const std::string& email, const std::string& password, const Context& ctx = default_context());

// Renews the tokens with session.refresh_token and saves the new record. Fails without a word
// when there is no refresh token, the server says no, the file cannot be written, or
// clear_session() ran while the request was under way (logout sticks: nothing is written then).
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
// again.
void clear_session(const Context& ctx = default_context());

// Builds the record from a successful token reply and saves it: (true, "", record), or
// (false, the save error, none) when the file cannot be written.
LoginResult _finish_session(const nlohmann::json& payload, const Context& ctx = default_context());

// The record a token reply describes; nothing is saved.
Session _session_from_token_response(const nlohmann::json& payload);

// The exact bytes of the session file for a record (before the platform's text-mode newline
// translation).
std::string session_file_text(const Session& session);

// Counts logouts and sign-ins of this process; a refresh only saves when it has not changed
// since the refresh began.
std::uint64_t session_generation();

namespace detail {

// Runs `commit` under the session lock when no logout or sign-in came since `generation` was
// read; returns whether it ran. A logout that has returned thus never sees a commit of before.
bool commit_in_generation(std::uint64_t generation, const std::function<void()>& commit);

// Ends the current generation (logout): later commits of earlier ones are refused.
void end_generation();

}  // namespace detail

}  // namespace mirelune_auth
