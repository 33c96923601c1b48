// Hostile replies over real loopback HTTP: stalls, trickles, replies that end before their
// declared end, bodies over the size limit, error bodies of megabytes. The same table runs
// against the libcurl transport natively and the WinHTTP transport under wine, expecting the
// same outcome on both.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
#include "mirelune_os/win32.h"
#endif

#include "stall_server.h"
#include "mirelune_auth/auth.h"
#include "mirelune_auth/transport.h"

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

StallServer::Options sized(int status, std::int64_t bytes, std::string body, std::string tail, char fill,
                           std::string type = "application/json") {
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
    if (r.payload.size() != 1 || !r.payload.contains("msg")) return "payload " + r.payload.dump().substr(0, 200);
    return r.payload["msg"].get<std::string>();
}

bool under_wine() {
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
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
    struct Case {
        const char* what;
        StallServer::Options server;
        const char* method;
        double limit;
        std::function<void(const Response&)> check;
        double at_least, at_most;  // seconds; generous for a loaded machine and wine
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
        {"error reply shorter than its Content-Length", options(Mode::short_body, 400, "{\"msg\":\"Inval"), "POST", 5.0,
         [&](const Response& r) { EXPECT_EQ(no_reply(r), cut); }, 0.0, 5.0},
        // wine's WinHTTP ends the read of a chunked reply cut before its last chunk as quietly
        // as a whole one, so no client of it can tell; there the cut body, not JSON, must at
        // least never pass for a reply.
        {"chunked without the last chunk", options(Mode::unterminated_chunks, 200, kToken), "POST", 5.0,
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
        {"an error body of megabytes", sized(400, 8 * kMiB, "Bad request: ", "", 'x', "text/plain"), "POST", 20.0,
         [](const Response& r) {
             EXPECT_EQ(r.status, 400);
             const std::string line = _auth_error(r.payload);
             EXPECT_EQ(line.rfind("Bad request: xxx", 0), 0u) << line.substr(0, 100);
             EXPECT_LE(line.size(), 400u);
             EXPECT_EQ(line.substr(line.size() - 3), "\xE2\x80\xA6");  // marked as cut
         },
         0.0, 30.0},
    };
    const json body{{"refresh_token", "r"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StallServer server(c.server);
        const bool post = std::string(c.method) == "POST";
        const auto start = std::chrono::steady_clock::now();
        const Response r = _request(c.method, server.url() + "/auth/v1/token", _headers("", context_for(server.url())),
                                    post ? std::optional<json>(body) : std::nullopt, c.limit);
        const double waited = seconds_since(start);
        c.check(r);
        EXPECT_GE(waited, c.at_least);
        EXPECT_LE(waited, c.at_most);
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

// What a failed sign-in shows comes from the server's message keys or is a fixed text, never
// the raw body of a reply that carries tokens.
TEST(HostileReplies, ASignInNeverShowsABodyThatHoldsATokenAsItsError) {
    const StallServer::Options cases[] = {
        options(Mode::short_body, 200, kToken),
        options(Mode::unterminated_chunks, 200, kToken),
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
