// The signed-in tick against the devserver: when the token is renewed, what one launcher and two
// launchers of one settings folder send, and how a 429 or 503 holds requests back. The clock is
// the test's, so an hour passes in a moment.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "auth_files.h"
#include "auth_fixture.h"
#include "mirelune_auth/auth.h"
#include "mirelune_auth/file_lock.h"

using namespace mirelune_auth;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

Session ends(std::int64_t received_at, std::int64_t expires_in, std::int64_t expires_at) {
    Session s{"a", "r", "e", "u"};
    s.received_at = received_at;
    s.expires_in = expires_in;
    s.expires_at = expires_at;
    return s;
}

}  // namespace

// The token's end by this machine's clock, whichever way the clocks disagree.
TEST(SessionExpiry, LocalReceiptAndServerEndTable) {
    const std::int64_t t = 1'800'000'000;
    struct Row {
        const char* what;
        Session session;
        std::optional<std::int64_t> end;
    } rows[] = {
        {"clocks agree", ends(t, 3600, t + 3600), t + 3600},
        // The server's clock is 10 min behind ours: its expires_at reads 10 min early here, so it
        // is the sooner one and the token is renewed in time for it.
        {"server 10 min behind", ends(t, 3600, t + 3000), t + 3000},
        // Ours is 10 min behind: its expires_at lies 10 min later than the token really lasts.
        {"local 10 min behind", ends(t, 3600, t + 4200), t + 3600},
        // Hours apart, the server's end tells of the clocks, not the token: not used, so a clock
        // an hour ahead does not renew at every tick.
        {"hours apart", ends(t, 3600, t - 7200), t + 3600},
        {"an hour ahead", ends(t, 3600, t + 100), t + 3600},
        {"lifetime only", ends(t, 3600, 0), t + 3600},
        {"server end only", ends(0, 0, t + 60), t + 60},
        {"nothing known", ends(0, 0, 0), std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(session_expiry(r.session), r.end);
        if (r.end) {
            EXPECT_FALSE(needs_refresh(r.session, *r.end - kRefreshMargin - 1));
            EXPECT_TRUE(needs_refresh(r.session, *r.end - kRefreshMargin));
        } else {
            EXPECT_TRUE(needs_refresh(r.session, t));
        }
    }
}

TEST(Backoff, RetryAfterElseDoublingWithASpread) {
    Backoff b;
    EXPECT_TRUE(b.allows(0));
    b.limited(1000, 5, 0);
    EXPECT_EQ(b.until(), 1005);
    b.limited(1000, 100000, 0);  // an hour at most
    EXPECT_EQ(b.until(), 1000 + 3600);
    b.succeeded();
    // Without Retry-After: 20 s, doubling to 10 min, each within a quarter either way.
    const std::int64_t waits[] = {20, 40, 80, 160, 320, 600, 600};
    for (std::int64_t wait : waits) {
        Backoff low = b, high = b;
        low.limited(0, std::nullopt, 0);
        high.limited(0, std::nullopt, ~std::uint64_t{0} / 2);
        b.limited(0, std::nullopt, 12345);
        EXPECT_GE(b.until(), wait * 3 / 4) << wait;
        EXPECT_LE(b.until(), std::min<std::int64_t>(600, wait * 5 / 4)) << wait;
        EXPECT_LE(low.until(), high.until());
        EXPECT_FALSE(b.allows(b.until() - 1));
        EXPECT_TRUE(b.allows(b.until()));
    }
    b.succeeded();
    b.limited(0, std::nullopt, 0);
    EXPECT_LE(b.until(), 25) << "a success starts the doubling afresh";
}

class UpkeepTest : public ::testing::Test {
  protected:
    explicit UpkeepTest(std::vector<std::string> args = {})
        : server(mirelune_test::DevServerOptions{true, "", "", {}, std::move(args)}) {}
    mirelune_test::TempDir tmp;
    mirelune_test::DevServerProcess server;
    Context ctx = auth_test::context_for(server.url(), tmp.path());
    std::atomic<std::int64_t> now{unix_now()};
    SessionUpkeep upkeep{ctx, [this] { return now.load(); }, [] { return std::uint64_t{7}; }};

    Session sign_in() {
        const LoginResult r = login(auth_test::kDemoEmail, auth_test::kDemoPassword, ctx);
        EXPECT_TRUE(r.ok) << r.error;
        return r.session.value_or(Session{});
    }
    std::size_t count(const char* path) const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r["path"] == path;
        return n;
    }
    std::size_t tokens() const { return count("/auth/v1/token"); }
    std::size_t rests() const { return count("/rest/v1/script_files"); }
};

TEST_F(UpkeepTest, ATokenIsRenewedOnlyNearItsEnd) {
    Session held = sign_in();
    server.clear_requests();
    // An hour of ticks every 20 s: one renewal, 90 s before the end.
    int renewals = 0;
    for (int i = 0; i < 180; ++i, now += 20) {
        const UpkeepReport r = upkeep.tick(held);
        ASSERT_TRUE(r.download_ran);
        ASSERT_TRUE(r.sync.ok) << r.sync.error;
        ASSERT_FALSE(r.signed_out);
        if (r.session_changed) {
            ++renewals;
            EXPECT_EQ(load_session(ctx), r.session) << "saved";
            EXPECT_NE(r.session.refresh_token, held.refresh_token);
            held = r.session;
        }
        if (i == 2) {
            EXPECT_EQ(tokens(), 0u) << "an unexpired session sends no token request";
        }
    }
    EXPECT_EQ(renewals, 1);
    EXPECT_EQ(tokens(), 1u);
    // The first tick reads the whole table (nothing cached yet); the others ask what changed.
    EXPECT_EQ(rests(), 181u);
}

TEST_F(UpkeepTest, ARefusedTokenDuringADownloadIsRenewedOnceAndTheDownloadRetried) {
    const Session held = sign_in();
    ASSERT_TRUE(upkeep.tick(held).sync.ok);
    server.clear_requests();
    server.add_fault(
        {{"path", "/rest/v1/script_files"},
         {"status", 401},
         {"body", R"({"code":"PGRST303","details":null,"hint":null,"message":"JWT expired"})"},
         {"times", 1}});
    const UpkeepReport r = upkeep.tick(held);
    EXPECT_TRUE(r.sync.ok) << r.sync.error;
    EXPECT_TRUE(r.session_changed);
    EXPECT_EQ(tokens(), 1u);
    EXPECT_EQ(rests(), 2u);
    // Refused again after the renewal: the server's text, and no third try.
    server.clear_requests();
    server.add_fault(
        {{"path", "/rest/v1/script_files"},
         {"status", 401},
         {"body", R"({"code":"PGRST303","details":null,"hint":null,"message":"JWT expired"})"},
         {"times", 2}});
    const UpkeepReport again = upkeep.tick(r.session);
    EXPECT_FALSE(again.sync.ok);
    EXPECT_EQ(again.sync.error, "JWT expired");
    EXPECT_EQ(tokens(), 1u);
    EXPECT_EQ(rests(), 2u);
}

// A 429 or 503 keeps that kind of request back until Retry-After, or the back-off without one;
// the session is kept and nothing is shown for it.
TEST_F(UpkeepTest, LimitsHoldRequestsBack) {
    struct Row {
        const char* what;
        const char* path;
        int status;
        std::optional<std::string> retry_after;
        std::int64_t held_for;  // seconds no request of that kind goes (the back-off's least)
    } rows[] = {
        {"token 429, no Retry-After", "/auth/v1/token", 429, std::nullopt, 15},
        {"token 429, Retry-After 120", "/auth/v1/token", 429, "120", 120},
        {"rest 503, Retry-After 45", "/rest/v1/script_files", 503, "45", 45},
        {"rest 429, no Retry-After", "/rest/v1/script_files", 429, std::nullopt, 15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SessionUpkeep fresh{ctx, [this] { return now.load(); }, [] { return std::uint64_t{0}; }};
        now = unix_now();
        const UpkeepReport first = fresh.tick(sign_in());
        ASSERT_TRUE(first.sync.ok);
        Session held = first.session;
        const bool token = std::string(row.path) == "/auth/v1/token";
        if (token) {
            // Near its end, so that each tick would renew it.
            held.received_at = now - 3550;
            held.expires_at = held.received_at + 3600;
            ASSERT_EQ(save_session(held, ctx), "");
        }
        json fault = {
            {"path", row.path},
            {"status", row.status},
            {"body",
             R"({"code":429,"error_code":"over_request_rate_limit","msg":"Request rate limit reached"})"}};
        if (row.retry_after) fault["headers"] = {{"Retry-After", *row.retry_after}};
        server.add_fault(fault);
        server.clear_requests();
        UpkeepReport r = fresh.tick(held);
        EXPECT_FALSE(r.signed_out);
        EXPECT_EQ(r.session.refresh_token, held.refresh_token) << "the session is kept";
        if (!token) {
            EXPECT_TRUE(r.download_limited());
        }
        const std::size_t sent = count(row.path);
        EXPECT_EQ(sent, 1u);
        const std::int64_t start = now;
        for (now = start + 1; now < start + row.held_for; now += 5) fresh.tick(held);
        EXPECT_EQ(count(row.path), sent) << "retried before its time";
        server.clear_faults();
        now = start + (row.retry_after ? row.held_for : 30);
        r = fresh.tick(held);
        EXPECT_EQ(count(row.path), sent + 1) << "not retried once its time came";
        EXPECT_TRUE(r.sync.ok) << r.sync.error;
    }
}

// Two launchers of one user share a session folder under a server whose rotated tokens are
// worth nothing after 1 s and whose parent rule is off: one rotates, the other adopts, and
// neither ever loses its session.
class TwoLaunchers : public UpkeepTest {
  protected:
    TwoLaunchers() : UpkeepTest({"--reuse-interval", "1", "--no-parent-rule", "--jwt-ttl", "93"}) {}
};

TEST_F(TwoLaunchers, OneRotationForBothAndTheFileAlwaysWhole) {
    const Session first = sign_in();
    server.clear_requests();
    const auto run_for = std::chrono::seconds(12);
    pid_t kids[2];
    for (pid_t& kid : kids) {
        kid = fork();
        if (kid == 0) {
            SessionUpkeep own{ctx};
            Session held = first;
            const auto end = std::chrono::steady_clock::now() + run_for;
            int code = 0;
            while (std::chrono::steady_clock::now() < end) {
                const UpkeepReport r = own.tick(held);
                if (r.signed_out)
                    code = 3;
                else if (!r.sync.ok)
                    code = 4;
                held = r.session;
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
            _exit(code);
        }
    }
    // Meanwhile the file is always a whole, usable record.
    int checks = 0;
    for (auto end = std::chrono::steady_clock::now() + run_for;
         std::chrono::steady_clock::now() < end; ++checks) {
        const std::optional<Session> saved = load_session(ctx);
        ASSERT_TRUE(saved) << "check " << checks;
        ASSERT_FALSE(saved->refresh_token.empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a launcher lost its session: " << status;
    }
    // Each 3 s one rotation for both: about four in 12 s, where two launchers on their own would
    // send twice that and soon present a rotated token.
    std::size_t refreshes = 0;
    for (const auto& r : server.requests()) {
        if (r["path"] != "/auth/v1/token") continue;
        ++refreshes;
        EXPECT_EQ(r["status"], 200) << r.dump();
    }
    EXPECT_GE(refreshes, 3u);
    EXPECT_LE(refreshes, 6u);
}

// A logout in one launcher while the other's renewal or download is out: the other ends without
// a trace (no session saved again, no script written) and follows the logout.
TEST_F(TwoLaunchers, ALogoutStandsAgainstTheOthersRequestsInFlight) {
    for (const char* in_flight : {"/auth/v1/token", "/rest/v1/script_files"}) {
        SCOPED_TRACE(in_flight);
        server.clear_faults();
        Session first = sign_in();
        ASSERT_TRUE(sync_script_files(first.access_token, ctx).ok);
        if (std::string(in_flight) == "/auth/v1/token") {
            first.received_at = unix_now() - 3600;  // due for renewal: that request goes out first
            ASSERT_EQ(save_session(first, ctx), "");
        }
        server.add_fault({{"path", in_flight}, {"delay_ms", 1500}, {"times", 1}});
        server.clear_requests();
        int told[2];
        ASSERT_EQ(::pipe(told), 0);
        const pid_t other = fork();
        if (other == 0) {
            SessionUpkeep own{ctx};
            Session held = first;
            for (int i = 0; i < 3; ++i) {
                const UpkeepReport r = own.tick(held);
                if (r.signed_out) {
                    char c = 's';
                    _exit(::write(told[1], &c, 1) == 1 ? 0 : 6);
                }
                held = r.session;
            }
            _exit(5);
        }
        for (int i = 0; i < 300 && count(in_flight) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(count(in_flight), 1u);
        clear_session(ctx);
        clear_script_cache(ctx);
        int status = 0;
        ASSERT_EQ(waitpid(other, &status, 0), other);
        ::close(told[0]);
        ::close(told[1]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "did not follow the logout: " << status;
        EXPECT_FALSE(fs::exists(session_path(ctx))) << "the other launcher saved its session again";
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(script_cache_dir(ctx) / "bots"))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{})
            << "the other launcher wrote the cache after the logout";
    }
}

// The folder's lock is the system's: a launcher killed while holding it holds nothing, and the
// next one takes it at once.
TEST(SessionLock, AHolderThatDiedHoldsNothing) {
    mirelune_test::TempDir tmp;
    const fs::path file = tmp.path() / "session.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        auto lock = detail::FileLock::acquire(file, std::chrono::milliseconds(0));
        char c = lock ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1) _exit(2);
        for (;;) ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_FALSE(detail::FileLock::acquire(file, std::chrono::milliseconds(100)))
        << "held while its holder runs";
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(detail::FileLock::acquire(file, std::chrono::milliseconds(0)))
        << "a dead holder's lock blocked";
    ::close(ready[0]);
    ::close(ready[1]);
}
