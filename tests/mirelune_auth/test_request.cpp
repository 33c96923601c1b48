// Request conventions: configuration, headers, the (status, payload) outcome of every kind of
// reply, time-outs, and credentials on redirects.
#include <chrono>

#include "auth_fixture.h"
#include "mirelune_auth/system_library.h"
#include "stall_server.h"

using namespace mirelune_auth;
using nlohmann::json;

namespace {

// Only the URL and key are set; the third configuration field is empty and every other field keeps
// its default.
Context with_config(std::string url, std::string key) {
    Context ctx;
    ctx.config = {std::move(url), std::move(key), ""};
    return ctx;
}

// configured is true only when both values keep some text after trimming, and surrounding
// whitespace on otherwise valid values is accepted.
TEST(Configured, NeedsBothValuesAfterTrimming) {
    struct Case {
        const char* url;
        const char* key;
        bool expected;
    } cases[] = {
        {"http://h", "k", true},     {"", "k", false},
        {"http://h", "", false},     {"http://h", " \t\n", false},
        {"  ", "k", false},          {"http://h", "\xC2\xA0\xE3\x80\x80", false},
        {" http://h ", " k ", true},
    };
    // The url and key are streamed to label a failing case.
    for (const auto& c : cases)
        EXPECT_EQ(configured(with_config(c.url, c.key)), c.expected) << c.url << "|" << c.key;
}

// Both header values come from the trimmed key: "  key123 \n" becomes "key123" in apikey and after
// "Bearer ".
TEST(Headers, KeyTrimmedAndBearerFallsBackToKey) {
    const Context ctx = with_config("http://h", "  key123 \n");
    // With an empty token the key itself is the bearer; the expected list also fixes the order of
    // the four headers, since the comparison goes element by element.
    const Headers anon = _headers("", ctx);
    const Headers expected = {{"apikey", "key123"},
                              {"Authorization", "Bearer key123"},
                              {"Content-Type", "application/json"},
                              {"Accept", "application/json"}};
    EXPECT_EQ(anon, expected);
    // Index 1 is Authorization, per the order above; a non-empty token replaces the key there.
    EXPECT_EQ(_headers("user-token", ctx)[1].second, "Bearer user-token");
}

// Every trailing slash of the base is dropped before the path, which brings its own leading slash,
// so each base gives exactly one slash between host and path.
TEST(Endpoint, TrailingSlashesOfTheBaseFallAway) {
    for (const char* base :
         {"https://x.supabase.co", "https://x.supabase.co/", "https://x.supabase.co///"})
        EXPECT_EQ(endpoint("/auth/v1/token?grant_type=password", with_config(base, "k")),
                  "https://x.supabase.co/auth/v1/token?grant_type=password");
}

// Pairs stay in their given order; a space becomes '+', reserved characters and each byte of
// non-ASCII text become %XX in uppercase hex, and ~-._ pass unchanged.
TEST(FormEncode, StandardFormEncodingInOrder) {
    EXPECT_EQ(form_encode({{"grant_type", "password"}}), "grant_type=password");
    EXPECT_EQ(form_encode({{"b", "a b&c=d/é"}, {"a", "~-._"}}), "b=a+b%26c%3Dd%2F%C3%A9&a=~-._");
}

// Keys are tried as msg, error_description, error, message; an empty string, null, false, zero, an
// array or an object is passed over, other scalars become text (42 gives "42"), and any payload
// that is not an object gives the fallback.
TEST(AuthError, FirstNonEmptyKeyInOrder) {
    const std::string fallback = "Could not reach the account server.";
    struct Case {
        json payload;
        std::string expected;
    } cases[] = {
        {json{{"msg", "Invalid login credentials"}, {"error", "x"}}, "Invalid login credentials"},
        {json{{"msg", ""}, {"error_description", "desc"}}, "desc"},
        {json{{"error", "bad"}, {"message", "m"}}, "bad"},
        {json{{"message", "JWT expired"}}, "JWT expired"},
        {json{{"msg", nullptr}, {"error_description", false}, {"error", 0}, {"message", "last"}},
         "last"},
        {json{{"msg", json::array()}, {"error", json::object()}, {"message", 0.0}}, fallback},
        {json{{"error", 42}}, "42"},
        {json::object(), fallback},
        {json::array({json{{"msg", "in an array"}}}), fallback},
        {json("text"), fallback},
        {json(nullptr), fallback},
        {json{{"code", 400}}, fallback},
    };
    // The payload's dump labels a failing case.
    for (const auto& c : cases) EXPECT_EQ(_auth_error(c.payload), c.expected) << c.payload.dump();
}

// The user sees one line of text, whatever the server put in its body.
TEST(AuthError, OneLineOfValidText) {
    // Each run of line breaks or control characters becomes one space and the ends are trimmed, so
    // "\r\n" between tags gives a single space and a trailing DEL disappears; a message left blank
    // counts as empty and the next key is tried.
    const std::string fallback = "Could not reach the account server.";
    const std::pair<json, std::string> cases[] = {
        {json{{"msg", "<html>\r\n<body>502 Bad Gateway</body>\r\n</html>\r\n"}},
         "<html> <body>502 Bad Gateway</body> </html>"},
        {json{{"msg", std::string("a\tb\0c\x7f", 7)}}, "a b c"},
        {json{{"msg", "bad \xFF byte"}}, "bad \xEF\xBF\xBD byte"},
        {json{{"msg", "\r\n"}, {"error", "next"}}, "next"},
        {json{{"msg", " \n "}}, fallback},
        {json{{"error", json{{"a", "x\ny"}}}, {"message", "m"}}, "m"},  // nested: not a message
    };
    // The replace handler lets a payload holding invalid bytes be printed in a failure message
    // instead of throwing.
    for (const auto& [payload, expected] : cases)
        EXPECT_EQ(_auth_error(payload), expected)
            << payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(utf8_replace_invalid("plain"), "plain");
    EXPECT_EQ(utf8_replace_invalid("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(utf8_replace_invalid("a\xFF"
                                   "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8_replace_invalid("\xE2\x82"), "\xEF\xBF\xBD");  // cut-off sequence: one U+FFFD
    // Each of the three bytes of an encoded surrogate gets its own replacement, unlike the cut-off
    // sequence above, which gives one.
    EXPECT_EQ(utf8_replace_invalid("\xED\xA0\x80"),
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

// Retry-After read against a fixed now; the clock is never read inside.
TEST(RetryAfterDelay, SecondsOrADateFromNowAtMostAnHour) {
    using std::chrono::seconds;
    using namespace std::chrono_literals;
    // Now is Sun, 06 Nov 1994 08:49:37 GMT.
    const std::chrono::system_clock::time_point now =
        std::chrono::sys_days{std::chrono::November / 6 / 1994} + 8h + 49min + 37s;
    // Used only as the now for the two-digit-year cases at the end.
    const std::chrono::system_clock::time_point new_year_2026 =
        std::chrono::sys_days{std::chrono::January / 1 / 2026};
    // Plain digits only (leading zeros allowed, "0120" is 120), capped at 3600, so 3601 and a
    // number too long for any integer both give one hour; a date gives its distance from at, 0
    // when past, and the leap-second case counts 60 - 37 = 23 seconds.
    struct Case {
        const char* value;
        std::optional<seconds> delay;
        std::chrono::system_clock::time_point at;
    } cases[] = {
        {"", std::nullopt, now},
        {"0", seconds{0}, now},
        {"5", seconds{5}, now},
        {"0120", seconds{120}, now},
        {"3599", seconds{3599}, now},
        {"3600", seconds{3600}, now},
        {"3601", seconds{3600}, now},
        {"99999999999999999999999999", seconds{3600}, now},  // no overflow
        {"-5", std::nullopt, now},
        {"+5", std::nullopt, now},
        {"5.5", std::nullopt, now},
        {"5 s", std::nullopt, now},
        {"five", std::nullopt, now},
        {"Sun, 06 Nov 1994 08:49:37 GMT", seconds{0}, now},
        {"Sun, 06 Nov 1994 08:49:42 GMT", seconds{5}, now},
        {"Sun, 06 Nov 1994 08:49:42 GMT", seconds{5}, now + 500ms},  // 4.5 s, rounded up
        {"Sun, 06 Nov 1994 09:49:37 GMT", seconds{3600}, now},
        {"Mon, 07 Nov 1994 08:49:37 GMT", seconds{3600}, now},
        {"Sat, 05 Nov 1994 08:49:37 GMT", seconds{0}, now},  // already past
        {"Thu, 01 Jan 1970 00:00:00 GMT", seconds{0}, now},
        {"Tue, 29 Feb 2000 00:00:00 GMT", seconds{3600}, now},  // a leap day: a date, years ahead
        {"Sun, 06 Nov 1994 08:49:60 GMT", seconds{23}, now},    // a leap second
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt, now},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt, now},
        {"sun, 06 Nov 1994 08:49:37 GMT", std::nullopt, now},
        {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt, now},
        {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt, now},
        {"Sun, 29 Feb 1900 08:49:37 GMT", std::nullopt, now},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt, now},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt, now},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt, now},
        {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt, now},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt, now},
        // The obsolete forms.
        {"Sunday, 06-Nov-94 08:49:42 GMT", seconds{5}, now},
        {"Sun Nov  6 08:49:42 1994", seconds{5}, now},
        {"Sun Nov 06 08:49:42 1994", seconds{5}, now},
        {"Sunday, 06-Nov-94 08:49:42 UTC", std::nullopt, now},
        {"Sun, 06-Nov-94 08:49:42 GMT", std::nullopt, now},
        {"Sunday, 31-Nov-94 08:49:42 GMT", std::nullopt, now},
        {"Sun Nov  6 08:49:42 1994 GMT", std::nullopt, now},
        {"Sun Nov 6 08:49:42 1994", std::nullopt, now},
        // A two-digit year is never more than 50 years ahead.
        {"Wednesday, 01-Jan-76 00:00:00 GMT", seconds{3600}, new_year_2026},  // 2076
        {"Saturday, 01-Jan-77 00:00:00 GMT", seconds{0}, new_year_2026},      // 1977
    };
    // Only retry_after is set; the rest of the Response keeps its defaults.
    for (const auto& c : cases) {
        Response r;
        r.retry_after = c.value;
        EXPECT_EQ(retry_after_delay(r, c.at), c.delay) << "\"" << c.value << "\"";
    }
}

// Builds on ServerTest, whose running server and ctx these helpers use.
class RequestTest : public auth_test::ServerTest {
  protected:
    // An anonymous request: headers built with no token, so the key is the bearer; the time-out
    // defaults to 20 seconds.
    Response get(const std::string& path, double timeout = 20.0) {
        return _request("GET", server.url() + path, _headers("", ctx), std::nullopt, timeout);
    }
    // Makes the server answer the scripts path with exactly this status, body and content type;
    // callers clear earlier faults first so each request meets only the one just added.
    void reply_with(int status, const std::string& body,
                    const std::string& type = "application/json") {
        server.add_fault({{"path", "/rest/v1/script_files"},
                          {"status", status},
                          {"body", body},
                          {"content_type", type}});
    }
};

// An empty body gives an empty object whatever the status; valid JSON is taken as it is, arrays
// and strings included; other or malformed text is wrapped as {"msg": body}; the status is passed
// through.
TEST_F(RequestTest, ReplyBodiesBecomePayloads) {
    struct Case {
        int status;
        std::string body;
        json payload;
    } cases[] = {
        {200, "", json::object()},
        {204, "", json::object()},
        {200, "plain words", json{{"msg", "plain words"}}},
        {200, "[1,2]", json::array({1, 2})},
        {200, "\"just text\"", json("just text")},
        {200, "{\"access_token\": ", json{{"msg", "{\"access_token\": "}}},  // malformed JSON
        {400, "", json::object()},
        {500, "Internal trouble", json{{"msg", "Internal trouble"}}},
        {401, "{\"message\":\"Invalid API key\"}", json{{"message", "Invalid API key"}}},
    };
    for (const auto& c : cases) {
        server.clear_faults();
        // Every body is sent as text/plain, so the payload depends on the body, not on the content
        // type.
        reply_with(c.status, c.body, "text/plain");
        const Response r = get("/rest/v1/script_files");
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.payload, c.payload) << c.body;
    }
    // Bytes that are not UTF-8 are replaced, not refused.
    server.clear_faults();
    // body_hex sends raw bytes; the expected payload shows the invalid byte replaced in the
    // wrapped text.
    server.add_fault({{"path", "/rest/v1/script_files"},
                      {"status", 200},
                      {"body_hex", "636166e9"},
                      {"content_type", "text/plain"}});
    EXPECT_EQ(get("/rest/v1/script_files").payload, (json{{"msg", "caf\xEF\xBF\xBD"}}));
    server.clear_faults();
    // Inside a JSON string the same happens: the reply still parses, with the bad byte replaced in
    // the element.
    server.add_fault(
        {{"path", "/rest/v1/script_files"}, {"status", 200}, {"body_hex", "5b22e9225d"}});
    EXPECT_EQ(get("/rest/v1/script_files").payload, json::array({"\xEF\xBF\xBD"}));
    server.clear_faults();
    // A text body reaches the user as the message that _auth_error picks.
    reply_with(503, "Down for maintenance", "text/plain");
    EXPECT_EQ(_auth_error(get("/rest/v1/script_files").payload), "Down for maintenance");
    server.clear_faults();
    // An empty body gives an empty object, so _auth_error has nothing but its fallback.
    reply_with(502, "");
    EXPECT_EQ(_auth_error(get("/rest/v1/script_files").payload),
              "Could not reach the account server.");
}

// 100000 levels is more than the parser accepts, so the reply is kept as text under msg rather
// than parsed.
TEST_F(RequestTest, DeeplyNestedRepliesDoNotCrash) {
    const std::string deep =
        "{\"msg\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    reply_with(400, deep);
    const Response r = get("/rest/v1/script_files");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.payload, (json{{"msg", deep}}));  // not JSON we take: the body as text
    server.clear_faults();
    // A million levels in a sign-in reply: login must report failure instead of crashing.
    const std::string token =
        "{\"access_token\": " + std::string(1000000, '[') + std::string(1000000, ']') + "}";
    server.add_fault({{"path", "/auth/v1/token"}, {"status", 200}, {"body", token}});
    const LoginResult login_result = login(auth_test::kDemoEmail, auth_test::kDemoPassword, ctx);
    EXPECT_FALSE(login_result.ok);
}

// A wrong password gets through the gateway and returns the auth service's error code.
TEST_F(RequestTest, BodyIsSentAsJsonAndGatewayChecksTheKey) {
    Headers headers = _headers("", ctx);
    Response r = _request("POST", endpoint("/auth/v1/token?grant_type=password", ctx), headers,
                          json{{"email", "demo@mirelune.test"}, {"password", "wrong"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.payload["error_code"], "invalid_credentials");
    // Index 0 is apikey; Authorization still carries the real key, yet the gateway refuses with
    // 401.
    headers[0].second = "not-the-key";
    r = _request("POST", endpoint("/auth/v1/token?grant_type=password", ctx), headers,
                 json::object());
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.payload, (json{{"message", "Invalid API key"}}));
    // With no headers at all, the gateway's own message comes back through _auth_error.
    r = _request("GET", endpoint("/rest/v1/script_files?select=path,content", ctx), {},
                 std::nullopt);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(_auth_error(r.payload), "No API key found in request");
}

TEST_F(RequestTest, NoReplyGivesStatusZeroWithTheErrorText) {
    // With times set to 1, the server closes without replying once; the result is status 0 and an
    // object holding only a non-empty msg.
    server.add_fault({{"path", "/rest/v1/script_files"}, {"drop", true}, {"times", 1}});
    Response dropped = get("/rest/v1/script_files");
    EXPECT_EQ(dropped.status, 0);
    ASSERT_TRUE(dropped.payload.is_object());
    EXPECT_EQ(dropped.payload.size(), 1u);
    EXPECT_FALSE(dropped.payload["msg"].get<std::string>().empty());

    // A server that never answers ends in the time-out for one wait, not a hang.
    server.add_fault({{"path", "/rest/v1/script_files"}, {"delay_ms", 4000}, {"times", 1}});
    const auto start = std::chrono::steady_clock::now();
    Response silent = get("/rest/v1/script_files", 1.0);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(silent.status, 0);
    EXPECT_FALSE(_auth_error(silent.payload).empty());
    EXPECT_LT(waited, 3.5);

    // Nobody listening any more: connection refused, in the HTTP client's words.
    const std::string url = server.url();
    // After kill the saved URL points at a closed port; the refusal message is expected to name
    // the address.
    server.kill();
    Response refused = _request("GET", url + "/rest/v1/script_files", {}, std::nullopt, 5.0);
    EXPECT_EQ(refused.status, 0);
    EXPECT_NE(refused.payload["msg"].get<std::string>().find("127.0.0.1"), std::string::npos)
        << refused.payload;
}

TEST_F(RequestTest, SlowButSteadyReplyIsNotCutByTheTimeout) {
    // The time-out bounds each wait; a reply arriving within it is taken even if the request
    // as a whole took longer than a bare time-out would allow twice over.
    const Session s = sign_in();
    // A 600 ms delay against a 1 s time-out; the signed-in token lets the listing return all 12
    // files.
    server.add_fault({{"path", "/rest/v1/script_files"}, {"delay_ms", 600}, {"times", 1}});
    Response r = _request("GET", server.url() + "/rest/v1/script_files?select=path",
                          _headers(s.access_token, ctx), std::nullopt, 1.0);
    EXPECT_EQ(r.status, 200);
    ASSERT_TRUE(r.payload.is_array()) << r.payload;
    EXPECT_EQ(r.payload.size(), 12u);
}

// Elapsed seconds on the steady clock, as a double.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each case starts its own StallServer with a 500 ms step and a count of 8, so the trickle case
// spans 8 × 0.5 = 4 s; the other modes end after one time-out, between 0.95 and 1.6 seconds.
TEST(PerWaitTimeout, MeasuredSinceTheRequestOrTheLastData) {
    using mirelune_test::StallServer;
    const json body{{"refresh_token", "r"}};
    struct Case {
        StallServer::Mode mode;
        const char* method;
        bool succeeds;
        double at_least, at_most;  // seconds
    } cases[] = {
        {StallServer::Mode::silent, "POST", false, 0.95, 1.6},
        {StallServer::Mode::silent, "GET", false, 0.95, 1.6},
        {StallServer::Mode::headers_then_stall, "GET", false, 0.95, 1.6},
        // A byte every 0.5 s for 4 s: every wait is short, so the reply is taken whole.
        {StallServer::Mode::trickle, "POST", true, 3.9, 6.0},
    };
    for (const auto& c : cases) {
        StallServer server({c.mode, std::chrono::milliseconds(500), 8});
        const auto start = std::chrono::steady_clock::now();
        const bool post = std::string(c.method) == "POST";
        const Response r = _request(c.method, server.url() + "/auth/v1/token",
                                    _headers("", with_config("http://h", "k")),
                                    post ? std::optional<json>(body) : std::nullopt, 1.0);
        const double waited = seconds_since(start);
        const std::string label =
            std::string(c.method) + " mode " + std::to_string(static_cast<int>(c.mode));
        if (c.succeeds) {
            EXPECT_EQ(r.status, 200) << label << r.payload;
            // The trickled reply's body is an empty JSON array.
            EXPECT_EQ(r.payload, json::array()) << label;
        } else {
            EXPECT_EQ(r.status, 0) << label;
            // A time-out gives status 0 and exactly this message.
            EXPECT_EQ(r.payload,
                      (json{{"msg", "The account server did not answer within 1 second."}}))
                << label;
        }
        EXPECT_GE(waited, c.at_least) << label;
        EXPECT_LE(waited, c.at_most) << label;
        // Exactly one request reaches the server: a time-out is not retried.
        ASSERT_EQ(server.requests().size(), 1u) << label;
        if (post) {
            // The POST body is compact JSON, right after the blank line that ends the headers.
            EXPECT_NE(server.requests()[0].find("\r\n\r\n{\"refresh_token\":\"r\"}"),
                      std::string::npos);
        }
    }
}

// A silent server records whatever reaches it, so any header that slipped through would show up in
// requests().
TEST(HeaderValues, ControlCharactersAreNeverSent) {
    mirelune_test::StallServer server({mirelune_test::StallServer::Mode::silent});
    const Context ctx = with_config(server.url(), "key");
    struct Case {
        const char* what;
        Headers headers;
    } cases[] = {
        {"access token with CR LF", _headers(std::string("tok\r\nX-Injected: yes"), ctx)},
        {"access token with LF", _headers(std::string("tok\nX-Injected: yes"), ctx)},
        {"access token with NUL", _headers(std::string("tok\0rest", 8), ctx)},
        {"publishable key with CR", _headers("", with_config(server.url(), "ke\ry"))},
        {"refresh-style value with ESC",
         {{"apikey", "key"},
          {"Authorization",
           "Bearer a\x1b"
           "b"}}},
        {"DEL", {{"apikey", "k\x7f"}}},
    };
    // Each case is refused with status 0 and a fixed message; CR, LF, NUL, ESC and DEL are
    // rejected whether they sit in a token, in the key or in a hand-built header.
    for (const auto& c : cases) {
        const Response r =
            _request("POST", server.url() + "/auth/v1/token", c.headers, json::object(), 1.0);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.payload, (json{{"msg", "Invalid characters in a request header."}})) << c.what;
    }
    // Nothing reached the server: the check runs before anything is sent.
    EXPECT_TRUE(server.requests().empty());
    // Tabs and non-ASCII text are fine in a value.
    EXPECT_TRUE(header_value_ok("Bearer a\tb\xC3\xA9"));
}

TEST(OutsideJson, NestingIsBounded) {
    // Builds depth openers followed by depth closers.
    const auto nested = [](size_t depth, const std::string& open, const std::string& close) {
        std::string s;
        for (size_t i = 0; i < depth; ++i) s += open;
        for (size_t i = 0; i < depth; ++i) s += close;
        return s;
    };
    // Exactly kMaxJsonDepth levels parse and one more is refused, so the bound is inclusive.
    EXPECT_TRUE(parse_outside_json(nested(kMaxJsonDepth, "[", "]")));
    EXPECT_FALSE(parse_outside_json(nested(kMaxJsonDepth + 1, "[", "]")));
    EXPECT_FALSE(parse_outside_json("{\"msg\": " + nested(100000, "[", "]") + "}"));
    // Nesting through objects counts as well as through arrays.
    EXPECT_FALSE(parse_outside_json(nested(1000000, "{\"a\":", "}")));
    // Brackets inside texts are not nesting.
    EXPECT_EQ(parse_outside_json("{\"msg\": \"" + std::string(1000, '[') + "\\\"\"}"),
              (json{{"msg", std::string(1000, '[') + "\""}}));
    // Truncated JSON is refused as well.
    EXPECT_FALSE(parse_outside_json("{\"a\": "));
}

TEST(AuthError, NestedValuesAreNotMessages) {
    // The loop wraps an empty array 60 times, giving 61 levels; like any array under msg it is
    // passed over, so the next key supplies the message.
    json deep = json::array();
    for (int i = 0; i < 60; ++i) deep = json::array({deep});
    EXPECT_EQ(_auth_error(json{{"msg", deep}, {"error_description", "the reason"}}), "the reason");
    EXPECT_EQ(_auth_error(json{{"msg", json{{"a", 1}}}}), "Could not reach the account server.");
    // An object under msg is passed over, while true becomes "true".
    EXPECT_EQ(_auth_error(json{{"msg", true}}), "true");
}

// A second dev server on its own port, so redirects to another origin can be observed.
class RedirectTest : public RequestTest {
  protected:
    mirelune_test::DevServerProcess other;  // another origin (port), recording what it receives
};

// A one-time redirect on the same origin: both requests are recorded, and the follow-up keeps the
// user's bearer token.
TEST_F(RedirectTest, SameOriginRedirectKeepsCredentials) {
    const Session s = sign_in();
    server.add_fault({{"path", "/rest/v1/script_files"},
                      {"redirect", server.url() + "/rest/v1/script_files?select=path,content"},
                      {"times", 1}});
    server.clear_requests();
    Response r = _request("GET", server.url() + "/rest/v1/script_files?old=1",
                          _headers(s.access_token, ctx));
    EXPECT_EQ(r.status, 200);
    ASSERT_TRUE(r.payload.is_array());
    EXPECT_EQ(r.payload.size(), 12u);
    const auto seen = requests_to("/rest/v1/script_files");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]["headers"]["Authorization"], "Bearer " + s.access_token);
}

// For 301, 302 and 303 a POST becomes a GET; 307 and 308 keep method and body, so a POST
// redirected to another origin is refused before anything is sent there.
TEST_F(RedirectTest, RedirectTableWhatTheOtherOriginReceives) {
    const Session s = sign_in();
    const std::string refused = "The account server redirected to another address.";
    struct Case {
        const char* method;
        int status;
        const char* expected_method;  // nullptr: nothing may reach the other origin
    } cases[] = {
        {"GET", 301, "GET"},    {"GET", 302, "GET"},    {"GET", 303, "GET"},  {"GET", 307, "GET"},
        {"GET", 308, "GET"},    {"POST", 301, "GET"},   {"POST", 302, "GET"}, {"POST", 303, "GET"},
        {"POST", 307, nullptr}, {"POST", 308, nullptr},
    };
    for (const auto& c : cases) {
        server.clear_faults();
        other.clear_requests();
        server.add_fault({{"path", "/rest/v1/script_files"},
                          {"status", c.status},
                          {"redirect", other.url() + "/rest/v1/script_files?select=path,content"},
                          {"times", 1}});
        const bool post = std::string(c.method) == "POST";
        const std::optional<json> body =
            post ? std::optional<json>(json{{"refresh_token", s.refresh_token}}) : std::nullopt;
        Response r = _request(c.method, server.url() + "/rest/v1/script_files",
                              _headers(s.access_token, ctx), body);
        const json seen = other.requests();
        const std::string label = std::string(c.method) + " " + std::to_string(c.status);
        if (!c.expected_method) {
            EXPECT_EQ(r.status, 0) << label;
            EXPECT_EQ(_auth_error(r.payload), refused) << label;
            EXPECT_TRUE(seen.empty()) << label << seen.dump();
            continue;
        }
        // The other origin answers for itself: its gateway sees no key.
        EXPECT_EQ(r.status, 401) << label;
        ASSERT_EQ(seen.size(), 1u) << label;
        EXPECT_EQ(seen[0]["method"], c.expected_method) << label;
        EXPECT_FALSE(seen[0]["headers"].contains("Authorization")) << seen[0].dump();
        EXPECT_FALSE(seen[0]["headers"].contains("apikey")) << seen[0].dump();
        // A Content-Length of zero is allowed; any other value would mean the body went along.
        EXPECT_FALSE(seen[0]["headers"].contains("Content-Length") &&
                     seen[0]["headers"]["Content-Length"] != "0")
            << seen[0].dump();
        EXPECT_EQ(seen[0]["headers"]["Accept"], "application/json");
        // The whole record is searched, so neither the token nor the key may appear in any header,
        // path or body.
        const std::string everything = seen.dump();
        EXPECT_EQ(everything.find(s.access_token), std::string::npos);
        EXPECT_EQ(everything.find(server.anon_key()), std::string::npos);
    }
}

TEST_F(RedirectTest, SameOriginTemporaryRedirectResendsTheBody) {
    // A 307 within the account server keeps method and body: the sign-in goes through.
    for (int status : {307, 308}) {
        server.clear_faults();
        server.add_fault({{"path", "/auth/v1/token"},
                          {"status", status},
                          {"redirect", "/auth/v1/token?grant_type=password"},
                          {"times", 1}});
        const LoginResult r = login(auth_test::kDemoEmail, auth_test::kDemoPassword, ctx);
        EXPECT_TRUE(r.ok) << status << " " << r.error;
    }
}

// A Location resolves against the sender: "//" takes the sender's scheme, "/" keeps its host, a
// bare name replaces the last path segment, and dot segments are removed; other schemes, spaces
// and CR LF give nullopt.
TEST(RedirectTarget, LocationsReadAgainstTheSender) {
    struct Case {
        const char* from;
        const char* location;
        std::optional<std::string> target;
    } cases[] = {
        {"https://a.test/auth/v1/token?x=1", "https://b.test/p", "https://b.test/p"},
        {"https://a.test/auth/v1/token?x=1", "//b.test/p", "https://b.test/p"},
        {"https://a.test/auth/v1/token?x=1", "/rest/v1/x?y=2", "https://a.test/rest/v1/x?y=2"},
        {"https://a.test/auth/v1/token?x=1", "other?y=2", "https://a.test/auth/v1/other?y=2"},
        {"https://a.test/auth/v1/token", "../../rest/./x", "https://a.test/rest/x"},
        {"https://a.test/auth/v1/token", "ftp://b.test/p", std::nullopt},
        {"https://a.test/auth/v1/token", "javascript:alert(1)", std::nullopt},
        {"https://a.test/auth/v1/token", "https://b.test/a b", std::nullopt},
        {"https://a.test/auth/v1/token", "https://b.test/\r\nX-Injected: yes", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::redirect_target(c.from, c.location), c.target) << c.location;

    // The host compares case-insensitively and a default port equals none (443 for https, 80 for
    // http); a different scheme, port or host makes a different origin, and bracketed IPv6 hosts
    // compare like names.
    struct Origins {
        const char* a;
        const char* b;
        bool same;
    } origins[] = {
        {"https://A.test/x", "https://a.test:443/y", true},
        {"http://a.test/x", "http://a.test:80/y", true},
        {"https://a.test/x", "http://a.test/x", false},  // https to http
        {"http://a.test/x", "https://a.test/x", false},
        {"https://a.test/x", "https://a.test:8443/x", false},
        {"https://a.test/x", "https://b.test/x", false},
        {"https://a.test/x", "https://user@b.test/x", false},
        {"http://[::1]:5/x", "http://[::1]:5/y", true},
    };
    for (const auto& o : origins)
        EXPECT_EQ(detail::same_origin(o.a, o.b), o.same) << o.a << " " << o.b;
}

TEST_F(RedirectTest, RedirectLoopEndsWithStatusZero) {
    // The path redirects to itself on every request, so only the client's own redirect limit ends
    // the loop.
    server.add_fault(
        {{"path", "/rest/v1/script_files"}, {"redirect", server.url() + "/rest/v1/script_files"}});
    Response r = get("/rest/v1/script_files");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(_auth_error(r.payload).find("redirects"), std::string::npos);
}

// The HTTP client is opened at run time: a library or function that is not there is an error
// with its name, never a call through a null pointer.
TEST(SystemLibrary, AbsentLibraryOrFunctionIsAnError) {
    using mirelune_auth::detail::SystemLibrary;
    // A failed bind leaves the pointer null, as the checks below show.
    size_t (*length)(const char*) = nullptr;
    // A library that cannot be loaded: ok() is false, error() names it, and every bind fails.
    SystemLibrary absent("libmirelune-absent.so.0");
    EXPECT_FALSE(absent.ok());
    EXPECT_NE(absent.error().find("libmirelune-absent.so.0"), std::string::npos);
    EXPECT_FALSE(absent.bind("strlen", length));
    EXPECT_EQ(length, nullptr);

    SystemLibrary libc("libc.so.6");
    ASSERT_TRUE(libc.ok()) << libc.error();
    // strlen binds and is called through the pointer.
    ASSERT_TRUE(libc.bind("strlen", length));
    EXPECT_EQ(length("abc"), 3u);
    // An unknown symbol fails even in a loaded library, resets the pointer to null, and error()
    // names the symbol.
    EXPECT_FALSE(libc.bind("mirelune_no_such_function", length));
    EXPECT_EQ(length, nullptr);
    EXPECT_NE(libc.error().find("mirelune_no_such_function"), std::string::npos);
}

}  // namespace

// A second account server on a taken port fails to start instead of sharing the port, where the
// kernel would hand each request to either server (with its own users and signing key).
TEST(DevServer, ASecondServerCannotTakeTheSamePort) {
    // The first server holds a port; constructing a second on that same port must throw.
    mirelune_test::DevServerProcess first;
    mirelune_test::DevServerOptions same_port;
    same_port.extra_args = {"--port", std::to_string(first.port())};
    EXPECT_THROW(mirelune_test::DevServerProcess second(same_port), std::runtime_error);
}
