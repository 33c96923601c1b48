// The header's status: one poll in flight against a service that never answers, and the states
// a real gamesim reports, shown in the header.
#include "window_fixture.h"

// A service that takes the connection and never answers (as one that trickles): the polls that
// come meanwhile send nothing; once that poll has timed out, the next goes out.
TEST_F(Window, AtMostOnePollInFlight) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::atomic<int> connections{0};
    std::vector<int> held;
    std::thread acceptor([&] {
        for (;;) {
            const int c = ::accept(listener, nullptr, nullptr);
            if (c < 0) return;
            held.push_back(c);  // kept open, never answered
            ++connections;
        }
    });
    StatusPoller poller(QStringLiteral("http://127.0.0.1:%1").arg(ntohs(addr.sin_port)),
                        token_sources(std::make_shared<TokenValue>(QStringLiteral("tok")), home),
                        nullptr);
    // Polls well inside the first one's 2.5 s wait, however slow this build runs: a second
    // connection could only come from a poll that did not find the first still waiting.
    QElapsedTimer since_first;
    since_first.start();
    poller.poll();
    while (since_first.elapsed() < 1500) {
        QTest::qWait(100);
        poller.poll();
    }
    EXPECT_EQ(connections.load(), 1);
    ASSERT_SOON_EQ(poller.text(), QString("Offline"), 5000);
    poller.poll();
    ASSERT_SOON(connections.load() >= 2, 3000);
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    acceptor.join();
    for (int c : held) ::close(c);
}

TEST_F(Window, PollShowsTheGamesimState) {
    token->set(std::nullopt);  // the token file is read
    const fs::path token_file = home / ".runelite" / "osrs-control-token.txt";
    {
        Gamesim sim(token_file, {"--logged-in"});
        ASSERT_GT(sim.port, 0);
        open_window(root, sim.base());
        // the window's own timer: the first poll 200 ms after construction, then every 3000 ms
        ASSERT_SOON_EQ(status_text(w)->text(), QString("In game"), 5000);
        EXPECT_EQ(colour_of(status_text(w)), ui_chrome::OK);
        auto stats = api_get("/admin/stats", 2.5, sim.base(), w->environment().token_sources);
        ASSERT_TRUE(stats);
        EXPECT_GE((*stats)["state"].get<int>(), 1);  // /state asked in the same poll
    }
    {
        Gamesim sim(token_file, {"--game-state", "Hopping"});
        open_window(root, sim.base());
        w->_poll_status();
        ASSERT_SOON_EQ(status_text(w)->text(), QString("Hopping"), 5000);
        EXPECT_EQ(colour_of(status_text(w)), ui_chrome::RUN);
    }
    {
        Gamesim sim(token_file, {"--reply", "empty"});
        open_window(root, sim.base());
        w->_poll_status();
        ASSERT_SOON_EQ(status_text(w)->text(), QString("Offline"), 5000);
        EXPECT_EQ(colour_of(status_text(w)), ui_chrome::BAD);
        auto stats = api_get("/admin/stats", 2.5, sim.base(), w->environment().token_sources);
        ASSERT_TRUE(stats);
        EXPECT_GE((*stats)["health"].get<int>(), 1);
        EXPECT_EQ((*stats)["state"].get<int>(), 0);  // an empty reply: /state not requested
    }
    // nobody listening any more
    w->_poll_status();
    ASSERT_SOON_EQ(status_text(w)->text(), QString("Offline"), 5000);
    // no token at all
    std::error_code ec;
    fs::remove(token_file, ec);
    w->_poll_status();
    ASSERT_SOON_EQ(status_text(w)->text(), QString("No session"), 5000);
    EXPECT_EQ(colour_of(status_text(w)), ui_chrome::BAD);
}
