// Google sign-in: the loopback listener on real sockets, the devserver's browser sign-in and
// the code exchange. The "browser" here is the test itself: it fetches the authorize address
// and follows the redirect to the listener, or sends the listener what a hostile client would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>

#include "auth_fixture.h"

using namespace mirelune_auth;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The page the listener answers with on success and on every error alike. expect_page compares the
// body to it byte for byte, and its 129 bytes are the Content-Length expected there.
const std::string kPage =
    "<html><body style='font-family:sans-serif;padding:40px'><p>You can close this window and "
    "return to "
    "MireluneBOT.</p></body></html>";
// The exact error text for a loopback redirect port that is already taken; its port is the one
// GOOGLE_REDIRECT names.
const std::string kPortBusy = "Port 17865 is in use. Close the other app and try again.";

// ---- raw HTTP over loopback ----------------------------------------------------------------

int connect_to(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Loops because send may take fewer bytes than offered. MSG_NOSIGNAL turns a write to a connection
// the listener already closed into an error return instead of SIGPIPE, and any error or zero
// return just stops the sending.
void send_bytes(int s, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

std::string read_all(int s) {
    std::string out;
    char buf[4096];
    // Reads until the peer closes (recv gives 0), an error, or the 5 s receive timeout (recv gives
    // -1), and returns whatever arrived by then. A listener that answers but never closes
    // therefore costs up to 5 s.
    for (ssize_t n; (n = recv(s, buf, sizeof(buf), 0)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

// Sends one request on a fresh connection and reads the reply to its end; "" when no listener.
std::string exchange_raw(int port, const std::string& request) {
    // Gives "" both when no listener accepts and when the listener closes without answering; the
    // listener tests rely on this to show a second request is not served.
    const int s = connect_to(port);
    if (s < 0) return "";
    send_bytes(s, request);
    std::string reply = read_all(s);
    close(s);
    return reply;
}

// A reply split at its first blank line: the first head line, the remaining head lines in their
// order, and the raw body.
struct RawReply {
    std::string status_line;
    std::vector<std::string> headers;
    std::string body;
};

RawReply parse_reply(const std::string& raw) {
    RawReply r;
    const size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    r.body = raw.substr(end + 4);
    std::string head = raw.substr(0, end);
    // Walks the head line by line; the first line fills status_line and each later one becomes a
    // header. The bound is <= so the last line, which has no CRLF after it, is taken with nl set
    // to the head's end; start then passes the end. E.g. "HTTP/1.1 200 OK\r\nA: 1" gives status
    // "HTTP/1.1 200 OK" and headers {"A: 1"}.
    for (size_t start = 0; start <= head.size();) {
        size_t nl = head.find("\r\n", start);
        if (nl == std::string::npos) nl = head.size();
        (r.status_line.empty() ? r.status_line : r.headers.emplace_back()) =
            head.substr(start, nl - start);
        start = nl + 2;
    }
    return r;
}

// The port and target of "http://127.0.0.1:<port><target>".
std::pair<int, std::string> split_loopback(const std::string& url) {
    static const std::regex re(R"(^http://127\.0\.0\.1:(\d+)(/.*)$)");
    std::smatch m;
    if (!std::regex_match(url, m, re)) return {0, ""};
    return {std::stoi(m[1]), m[2]};
}

std::string query_value(const std::string& url, const std::string& name) {
    // Returns the first value of `name` among the decoded pairs; "" when it is absent, which
    // callers cannot tell from an empty value.
    for (const auto& [k, v] : _decode_query(url))
        if (k == name) return v;
    return "";
}

// True when something accepts a connection on `port`; used to show a listener has released it.
bool port_accepts(int port) {
    const int s = connect_to(port);
    if (s >= 0) close(s);
    return s >= 0;
}

// The S256 challenge of `verifier`: base64url of its SHA-256 without padding. For the 32 digest
// bytes the buffer holds 4*((32+2)/3)+1 = 45 chars, EncodeBlock writes 44 ending in one '=', and
// after '+'→'-', '/'→'_' and dropping the '=' 43 remain, the length the regexes below expect.
std::string s256(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
    std::string b64(4 * ((size + 2) / 3) + 1, '\0');
    b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                                   digest, static_cast<int>(size))));
    for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return b64;
}

// ---- the test's browser ------------------------------------------------------------------------

enum class Step {
    consent,  // authorize address (auto-consent on), then its redirect to the listener
    refuse,   // authorize page, its refuse form, then the redirect to the listener
    direct,   // straight to the listener's redirect address with a given query
    nothing,  // no browser came up
};

// Plays the user's browser for one Step: records the address the sign-in asked to open and the
// listener's raw answer to the redirect it follows.
struct FakeBrowser {
    FakeBrowser(Step s, std::string base, std::string q = "")
        : step(s), base_url(std::move(base)), query(std::move(q)) {}
    Step step = Step::consent;
    std::string base_url;  // the devserver's address
    std::string query;     // for Step::direct
    int calls = 0;
    std::string opened;    // the address the sign-in asked to open
    std::string raw_page;  // what the listener answered
    int idle_first = 0;  // connections opened to the listener (and left silent) before the redirect

    // The returned opener captures this, so the FakeBrowser must outlive the sign-in call that
    // uses it.
    BrowserOpener opener() {
        return [this](const std::string& url) { open(url); };
    }

    void open(const std::string& url) {
        ++calls;
        opened = url;
        // redirect_to is the listener's address. Step::direct appends its own query to it, while
        // consent and refuse take the redirect from the devserver's Location instead.
        const std::string redirect_to = query_value(url, "redirect_to");
        std::string location;
        httplib::Client devserver(base_url);
        // Assumes `url` starts with the devserver address, as the authorize address does.
        const std::string path = url.substr(base_url.size());
        // Counted and recorded but never followed, so the sign-in can only end by its timeout.
        if (step == Step::nothing) return;
        if (step == Step::direct) {
            location = redirect_to + "?" + query;
        } else if (step == Step::consent) {
            // With auto-consent on, the authorize address answers 302 straight to the listener,
            // with no page in between.
            auto res = devserver.Get(path.c_str());
            ASSERT_TRUE(res) << "authorize unreachable";
            ASSERT_EQ(res->status, 302) << res->body;
            location = res->get_header_value("Location");
        } else {
            // Reads the flow id from the consent page's hidden form field and posts decision=deny
            // with it, as pressing the refuse button would.
            auto page = devserver.Get(path.c_str());
            ASSERT_TRUE(page && page->status == 200);
            std::smatch m;
            ASSERT_TRUE(
                std::regex_search(page->body, m, std::regex("name=\"flow\" value=\"([^\"]+)\"")));
            auto res = devserver.Post("/auth/v1/authorize/consent",
                                      "flow=" + m[1].str() + "&decision=deny",
                                      "application/x-www-form-urlencoded");
            ASSERT_TRUE(res && res->status == 302);
            location = res->get_header_value("Location");
        }
        const auto [port, target] = split_loopback(location);
        ASSERT_GT(port, 0) << location;
        std::vector<int> idle;
        // Connections opened first and left silent, like a browser's preconnects. They stay open
        // until the real redirect has been answered; a failed connect (-1) is kept but skipped
        // when closing.
        for (int i = 0; i < idle_first; ++i) idle.push_back(connect_to(port));
        // The redirect itself, sent the way a browser follows a Location: HTTP/1.1 with a Host
        // header.
        raw_page = exchange_raw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        for (int s : idle)
            if (s >= 0) close(s);
    }
};

// The status code sits at offset 9, after "HTTP/1.1 "; the headers must be exactly these two in
// this order. Every sign-in outcome, the failed ones too, gets this same page.
void expect_page(const std::string& raw) {
    const RawReply r = parse_reply(raw);
    EXPECT_EQ(r.status_line.substr(9, 3), "200") << raw;
    EXPECT_EQ(r.headers, (std::vector<std::string>{"Content-Type: text/html; charset=utf-8",
                                                   "Content-Length: 129"}));
    EXPECT_EQ(r.body, kPage);
}

class GoogleTest : public auth_test::ServerTest {
  protected:
    // The grant_type of each request the devserver saw on its token path, oldest first, so a test
    // can check which grants the sign-in tried and in what order.
    std::vector<std::string> grants() const {
        std::vector<std::string> out;
        for (const auto& r : requests_to("/auth/v1/token"))
            out.push_back(r["query"].value("grant_type", ""));
        return out;
    }
    // Makes the devserver's authorize address consent at once for `email`, so it redirects instead
    // of showing its page.
    void auto_consent(const std::string& email) {
        server.admin("POST", "/__admin/auto_consent", {{"email", email}});
    }
};

// ---- login_with_google, one row per kind of redirect ----------------------------------------

struct Case {
    const char* name;
    Step step;
    std::string query;  // Step::direct
    // Each fault is installed with add_fault before the sign-in. The expected grant lists show the
    // first fault answering the pkce request and the second the fallback.
    json faults;        // devserver faults installed first
    bool ok;
    std::string error;
    // The grant types the token path must have seen, in order; empty when the redirect carried no
    // usable code.
    std::vector<std::string> grants;
    std::string email;  // of the saved record when ok
};

// Served by a fault to the fallback grant. A rescued sign-in thus saves a user other than the demo
// one, which tells the two grants' results apart.
const json kFallbackToken = {{"access_token", "fallback-access"},
                             {"token_type", "bearer"},
                             {"refresh_token", "fallback-refresh"},
                             {"user", {{"id", "u-fallback"}, {"email", "fallback@mirelune.test"}}}};

// In the query rows, '+' and an escaped %2B both end up as a space, and %E2%80%9C decodes to a
// curly quote. An empty value is skipped, and the first non-empty one of a repeated key wins.
// error beats code, and an empty code or a description without error means cancelled.
const Case kCases[] = {
    {"code_is_exchanged_once_with_pkce",
     Step::consent,
     "",
     json::array(),
     true,
     "",
     {"pkce"},
     auth_test::kDemoEmail},
    {"pkce_fails_then_authorization_code_succeeds",
     Step::consent,
     "",
     json::array({{{"path", "/auth/v1/token"},
                   {"status", 500},
                   {"body", R"({"msg":"first reply"})"},
                   {"times", 1}},
                  {{"path", "/auth/v1/token"},
                   {"status", 200},
                   {"body", kFallbackToken.dump()},
                   {"times", 1}}}),
     true,
     "",
     {"pkce", "authorization_code"},
     "fallback@mirelune.test"},
    // The fallback grant is refused as unknown: the pkce reply tells why the code was not taken.
    {"fallback_refused_gives_the_pkce_reason",
     Step::direct,
     "code=not-a-code",
     json::array(),
     false,
     "invalid flow state, no valid flow state found",
     {"pkce", "authorization_code"},
     ""},
    {"fallback_refused_in_the_legacy_form",
     Step::direct,
     "code=abc",
     json::array(
         {{{"path", "/auth/v1/token"},
           {"status", 400},
           {"body", R"({"msg":"code verifier mismatch"})"},
           {"times", 1}},
          {{"path", "/auth/v1/token"},
           {"status", 400},
           {"body",
            R"({"error":"unsupported_grant_type","error_description":"unsupported_grant_type"})"},
           {"times", 1}}}),
     false,
     "code verifier mismatch",
     {"pkce", "authorization_code"},
     ""},
    {"fallback_failing_otherwise_gives_its_own_text",
     Step::direct,
     "code=abc",
     json::array({{{"path", "/auth/v1/token"},
                   {"status", 400},
                   {"body", R"({"msg":"first"})"},
                   {"times", 1}},
                  {{"path", "/auth/v1/token"},
                   {"status", 500},
                   {"body", R"({"msg":"second"})"},
                   {"times", 1}}}),
     false,
     "second",
     {"pkce", "authorization_code"},
     ""},
    {"refused_on_the_sign_in_page",
     Step::refuse,
     "",
     json::array(),
     false,
     "The user denied the sign-in request",
     {},
     ""},
    {"description_with_plus_and_escapes",
     Step::direct,
     "error=access_denied&error_description=Access+was%20denied%2Bby+%E2%80%9Cyou%E2%80%9D",
     json::array(),
     false,
     "Access was denied by \u201cyou\u201d",
     {},
     ""},
    {"error_alone_with_an_escaped_plus",
     Step::direct,
     "error=temporarily%2Bunavailable",
     json::array(),
     false,
     "temporarily unavailable",
     {},
     ""},
    {"empty_value_dropped_first_repeated_kept",
     Step::direct,
     "error=&error=first&error=second",
     json::array(),
     false,
     "first",
     {},
     ""},
    {"code_and_error_error_wins",
     Step::direct,
     "code=abc&error=server_error",
     json::array(),
     false,
     "server_error",
     {},
     ""},
    {"neither_code_nor_error_is_cancelled",
     Step::direct,
     "state=x&code=",
     json::array(),
     false,
     "Google sign-in was cancelled.",
     {},
     ""},
    {"description_without_error_is_ignored",
     Step::direct,
     "error_description=Nope",
     json::array(),
     false,
     "Google sign-in was cancelled.",
     {},
     ""},
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class GoogleRedirect : public GoogleTest, public ::testing::WithParamInterface<Case> {};

TEST_P(GoogleRedirect, SignInOutcome) {
    const Case& c = GetParam();
    // Only the consent step asks the devserver to consent; refuse needs the page and direct never
    // reaches the devserver.
    if (c.step == Step::consent) auto_consent(auth_test::kDemoEmail);
    // Installed before the sign-in starts, so the very first token request already meets them.
    for (const json& f : c.faults) server.add_fault(f);
    FakeBrowser browser{c.step, server.url(), c.query};

    const LoginResult r = login_with_google(browser.opener(), ctx, 10s);

    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(grants(), c.grants);
    // Exactly one browser opening per sign-in, whatever the outcome.
    EXPECT_EQ(browser.calls, 1);
    expect_page(browser.raw_page);
    // The listener must be closed before login_with_google returns, on success and failure alike.
    EXPECT_FALSE(port_accepts(GOOGLE_REDIRECT_PORT))
        << "the listener must be gone after the sign-in";
    if (c.ok) {
        ASSERT_TRUE(r.session);
        EXPECT_EQ(r.session->email, c.email);
        // Compared with the record the call returned, so what is on disk matches what the caller
        // got.
        EXPECT_EQ(load_session(ctx), r.session) << "the record is saved";
    } else {
        EXPECT_FALSE(r.session);
        // The settings folder starts empty, so this shows a failure saves no record.
        EXPECT_FALSE(load_session(ctx));
    }
}

// The row names become test names, which is why they use only letters and underscores.
INSTANTIATE_TEST_SUITE_P(Redirects, GoogleRedirect, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GoogleTest, OpensTheAuthorizeAddressWithTheLoopbackRedirect) {
    auto_consent(auth_test::kDemoEmail);
    FakeBrowser browser{Step::consent, server.url()};
    ASSERT_TRUE(login_with_google(browser.opener(), ctx, 10s).ok);
    // The devserver base with its dots escaped for the regex, then in order: the google provider,
    // the percent-encoded loopback redirect, a 43-char base64url challenge and the S256 method.
    EXPECT_TRUE(std::regex_match(
        browser.opened,
        std::regex(
            std::regex_replace(server.url(), std::regex(R"([.])"), R"(\.)") +
            R"(/auth/v1/authorize\?provider=google&redirect_to=http%3A%2F%2F127\.0\.0\.1%3A17865%2Fcallback)"
            R"(&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256)")))
        << browser.opened;
    // Pins the constant too, so the encoded redirect checked above and GOOGLE_REDIRECT agree.
    EXPECT_EQ(GOOGLE_REDIRECT, "http://127.0.0.1:17865/callback");
}

TEST_F(GoogleTest, SpeculativeConnectionsBeforeTheRedirectDoNotStopTheSignIn) {
    auto_consent(auth_test::kDemoEmail);
    FakeBrowser browser{Step::consent, server.url()};
    // Two silent connections reach the listener before the redirect. Finishing under 5 s, far
    // inside the 10 s wait, shows the redirect is served without waiting them out.
    browser.idle_first = 2;
    const auto start = Clock::now();
    const LoginResult r = login_with_google(browser.opener(), ctx, 10s);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_LT(Clock::now() - start, 5s);
    expect_page(browser.raw_page);
    EXPECT_EQ(grants(), (std::vector<std::string>{"pkce"}));
}

TEST_F(GoogleTest, TimesOutAndTheNextSignInBindsAtOnce) {
    FakeBrowser idle{Step::nothing, server.url()};
    const auto start = Clock::now();
    // A browser that never redirects with a 300 ms wait: the timeout text within 2 s and no token
    // request at all.
    const LoginResult r = login_with_google(idle.opener(), ctx, 300ms);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Google sign-in timed out.");
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(idle.calls, 1);
    EXPECT_TRUE(grants().empty());

    // A sign-in right after must bind the same fixed port and succeed, showing the timed-out
    // listener released it.
    auto_consent(auth_test::kDemoEmail);
    FakeBrowser browser{Step::consent, server.url()};
    const LoginResult again = login_with_google(browser.opener(), ctx, 10s);
    EXPECT_TRUE(again.ok) << again.error;
}

TEST_F(GoogleTest, PortHeldByAnotherProgramFailsAtOnceWithoutABrowser) {
    // Another socket binds and listens on the fixed redirect port on loopback, so the sign-in's
    // own bind cannot succeed.
    const int other = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(GOOGLE_REDIRECT_PORT);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;  // so connections of earlier tests in TIME_WAIT do not stop this bind
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(other, 1), 0);

    FakeBrowser browser{Step::consent, server.url()};
    const auto start = Clock::now();
    const LoginResult r = login_with_google(browser.opener(), ctx, 10s);
    // Closed right after the call, before any check can end the test, so later tests find the port
    // free.
    close(other);
    EXPECT_EQ(r.error, kPortBusy);
    EXPECT_FALSE(r.ok);
    // Failing within 1 s with no browser call shows the port is claimed before the browser is
    // opened.
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(browser.calls, 0);
}

// An empty configuration fails before any browser opening.
TEST(GoogleConfig, NotConfiguredOpensNothing) {
    Context ctx;
    ctx.config = {"", "", ""};
    int calls = 0;
    const LoginResult r = login_with_google([&](const std::string&) { ++calls; }, ctx, 100ms);
    EXPECT_EQ(r.error, "Account server is not configured.");
    EXPECT_EQ(calls, 0);
}

// The exact exchange bodies and their tie to the challenge, seen by an account server of our own.
TEST(GoogleExchange, SendsTheVerifierOfTheChallengeOnBothGrants) {
    // An account server of the test's own: it records each token body with its grant type and
    // refuses every exchange with a message naming that grant.
    httplib::Server capture;
    std::vector<std::pair<std::string, std::string>> seen;  // grant type, body
    // The handler runs on the server's threads, so the list is guarded; it is read only after
    // join.
    std::mutex lock;
    capture.Post("/auth/v1/token", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> guard(lock);
        seen.emplace_back(req.get_param_value("grant_type"), req.body);
        res.status = 400;
        res.set_content(R"({"msg":"no for )" + req.get_param_value("grant_type") + R"("})",
                        "application/json");
    });
    // A free loopback port; the serving runs on its own thread so the sign-in can run on this one.
    const int port = capture.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { capture.listen_after_bind(); });
    mirelune_test::TempDir tmp;
    const Context ctx =
        auth_test::context_for("http://127.0.0.1:" + std::to_string(port), tmp.path());

    std::string challenge;
    const LoginResult r = login_with_google(
        [&](const std::string& url) {
            challenge = query_value(url, "code_challenge");
            exchange_raw(GOOGLE_REDIRECT_PORT, "GET /callback?code=the-code HTTP/1.1\r\n\r\n");
        },
        ctx, 10s);
    // Stopped and joined before `seen` is read, so no handler can still be appending.
    capture.stop();
    serving.join();

    // Both grants were refused, and the error is the fallback's own message, as in
    // fallback_failing_otherwise_gives_its_own_text.
    EXPECT_EQ(r.error, "no for authorization_code");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "pkce");
    EXPECT_EQ(seen[1].first, "authorization_code");
    // Identical bodies: the fallback repeats the same code and verifier.
    EXPECT_EQ(seen[0].second, seen[1].second);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        seen[0].second, m,
        std::regex(R"re(^\{"auth_code":"the-code","code_verifier":"([A-Za-z0-9_-]{43})"\}$)re")))
        << seen[0].second;
    // The verifier sent must hash to the challenge in the authorize address, tying the exchange to
    // that sign-in.
    EXPECT_EQ(s256(m[1]), challenge);
}

TEST(GooglePkce, PairShapeAndChallenge) {
    // Two pairs, so that verifiers can be shown to differ between calls.
    const PkcePair a = _pkce_pair(), b = _pkce_pair();
    for (const PkcePair& p : {a, b}) {
        EXPECT_TRUE(std::regex_match(p.verifier, std::regex("[A-Za-z0-9_-]{43}"))) << p.verifier;
        EXPECT_TRUE(std::regex_match(p.challenge, std::regex("[A-Za-z0-9_-]{43}"))) << p.challenge;
        EXPECT_EQ(p.challenge, s256(p.verifier));
    }
    EXPECT_NE(a.verifier, b.verifier);
    // Computed independently (Python's hashlib and base64).
    EXPECT_EQ(_pkce_challenge("dBjftJeZ4CVP-mJ92Q9NQ8wOuV7eQ1MAs6eqhfrYgNw"),
              "JQvuQ5f6uI4ENLV1seGBNX2-2lDZuL_Azn2v7KwBbFY");
}

// ---- the listener against clients that are not a browser's redirect ------------------------

enum class Then {
    read_reply,  // read the answer to its end, then close
    hold,        // keep the connection open until the wait is over
    hang_up,     // close at once
};

// One kind of early client: the bytes each connection sends, what it does next, the status it
// should get back, and how many such connections open before the redirect.
struct Hostile {
    const char* name;
    std::string first;  // bytes each early connection sends ("" : nothing)
    Then then;
    std::string reply_code;  // expected status of the answer, "" for none
    // One early connection unless a row asks for more.
    int connections = 1;
};

// None of these is the browser's redirect: each is answered (or dropped) and the redirect that
// follows is still served.
const Hostile kHostile[] = {
    {"post", "POST /callback?code=abc HTTP/1.1\r\nContent-Length: 0\r\n\r\n", Then::read_reply,
     "405"},
    {"garbage_request_line", "\x16\x03\x01 hello there\r\n\r\n", Then::read_reply, "400"},
    {"endless_request_line", "GET /callback?code=" + std::string(64 * 1024, 'a'), Then::read_reply,
     "431"},
    {"silent_client", "", Then::hold, ""},
    {"two_silent_clients", "", Then::hold, "", 2},
    {"closes_without_a_request", "", Then::hang_up, ""},
    {"unfinished_request_held", "GET /callback?code=abc HTTP/1.1\r\nHost: 127.0.0.1", Then::hold,
     ""},
    {"unfinished_request_then_closed", "GET /callback?code=abc HTTP/1.1\r\nHost: 127.0.0.1",
     Then::hang_up, ""},
    {"refused_then_held_open", "PUT / HTTP/1.1\r\n\r\n", Then::hold, ""},
};

void PrintTo(const Hostile& h, std::ostream* os) {
    *os << h.name;
}

class GoogleListener : public ::testing::TestWithParam<Hostile> {};

TEST_P(GoogleListener, OnlyTheRedirectIsTheRequestAndThePortIsFreedAfterwards) {
    const Hostile& h = GetParam();
    std::vector<int> held;
    std::string first_reply, page, after;
    int port = 0;
    // Neither this server address nor this folder is usable; the checks below only need the code
    // the callback carries.
    const Context ctx = auth_test::context_for("http://127.0.0.1:9", "/nonexistent");
    const auto start = Clock::now();
    // With 0 as the last argument the opener reads the port from redirect_to. The second call
    // below passes that port back to bind it again.
    const OAuthCallback got = _wait_for_oauth_code(
        "challenge",
        [&](const std::string& url) {
            port = split_loopback(query_value(url, "redirect_to")).first;
            // Each early connection sends its bytes, then holds, reads the reply or hangs up. Held
            // sockets stay open through the redirect and the end of the wait, and close below.
            for (int i = 0; i < h.connections; ++i) {
                const int s = connect_to(port);
                ASSERT_GE(s, 0);
                send_bytes(s, h.first);
                if (h.then == Then::hold) {
                    held.push_back(s);
                } else {
                    // Reads to the end, so a listener that answered but kept this connection open
                    // would cost the 5 s receive timeout and fail the elapsed check.
                    if (h.then == Then::read_reply) first_reply = read_all(s);
                    close(s);
                }
            }
            // The redirect after the early clients; its code "late" is the one the wait must
            // return.
            page = exchange_raw(port, "GET /callback?code=late HTTP/1.1\r\n\r\n");
            // One request only: the listener is gone after the redirect.
            after = exchange_raw(port, "GET /callback?code=later HTTP/1.1\r\n\r\n");
        },
        ctx, 5s, 0);
    const auto elapsed = Clock::now() - start;
    for (int s : held) close(s);

    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.code, "late");
    expect_page(page);
    EXPECT_EQ(after, "");
    // Under 3 s although the wait allows 5 s: held and unfinished connections must not stall the
    // redirect until the timeout.
    EXPECT_LT(elapsed, 3s);
    if (!h.reply_code.empty()) {
        EXPECT_EQ(parse_reply(first_reply).status_line.substr(9, 3), h.reply_code) << first_reply;
    }

    // The same port binds again at once, and a redirect there is served.
    ASSERT_GT(port, 0);
    // Binding the port read above straight away shows the first listener closed it fully. This
    // opener ignores the address and sends its redirect to that port.
    const OAuthCallback again = _wait_for_oauth_code(
        "challenge",
        [&](const std::string&) {
            exchange_raw(port, "GET /callback?code=fresh HTTP/1.1\r\n\r\n");
        },
        ctx, 5s, port);
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again.code, "fresh");
}

// More silent connections than the listener keeps: the quietest make room, and the redirect
// that comes after them is still served.
TEST(GoogleListenerFlood, ARedirectAfterManySilentConnectionsIsServed) {
    std::vector<int> held;
    std::string page;
    const Context ctx = auth_test::context_for("http://127.0.0.1:9", "/nonexistent");
    const OAuthCallback got = _wait_for_oauth_code(
        "challenge",
        [&](const std::string& url) {
            const int port = split_loopback(query_value(url, "redirect_to")).first;
            // Forty silent connections, each left open; a connect that fails is simply not kept.
            for (int i = 0; i < 40; ++i) {
                const int s = connect_to(port);
                if (s >= 0) held.push_back(s);
                std::this_thread::sleep_for(2ms);  // let the listener take each one off its queue
            }
            // Must still be served after all the silent ones.
            page = exchange_raw(port, "GET /callback?code=after HTTP/1.1\r\n\r\n");
        },
        ctx, 5s, 0);
    for (int s : held) close(s);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.code, "after");
    expect_page(page);
}

INSTANTIATE_TEST_SUITE_P(Clients, GoogleListener, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the devserver's side ----------------------------------------------------------------------

TEST_F(GoogleTest, AuthorizeChecksItsParameters) {
    const std::string good_challenge = _pkce_pair().challenge;
    struct Row {
        std::string provider, redirect_to, challenge, method;
        int status;
    };
    const Row rows[] = {
        {"google", "http://127.0.0.1:17865/callback", good_challenge, "S256", 200},
        {"google", "http://localhost:17865/callback", good_challenge, "s256", 200},
        {"github", "http://127.0.0.1:17865/callback", good_challenge, "S256", 400},
        {"google", "https://evil.example/callback", good_challenge, "S256", 400},
        {"google", "http://127.0.0.1@evil.example/callback", good_challenge, "S256", 400},
        {"google", "http://127.0.0.1.evil.example/callback", good_challenge, "S256", 400},
        {"google", "http://localhost:80x/callback", good_challenge, "S256", 400},
        {"google", "http://127.0.0.1:17865/callback", good_challenge, "plain", 400},
        {"google", "http://127.0.0.1:17865/callback", good_challenge.substr(1), "S256", 400},
        {"google", "http://127.0.0.1:17865/callback", good_challenge.substr(1) + "=", "S256", 400},
    };
    httplib::Client client(server.url());
    for (const Row& row : rows) {
        const std::string path =
            "/auth/v1/authorize?" + form_encode({{"provider", row.provider},
                                                 {"redirect_to", row.redirect_to},
                                                 {"code_challenge", row.challenge},
                                                 {"code_challenge_method", row.method}});
        auto res = client.Get(path.c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, row.status)
            << row.provider << " " << row.redirect_to << " " << row.method;
        // No row redirects: without auto-consent an accepted request shows the consent page and a
        // rejected one an error.
        EXPECT_FALSE(res->has_header("Location")) << row.redirect_to;
        if (row.status == 200) {
            EXPECT_NE(res->body.find("Continue as demo@mirelune.test"), std::string::npos);
        }
    }
}

TEST_F(GoogleTest, SignInPageEscapesWhatItEchoes) {
    // An email with tag characters and a redirect_to with a quote and a tag; the page must echo
    // both HTML-escaped and contain neither raw tag.
    server.add_user("x<b>y@mirelune.test", "pw-123456");
    httplib::Client client(server.url());
    const std::string path =
        "/auth/v1/authorize?" + form_encode({{"provider", "google"},
                                             {"redirect_to", "http://127.0.0.1:1/cb?a=\"<i>"},
                                             {"code_challenge", _pkce_pair().challenge},
                                             {"code_challenge_method", "S256"}});
    auto res = client.Get(path.c_str());
    ASSERT_TRUE(res && res->status == 200);
    EXPECT_NE(res->body.find("x&lt;b&gt;y@mirelune.test"), std::string::npos);
    EXPECT_NE(res->body.find("/cb?a=&quot;&lt;i&gt;"), std::string::npos);
    EXPECT_EQ(res->body.find("<b>"), std::string::npos);
    EXPECT_EQ(res->body.find("<i>"), std::string::npos);
}

// A code from the authorize address, for `challenge`.
std::string code_for(const mirelune_test::DevServerProcess& server, const std::string& challenge) {
    httplib::Client client(server.url());
    const std::string path =
        "/auth/v1/authorize?" + form_encode({{"provider", "google"},
                                             {"redirect_to", GOOGLE_REDIRECT},
                                             {"code_challenge", challenge},
                                             {"code_challenge_method", "S256"}});
    auto res = client.Get(path.c_str());
    // "" when the authorize address does not redirect, as without auto-consent; callers check for
    // it.
    if (!res || res->status != 302) return "";
    return query_value(res->get_header_value("Location"), "code");
}

// Sends the exchange the sign-in would make, with the grant type in the query and code and
// verifier as JSON, so tests see the raw replies the sign-in only turns into text.
Response pkce_exchange(const Context& ctx, const std::string& code, const std::string& verifier,
                       const std::string& grant = "pkce") {
    return _request("POST", endpoint("/auth/v1/token?grant_type=" + grant, ctx), _headers("", ctx),
                    json{{"auth_code", code}, {"code_verifier", verifier}});
}

TEST_F(GoogleTest, PkceGrantChecksTheVerifierAndUsesCodesOnce) {
    auto_consent(auth_test::kDemoEmail);
    const PkcePair pkce = _pkce_pair();

    std::string code = code_for(server, pkce.challenge);
    ASSERT_FALSE(code.empty());
    // A fresh pair's verifier cannot match this challenge.
    Response wrong = pkce_exchange(ctx, code, _pkce_pair().verifier);
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(
        wrong.payload,
        json::parse(R"({"code":400,"error_code":"bad_code_verifier",)"
                    R"("msg":"code challenge does not match previously saved code verifier"})"));
    // The right verifier now finds no flow.
    EXPECT_EQ(pkce_exchange(ctx, code, pkce.verifier).payload.value("error_code", ""),
              "flow_state_not_found")
        << "a code is burnt by a wrong verifier";

    code = code_for(server, pkce.challenge);
    // authorization_code is refused as unsupported, and the good exchange right after shows this
    // refusal leaves the code usable.
    EXPECT_EQ(pkce_exchange(ctx, code, pkce.verifier, "authorization_code")
                  .payload.value("error_code", ""),
              "unsupported_grant_type");
    const Response good = pkce_exchange(ctx, code, pkce.verifier);
    EXPECT_EQ(good.status, 200);
    EXPECT_EQ(good.payload["user"].value("email", ""), auth_test::kDemoEmail);
    EXPECT_EQ(good.payload.value("token_type", ""), "bearer");
    EXPECT_FALSE(good.payload.value("refresh_token", "").empty());
    // A second exchange of the same code finds nothing.
    EXPECT_EQ(pkce_exchange(ctx, code, pkce.verifier).status, 404) << "codes are single-use";
}

TEST(GoogleDevserver, CodesExpire) {
    mirelune_test::DevServerOptions options;
    // --auto-consent lets code_for get a code without the admin call.
    options.extra_args = {"--oauth-ttl", "1", "--auto-consent", auth_test::kDemoEmail};
    mirelune_test::DevServerProcess server(options);
    mirelune_test::TempDir tmp;
    const Context ctx = auth_test::context_for(server.url(), tmp.path());
    const PkcePair pkce = _pkce_pair();
    const std::string code = code_for(server, pkce.challenge);
    ASSERT_FALSE(code.empty());
    std::this_thread::sleep_for(1300ms);
    // After the 1300 ms wait the code given under --oauth-ttl 1 must be gone.
    EXPECT_EQ(pkce_exchange(ctx, code, pkce.verifier).status, 404);
}

}  // namespace
