// The account client's Windows rules under wine: where downloaded script rows may land, and the
// Google sign-in listener: its exclusive claim on its port, and one request served.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <winioctl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "mirelune_auth/google.h"
#include "mirelune_auth/paths.h"
#include "mirelune_auth/sync.h"

namespace fs = std::filesystem;

// Each row is checked with script_destination against a folder named for this process, so
// concurrent runs never share a root; the folder is removed at the end with an error code, so a
// failed removal does not throw.
TEST(AuthRulesWin, DriveStreamRootAndDeviceComponentsAreSkipped) {
    const fs::path root =
        fs::temp_directory_path() / ("mirelune-rules-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(root / "bots");
    // A row as downloaded, paired with the path expected below root, or nullptr when the row must
    // be refused.
    struct Case {
        const char* row;
        const char* expected;  // below root, or nullptr: skipped
    };
    // The kept rows show the rules: "bots\\b.py" lands at bots/b.py, so a backslash separates too;
    // "//server/share/x.py" lands under root rather than on a share; "console.py" and "com10.py"
    // pass, while "com0", "lpt9", "LPT¹", "CONIN$" and "CONOUT$" are refused by name whatever
    // their case or extension.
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
        {"bots/CONIN$", nullptr},
        {"bots/CONOUT$.py", nullptr},
        {"bots/com0.py", nullptr},
        {"bots/LPT\u00b9.py", nullptr},
        {"bots/console.py", "bots/console.py"},
        {"bots/com10.py", "bots/com10.py"},
    };
    for (const Case& c : cases) {
        // A result that tests false means the row is skipped, not an error.
        const auto dest = mirelune_auth::script_destination(root, c.row);
        if (c.expected) {
            ASSERT_TRUE(dest) << c.row;
            // make_preferred turns the expected forward slashes into backslashes, so the returned
            // path must be in the native form.
            EXPECT_EQ(*dest, (root / fs::path(c.expected)).make_preferred()) << c.row;
        } else {
            // On failure, the message shows the row and the path it wrongly produced.
            EXPECT_FALSE(dest) << c.row << " -> " << (dest ? dest->string() : "");
        }
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST(AuthRulesWin, AHeldPortGivesThePortMessageAndOpensNoBrowser) {
    WSADATA wsa;
    // Winsock needs WSAStartup before any socket call and a matching WSACleanup when done.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(holder, INVALID_SOCKET);
    // The zeroed address leaves the port at 0, so bind takes a free loopback port, which
    // getsockname then reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // Listening makes the port held the way a running program holds it.
    ASSERT_EQ(listen(holder, 1), 0);
    int len = sizeof(addr);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);

    std::atomic<int> opened{0};
    // The held port is passed in explicitly, so the listener must fail to claim it: no code, the
    // port message, and the browser callback never called. The 2000 ms limit keeps the test from
    // hanging.
    const auto r = mirelune_auth::_wait_for_oauth_code(
        "challenge", [&](const std::string&) { ++opened; }, mirelune_auth::default_context(),
        std::chrono::milliseconds(2000), port);
    EXPECT_EQ(r.code, "");
    EXPECT_EQ(r.error,
              "Port " + std::to_string(port) + " is in use. Close the other app and try again.");
    EXPECT_EQ(opened.load(), 0);
    // The holder is closed only after the call, so the port stays taken for the whole wait.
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
    // On Windows, SO_RCVTIMEO takes a DWORD in milliseconds.
    DWORD timeout_ms = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
               sizeof(timeout_ms));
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
    // Port 0 lets the listener choose its port; the callback learns it from the redirect_to
    // parameter of the sign-in URL.
    const auto r = mirelune_auth::_wait_for_oauth_code(
        "challenge",
        [&](const std::string& url) {
            const std::string key = "redirect_to=http%3A%2F%2F127.0.0.1%3A";
            // atoi stops at the first non-digit, so "...%3A51234%2F..." yields 51234.
            const int port = std::atoi(url.c_str() + url.find(key) + key.size());
            // A connection that stays open and sends nothing, held until the wait returns.
            silent = connect_loopback(port);
            // Connect-then-close, as a port probe does; neither this nor the silent one may end
            // the wait.
            closesocket(connect_loopback(port));  // a port probe
            SOCKET s = connect_loopback(port);
            ASSERT_NE(s, INVALID_SOCKET);
            const std::string request =
                "GET /callback?code=wine HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            send(s, request.data(), static_cast<int>(request.size()), 0);
            char buf[1024];
            // Reads until the listener closes the connection (0) or the receive times out.
            for (int n; (n = recv(s, buf, sizeof(buf), 0)) > 0;)
                page.append(buf, static_cast<size_t>(n));
            closesocket(s);
        },
        mirelune_auth::default_context(), std::chrono::milliseconds(5000), 0);
    if (silent != INVALID_SOCKET) closesocket(silent);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.code, "wine");
    // rfind at position 0 is a prefix test: the page must begin with the 200 status line.
    EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << page;
    WSACleanup();
}

namespace {

// A junction (mount point) at `link` to the folder `target`, made as the system's mklink /J does.
bool make_junction(const fs::path& link, const fs::path& target) {
    // The link starts as a new, empty directory, which a mount-point reparse point needs; this
    // fails if the name exists.
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    // BACKUP_SEMANTICS is needed to open a directory, and OPEN_REPARSE_POINT opens the link itself
    // rather than what it points to.
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    const std::wstring print = fs::absolute(target).wstring();
    // REPARSE_DATA_BUFFER's mount-point form: tag, length, reserved, four offsets and sizes, then
    // both names, each ending in a NUL.
    const size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::string buffer(8 + 8 + names, '\0');
    auto put16 = [&](size_t at, size_t v) {
        buffer[at] = static_cast<char>(v & 0xFF);
        buffer[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    // The data length counts everything after the 8-byte header: 32 in the example above.
    put16(4, 8 + names);
    // At 8 and 12 are the names' offsets, and at 10 and 14 their byte lengths without the NUL; the
    // print name's offset skips the substitute name and its NUL.
    put16(8, 0);
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, print.size() * sizeof(wchar_t));
    // The two names follow the 16 header bytes, back to back.
    std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    const BOOL ok =
        DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(h);
    return ok;
}

// Counts as made only if the call succeeds and the link carries the reparse-point attribute; the
// unprivileged flag lets creation work without elevation where the system allows it.
bool make_directory_symlink(const fs::path& link, const fs::path& target) {
    return CreateSymbolicLinkW(
               link.c_str(), target.c_str(),
               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
           (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

// A folder link in the cache, of either kind, to a folder outside it, to itself or to a folder
// inside it: its rows are skipped (Windows has no resolved path to trust under wine), the
// outside folder stays untouched, and the rows after it are still written.
TEST(AuthRulesWin, FolderLinksInTheCacheAreNotFollowedOut) {
    // The per-process base is cleared first, so links left behind by an earlier run cannot
    // collide.
    const fs::path base =
        fs::temp_directory_path() / ("mirelune-links-" + std::to_string(GetCurrentProcessId()));
    std::error_code ec;
    fs::remove_all(base, ec);
    mirelune_auth::Context ctx;
    // script_cache_dir derives the cache root from this override, which keeps the test inside
    // base.
    ctx.settings_dir_override = base / "settings";
    const fs::path root = mirelune_auth::script_cache_dir(ctx);
    const fs::path outside = base / "outside";
    fs::create_directories(root / "inner");
    fs::create_directories(outside);
    struct Kind {
        const char* name;
        bool (*make)(const fs::path&, const fs::path&);
    } kinds[] = {{"directory symbolic link", make_directory_symlink}, {"junction", make_junction}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Names of their own per kind: wine cannot always remove a link it made.
        const std::string n = std::to_string(&kind - kinds);
        if (!kind.make(root / ("out" + n), outside)) {
            // wine 8 has no junctions (FSCTL_SET_REPARSE_POINT: not supported); Windows has.
            const DWORD err = GetLastError();
            // A failure is tolerated only as ERROR_NOT_SUPPORTED under wine, detected by ntdll
            // exporting wine_get_version.
            ASSERT_TRUE(err == ERROR_NOT_SUPPORTED &&
                        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
                << err;
            std::printf("%s: not supported here, not tried\n", kind.name);
            continue;
        }
        // One link points at itself and one at a folder inside the cache; both kinds must still be
        // refused.
        ASSERT_TRUE(kind.make(root / ("self" + n), root / ("self" + n))) << GetLastError();
        ASSERT_TRUE(kind.make(root / ("inside" + n), root / "inner")) << GetLastError();
        // The plain row comes last, so the check for after.py shows that skipped rows do not stop
        // the rows after them.
        const nlohmann::json rows = nlohmann::json::array({
            {{"path", "out" + n + "/x.py"}, {"content", "escaped"}},
            {{"path", "out" + n + "/deeper/y.py"}, {"content", "escaped"}},
            {{"path", "self" + n + "/x.py"}, {"content", "loop"}},
            {{"path", "inside" + n + "/z.py"}, {"content", "within"}},
            {{"path", "bots/after.py"}, {"content", "after"}},
        });
        const mirelune_auth::SyncResult r = mirelune_auth::write_script_rows(rows, ctx);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_TRUE(fs::exists(root / "bots" / "after.py"));
        // An empty inner folder shows that even a link pointing inside the cache was not followed.
        EXPECT_TRUE(fs::is_empty(root / "inner"));
        // The written file and the links are removed so the next kind starts from the same state;
        // RemoveDirectoryW removes the link, not its target.
        fs::remove(root / "bots" / "after.py", ec);
        for (const char* link : {"out", "self", "inside"})
            RemoveDirectoryW((root / (link + n)).c_str());
    }
    fs::remove_all(base, ec);
}
