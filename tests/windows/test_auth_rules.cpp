// The account client's Windows rules under wine: where downloaded script rows may land, and the
// Google sign-in listener: its exclusive claim on its port, and one request served.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mirelune_auth/google.h"
#include "mirelune_auth/sync.h"

namespace fs = std::filesystem;

TEST(AuthRulesWin, DriveStreamRootAndDeviceComponentsAreSkipped) {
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
        // Device names (any case, any extension) and names the file system would trim.
        {"bots/CON", nullptr},
        {"bots/nul.py", nullptr},
        {"bots/Com1.txt/x.py", nullptr},
        {"lpt9/x.py", nullptr},
        {"a.py.", nullptr},
        {"a.py ", nullptr},
        {"bots./x.py", nullptr},
        {"bots/console.py", "bots/console.py"},
        {"bots/com10.py", "bots/com10.py"},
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

namespace {

SOCKET connect_loopback(int port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    DWORD timeout_ms = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms));
    if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

}  // namespace

TEST(AuthRulesWin, SilentAndClosedConnectionsBeforeTheRedirectDoNotCount) {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    std::string page;
    SOCKET silent = INVALID_SOCKET;
    const auto r = mirelune_auth::_wait_for_oauth_code(
        "challenge",
        [&](const std::string& url) {
            const std::string key = "redirect_to=http%3A%2F%2F127.0.0.1%3A";
            const int port = std::atoi(url.c_str() + url.find(key) + key.size());
            silent = connect_loopback(port);
            closesocket(connect_loopback(port));  // a port probe
            SOCKET s = connect_loopback(port);
            ASSERT_NE(s, INVALID_SOCKET);
            const std::string request = "GET /callback?code=wine HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            send(s, request.data(), static_cast<int>(request.size()), 0);
            char buf[1024];
            for (int n; (n = recv(s, buf, sizeof(buf), 0)) > 0;) page.append(buf, static_cast<size_t>(n));
            closesocket(s);
        },
        mirelune_auth::default_context(), std::chrono::milliseconds(5000), 0);
    if (silent != INVALID_SOCKET) closesocket(silent);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.code, "wine");
    EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << page;
    WSACleanup();
}
