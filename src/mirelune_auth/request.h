#pragma once
// Conventions of every request to the account server: configuration, headers, one request
// operation that turns every outcome into (status, payload), and the user-facing error line.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirelune_auth/context.h"

namespace mirelune_auth {

// The outcome of one request: the HTTP status (0 when no reply came) and the parsed body
// (an empty object for an empty body, {"msg": text} for a body that is not JSON or no reply).
struct Response {
    int status = 0;
    nlohmann::json payload = nlohmann::json::object();
    bool body_not_json = false;  // the payload's "msg" is the reply's own body text
    // The reply's Retry-After as sent; empty when absent, longer than kMaxRetryAfter or holding
    // a control character. Read it with retry_after_delay().
    std::string retry_after{};
};

constexpr size_t kMaxRetryAfter = 64;
constexpr std::chrono::seconds kMaxRetryDelay{3600};

// How long the server asks to be left alone, from `now`: Retry-After as delta-seconds (digits
// only) or an HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT", or the obsolete RFC 850
// and asctime forms; a date already past is 0 s), at most kMaxRetryDelay. None when the reply
// has no Retry-After or it cannot be read.
std::optional<std::chrono::seconds> retry_after_delay(const Response& r,
                                                      std::chrono::system_clock::time_point now);

// Request headers in sending order.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Ordered query parameters, form-encoded by form_encode().
using Params = std::vector<std::pair<std::string, std::string>>;

// True when the base address and the publishable key, trimmed, are both non-empty.
bool configured(const Context& ctx = default_context());
// What every account request answers while configured() is false.
inline constexpr const char* NOT_CONFIGURED = "Account server is not configured.";

// apikey, Authorization ("Bearer " + the access token, or the key when the token is empty),
// Content-Type and Accept.
Headers _headers(const std::string& access_token = "", const Context& ctx = default_context());

// One request; never throws. `timeout` (seconds) bounds the connect and each wait for reply
// data, not the whole transfer. Redirects are followed, but "Authorization", "apikey" and
// "Cookie" are dropped as soon as a redirect leaves the original scheme, host and port, and a
// request with a body ends (status 0) rather than send it to another origin. A header value
// holding a control character (CR, LF, NUL, ...) is not sent: status 0.
Response _request(const std::string& method, const std::string& url, const Headers& headers,
                  const std::optional<nlohmann::json>& body = std::nullopt, double timeout = 20.0);

// The line the user sees for a failed exchange: the first non-empty of "msg",
// "error_description", "error", "message" of an object, else
// "Could not reach the account server.". Never empty; one line of at most kMaxErrorLine
// characters, then "…" when the text went on (which is not looked at).
constexpr size_t kMaxErrorLine = 300;
std::string _auth_error(const nlohmann::json& payload);

// _auth_error of a reply, except that the body of a 2xx reply that is not JSON is never shown:
// it is what should have been the tokens.
std::string failure_text(const Response& response);

// The base address without trailing "/" followed by `path_and_query`.
std::string endpoint(const std::string& path_and_query, const Context& ctx = default_context());

// application/x-www-form-urlencoded, in the given order.
std::string form_encode(const Params& params);

// Surrounding Unicode white space removed (the rules of Python's str.strip()).
std::string trim(const std::string& text);

// Bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string utf8_replace_invalid(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Outside JSON: the parsed value, or none when `text` is not JSON or nests deeper than
// kMaxJsonDepth (nothing downstream then has to recurse far).
constexpr int kMaxJsonDepth = 64;
std::optional<nlohmann::json> parse_outside_json(std::string_view text);

// True when `value` may go into a request header: no control character (tab aside), no DEL.
bool header_value_ok(std::string_view value);

// JSON truthiness: null, false, 0, 0.0, "", [] and {} count as empty.
bool json_truthy(const nlohmann::json& value);

// A GET to a service on this machine (the game client's): straight to it, never through a
// proxy, no redirect followed, header values checked as above. The reply when its status is
// 2xx and its body a JSON object within the depth limit; none otherwise. Never throws.
std::optional<nlohmann::json> local_get_object(const std::string& url, const Headers& headers,
                                               double timeout);

namespace detail {

// The address a redirect's Location names, read against the address that sent it (absolute,
// scheme-relative, absolute-path and relative forms); none unless it is an http(s) address
// free of spaces and control characters.
std::optional<std::string> redirect_target(const std::string& from, const std::string& location);

// Same scheme, host (case-insensitively) and port (the scheme's default when none is written).
bool same_origin(const std::string& a, const std::string& b);

}  // namespace detail

}  // namespace mirelune_auth
