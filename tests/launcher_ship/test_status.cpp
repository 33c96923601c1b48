// The game-client status without a window: the token lookup, the request against a real
// gamesim, and the display table.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <utility>
#include <vector>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "launcher_ship/status/control_service.h"
#include "mirelune_auth/request.h"
#include "ui_chrome/palette.h"
#include "window_support.h"

using namespace launcher_ship;
using test_support::Gamesim;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each Sandbox is a fresh temporary tree with home, cwd, temp and tmp folders, plus a fake
// environment map that sources() hands to find_token in place of the real environment.
struct Sandbox {
    QTemporaryDir tmp;
    // root is built from tmp's path, and home, cwd, temp and tmpv are built from root. This works
    // only because members are initialised in declaration order, so tmp must stay declared first.
    fs::path root = tmp.path().toStdString();
    fs::path home = root / "home", cwd = root / "cwd", temp = root / "temp", tmpv = root / "tmp";
    std::map<std::string, QString> env;
    // All four folders exist even when a case writes no file into them. A missing token then means
    // a missing file, not a missing folder.
    Sandbox() {
        for (const fs::path& p : {home, cwd, temp, tmpv}) fs::create_directories(p);
    }
    // The lambda captures a copy of env at the time of the call, so entries added later are not
    // seen by this TokenSources. An absent name gives nullopt, which the cases treat differently
    // from a name set to an empty string.
    TokenSources sources() const {
        TokenSources s;
        s.env = [env = env](const char* name) -> std::optional<QString> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        s.home = home;
        s.cwd = cwd;
        return s;
    }
    // Binary mode keeps CR LF, NUL-free control bytes and non-UTF-8 bytes exactly as the cases
    // give them.
    static void write(const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Only the home copy of the token lives in a subfolder; the TEMP, TMP and current-folder
    // copies use the bare file name.
    fs::path home_file() const { return home / ".runelite" / "osrs-control-token.txt"; }
};

// [[...[1]...]] with `depth` arrays.
json nested(int depth) {
    // Each pass wraps the previous value in a one-element array, so depth 2 gives [[1]] and depth
    // 0 gives 1. The move keeps the loop from copying the growing tree.
    json v = 1;
    for (int i = 0; i < depth; ++i) v = json::array({std::move(v)});
    return v;
}

}  // namespace

// The order the cases pin down is: the variable, then the home file, then the TEMP folder if TEMP
// is set, else the TMP folder, else the current folder. A non-blank variable ends the search, and
// so does a blank one made of spaces. Only an empty variable lets the files be read. A set TEMP
// without a file also ends the search with no token, as case five shows with c5 present.
TEST(FindToken, SourcesAndTheirRules) {
    struct Case {
        const char* name;
        std::map<std::string, QString> env;
        std::optional<std::string> home_file, temp_file, tmp_file, cwd_file;
        std::optional<QString> want;
    } cases[] = {
        {"nothing anywhere", {}, {}, {}, {}, {}, std::nullopt},
        {"variable, trimmed", {{"OSRS_CONTROL_TOKEN", " \tabc \n"}}, "home", {}, {}, {}, "abc"},
        {"variable of spaces: no token, files unread",
         {{"OSRS_CONTROL_TOKEN", "   "}},
         "home",
         {},
         {},
         {},
         std::nullopt},
        {"variable set but empty: files read",
         {{"OSRS_CONTROL_TOKEN", ""}},
         "home\n",
         {},
         {},
         {},
         "home"},
        {"home file trimmed", {}, "  h1  \r\n", "t", {}, {}, "h1"},
        {"blank home file skipped", {{"TEMP", "@temp"}}, " \n\t", "t2", {}, {}, "t2"},
        {"TEMP before TMP", {{"TEMP", "@temp"}, {"TMP", "@tmp"}}, {}, "t3", "m3", {}, "t3"},
        {"TMP when TEMP unset", {{"TMP", "@tmp"}}, {}, "t4", "m4", "c4", "m4"},
        {"TEMP set, its file missing: TMP is not tried",
         {{"TEMP", "@temp"}, {"TMP", "@tmp"}},
         {},
         {},
         "m5",
         "c5",
         std::nullopt},
        {"empty TEMP means the current folder",
         {{"TEMP", ""}, {"TMP", "@tmp"}},
         {},
         {},
         "m6",
         "c6",
         "c6"},
        {"neither set: the current folder", {}, {}, "t7", "m7", "c7", "c7"},
        {"home file not UTF-8 is skipped", {}, "\xff\xfe", {}, {}, "c8", "c8"},
        {"unicode white space trimmed", {}, "\xe3\x80\x80tok\xc2\xa0", {}, {}, {}, "tok"},
        // a control character inside makes it no token (it would go into a header)
        {"variable with CR LF inside: no token, files unread",
         {{"OSRS_CONTROL_TOKEN", "abc\r\nX-Evil: 1"}},
         "home",
         {},
         {},
         {},
         std::nullopt},
        {"variable with a tab inside",
         {{"OSRS_CONTROL_TOKEN", "ab\tc"}},
         "home",
         {},
         {},
         {},
         std::nullopt},
        {"variable with NUL inside",
         {{"OSRS_CONTROL_TOKEN", QString("ab") + QChar(0) + "c"}},
         {},
         {},
         {},
         {},
         std::nullopt},
        {"home file with LF inside is skipped", {}, "abc\nX-Evil: 1\n", {}, {}, "c9", "c9"},
        {"home file with DEL or a C1 control inside is skipped",
         {},
         "ab\x7f"
         "c",
         {},
         {},
         "c\xc2\x85"
         "d",
         std::nullopt},
    };
    // A new Sandbox per case keeps one case's files and variables from being seen by the next.
    for (const Case& c : cases) {
        Sandbox sb;
        // "@temp" and "@tmp" stand for the sandbox folders, whose paths exist only at run time. v
        // is a copy, so replacing it leaves the case table untouched.
        for (auto [k, v] : c.env) {
            if (v == "@temp") v = QString::fromStdString(sb.temp.string());
            if (v == "@tmp") v = QString::fromStdString(sb.tmpv.string());
            sb.env[k] = v;
        }
        const char* f = "osrs-control-token.txt";
        if (c.home_file) Sandbox::write(sb.home_file(), *c.home_file);
        if (c.temp_file) Sandbox::write(sb.temp / f, *c.temp_file);
        if (c.tmp_file) Sandbox::write(sb.tmpv / f, *c.tmp_file);
        if (c.cwd_file) Sandbox::write(sb.cwd / f, *c.cwd_file);
        // The case name goes into the failure message because all cases share this one assertion.
        EXPECT_EQ(find_token(sb.sources()), c.want) << c.name;
    }
}

// A folder where the home token file should be is passed over like a missing file, and the search
// goes on to the current folder.
TEST(FindToken, AFolderInPlaceOfTheFileIsSkipped) {
    Sandbox sb;
    fs::create_directories(sb.home_file());
    Sandbox::write(sb.cwd / "osrs-control-token.txt", "fallback");
    EXPECT_EQ(find_token(sb.sources()), QString("fallback"));
}

// Without a token the text is "No session" whatever the health reply says. A missing or empty
// reply reads "Offline". A truthy loggedIn (true, a non-empty string, a non-zero number or a
// non-empty array) reads "In game". Otherwise a string gameState is shown as it is, even when
// empty, and anything else reads "Not logged in". The nested cases sit one level under
// kMaxJsonDepth, so they are still parsed.
TEST(StatusDisplay, Table) {
    using namespace ui_chrome;
    struct Case {
        bool token;
        std::optional<json> health;
        QString text;
        const char* colour;
    } cases[] = {
        {false, json{{"loggedIn", true}}, "No session", BAD},
        {true, std::nullopt, "Offline", BAD},
        {true, json::object(), "Offline", BAD},
        {true, json{{"loggedIn", true}, {"gameState", "X"}}, "In game", OK},
        {true, json{{"loggedIn", "yes"}}, "In game", OK},
        {true, json{{"loggedIn", 1}}, "In game", OK},
        {true, json{{"loggedIn", json::array({0})}}, "In game", OK},
        {true, json{{"loggedIn", false}, {"gameState", "LOGIN_SCREEN"}}, "LOGIN_SCREEN", RUN},
        {true, json{{"loggedIn", false}}, "Not logged in", RUN},
        {true, json{{"loggedIn", 0.0}, {"gameState", ""}}, "", RUN},
        {true, json{{"loggedIn", ""}, {"gameState", "Hopping"}}, "Hopping", RUN},
        {true, json{{"loggedIn", nullptr}}, "Not logged in", RUN},
        {true, json{{"loggedIn", json::object()}}, "Not logged in", RUN},
        {true, json{{"other", 1}}, "Not logged in", RUN},
        // a gameState that is not a text counts as absent, however deep it nests
        {true, json{{"gameState", 7}}, "Not logged in", RUN},
        {true, json{{"gameState", nullptr}}, "Not logged in", RUN},
        {true, json{{"loggedIn", false}, {"gameState", json::array({"X"})}}, "Not logged in", RUN},
        {true, json{{"gameState", json{{"text", "X"}}}}, "Not logged in", RUN},
        {true, json{{"gameState", nested(mirelune_auth::kMaxJsonDepth - 1)}}, "Not logged in", RUN},
        {true, json{{"loggedIn", nested(mirelune_auth::kMaxJsonDepth - 1)}}, "In game", OK},
    };
    // EXPECT_STREQ compares the colour strings by content, since colour is a plain const char*.
    for (const Case& c : cases) {
        const StatusDisplay d = status_display(c.token, c.health);
        EXPECT_EQ(d.text, c.text) << (c.health ? c.health->dump() : "none");
        EXPECT_STREQ(d.colour, c.colour) << (c.health ? c.health->dump() : "none");
    }
}

// The control service's stand-in is one of the local servers, which only the Linux build has.
#ifndef _WIN32
class ApiGet : public ::testing::Test {
  protected:
    // Each test gets its own sandbox. The token reaches api_get through the fake
    // OSRS_CONTROL_TOKEN variable, so a blank token is no token.
    Sandbox sb;
    TokenSources with_token(const QString& token) {
        sb.env["OSRS_CONTROL_TOKEN"] = token;
        return sb.sources();
    }
    // The gamesim writes the token it expects into this file.
    fs::path token_file() { return sb.root / "gamesim-token.txt"; }
};

// Only a JSON object reply yields a value. Arrays, numbers, invalid or non-UTF-8 bodies, replies
// nested too deep, and statuses 503 and 204 all give nullopt.
TEST_F(ApiGet, RepliesOfTheService) {
    struct Case {
        QStringList flags;
        bool object;
    } cases[] = {
        {{"--logged-in", "--game-state", "At bank"}, true},
        {{"--reply", "empty"}, true},  // an empty object is a reply here; the poll tests emptiness
        {{"--reply", "array"}, false},
        {{"--reply", "number"}, false},
        {{"--reply", "invalid"}, false},
        {{"--reply", "not-utf8"}, false},
        {{"--reply", "deep"}, false},  // nests past the bound: no reply, and nothing recursed
        {{"--status", "503"}, false},
        {{"--status", "204"}, false},
    };
    for (const Case& c : cases) {
        // A port of 0 means this gamesim did not come up listening; the later tests rely on that
        // for a second service.
        Gamesim sim(token_file(), c.flags);
        ASSERT_GT(sim.port, 0);
        const auto r = api_get("/health", 2.5, sim.base(), with_token(sim.token));
        EXPECT_EQ(r.has_value(), c.object) << c.flags.join(' ').toStdString();
        // Only the logged-in case has fields to check. It also confirms that a second path,
        // /state, is accepted.
        if (c.flags.first() == "--logged-in") {
            ASSERT_TRUE(r);
            EXPECT_EQ((*r)["loggedIn"], true);
            EXPECT_EQ((*r)["gameState"], "At bank");
            EXPECT_TRUE(api_get("/state", 2.5, sim.base(), with_token(sim.token)).has_value());
        }
    }
}

// A second service on a taken port ends with its error instead of sharing the port, where the
// kernel would hand each poll to either of the two.
TEST_F(ApiGet, ASecondServiceCannotTakeTheSamePort) {
    // The first service holds the port before the second one tries it.
    Gamesim first(token_file(), {"--logged-in", "--game-state", "First"});
    ASSERT_GT(first.port, 0);
    Gamesim second(sb.root / "second-token.txt",
                   {"--port", QString::number(first.port), "--game-state", "Second"});
    // The second service reports port 0 because it could not listen.
    EXPECT_EQ(second.port, 0) << "the second service listens too";
    // Eight polls all answering "First" show that no poll reached the second service.
    for (int i = 0; i < 8; ++i) {
        const auto r = api_get("/health", 2.5, first.base(), with_token(first.token));
        ASSERT_TRUE(r) << i;
        EXPECT_EQ((*r)["gameState"], "First") << i;
    }
}

// A wrong token, a blank token and a closed port must each give nullopt.
TEST_F(ApiGet, WrongTokenNoTokenAndNobodyListening) {
    int port = 0;
    {
        Gamesim sim(token_file());
        ASSERT_GT(sim.port, 0);
        port = sim.port;
        EXPECT_FALSE(api_get("/health", 2.5, sim.base(), with_token("wrong")).has_value());
        EXPECT_FALSE(api_get("/health", 2.5, sim.base(), with_token("   ")).has_value());
        // Nothing was sent without a token and the wrong one was refused: none answered.
        auto stats = api_get("/admin/stats", 2.5, sim.base(), with_token(sim.token));
        ASSERT_TRUE(stats);
        EXPECT_EQ((*stats)["health"], 0);
    }
    // The port gamesim had, once it is gone: refused at once.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        api_get("/health", 2.5, QStringLiteral("http://127.0.0.1:%1").arg(port), with_token("x"))
            .has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

#ifndef _WIN32
// The service is on this machine: a proxy of the environment (here one that is not there) is
// never asked to reach it. The request goes from a child of this process whose environment names
// the proxy (libcurl reads it there); WinHTTP never reads these variables.
TEST_F(ApiGet, NeverThroughAProxy) {
    Gamesim sim(token_file(), {"--logged-in"});
    ASSERT_GT(sim.port, 0);
    const TokenSources sources = with_token(sim.token);
    const QString base = sim.base();
    // Forking keeps the proxy variables out of this test process. Only the child's environment
    // names the proxy.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Clearing the no-proxy variables means nothing in the environment exempts 127.0.0.1. The
        // reply can then arrive only if api_get itself bypasses the proxy set below.
        for (const char* name : {"no_proxy", "NO_PROXY", "ALL_PROXY"}) ::unsetenv(name);
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy"})
            ::setenv(name, "http://127.0.0.1:9", 1);
        const auto r = api_get("/health", 2.5, base, sources);
        ::_exit(r && r->value("loggedIn", false) ? 0 : 1);
    }
    int status = 0;
    // The child's exit code carries its result. It is 0 only when the reply arrived with loggedIn
    // true, and _exit skips the test framework's teardown in the child.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the reply came through the proxy, or not at all";
}
#endif

// A 0.5 s wait against a 3 s delay must end after at least 450 ms, leaving 50 ms of slack for
// timer granularity.
TEST_F(ApiGet, SlowServiceTimesOutPerWait) {
    Gamesim sim(token_file(), {"--delay-ms", "3000"});
    ASSERT_GT(sim.port, 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(api_get("/health", 0.5, sim.base(), with_token(sim.token)).has_value());
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::milliseconds(2500));  // well before the reply would come
}

// A second service that cannot have the port ends without touching the token file: the first
// one's token stays, and the launcher reading it is still let in.
TEST_F(ApiGet, ASecondServiceOnATakenPortLeavesTheTokenFile) {
    // The second gamesim is started by hand instead of through Gamesim, so that its output and
    // exit code can be read.
    Gamesim first(token_file(), {"--logged-in"});
    ASSERT_GT(first.port, 0);
    ASSERT_FALSE(first.token.isEmpty());
    launcher_ship::platform::ChildCommand cmd;
    cmd.program = fs::path(MIRELUNE_RUNTIME_DIR) / "mirelune_gamesim";
    cmd.args = {"--port", std::to_string(first.port), "--token-file", token_file().string()};
    cmd.env = launcher_ship::platform::current_environment();
    std::string error;
    const auto second = ChildProcess::start(cmd, error);
    ASSERT_TRUE(second) << error;
    std::string out;
    char buf[256];
    // Output is read until read returns 0, and only then does the test wait for the exit code.
    for (std::size_t n; (n = second->read(buf, sizeof buf)) > 0;) out.append(buf, n);
    EXPECT_NE(second->wait(), 0) << out;
    EXPECT_NE(out.find("cannot listen"), std::string::npos) << out;
    QFile f(QString::fromStdString(token_file().string()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file still holds the first service's token, and the first service still accepts it.
    EXPECT_EQ(QString::fromUtf8(f.readAll()).trimmed(), first.token);
    EXPECT_TRUE(api_get("/health", 2.5, first.base(), with_token(first.token)).has_value());
}
#endif  // _WIN32
