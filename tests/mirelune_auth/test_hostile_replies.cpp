// Hostile replies over real loopback HTTP: stalls, trickles, replies that end before their
// declared end, bodies over the size limit (also once inflated), corrupt gzip, error bodies of
// megabytes, Retry-After. The same table runs
// against the libcurl transport natively and the WinHTTP transport under wine, expecting the
// same outcome on both.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include "mirelune_os/win32.h"
#endif

#include "mirelune_auth/auth.h"
#include "mirelune_auth/transport.h"
#include "stall_server.h"

using namespace mirelune_auth;
using mirelune_test::StallServer;
using nlohmann::json;

namespace {

using Mode = StallServer::Mode;
constexpr std::int64_t kMiB = 1024 * 1024;

Context context_for(const std::string& url) {
    Context ctx;
    ctx.config = {url, "key", "demo@mirelune.test"};
    ctx.settings_dir_override = std::filesystem::temp_directory_path() / "mirelune-hostile-unused";
    return ctx;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

StallServer::Options options(Mode mode, int status = 200, std::string body = "") {
    StallServer::Options o;
    o.mode = mode;
    o.status = status;
    o.body = std::move(body);
    return o;
}

StallServer::Options sized(int status, std::int64_t bytes, std::string body, std::string tail,
                           char fill, std::string type = "application/json") {
    StallServer::Options o = options(Mode::sized, status, std::move(body));
    o.body_bytes = bytes;
    o.tail = std::move(tail);
    o.fill = fill;
    o.content_type = std::move(type);
    return o;
}

StallServer::Options every(Mode mode, int ms, std::int64_t body_bytes = 8) {
    StallServer::Options o = options(mode);
    o.interval = std::chrono::milliseconds(ms);
    o.body_bytes = body_bytes;
    return o;
}

std::string no_reply(const Response& r) {
    if (r.status != 0) return "status " + std::to_string(r.status);
    if (r.payload.size() != 1 || !r.payload.contains("msg"))
        return "payload " + r.payload.dump().substr(0, 200);
    return r.payload["msg"].get<std::string>();
}

bool under_wine() {
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// wine's WinHTTP refuses WINHTTP_OPTION_DECOMPRESSION: the client asks for no coding there,
// and takes a gzip body sent anyway for the bytes it cannot read that it is.
bool inflates_gzip() {
    return !under_wine();
}

// A corrupt gzip body is no reply everywhere; WinHTTP on Windows proper inflates it itself and
// fails the read in the system's words, so only curl and the wine fallback give our text.
void expect_unreadable(const Response& r) {
#ifdef _WIN32
    if (!under_wine()) {
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(_auth_error(r.payload).empty());
        return;
    }
#endif
    EXPECT_EQ(no_reply(r), detail::reply_unreadable_text());
}

StallServer::Options gzipped(StallServer::Gzip form, int status, std::int64_t bytes,
                             std::string body, std::string tail = "") {
    StallServer::Options o = sized(status, bytes, std::move(body), std::move(tail), ' ');
    o.gzip = form;
    return o;
}

StallServer::Options with_header(int status, std::string body,
                                 std::vector<std::pair<std::string, std::string>> headers) {
    const auto n = static_cast<std::int64_t>(body.size());
    StallServer::Options o = sized(status, n, std::move(body), "", ' ');
    o.headers = std::move(headers);
    return o;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// WinHTTP on Windows proper bounds all of a reply's headers together by the limit (its
// documented response-headers time-out, which wine applies per wait).
bool headers_have_one_deadline() {
#ifdef _WIN32
    return !under_wine();
#else
    return false;
#endif
}

const std::string kToken = "{\"access_token\":\"secret-4f1c9e\",\"refresh_token\":\"r";

TEST(HostileReplies, SameOutcomeOnEveryTransport) {
    const std::string cut = detail::reply_cut_short_text();
    const std::string large = detail::reply_too_large_text();
    const std::string unreadable = detail::reply_unreadable_text();
    using Gzip = StallServer::Gzip;
    const std::string ok = "{\"ok\":true}";
    const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
    struct Case {
        const char* what;
        StallServer::Options server;
        const char* method;
        double limit;
        std::function<void(const Response&)> check;
        double at_least, at_most;  // seconds; generous for a loaded machine and wine
        size_t requests = 1;
    } cases[] = {
        {"silent after the request", options(Mode::silent), "POST", 1.0,
         [](const Response& r) { EXPECT_EQ(no_reply(r), detail::timeout_text(1.0)); }, 0.95, 4.0},
        {"headers, then a stalled body", options(Mode::headers_then_stall), "GET", 1.0,
         [](const Response& r) { EXPECT_EQ(no_reply(r), detail::timeout_text(1.0)); }, 0.95, 4.0},
        // Every wait is a tenth of the limit: the whole reply is taken, though it takes longer.
        {"body a byte at a time", every(Mode::trickle, 400, 8), "POST", 1.5,
         [](const Response& r) {
             EXPECT_EQ(r.status, 200);
             EXPECT_EQ(r.payload, json::array());
         },
         3.0, 12.0},
        {"status line and headers a byte at a time", every(Mode::header_trickle, 100), "GET", 1.5,
         [](const Response& r) {
             if (headers_have_one_deadline()) {
                 EXPECT_EQ(no_reply(r), detail::timeout_text(1.5));
                 return;
             }
             EXPECT_EQ(r.status, 200) << r.payload;
             EXPECT_EQ(r.payload, json::array());
         },
         headers_have_one_deadline() ? 1.4 : 4.0, 30.0},
        {"Content-Length longer than the body", options(Mode::short_body, 200, kToken), "POST", 5.0,
         [&](const Response& r) { EXPECT_EQ(no_reply(r), cut); }, 0.0, 5.0},
        {"error reply shorter than its Content-Length",
         options(Mode::short_body, 400, "{\"msg\":\"Inval"), "POST", 5.0,
         [&](const Response& r) { EXPECT_EQ(no_reply(r), cut); }, 0.0, 5.0},
        // wine's WinHTTP ends the read of a chunked reply cut before its last chunk as quietly
        // as a whole one, so no client of it can tell; there the cut body, not JSON, must at
        // least never pass for a reply.
        {"chunked without the last chunk", options(Mode::unterminated_chunks, 200, kToken), "POST",
         5.0,
         [&](const Response& r) {
             if (under_wine() && r.status == 200) {
                 EXPECT_TRUE(r.body_not_json);
                 EXPECT_EQ(failure_text(r), "Could not reach the account server.");
                 return;
             }
             EXPECT_EQ(no_reply(r), cut);
         },
         0.0, 5.0},
        {"a body of the limit exactly", sized(200, 64 * kMiB, "[", "]", ' '), "GET", 20.0,
         [](const Response& r) {
             EXPECT_EQ(r.status, 200);
             EXPECT_EQ(r.payload, json::array());
         },
         0.0, 60.0},
        {"a body one byte over the limit", sized(200, 64 * kMiB + 1, "[", "]", ' '), "GET", 20.0,
         [&](const Response& r) { EXPECT_EQ(no_reply(r), large); }, 0.0, 60.0},
        {"an error body of megabytes", sized(400, 8 * kMiB, "Bad request: ", "", 'x', "text/plain"),
         "POST", 20.0,
         [](const Response& r) {
             EXPECT_EQ(r.status, 400);
             const std::string line = _auth_error(r.payload);
             EXPECT_EQ(line.rfind("Bad request: xxx", 0), 0u) << line.substr(0, 100);
             EXPECT_LE(line.size(), 400u);
             EXPECT_EQ(line.substr(line.size() - 3), "\xE2\x80\xA6");  // marked as cut
         },
         0.0, 30.0},
        {"a gzip reply", gzipped(Gzip::whole, 200, static_cast<std::int64_t>(ok.size()), ok),
         "POST", 5.0,
         [&](const Response& r) {
             if (!inflates_gzip()) {
                 EXPECT_EQ(no_reply(r), unreadable);
                 return;
             }
             EXPECT_EQ(r.status, 200);
             EXPECT_EQ(r.payload, (json{{"ok", true}}));
         },
         0.0, 5.0},
        // About 420 KB on the wire each: the limit holds for what they inflate to.
        {"gzip that inflates to the limit exactly", gzipped(Gzip::whole, 200, 64 * kMiB, "[", "]"),
         "GET", 20.0,
         [&](const Response& r) {
             if (!inflates_gzip()) {
                 EXPECT_EQ(no_reply(r), unreadable);
                 return;
             }
             EXPECT_EQ(r.status, 200);
             EXPECT_EQ(r.payload, json::array());
         },
         0.0, 60.0},
        {"gzip that inflates to one byte over the limit",
         gzipped(Gzip::whole, 200, 64 * kMiB + 1, "[", "]"), "GET", 20.0,
         [&](const Response& r) { EXPECT_EQ(no_reply(r), inflates_gzip() ? large : unreadable); },
         0.0, 60.0},
        {"gzip corrupt from its first block", gzipped(Gzip::bad_block, 200, 0, ""), "POST", 5.0,
         expect_unreadable, 0.0, 5.0},
        {"gzip with a wrong CRC",
         gzipped(Gzip::bad_crc, 200, static_cast<std::int64_t>(kToken.size()), kToken), "POST", 5.0,
         expect_unreadable, 0.0, 5.0},
        // libcurl takes a stream that stops cleanly before its trailer for all it inflated to,
        // the way it takes a body its server chose to end early; a cut connection is caught
        // above. What it inflated to (here a cut token) must still never pass for a reply.
        {"gzip without its trailer",
         gzipped(Gzip::truncated, 200, static_cast<std::int64_t>(kToken.size()), kToken), "POST",
         5.0,
         [&](const Response& r) {
#ifndef _WIN32
             EXPECT_EQ(r.status, 200);
#endif
             if (!inflates_gzip()) {
                 EXPECT_EQ(no_reply(r), unreadable);
             } else if (r.status == 200) {
                 EXPECT_TRUE(r.body_not_json);
                 EXPECT_EQ(failure_text(r), "Could not reach the account server.");
             } else {
                 EXPECT_EQ(r.status, 0);
             }
         },
         0.0, 5.0},
        // A redirect's body is never looked at, but it is read: gzip there is no obstacle.
        {"gzip redirects in a loop",
         [&] {
             StallServer::Options o =
                 gzipped(Gzip::whole, 302, static_cast<std::int64_t>(ok.size()), ok);
             o.headers = {{"Location", "/auth/v1/token"}};
             return o;
         }(),
         "GET", 5.0,
         [&](const Response& r) {
             EXPECT_EQ(no_reply(r),
                       inflates_gzip() ? "Maximum (20) redirects followed." : unreadable);
         },
         0.0, 20.0, inflates_gzip() ? 21u : 1u},
        {"429 with Retry-After in seconds",
         with_header(429, "{\"msg\":\"slow down\"}", {{"Retry-After", "5"}}), "POST", 5.0,
         [](const Response& r) {
             EXPECT_EQ(r.status, 429);
             EXPECT_EQ(r.retry_after, "5");
             EXPECT_EQ(_auth_error(r.payload), "slow down");
         },
         0.0, 5.0},
        {"503 with Retry-After as a date", with_header(503, "", {{"Retry-After", date}}), "GET",
         5.0,
         [&](const Response& r) {
             EXPECT_EQ(r.status, 503);
             EXPECT_EQ(r.retry_after, date);
         },
         0.0, 5.0},
        {"429 without Retry-After", with_header(429, "", {}), "GET", 5.0,
         [](const Response& r) {
             EXPECT_EQ(r.status, 429);
             EXPECT_EQ(r.retry_after, "");
         },
         0.0, 5.0},
        {"Retry-After of the longest kept",
         with_header(429, "", {{"Retry-After", std::string(kMaxRetryAfter, '9')}}), "GET", 5.0,
         [](const Response& r) {
             EXPECT_EQ(r.status, 429);
             EXPECT_EQ(r.retry_after, std::string(kMaxRetryAfter, '9'));
         },
         0.0, 5.0},
        {"Retry-After too long to be a delay",
         with_header(429, "", {{"Retry-After", std::string(kMaxRetryAfter + 1, '9')}}), "GET", 5.0,
         [](const Response& r) {
             EXPECT_EQ(r.status, 429);
             EXPECT_EQ(r.retry_after, "");
         },
         0.0, 5.0},
        {"Retry-After with a control character",
         with_header(429, "",
                     {{"Retry-After",
                       "5\x01"
                       "0"}}),
         "GET", 5.0,
         [](const Response& r) {
             EXPECT_EQ(r.status, 429);
             EXPECT_EQ(r.retry_after, "");
         },
         0.0, 5.0},
    };
    const json body{{"refresh_token", "r"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StallServer server(c.server);
        const bool post = std::string(c.method) == "POST";
        const auto start = std::chrono::steady_clock::now();
        const Response r = _request(c.method, server.url() + "/auth/v1/token",
                                    _headers("", context_for(server.url())),
                                    post ? std::optional<json>(body) : std::nullopt, c.limit);
        const double waited = seconds_since(start);
        c.check(r);
        EXPECT_GE(waited, c.at_least);
        EXPECT_LE(waited, c.at_most);
        const std::vector<std::string> seen = server.requests();
        EXPECT_EQ(seen.size(), c.requests);
        // The transport asks for gzip exactly where it can inflate it.
        for (const std::string& request : seen) {
            const std::string head = lower(request.substr(0, request.find("\r\n\r\n")));
            EXPECT_EQ(head.find("\r\naccept-encoding: gzip") != std::string::npos, inflates_gzip())
                << head;
            EXPECT_EQ(head.find("\r\naccept-encoding:") != std::string::npos, inflates_gzip())
                << head;
        }
    }
}

// What a failed sign-in shows comes from the server's message keys or is a fixed text, never
// the raw body of a reply that carries tokens.
TEST(HostileReplies, ASignInNeverShowsABodyThatHoldsATokenAsItsError) {
    const StallServer::Options cases[] = {
        options(Mode::short_body, 200, kToken), options(Mode::unterminated_chunks, 200, kToken),
        sized(200, 80, "access_token=secret-4f1c9e&refresh_token=", "", 'r', "text/plain"),
        sized(200, 60, kToken, "", ' ', "application/json"),  // not JSON: cut inside a token
    };
    for (const StallServer::Options& o : cases) {
        SCOPED_TRACE(o.body);
        StallServer server(o);
        const LoginResult r = login("demo@mirelune.test", "pw", context_for(server.url()));
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
        EXPECT_EQ(r.error.find("secret"), std::string::npos) << r.error;
    }
}

}  // namespace
