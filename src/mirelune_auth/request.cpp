/*
 * Builds and sends the account server's HTTP requests and turns the replies into Response values.
 * _request() guards request_impl(), which checks the headers, serializes the body and calls
 * detail::http_exchange() once per hop. It follows up to 20 redirects, strips credentials when a
 * hop leaves the first origin and refuses to carry a body there. A reply becomes a parsed JSON
 * payload, or {"msg": text} when the body is not JSON, and _auth_error() and failure_text() reduce
 * it to one line for the user. URL parsing, Location resolution, HTTP dates for Retry-After and
 * fixed error texts are shared with the transport through detail.
 */
#include "mirelune_auth/request.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "mirelune_auth/transport.h"

namespace mirelune_auth {

using nlohmann::json;

bool configured(const Context& ctx) {
    // Both the URL and the anon key must be non-blank after trimming, so a value of whitespace
    // alone counts as unset.
    return !trim(ctx.config.supabase_url).empty() && !trim(ctx.config.supabase_anon_key).empty();
}

Headers _headers(const std::string& access_token, const Context& ctx) {
    const std::string key = trim(ctx.config.supabase_anon_key);
    // Without a user token the anon key is also used as the bearer, so every request carries an
    // Authorization header.
    const std::string bearer = access_token.empty() ? key : access_token;
    return {{"apikey", key},
            {"Authorization", "Bearer " + bearer},
            {"Content-Type", "application/json"},
            {"Accept", "application/json"}};
}

std::string endpoint(const std::string& path_and_query, const Context& ctx) {
    std::string base = ctx.config.supabase_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path_and_query;
}

std::string form_encode(const Params& params) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const auto& [key, value] : params) {
        if (!out.empty()) out += '&';
        for (const std::string* part : {&key, &value}) {
            for (unsigned char c : *part) {
                // Unreserved characters pass through unchanged and a space becomes '+'. Every
                // other byte, including each byte of a multi-byte UTF-8 character, becomes
                // upper-case %XX: "a b&c" encodes as "a+b%26c".
                if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                    out += static_cast<char>(c);
                } else if (c == ' ') {
                    out += '+';
                } else {
                    out += '%';
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
            }
            // The '=' follows the key even when the value is empty, giving "k=". Pairs are
            // separated by '&'.
            if (part == &key) out += '=';
        }
    }
    return out;
}

bool json_truthy(const json& v) {
    // Null, false, zero, the empty string and an empty array, object or binary value are false.
    // Any other type, such as a discarded value, falls to the default and is false.
    switch (v.type()) {
        case json::value_t::null:
            return false;
        case json::value_t::boolean:
            return v.get<bool>();
        case json::value_t::number_integer:
            return v.get<std::int64_t>() != 0;
        case json::value_t::number_unsigned:
            return v.get<std::uint64_t>() != 0;
        case json::value_t::number_float:
            return v.get<double>() != 0.0;
        case json::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        case json::value_t::array:
        case json::value_t::object:
        case json::value_t::binary:
            return !v.empty();
        default:
            return false;
    }
}

namespace {

// The server's text as one line the user can be shown: UTF-8 repaired, every run of control
// characters (line breaks, tabs, NUL) one space, trimmed, at most kMaxErrorLine characters.
// Only the start of the text is looked at, so a message of megabytes costs no more than a short
// one.
std::string one_line(const std::string& text) {
    constexpr size_t kLookAt = kMaxErrorLine * 4;  // bytes: a whole line even of 4-byte characters
    size_t take = std::min(text.size(), kLookAt);
    // This steps back only when the text is longer than kLookAt. It stops at the start of a UTF-8
    // character so the cut never splits one; the repair below never sees a broken final character.
    while (take > 0 && take < text.size() &&
           (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80)
        --take;
    bool cut = take < text.size();
    const std::string utf8 = utf8_replace_invalid(std::string_view(text).substr(0, take));
    std::string out;
    out.reserve(utf8.size());
    bool gap = false;
    size_t characters = 0;
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            gap = true;
            continue;
        }
        const bool starts_character = (u & 0xC0) != 0x80;
        // When kMaxErrorLine characters, a pending space included, are already out, the next
        // character's start byte ends the copy. Continuation bytes never trigger this, so the last
        // character kept is always whole.
        if (starts_character && characters + (gap && !out.empty()) >= kMaxErrorLine) {
            cut = true;
            break;
        }
        // Control characters before the first kept character add no space because out is still
        // empty, and trailing ones add none because no character follows them.
        if (gap && !out.empty()) {
            out += ' ';
            ++characters;
        }
        gap = false;
        out += c;
        characters += starts_character;
    }
    // The ellipsis is added only when something was dropped and some text is left after trimming.
    out = trim(out);
    if (cut && !out.empty()) out += "\xE2\x80\xA6";  // …
    return out;
}

}  // namespace

std::string _auth_error(const json& payload) {
    if (payload.is_object()) {
        // Keys are tried in this order, and the first truthy string, number or boolean that gives
        // a non-empty line wins: {"msg":"","error":"invalid_grant"} gives "invalid_grant".
        for (const char* key : {"msg", "error_description", "error", "message"}) {
            auto it = payload.find(key);
            if (it == payload.end() || !json_truthy(*it)) continue;
            // Numbers and booleans read as themselves; a nested value is not a message.
            if (!it->is_string() && !it->is_primitive()) continue;
            std::string line =
                it->is_string()
                    ? one_line(it->get_ref<const std::string&>())
                    : one_line(it->dump(-1, ' ', false, json::error_handler_t::replace));
            if (!line.empty()) return line;
        }
    }
    // No usable message, or a payload that is not an object at all, gives this fixed text.
    return "Could not reach the account server.";
}

std::string failure_text(const Response& response) {
    // A 2xx reply whose body is not JSON counts as unreachable instead of showing the body text
    // that reply_outcome() stored in "msg".
    if (response.body_not_json && response.status >= 200 && response.status <= 299)
        return "Could not reach the account server.";
    return _auth_error(response.payload);
}

std::optional<json> parse_outside_json(std::string_view text) {
    // nlohmann's parser is iterative, but copies, comparisons and dumps of what it builds are
    // not: refuse deep nesting before parsing.
    int depth = 0;
    bool in_string = false, escaped = false;
    // Brackets inside strings are skipped, with backslash escapes honoured, so "[[[" inside a
    // string value does not add to the depth.
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return std::nullopt;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    // With exceptions turned off, invalid JSON gives a discarded value instead of throwing.
    json parsed = json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

bool header_value_ok(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        // Tab is the only control character allowed, so CR and LF are refused and a value cannot
        // begin a new header line.
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

namespace {

struct Url {
    // host is lower-cased and stripped of any userinfo, and port is always filled in. authority
    // keeps the text exactly as written, which origin_text() rebuilds the address from.
    std::string scheme, host, port, rest;  // rest: path, query and fragment ("" or from "/")
    std::string origin_text() const { return scheme + "://" + authority; }
    std::string authority;
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool clean_url_text(std::string_view url) {
    return std::none_of(url.begin(), url.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        // Refuses the space, every byte below it, and DEL.
        return c <= 0x20 || c == 0x7F;
    });
}

// An absolute http(s) address split into its origin and the rest; none for anything else.
std::optional<Url> parse_url(const std::string& text) {
    if (!clean_url_text(text)) return std::nullopt;
    const size_t colon = text.find("://");
    if (colon == std::string::npos) return std::nullopt;
    Url u;
    u.scheme = lower(text.substr(0, colon));
    if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
    const size_t host_start = colon + 3;
    const size_t host_end = text.find_first_of("/?#", host_start);
    // The authority runs from after "://" up to the first '/', '?' or '#'.
    u.authority = text.substr(
        host_start, host_end == std::string::npos ? std::string::npos : host_end - host_start);
    u.rest = host_end == std::string::npos ? "/" : text.substr(host_end);
    if (u.rest[0] != '/') u.rest = "/" + u.rest;
    // Userinfo up to the last '@' is dropped before host and port are read.
    std::string hostport = u.authority.substr(
        u.authority.rfind('@') == std::string::npos ? 0 : u.authority.rfind('@') + 1);
    size_t port_colon = std::string::npos;
    // A bracketed IPv6 literal keeps its colons, and a port colon may only follow ']':
    // "[::1]:8080" gives host "[::1]" and port "8080". Any other character after ']' is refused.
    if (!hostport.empty() && hostport[0] == '[') {
        const size_t close = hostport.find(']');
        if (close == std::string::npos) return std::nullopt;
        if (close + 1 < hostport.size()) {
            if (hostport[close + 1] != ':') return std::nullopt;
            port_colon = close + 1;
        }
    } else {
        port_colon = hostport.rfind(':');
    }
    u.host = lower(hostport.substr(0, port_colon));
    u.port = port_colon == std::string::npos ? "" : hostport.substr(port_colon + 1);
    if (u.port.empty()) u.port = u.scheme == "https" ? "443" : "80";
    if (u.host.empty() ||
        !std::all_of(u.port.begin(), u.port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return u;
}

bool same_origin_url(const Url& a, const Url& b) {
    // Origins compare by scheme, lower-cased host and port; userinfo and path play no part.
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Removes "." and ".." segments of an absolute path (RFC 3986, 5.2.4).
std::string remove_dot_segments(const std::string& path) {
    std::vector<std::string> out;
    // path[0] is the leading '/'. Each pass takes the segment up to the next '/', or up to the end
    // of the path.
    size_t i = 1;
    bool trailing = false;
    while (i <= path.size()) {
        const size_t next = std::min(path.find('/', i), path.size());
        const std::string seg = path.substr(i, next - i);
        // The trailing slash is kept when the last segment was "." or "..": "/a/b/.." gives "/a/".
        // An empty final segment keeps it too, so "/a/" stays "/a/".
        trailing = next == path.size() && (seg == "." || seg == "..");
        if (seg == "..") {
            if (!out.empty()) out.pop_back();
        } else if (seg != ".") {
            out.push_back(seg);
        }
        i = next + 1;
    }
    std::string joined;
    for (const auto& seg : out) joined += "/" + seg;
    // An empty result, as from "/..", becomes "/".
    if (trailing || joined.empty()) joined += "/";
    return joined;
}

// The Location of a redirect read against the address that sent it.
std::optional<std::string> resolve_location(const Url& base, const std::string& location) {
    if (!clean_url_text(location)) return std::nullopt;
    // A reference that starts with a scheme is absolute, whatever follows (RFC 3986, 4.3).
    const size_t colon = location.find(':');
    // A scheme starts with a letter and holds only letters, digits, '+', '-' or '.', and its colon
    // comes before any '/', '?' or '#'. So "mailto:x" is absolute and "a/b:c" is relative.
    if (colon != std::string::npos && colon < location.find_first_of("/?#") &&
        std::isalpha(static_cast<unsigned char>(location[0])) &&
        std::all_of(
            location.begin(), location.begin() + static_cast<std::ptrdiff_t>(colon),
            [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return location;
    // A network-path reference "//host/p" keeps the base's scheme.
    if (location.rfind("//", 0) == 0) return base.scheme + ":" + location;
    std::string base_path = base.rest.substr(0, base.rest.find_first_of("?#"));
    // An empty reference is the base address without its fragment.
    if (location.empty()) return base.origin_text() + base.rest.substr(0, base.rest.find('#'));
    if (location[0] == '/') {
        const size_t q = location.find_first_of("?#");
        return base.origin_text() + remove_dot_segments(location.substr(0, q)) +
               (q == std::string::npos ? "" : location.substr(q));
    }
    // A reference that is only a query keeps the base path but replaces the base's query and
    // fragment.
    if (location[0] == '?') return base.origin_text() + base_path + location;
    if (location[0] == '#')
        return base.origin_text() + base.rest.substr(0, base.rest.find('#')) + location;
    // A relative path replaces the base path's last segment: base "/a/b" and "c/../d" merge to
    // "/a/c/../d", which then resolves to "/a/d".
    const size_t q = location.find_first_of("?#");
    const std::string merged =
        base_path.substr(0, base_path.rfind('/') + 1) + location.substr(0, q);
    return base.origin_text() + remove_dot_segments(merged) +
           (q == std::string::npos ? "" : location.substr(q));
}

bool names_credential(const std::string& header) {
    const std::string l = lower(header);
    // Header names are compared without regard to case, so "COOKIE" is a credential too.
    return l == "authorization" || l == "apikey" || l == "cookie";
}

// A Retry-After worth handing on: short, and free of control characters (which no date or
// number holds).
std::string kept_retry_after(std::string value) {
    const bool clean = std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
    // A value that fails either check is dropped whole, not cut short, so retry_after_delay() sees
    // no value.
    return clean && value.size() <= kMaxRetryAfter ? value : std::string();
}

// The body is held once: repaired in place of the raw bytes only when it is not UTF-8, and
// moved, not copied, into a "msg".
Response reply_outcome(detail::HttpReply&& reply) {
    Response r{reply.status};
    r.retry_after = kept_retry_after(std::move(reply.retry_after));
    std::string& raw = reply.body;
    // An empty body returns with only the status and retry_after set.
    if (raw.empty()) return r;
    if (!is_valid_utf8(raw)) raw = utf8_replace_invalid(raw);
    std::optional<json> parsed = parse_outside_json(raw);
    if (!parsed) {
        // A body that is not JSON, or is nested too deep, becomes {"msg": text} and is flagged for
        // failure_text().
        r.payload["msg"] = std::move(raw);
        r.body_not_json = true;
        return r;
    }
    r.payload = std::move(*parsed);
    return r;
}

Response no_reply(const std::string& text) {
    // Status 0 marks that no reply arrived; the text goes into "msg", where _auth_error() finds
    // it.
    return {0, json{{"msg", utf8_replace_invalid(text)}}};
}

constexpr int kMaxRedirects = 20;

Response request_impl(const std::string& method_in, const std::string& url_in, Headers headers,
                      const std::optional<json>& body, double timeout) {
    // Names and values are checked once before any hop. Redirects only ever remove headers, so no
    // later check is needed.
    for (const auto& [name, value] : headers)
        if (!header_value_ok(name) || !header_value_ok(value))
            return no_reply("Invalid characters in a request header.");

    // Every hop is compared with this first origin. When url_in does not parse, every redirect
    // counts as leaving the origin.
    const std::optional<Url> first = parse_url(url_in);
    detail::HttpExchange exchange;
    exchange.method = method_in;
    exchange.url = url_in;
    exchange.timeout = timeout;
    if (body) exchange.body = body->dump(-1, ' ', false, json::error_handler_t::replace);

    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        // The headers are copied in again on every hop because the previous hop may have stripped
        // credentials.
        exchange.headers = headers;
        detail::HttpReply reply = detail::http_exchange(exchange);
        if (!reply.error.empty()) return no_reply(reply.error);

        const int status = reply.status;
        // A redirect status without a Location is returned as an ordinary reply.
        const bool redirect =
            (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
            !reply.location.empty();
        if (!redirect) return reply_outcome(std::move(reply));

        const std::optional<std::string> target =
            detail::redirect_target(exchange.url, reply.location);
        const std::optional<Url> next = target ? parse_url(*target) : std::nullopt;
        if (!next) return no_reply("The account server redirected to an invalid address.");
        exchange.url = *target;
        // Browsers' rule: 303 always, and 301/302 after a POST, continue as a GET without a body.
        if (status == 303 || ((status == 301 || status == 302) && exchange.method == "POST")) {
            exchange.method = "GET";
            exchange.body.reset();
        }
        const bool leaves_origin = !first || !same_origin_url(*first, *next);
        // A body holds a password or a refresh token: it goes to the account server alone.
        if (exchange.body && leaves_origin)
            return no_reply("The account server redirected to another address.");
        // Credentials belong to the account server: never hand them to another origin.
        if (leaves_origin) {
            headers.erase(std::remove_if(headers.begin(), headers.end(),
                                         [](const auto& hv) { return names_credential(hv.first); }),
                          headers.end());
        }
    }
    // Hop 0 is the first request, so 20 redirects are followed; a redirect on the 21st response
    // ends here.
    return no_reply("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed.");
}

// Digits at text[at, at + n) as a number; none unless all are digits.
std::optional<int> digits(std::string_view text, size_t at, size_t n) {
    // A range past the end gives none. n is at most 4 at every call here, so v cannot overflow.
    if (at + n > text.size()) return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view kLongDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

template <size_t N>
bool one_of(const std::string_view (&names)[N], std::string_view text) {
    return std::find(std::begin(names), std::end(names), text) != std::end(names);
}

// 1 to 12 for a month's three-letter name, 0 for anything else.
unsigned month_number(std::string_view name) {
    const auto at = std::find(std::begin(kMonths), std::end(kMonths), name);
    // The array index plus one: "Jan" gives 1 and "Dec" gives 12.
    return at == std::end(kMonths) ? 0 : static_cast<unsigned>(at - std::begin(kMonths) + 1);
}

// A date and "hh:mm:ss" (at `time` in `text`) as a point in time; none when either is no real one.
std::optional<std::chrono::sys_seconds> moment(int year, unsigned month, std::optional<int> day,
                                               std::string_view text, size_t time) {
    using namespace std::chrono;
    // The colons sit at fixed offsets: in "08:49:37" they are at time+2 and time+5.
    if (time + 8 > text.size() || text[time + 2] != ':' || text[time + 5] != ':')
        return std::nullopt;
    const auto hour = digits(text, time, 2), minute = digits(text, time + 3, 2),
               second = digits(text, time + 6, 2);
    if (!day || month == 0 || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
        *second > 60)
        return std::nullopt;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    // ok() rejects impossible days, such as 31 Apr, or 29 Feb in a common year.
    if (!date.ok()) return std::nullopt;
    return sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second};
}

// An HTTP date: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the form servers send, or one
// of the two obsolete ones, RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime
// ("Sun Nov  6 08:49:37 1994"). `now` places RFC 850's two-digit year: never more than 50
// years ahead.
std::optional<std::chrono::sys_seconds> http_date(std::string_view text,
                                                  std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // IMF-fixdate has 29 characters with fixed separators. In "Sun, 06 Nov 1994 08:49:37 GMT" the
    // day starts at index 5, the month at 8, the year at 12 and the time at 17. The weekday name
    // is only checked for being one of kDays.
    if (text.size() == 29 && one_of(kDays, text.substr(0, 3)) && text.substr(3, 2) == ", " &&
        text[7] == ' ' && text[11] == ' ' && text[16] == ' ' && text.substr(25) == " GMT") {
        const auto year = digits(text, 12, 4);
        if (!year) return std::nullopt;
        return moment(*year, month_number(text.substr(8, 3)), digits(text, 5, 2), text, 17);
    }
    // asctime pads a one-digit day with a space, so " 6" at index 8 is read as the single digit at
    // index 9.
    if (text.size() == 24 && one_of(kDays, text.substr(0, 3)) && text[3] == ' ' && text[7] == ' ' &&
        text[10] == ' ' && text[19] == ' ') {
        const auto year = digits(text, 20, 4);
        const std::optional<int> day = text[8] == ' ' ? digits(text, 9, 1) : digits(text, 8, 2);
        if (!year) return std::nullopt;
        return moment(*year, month_number(text.substr(4, 3)), day, text, 11);
    }
    const size_t comma = text.find(", ");
    // In "Sunday, 06-Nov-94 08:49:37 GMT" the comma is at index 6. The day is at comma+2, the
    // month at comma+5, the two-digit year at comma+9 and the time at comma+12, for a total length
    // of comma+24.
    if (comma != std::string_view::npos && one_of(kLongDays, text.substr(0, comma)) &&
        text.size() == comma + 24 && text[comma + 4] == '-' && text[comma + 8] == '-' &&
        text[comma + 11] == ' ' && text.substr(comma + 20) == " GMT") {
        const auto yy = digits(text, comma + 9, 2);
        if (!yy) return std::nullopt;
        const int this_year = static_cast<int>(year_month_day{floor<days>(now)}.year());
        // The two-digit year is first placed in the current century. If that is more than 50 years
        // ahead, it moves back one century: with this_year 2030, "94" gives 2094, which is past
        // 2080, so 1994, while "10" gives 2010.
        int year = this_year / 100 * 100 + *yy;
        if (year > this_year + 50) year -= 100;
        return moment(year, month_number(text.substr(comma + 5, 3)), digits(text, comma + 2, 2),
                      text, comma + 12);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::chrono::seconds> retry_after_delay(const Response& r,
                                                      std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const std::string_view text = r.retry_after;
    if (text.empty()) return std::nullopt;
    // Digits only: the value is a delay in seconds.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        long long n = 0;
        for (char c : text) {
            n = n * 10 + (c - '0');
            // Returning as soon as the running value reaches the cap also means an arbitrarily
            // long run of digits can never overflow n.
            if (n >= kMaxRetryDelay.count()) return kMaxRetryDelay;  // and no overflow
        }
        return seconds{n};
    }
    const std::optional<sys_seconds> date = http_date(text, now);
    if (!date) return std::nullopt;
    // A date already past means retry now. A future date is rounded up to whole seconds, so half a
    // second becomes 1, and is capped at kMaxRetryDelay.
    if (*date <= now) return seconds{0};
    return std::min(ceil<seconds>(*date - now), kMaxRetryDelay);
}

namespace detail {

std::string timeout_text(double timeout) {
    const double whole = std::round(timeout);
    std::string n = std::to_string(timeout);
    // Whole values print without decimals, so 30.0 gives "30". Other values keep to_string's six
    // decimals minus the trailing zeros, so 2.5 gives "2.500000" and then "2.5".
    if (std::fabs(timeout - whole) < 1e-9) {
        n = std::to_string(static_cast<long long>(whole));
    } else {
        while (!n.empty() && n.back() == '0') n.pop_back();
    }
    // Only exactly "1" takes the singular "second".
    return "The account server did not answer within " + n + (n == "1" ? " second." : " seconds.");
}

std::string reply_cut_short_text() {
    return "The account server's reply was cut short.";
}

std::string reply_too_large_text() {
    return "The account server's reply is too large.";
}

std::string reply_unreadable_text() {
    return "The account server's reply could not be read.";
}

std::optional<std::string> redirect_target(const std::string& from, const std::string& location) {
    const std::optional<Url> base = parse_url(from);
    if (!base) return std::nullopt;
    std::optional<std::string> target = resolve_location(*base, location);
    // The resolved address must itself be an absolute http(s) address. Otherwise there is none, as
    // for a Location of "mailto:x".
    if (!target || !parse_url(*target)) return std::nullopt;
    return target;
}

bool same_origin(const std::string& a, const std::string& b) {
    const std::optional<Url> ua = parse_url(a), ub = parse_url(b);
    return ua && ub && same_origin_url(*ua, *ub);
}

}  // namespace detail

std::optional<json> local_get_object(const std::string& url, const Headers& headers,
                                     double timeout) {
    try {
        detail::HttpExchange exchange;
        exchange.method = "GET";
        exchange.url = url;
        exchange.timeout = timeout;
        exchange.direct = true;
        for (const auto& [name, value] : headers) {
            // A single bad header makes the whole call give none, rather than sending the request
            // without that header.
            if (!header_value_ok(name) || !header_value_ok(value)) return std::nullopt;
            exchange.headers.emplace_back(name, value);
        }
        const detail::HttpReply reply = detail::http_exchange(exchange);
        // Only a 2xx reply whose body parses as a JSON object is returned. Any other outcome,
        // including one that throws, gives none.
        if (!reply.error.empty() || reply.status < 200 || reply.status >= 300) return std::nullopt;
        std::optional<json> value = parse_outside_json(reply.body);
        if (!value || !value->is_object()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Response _request(const std::string& method, const std::string& url, const Headers& headers,
                  const std::optional<json>& body, double timeout) {
    try {
        // Exceptions from the transport or from JSON handling become a status-0 Response carrying
        // their message, so callers never see a throw.
        return request_impl(method, url, headers, body, timeout);
    } catch (const std::exception& e) {
        return no_reply(e.what());
    } catch (...) {
        return no_reply("Unexpected failure of the HTTP client.");
    }
}

}  // namespace mirelune_auth
