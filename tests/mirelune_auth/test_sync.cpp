// Script download: the path rules, what is written, and the failure texts.
#include <fstream>
#include <functional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "auth_files.h"
#include "auth_fixture.h"

using namespace mirelune_auth;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The result lists the regular files below dir as '/'-separated relative paths, with directories
// left out. A missing dir gives an empty list. Sorting makes comparisons independent of the
// iteration order.
std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

// root mirrors the cache layout inside a temporary settings folder. It is created before each
// test, so link checks have a real base.
class PathRulesTest : public ::testing::Test {
  protected:
    mirelune_test::TempDir tmp;
    fs::path root = tmp.path() / "settings" / "scripts";
    void SetUp() override { fs::create_directories(root); }
};

// Each case maps a server path to the expected path below root, or to nullptr for a path that must
// be skipped. Backslashes count as separators. Leading separators, empty and "." components and a
// trailing slash are dropped. Any ".." component is refused, even one that would stay inside, such
// as bots\..\x.py. Leading or extra dots in a name are kept.
TEST_F(PathRulesTest, DestinationsTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"bots/agility.py", "bots/agility.py"},
        {"\\bots\\agility.py", "bots/agility.py"},
        {"///bots/agility.py", "bots/agility.py"},
        {"\\/\\bots/x.py", "bots/x.py"},
        {"bots//./x.py", "bots/x.py"},
        {"./bots/./x.py/", "bots/x.py"},
        {"agility.py", "agility.py"},
        {"data/maps/a.json", "data/maps/a.json"},
        {"bots/.hidden.py", "bots/.hidden.py"},
        {"bots/...py", "bots/...py"},
        {"bots/\u00e9t\u00e9.py", "bots/\u00e9t\u00e9.py"},
        // skipped:
        {"", nullptr},
        {"/", nullptr},
        {"\\\\", nullptr},
        {"./.", nullptr},
        {"../x.py", nullptr},
        {"bots/../../x.py", nullptr},
        {"bots/..", nullptr},
        {"..\\..\\etc\\passwd", nullptr},
        {"bots\\..\\x.py", nullptr},
        {"/../x.py", nullptr},
        {"bots/./../x.py", nullptr},
#ifdef _WIN32
        {"C:/Windows/x.py", nullptr},
        {"bots/C:x.py", nullptr},
        {"bots/x.py:stream", nullptr},
#else
        {"/etc/passwd", "etc/passwd"},  // a leading "/" is stripped: it lands inside the cache
#endif
    };
    for (const auto& [in, expected] : cases) {
        const auto dest = script_destination(root, in);
        // nullptr entries expect no destination, and the value found, if any, is printed on
        // failure.
        if (!expected) {
            EXPECT_FALSE(dest) << in << " -> " << (dest ? dest->string() : "");
            continue;
        }
        ASSERT_TRUE(dest) << in;
        // The expected text is passed as char8_t, so std::filesystem reads it as UTF-8 whatever
        // the narrow encoding is.
        EXPECT_EQ(*dest, root / fs::path(std::u8string(reinterpret_cast<const char8_t*>(expected))))
            << in;
    }
}

// escape is a directory symlink leading outside root. A destination through it is refused, while
// an ordinary subfolder is still accepted.
TEST_F(PathRulesTest, LinkOutOfTheCacheIsNotFollowed) {
    fs::create_directories(tmp.path() / "outside");
    fs::create_directory_symlink(tmp.path() / "outside", root / "escape");
    EXPECT_FALSE(script_destination(root, "escape/x.py"));
    EXPECT_TRUE(script_destination(root, "bots/x.py"));
}

// Each component is checked under both rule sets. posix is NameRules{false} and windows is
// NameRules{true}.
TEST(PathComponent, PosixAndWindowsRules) {
    const NameRules posix{false}, windows{true};
    // NUL, control bytes, "..", and empty names fail under both sets, while 255 bytes passes. The
    // windows set also refuses, in any case, device names even with an extension or trailing
    // space, COM or LPT with 0–9 or a single superscript one to three, and CONIN$ and CONOUT$. It
    // refuses names ending in a dot or space and names holding ':', '?', '<', '>' or '|'. Two
    // superscripts, superscript four, COM10, CONIN, CONSOLE and icon are allowed.
    struct Case {
        std::string component;
        bool posix_ok, windows_ok;
    } cases[] = {
        {"agility.py", true, true},
        {std::string("agility.py\0.txt", 15), false, false},
        {"tab\there.py", false, false},
        {"line\nfeed.py", false, false},
        {"esc\x1b.py", false, false},
        {"del\x7f.py", false, false},
        {"..", false, false},
        {"", false, false},
        {std::string(255, 'a'), true, true},
        {"CON", true, false},
        {"con.py", true, false},
        {"Nul.tar.gz", true, false},
        {"aux ", true, false},
        {"PRN .txt", true, false},
        {"COM1", true, false},
        {"lpt9.py", true, false},
        {"COM0.py", true, false},
        {"lpt0", true, false},
        {"CONIN$", true, false},
        {"conout$.py", true, false},
        {"Conin$ .txt", true, false},
        {"COM\u00b9.py", true, false},
        {"lpt\u00b2", true, false},
        {"LPT\u00b3.txt", true, false},
        {"COM\u00b9\u00b9.py", true, true},
        {"COM\u2074.py", true, true},  // superscript four: no device
        {"CONIN.py", true, true},
        {"COM10.py", true, true},
        {"CONSOLE.py", true, true},
        {"icon.py", true, true},
        {"trailing.", true, false},
        {"trailing ", true, false},
        {"C:", true, false},
        {"x.py:stream", true, false},
        {"what?.py", true, false},
        {"a<b>.py", true, false},
        {"pipe|.py", true, false},
        {"\u00e9t\u00e9.py", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_component_ok(c.component, posix), c.posix_ok) << c.component;
        EXPECT_EQ(path_component_ok(c.component, windows), c.windows_ok) << c.component;
    }
    // The rules apply to every component, folders included.
    mirelune_test::TempDir tmp;
    // A folder named con is refused under the windows rules but allowed under the posix rules.
    EXPECT_FALSE(script_destination(tmp.path(), "bots/con/x.py", windows));
    EXPECT_TRUE(script_destination(tmp.path(), "bots/con/x.py", posix));
    // The literal is split after \x01 so that "b" is not read as a further hex digit of the
    // escape. The control byte in a folder name is refused under the posix rules.
    EXPECT_FALSE(script_destination(tmp.path(),
                                    "bots/a\x01"
                                    "b/x.py",
                                    posix));
}

// The tests write to the cache folder that script_cache_dir returns inside the temporary settings
// folder.
class WriteRowsTest : public ::testing::Test {
  protected:
    mirelune_test::TempDir tmp;
    Context ctx = auth_test::context_for("http://127.0.0.1:9", tmp.path());
    fs::path root() const { return script_cache_dir(ctx); }
};

// Valid rows are written, and the later of the two agility.py rows wins. Rows with traversal, null
// or numeric content, or a missing or null path are skipped, as are entries that are not objects.
// None of these makes the call fail.
TEST_F(WriteRowsTest, RowsLandBelowTheCache) {
    const json rows = json::array({
        {{"path", "bots/agility.py"}, {"content", "print('a')\n"}},
        {{"path", "\\bots\\cooking.py"}, {"content", "line1\r\nline2\n"}},
        {{"path", "loose.py"}, {"content", ""}},
        {{"path", "bots/agility.py"}, {"content", "print('later')\n"}},
        {{"path", "../escape.py"}, {"content", "x"}},
        {{"path", "bots/null.py"}, {"content", nullptr}},
        {{"path", "bots/number.py"}, {"content", 5}},
        {{"path", nullptr}, {"content", "x"}},
        {{"content", "no path"}},
        "not an object",
        42,
    });
    const SyncResult r = write_script_rows(rows, ctx);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(files_below(root()),
              (std::vector<std::string>{"bots/agility.py", "bots/cooking.py", "loose.py"}));
    EXPECT_EQ(mirelune_test::read_file(root() / "bots/agility.py"), "print('later')\n");
    // Content is written byte for byte, so the CRLF stays.
    EXPECT_EQ(mirelune_test::read_file(root() / "bots/cooking.py"),
              "line1\r\nline2\n");  // LF elsewhere than Windows
    EXPECT_EQ(fs::file_size(root() / "loose.py"), 0u);
    // ../escape.py would resolve into settings, so its absence shows that the skipped row wrote
    // nothing there.
    EXPECT_FALSE(fs::exists(tmp.path() / "settings" / "escape.py"));
}

TEST_F(WriteRowsTest, ARowWritesOnlyItsOwnDestination) {
    // A NUL inside a path once cut the C path short: the row removed the file before it.
    const std::string long_name = std::string(252, 'n') + ".py";  // 255 bytes, the limit
    // Cut at its NUL, the second row's path would be bots/agility.py, so agility.py still holding
    // "kept" shows the row neither replaced nor removed it. long_name is 252 'n's plus ".py",
    // which is 255 bytes. Adding one more 'n' makes 256, and that row is skipped.
    const json rows = json::array({
        {{"path", "bots/agility.py"}, {"content", "kept"}},
        {{"path", std::string("bots/agility.py\0.txt", 20)}, {"content", "nul"}},
        {{"path", "bots/cr\r.py"}, {"content", "cr"}},
        {{"path", "bots/" + long_name}, {"content", "long"}},
        {{"path", "bots/n" + long_name},
         {"content", "refused"}},  // one byte over: skipped, not fatal
        {{"path", "bots/last.py"}, {"content", "last"}},
    });
    const SyncResult r = write_script_rows(rows, ctx);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(files_below(root()),
              (std::vector<std::string>{"bots/agility.py", "bots/last.py", "bots/" + long_name}));
    EXPECT_EQ(mirelune_test::read_file(root() / "bots/agility.py"), "kept");
    EXPECT_EQ(mirelune_test::read_file(root() / "bots" / long_name), "long");
}

// The cache follows the same cleanup rule as the session's temporary files, for names of the form
// .mlp-<pid>-<suffix>.tmp. An hour-old file from this pid and one from a reaped pid are removed. A
// current file from this pid and a name that does not fit the pattern are kept.
TEST_F(WriteRowsTest, LeftoverTemporariesGoAndOthersStay) {
    fs::create_directories(root() / "bots");
    // Forking and reaping a child gives a pid with no live process behind it, as gone_pid does for
    // the session tests.
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    int status = 0;
    waitpid(dead, &status, 0);
    const std::string live = ".mlp-" + std::to_string(getpid()) + "-";
    const fs::path old_temp = root() / "bots" / (live + "0123456789abcdef.tmp");
    const fs::path fresh_temp =
        root() / "bots" / (live + "fedcba9876543210.tmp");  // a download under way
    const fs::path killed_temp =
        root() / "bots" / (".mlp-" + std::to_string(dead) + "-00112233aabbccdd.tmp");
    const fs::path not_ours = root() / "bots/.mlp-notours.tmp";
    for (const auto& p : {old_temp, fresh_temp, killed_temp, not_ours}) std::ofstream(p) << "x";
    // Backdating marks old_temp as abandoned even though its pid is this live process.
    fs::last_write_time(old_temp, fs::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_TRUE(
        write_script_rows(json::array({{{"path", "bots/a.py"}, {"content", "a"}}}), ctx).ok);
    EXPECT_EQ(files_below(root()),
              (std::vector<std::string>{"bots/" + fresh_temp.filename().string(),
                                        "bots/.mlp-notours.tmp", "bots/a.py"}));
    clear_script_cache(ctx);  // logout leaves a download still under way to its writer
    // After the clear, a.py is gone while the in-progress temporary file and the unrelated file
    // remain.
    EXPECT_EQ(files_below(root()),
              (std::vector<std::string>{"bots/" + fresh_temp.filename().string(),
                                        "bots/.mlp-notours.tmp"}));
}

// An empty array writes no file but still creates the bots folder and succeeds.
TEST_F(WriteRowsTest, EmptyArrayCreatesBotsAndSucceeds) {
    const SyncResult r = write_script_rows(json::array(), ctx);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(fs::is_directory(root() / "bots"));
}

// When every row is skipped, the result is "Could not save scripts.". A reply that is not an
// array, such as an object or a string, gives "Could not download scripts.".
TEST_F(WriteRowsTest, AllRowsSkippedOrWrongShape) {
    const json skipped = json::array(
        {{{"path", "../x.py"}, {"content", "x"}}, {{"path", "a.py"}, {"content", nullptr}}, "row"});
    EXPECT_EQ(write_script_rows(skipped, ctx).error, "Could not save scripts.");
    EXPECT_FALSE(write_script_rows(skipped, ctx).ok);
    EXPECT_EQ(write_script_rows(json{{"path", "a.py"}}, ctx).error, "Could not download scripts.");
    EXPECT_EQ(write_script_rows(json("text"), ctx).error, "Could not download scripts.");
}

TEST_F(WriteRowsTest, PathNamingAFolderStopsWithTheFileSystemError) {
    // A folder at bots/taken.py means that row cannot be written as a file.
    fs::create_directories(root() / "bots" / "taken.py");
    const json rows = json::array({{{"path", "bots/first.py"}, {"content", "1"}},
                                   {{"path", "bots/taken.py"}, {"content", "2"}},
                                   {{"path", "bots/after.py"}, {"content", "3"}}});
    // The download stops at that row with the file system's message, which names the path and
    // mentions a directory. Earlier rows stay written, and later ones are not written.
    const SyncResult r = write_script_rows(rows, ctx);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("taken.py"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("directory"), std::string::npos) << r.error;
    EXPECT_TRUE(fs::exists(root() / "bots/first.py")) << "files written before the failure stay";
    EXPECT_FALSE(fs::exists(root() / "bots/after.py")) << "the download stops there";
}

TEST_F(WriteRowsTest, NothingEverLandsOutsideTheCache) {
    // Every traversal form at once; afterwards nothing but the cache exists in the temp folder.
    const char* paths[] = {
        "../a.py",           "..\\b.py",   "bots/../../c.py",   "bots\\..\\..\\d.py",
        "/../e.py",          "\\..\\f.py", "bots/./../../g.py", "./../h.py",
        "bots/..\\..\\i.py", "C:\\j.py",   "C:/k.py",           "//server/share/l.py"};
    // Each path gets its own row. The result is ignored, since only where files landed matters.
    json rows = json::array();
    for (const char* p : paths) rows.push_back({{"path", p}, {"content", "x"}});
    write_script_rows(rows, ctx);
    std::vector<std::string> everything;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
        if (e.is_regular_file())
            everything.push_back(fs::relative(e.path(), tmp.path()).generic_string());
    for (const std::string& f : everything) {
        // scripts-manifest.json and lock files are the only entries accepted outside
        // settings/scripts/.
        if (f == "settings/scripts-manifest.json" || auth_test::is_lock_file(f)) continue;
        // rfind with position 0 returns 0 only when f starts with the prefix.
        EXPECT_EQ(f.rfind("settings/scripts/", 0), 0u) << f;
    }
}

// SyncTest gets its server, ctx, sign_in and requests_to from auth_test::ServerTest.
class SyncTest : public auth_test::ServerTest {};

// The demo account has 12 scripts, and the cached agility.py must match the source tree's copy
// byte for byte. Every request carries the user's access token.
TEST_F(SyncTest, DownloadsTheDemoAccountsScripts) {
    const Session s = sign_in();
    const SyncResult r = sync_script_files(s.access_token, ctx);
    ASSERT_TRUE(r.ok) << r.error;
    const auto files = files_below(script_cache_dir(ctx));
    EXPECT_EQ(files.size(), 12u);
    for (const char* name :
         {"agility.py", "Falconeer.py", "gemstone_crab.py", "woodcutting_maple.py"})
        EXPECT_NE(std::find(files.begin(), files.end(), std::string("bots/") + name), files.end())
            << name;
    EXPECT_EQ(
        mirelune_test::read_file(script_cache_dir(ctx) / "bots/agility.py"),
        mirelune_test::read_file(fs::path(MIRELUNE_SOURCE_DIR) / "tools/demo-scripts/agility.py"));
    // The digests first; with nothing cached yet, then the whole table.
    const auto sent = requests_to("/rest/v1/script_files");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["query"]["select"], "path,content_sha256");
    EXPECT_EQ(sent[1]["query"]["select"], "path,content");
    for (const auto& r : sent) EXPECT_EQ(r["headers"]["Authorization"], "Bearer " + s.access_token);
}

TEST_F(SyncTest, LogoutDuringADownloadSticks) {
    const Session s = sign_in();
    // The extra loose.py row brings the account to 13 rows.
    server.add_scripts(auth_test::kDemoEmail,
                       json::array({{{"path", "loose.py"}, {"content", "outside bots"}}}));
    // The reply is held for 1.5 s and the logout comes after 400 ms, while the request is pending.
    // The download must then report the logout text and leave the cache empty.
    server.add_fault({{"path", "/rest/v1/script_files"}, {"delay_ms", 1500}, {"times", 1}});
    SyncResult late;
    std::thread download([&] { late = sync_script_files(s.access_token, ctx); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    clear_session(ctx);
    clear_script_cache(ctx);
    download.join();
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.error, "The download was stopped by a logout.");
    EXPECT_EQ(files_below(script_cache_dir(ctx)), std::vector<std::string>{});
    // The next sign-in downloads afresh.
    const Session again = sign_in();
    EXPECT_TRUE(sync_script_files(again.access_token, ctx).ok);
    // After a new sign-in, all 13 files come back.
    EXPECT_EQ(files_below(script_cache_dir(ctx)).size(), 13u);
}

// Rows belong to each account. Another user's sync yields only that user's file and none of the
// demo scripts.
TEST_F(SyncTest, EachAccountGetsItsOwnRows) {
    server.add_user("other@mirelune.test", "pw-other");
    server.add_scripts("other@mirelune.test",
                       json::array({{{"path", "bots/mine.py"}, {"content", "print(1)"}}}));
    const LoginResult other = login("other@mirelune.test", "pw-other", ctx);
    ASSERT_TRUE(other.ok) << other.error;
    ASSERT_TRUE(sync_script_files(other.session->access_token, ctx).ok);
    EXPECT_EQ(files_below(script_cache_dir(ctx)), std::vector<std::string>{"bots/mine.py"});
}

TEST_F(SyncTest, FailureTexts) {
    const Session s = sign_in();
    // An empty access token gets the same configuration message as a blank URL. An invalid token
    // gets the server's text verbatim.
    EXPECT_EQ(sync_script_files("", ctx).error, "Account server is not configured.");
    Context unconfigured = ctx;
    unconfigured.config.supabase_url = "  ";
    EXPECT_EQ(sync_script_files(s.access_token, unconfigured).error,
              "Account server is not configured.");
    EXPECT_EQ(sync_script_files("not-a-jwt", ctx).error, "JWSError JWSInvalidSignature");

    // Each fault answers the next request once. An object or a non-JSON body in a 200 gives "Could
    // not download scripts.". An array whose rows are all skipped gives "Could not save scripts.".
    // An empty 500 gives the generic text. A 401 with a JSON message shows that message.
    const std::pair<json, std::string> cases[] = {
        {json{{"status", 200}, {"body", "{\"path\":\"bots/a.py\",\"content\":\"x\"}"}},
         "Could not download scripts."},
        {json{{"status", 200}, {"body", "not json"}}, "Could not download scripts."},
        {json{{"status", 200}, {"body", "[{\"path\":\"../a.py\",\"content\":\"x\"}]"}},
         "Could not save scripts."},
        {json{{"status", 500}, {"body", ""}}, "Could not reach the account server."},
        {json{{"status", 401},
              {"body",
               "{\"code\":\"PGRST303\",\"details\":null,\"hint\":null,\"message\":\"JWT "
               "expired\"}"}},
         "JWT expired"},
    };
    for (const auto& [fault, error] : cases) {
        json f = fault;
        f["path"] = "/rest/v1/script_files";
        f["times"] = 1;
        server.add_fault(f);
        const SyncResult r = sync_script_files(s.access_token, ctx);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, error) << fault.dump();
    }
    // The cache is removed first, so the final check shows that a dropped reply did not even
    // create bots.
    fs::remove_all(script_cache_dir(ctx));
    server.add_fault({{"path", "/rest/v1/script_files"}, {"drop", true}, {"times", 1}});
    const SyncResult dropped = sync_script_files(s.access_token, ctx);
    EXPECT_FALSE(dropped.ok);
    EXPECT_FALSE(dropped.error.empty());
    EXPECT_FALSE(fs::exists(script_cache_dir(ctx) / "bots")) << "no reply: nothing touched";
}

// After the first download, a tick asks only for the rows' digests and fetches the content of
// what changed on the server or in the cache.
TEST_F(SyncTest, OnlyWhatChangedIsFetched) {
    // After a first full download, each step applies its change and syncs. The sync must not be a
    // full read, and must send one digest request plus one content request for each in.(...)
    // filter listed.
    const Session s = sign_in();
    ASSERT_TRUE(sync_script_files(s.access_token, ctx).ok);
    const fs::path bots = script_cache_dir(ctx) / "bots";
    // Only content requests carry a path query, so this collects their in.(...) filters in the
    // order they were sent.
    const auto fetched_paths = [&] {
        std::vector<std::string> out;
        for (const auto& r : requests_to("/rest/v1/script_files"))
            if (r["query"].contains("path")) out.push_back(r["query"]["path"]);
        return out;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> fetched;  // the in.(...) lists asked for
    } steps[] = {
        {"nothing changed", [] {}, {}},
        {"a row changed on the server",
         [&] {
             server.add_scripts(
                 auth_test::kDemoEmail,
                 json::array({{{"path", "bots/agility.py"}, {"content", "print('v2')\n"}}}));
         },
         {"in.(\"bots/agility.py\")"}},
        {"a cached file deleted and another edited here",
         [&] {
             fs::remove(bots / "cooking.py");
             std::ofstream(bots / "herblore.py", std::ios::app) << "# edited\n";
         },
         {"in.(\"bots/cooking.py\",\"bots/herblore.py\")"}},
        {"a new row whose path needs quoting",
         [&] {
             server.add_scripts(auth_test::kDemoEmail,
                                json::array({{{"path", "bots/a,b \"(c)\".py"}, {"content", "q"}}}));
         },
         {"in.(\"bots/a,b \\\"(c)\\\".py\")"}},
    };
    // The requests are cleared after the change, so the checks see only this sync's traffic.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        server.clear_requests();
        const SyncResult r = sync_script_files(s.access_token, ctx);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_FALSE(r.full);
        EXPECT_EQ(fetched_paths(), step.fetched);
        EXPECT_EQ(requests_to("/rest/v1/script_files").size(), 1 + step.fetched.size());
        EXPECT_EQ(requests_to("/rest/v1/script_files")[0]["query"]["select"],
                  "path,content_sha256");
    }
    // The server's change landed, the deleted and edited files were restored to the source copies,
    // and the file with the quoted name was written.
    EXPECT_EQ(mirelune_test::read_file(bots / "agility.py"), "print('v2')\n");
    EXPECT_EQ(
        mirelune_test::read_file(bots / "cooking.py"),
        mirelune_test::read_file(fs::path(MIRELUNE_SOURCE_DIR) / "tools/demo-scripts/cooking.py"));
    EXPECT_EQ(
        mirelune_test::read_file(bots / "herblore.py"),
        mirelune_test::read_file(fs::path(MIRELUNE_SOURCE_DIR) / "tools/demo-scripts/herblore.py"));
    EXPECT_EQ(mirelune_test::read_file(bots / "a,b \"(c)\".py"), "q");
}

// However the rows change, the cache ends as a whole read into an empty cache leaves it: the
// path rules, duplicates (the later row wins), skipped rows.
TEST_F(SyncTest, ChangedRowsWriteWhatAWholeReadWrites) {
    const Session s = sign_in();
    // whole is a second context with its own settings folder and the same saved session. Each
    // round it is emptied and read in full, with only_changed false. Its files must equal those of
    // the incrementally updated cache, in names and in bytes.
    Context whole = ctx;
    whole.settings_dir_override = tmp.path() / "whole";
    ASSERT_EQ(save_session(s, whole), "");
    // The first round mixes a backslash path, a leading slash, "./" and a refused ".." row. The
    // second adds bots/win.py in slash form, which is the same file as bots\win.py. The third
    // changes dot.py and adds a file at the cache root.
    const json rounds[] = {
        json::array({{{"path", "bots\\win.py"}, {"content", "a\r\nb"}},
                     {{"path", "/bots/lead.py"}, {"content", ""}},
                     {{"path", "./bots/dot.py"}, {"content", "d"}},
                     {{"path", "bots/../up.py"}, {"content", "no"}}}),
        json::array(
            {{{"path", "bots/win.py"}, {"content", "slash form"}}}),  // same file as bots\win.py
        json::array({{{"path", "bots/dot.py"}, {"content", "d2"}},
                     {{"path", "loose.py"}, {"content", "root"}}}),
    };
    SyncOptions full;
    full.only_changed = false;
    for (const json& rows : rounds) {
        server.add_scripts(auth_test::kDemoEmail, rows);
        // ctx gets the incremental sync, while whole starts empty and gets a full read.
        ASSERT_TRUE(sync_script_files(s.access_token, ctx).ok);
        fs::remove_all(script_cache_dir(whole));
        ASSERT_TRUE(sync_script_files(s.access_token, full, whole).ok);
        const auto here = files_below(script_cache_dir(ctx)),
                   there = files_below(script_cache_dir(whole));
        ASSERT_EQ(here, there);
        for (const std::string& f : here)
            EXPECT_EQ(mirelune_test::read_file(script_cache_dir(ctx) / f),
                      mirelune_test::read_file(script_cache_dir(whole) / f))
                << f;
    }
}

// A deployment without the column answers the digest list with 400 42703: the whole table is
// read instead, and asked that way until the next sign-in.
TEST_F(SyncTest, AServerWithoutTheColumnIsReadWhole) {
    const Session s = sign_in();
    // The 400 answers the first digest request once. The sync falls back to a full read and
    // reports full.
    server.add_fault(
        {{"path", "/rest/v1/script_files"},
         {"status", 400},
         {"times", 1},
         {"body",
          R"({"code":"42703","details":null,"hint":null,"message":"column script_files.content_sha256 does not exist"})"}});
    const SyncResult first = sync_script_files(s.access_token, ctx);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_TRUE(first.full);
    EXPECT_EQ(files_below(script_cache_dir(ctx)).size(), 12u);
    server.clear_requests();
    // The next sync sends the full select straight away, without trying the digests.
    ASSERT_TRUE(sync_script_files(s.access_token, ctx).ok);
    ASSERT_EQ(requests_to("/rest/v1/script_files").size(), 1u);
    EXPECT_EQ(requests_to("/rest/v1/script_files")[0]["query"]["select"], "path,content");
    // A sign-in asks for the digests again.
    const Session again = sign_in();
    server.clear_requests();
    ASSERT_TRUE(sync_script_files(again.access_token, ctx).ok);
    EXPECT_EQ(requests_to("/rest/v1/script_files")[0]["query"]["select"], "path,content_sha256");
}

class ExpiringTokenTest : public ::testing::Test {
  protected:
    mirelune_test::TempDir tmp;
    // This server's tokens last 3 seconds, so the 4.1 s wait below outlasts them.
    mirelune_test::DevServerProcess server{[] {
        mirelune_test::DevServerOptions o;
        // Long enough for a download's two requests on a slow (sanitized) build, short enough to
        // wait out.
        o.extra_args = {"--jwt-ttl", "3"};
        return o;
    }()};
    // ctx points at this fixture's own server, so sign-in, sync and refresh all reach it.
    Context ctx = auth_test::context_for(server.url(), tmp.path());
};

TEST_F(ExpiringTokenTest, ExpiredTokenGivesTheServersText) {
    const LoginResult r = login(auth_test::kDemoEmail, auth_test::kDemoPassword, ctx);
    ASSERT_TRUE(r.ok) << r.error;
    std::this_thread::sleep_for(std::chrono::milliseconds(4100));
    // The expired access token gets the server's text "JWT expired". The refresh token still
    // works, and the new access token syncs.
    EXPECT_EQ(sync_script_files(r.session->access_token, ctx).error, "JWT expired");
    const RefreshResult fresh = refresh(*r.session, ctx);
    ASSERT_TRUE(fresh.ok);
    EXPECT_TRUE(sync_script_files(fresh.session->access_token, ctx).ok);
}

}  // namespace

TEST_F(WriteRowsTest, ACachedFileIsReplacedWholeNeverRewrittenInPlace) {
    ASSERT_TRUE(
        write_script_rows(json::array({{{"path", "bots/a.py"}, {"content", "old content\n"}}}), ctx)
            .ok);
    // A reader that opened the old file (a script being started) keeps reading it whole.
    std::ifstream held(root() / "bots" / "a.py", std::ios::binary);
    ASSERT_TRUE(held.is_open());
    ASSERT_TRUE(
        write_script_rows(json::array({{{"path", "bots/a.py"}, {"content", "new\n"}}}), ctx).ok);
    std::string old((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
    EXPECT_EQ(old, "old content\n");
    std::ifstream now(root() / "bots" / "a.py", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(now)), std::istreambuf_iterator<char>()),
              "new\n");
    // Nothing of the replacement is left beside the file.
    std::vector<std::string> names;
    // The listing must hold only a.py, with no leftover from the replacement.
    for (const auto& e : fs::directory_iterator(root() / "bots"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a.py"});
}
