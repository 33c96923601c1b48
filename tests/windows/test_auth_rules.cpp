// The account client's Windows rules under wine: where downloaded script rows may land, and the
// Google sign-in listener's exclusive claim on its port.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "mirelune_auth/google.h"
#include "mirelune_auth/sync.h"

namespace fs = std::filesystem;

TEST(AuthRulesWin, DriveStreamAndRootComponentsAreSkipped) {
    const fs::path root = fs::temp_directory_path() / ("mirelune-rules-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(root / "bots");
    struct Case {
        const char* row;
        const char* expected;  // below root, or nullptr: skipped
    };
    const Case cases[] = {
        {"bots/a.py", "bots/a.py"},
        {"bots\\b.py", "bots/b.py"},
        {"C:/x.py", nullptr},
        {"C:x.py", nullptr},
        {"bots/a.py:secret", nullptr},
        {"bots/a.py::$DATA", nullptr},
        {"//server/share/x.py", "server/share/x.py"},  // leading separators are dropped
        {"bots/../../x.py", nullptr},
        {"..\\x.py", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto dest = mirelune_auth::script_destination(root, c.row);
        if (c.expected) {
            ASSERT_TRUE(dest) << c.row;
            EXPECT_EQ(*dest, (root / fs::path(c.expected)).make_preferred()) << c.row;
        } else {
            EXPECT_FALSE(dest) << c.row << " -> " << (dest ? dest->string() : "");
        }
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST(AuthRulesWin, AHeldPortGivesThePortMessageAndOpensNoBrowser) {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(holder, INVALID_SOCKET);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    int len = sizeof(addr);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);

    std::atomic<int> opened{0};
    const auto r = mirelune_auth::_wait_for_oauth_code(
        "challenge", [&](const std::string&) { ++opened; }, mirelune_auth::default_context(),
        std::chrono::milliseconds(2000), port);
    EXPECT_EQ(r.code, "");
    EXPECT_EQ(r.error, "Port " + std::to_string(port) + " is in use. Close the other app and try again.");
    EXPECT_EQ(opened.load(), 0);
    closesocket(holder);
    WSACleanup();
}
