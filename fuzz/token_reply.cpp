// A token reply as the server might send it: the record it describes holds text and bounded
// times, and that record, once in the session file, reads back unchanged.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "mirelune_auth/request.h"
#include "mirelune_auth/session.h"

using namespace mirelune_auth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json payload = nlohmann::json::parse(data, data + size, nullptr, false);
    if (payload.is_discarded()) return 0;
    const std::int64_t received = 1'800'000'000;
    const Session s = _session_from_token_response(payload, received);
    for (const std::string* f : {&s.access_token, &s.refresh_token, &s.email, &s.user_id})
        FUZZ_CHECK(is_valid_utf8(*f));
    // What it says of its end is a time or nothing, and known only with the time it came.
    FUZZ_CHECK(s.expires_at >= 0 && s.expires_in >= 0);
    FUZZ_CHECK(s.received_at == ((s.expires_at > 0 || s.expires_in > 0) ? received : 0));

    const nlohmann::json file = nlohmann::json::parse(session_file_text(s), nullptr, false);
    const size_t times = (s.expires_at > 0) + (s.expires_in > 0) + (s.received_at > 0);
    FUZZ_CHECK(file.is_object() && file.size() == 4 + times);
    FUZZ_CHECK(file.value("access_token", std::string("\x01")) == s.access_token);
    FUZZ_CHECK(file.value("refresh_token", std::string("\x01")) == s.refresh_token);
    FUZZ_CHECK(file.value("email", std::string("\x01")) == s.email);
    FUZZ_CHECK(file.value("user_id", std::string("\x01")) == s.user_id);
    if (s.access_token.empty()) return 0;

    Context ctx;
    ctx.settings_dir_override = fuzz::scratch_dir() / "settings";
    fuzz::reset_dir(ctx.settings_dir_override);
    const LoginResult saved = _finish_session(payload, ctx);
    // Saved with the time it came by the system's clock; all else as above.
    FUZZ_CHECK(saved.ok && saved.error.empty() && saved.session);
    Session same = *saved.session;
    FUZZ_CHECK((same.received_at > 0) == (s.received_at > 0));
    same.received_at = s.received_at;
    FUZZ_CHECK(same == s);
    const std::optional<Session> loaded = load_session(ctx);
    FUZZ_CHECK(loaded && *loaded == *saved.session);
    return 0;
}
