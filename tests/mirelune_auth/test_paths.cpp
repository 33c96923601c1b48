// Settings directory, runtime-data copy and clearing of the cached scripts.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "auth_files.h"
#include "auth_fixture.h"

using namespace mirelune_auth;
using auth_test::names_in;
using auth_test::write_file;
namespace fs = std::filesystem;

namespace {

// An environment of `vars` alone, as Context::environment reads it.
EnvironmentLookup environment_of(std::vector<std::pair<std::string, std::string>> vars) {
    // The lambda owns the pairs and searches them in order, so with a repeated name the first pair
    // wins, and a name not in the list is reported as unset (nullopt), not as an empty path.
    return [vars = std::move(vars)](const char* name) -> std::optional<fs::path> {
        for (const auto& [n, value] : vars)
            if (n == name) return fs::path(value);
        return std::nullopt;
    };
}

// Each test gets its own temporary root, and the context points both home and the resource folder
// into it, so the functions under test touch nothing outside that root.
class PathsTest : public ::testing::Test {
  protected:
    mirelune_test::TempDir tmp;
    // Built by an immediately invoked lambda so the overrides can use tmp, which is declared first
    // and therefore constructed first; putting ctx above tmp would read an unconstructed TempDir.
    Context ctx = [this] {
        Context c;
        c.home_override = tmp.path() / "home";
        c.resource_dir = tmp.path() / "app";
        return c;
    }();
    // Derived from ctx on every call, so a test that changes overrides after construction sees the
    // new cache location.
    fs::path cache() const { return script_cache_dir(ctx); }
};

TEST_F(PathsTest, SettingsFolderFollowsThePlatformAndCreatesNothing) {
#ifdef _WIN32
    // An APPDATA that is present but empty must not give a relative path; the expected result
    // falls back to the home folder's AppData/Roaming.
    ctx.appdata_override = fs::path();  // APPDATA set but empty
    EXPECT_EQ(session_path(ctx),
              tmp.path() / "home" / "AppData" / "Roaming" / "MireluneBOT" / "session.json");
    ctx.appdata_override = tmp.path() / "roaming";
    EXPECT_EQ(session_path(ctx), tmp.path() / "roaming" / "MireluneBOT" / "session.json");
#else
    EXPECT_EQ(session_path(ctx), tmp.path() / "home" / ".config" / "MireluneBOT" / "session.json");
    // The same in an environment that sets the variables other systems go by, and HOME.
    ctx.environment = environment_of({{"APPDATA", "/should/not/matter"},
                                      {"XDG_CONFIG_HOME", "/should/not/matter/either"},
                                      {"HOME", "/nor/this"}});
    // home_override still decides the result: none of APPDATA, XDG_CONFIG_HOME or HOME in the
    // replaced environment changes it.
    EXPECT_EQ(session_path(ctx), tmp.path() / "home" / ".config" / "MireluneBOT" / "session.json");
#endif
    // The script cache is the "scripts" child of the folder that holds session.json.
    EXPECT_EQ(script_cache_dir(ctx), session_path(ctx).parent_path() / "scripts");
    // Working out the paths must not create the home folder or anything under it.
    EXPECT_FALSE(fs::exists(tmp.path() / "home"));
    // An explicit settings folder replaces the whole platform derivation, with session.json
    // directly inside it.
    ctx.settings_dir_override = tmp.path() / "elsewhere";
    EXPECT_EQ(session_path(ctx), tmp.path() / "elsewhere" / "session.json");
}

#ifndef _WIN32
// Without a home folder given, HOME from the environment; unset or empty, the password
// database's. XDG_CONFIG_HOME and APPDATA count for nothing.
TEST(HomeFromTheEnvironment, HomeThenThePasswordDatabase) {
    // The account's entry in the password database gives the home expected when HOME is unset or
    // empty; the test stops if there is none.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_TRUE(pw && pw->pw_dir);
    const fs::path account_home = pw->pw_dir;
    const struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> vars;
        fs::path home;
    } cases[] = {
        {"HOME set",
         {{"HOME", "/home/somebody"}, {"XDG_CONFIG_HOME", "/elsewhere"}},
         "/home/somebody"},
        {"HOME empty", {{"HOME", ""}, {"APPDATA", "/roaming"}}, account_home},
        {"HOME unset", {{"XDG_CONFIG_HOME", "/elsewhere"}}, account_home},
    };
    // A fresh Context per case with only the environment set, so no home override hides the lookup
    // order.
    for (const Case& c : cases) {
        Context ctx;
        ctx.environment = environment_of(c.vars);
        EXPECT_EQ(settings_dir(ctx), c.home / ".config" / "MireluneBOT") << c.name;
        EXPECT_EQ(session_path(ctx), c.home / ".config" / "MireluneBOT" / "session.json") << c.name;
    }
}

TEST(DefaultContext, UsesTheRealHomeFolder) {
    // session_path() with no argument goes through the default context and so reads the real
    // process environment, which must have HOME.
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home);
    EXPECT_EQ(session_path(), fs::path(home) / ".config" / "MireluneBOT" / "session.json");
    // The default context also carries the compiled-in configuration.
    EXPECT_EQ(default_context().config.supabase_url, mirelune_config::compiled().supabase_url);
}
#endif

TEST_F(PathsTest, SeedCopiesTheGivenFolderWithTimesAndModes) {
    const fs::path given = tmp.path() / "given";
    write_file(given / "a.json", "{\"a\":1}");
    write_file(given / "maps" / "inner.json", "{}");
    // A resource file that must not be copied, because an existing given folder takes precedence
    // over the resources.
    write_file(ctx.resource_dir / "data" / "b.json", "from resources");
    // The copy must hold the file's contents, not a link, as checked below.
    fs::create_symlink(given / "a.json", given / "link.json");
    fs::permissions(given / "a.json", fs::perms::owner_read | fs::perms::group_read);
    // Two days back, so a fresh copy could not match the time by chance; the copy must keep it
    // exactly.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(given / "a.json", old_time);
    // A file already in the destination survives seeding, so the copy merges into "data" rather
    // than replacing it.
    write_file(cache() / "data" / "keep.txt", "stays");

    seed_runtime_data(given, ctx);
    EXPECT_EQ(names_in(cache() / "data"),
              (std::vector<std::string>{"a.json", "keep.txt", "link.json"}));
    EXPECT_EQ(mirelune_test::read_file(cache() / "data" / "a.json"), "{\"a\":1}");
    EXPECT_EQ(fs::last_write_time(cache() / "data" / "a.json"), old_time);
    EXPECT_EQ(fs::status(cache() / "data" / "a.json").permissions(),
              fs::perms::owner_read | fs::perms::group_read);
    EXPECT_FALSE(fs::is_symlink(cache() / "data" / "link.json"));

    // Again: same result, overwriting (the copy is read-only now, as its source; root ignores it).
    write_file(given / "link.json.tmp", "");
    fs::remove(given / "link.json.tmp");
    // A second run must succeed over copies that are read-only, leaving the contents unchanged.
    seed_runtime_data(given, ctx);
    EXPECT_EQ(mirelune_test::read_file(cache() / "data" / "a.json"), "{\"a\":1}");
}

TEST_F(PathsTest, SeedSourceChoice) {
    write_file(ctx.resource_dir / "data" / "r.json", "r");
    // Given folder missing: the resource folder's data is copied.
    seed_runtime_data(tmp.path() / "missing", ctx);
    EXPECT_EQ(names_in(cache() / "data"), std::vector<std::string>{"r.json"});
    // The cache is removed between cases so each one starts from nothing.
    fs::remove_all(cache());
    // Given folder exists but is empty: nothing, and the later source is not looked at.
    fs::create_directories(tmp.path() / "empty");
    seed_runtime_data(tmp.path() / "empty", ctx);
    // Even with nothing to copy, the "data" folder is created.
    EXPECT_TRUE(fs::is_directory(cache() / "data"));
    EXPECT_TRUE(names_in(cache() / "data").empty());
    fs::remove_all(cache());
    // No folder given: the resource folder.
    seed_runtime_data(std::nullopt, ctx);
    EXPECT_EQ(names_in(cache() / "data"), std::vector<std::string>{"r.json"});
    fs::remove_all(cache());
    // With the resources gone as well, neither source exists for the last case.
    fs::remove_all(ctx.resource_dir);
    // Neither exists: an empty "data" folder.
    seed_runtime_data(tmp.path() / "missing", ctx);
    EXPECT_TRUE(fs::is_directory(cache() / "data"));
    EXPECT_TRUE(names_in(cache() / "data").empty());
}

TEST_F(PathsTest, SeedNeverFails) {
    // A regular file occupies the cache path, so no "data" folder can be created beneath it.
    write_file(cache(), "a file where the cache should be");
    write_file(tmp.path() / "given" / "a.json", "x");
    seed_runtime_data(tmp.path() / "given", ctx);  // cannot create "data": returns normally
    // The file is left in place: seeding neither throws nor replaces what is in the way.
    EXPECT_TRUE(fs::is_regular_file(cache()));
}

TEST_F(PathsTest, ClearRemovesOnlyPyFilesDirectlyInBots) {
    clear_script_cache(ctx);  // no bots folder: nothing happens
    write_file(cache() / "bots" / "agility.py", "x");
    write_file(cache() / "bots" / ".py", "x");
    write_file(cache() / "bots" / "notes.txt", "x");
    write_file(cache() / "bots" / "lib" / "x.py", "x");
    // Matching of the extension is case-sensitive except on Windows, so UPPER.PY stays everywhere
    // else.
    write_file(cache() / "bots" / "UPPER.PY", "x");
    // A directory named like a script is not a file and stays.
    fs::create_directories(cache() / "bots" / "folder.py");
    // Scripts in subfolders of bots, or outside bots, are not removed.
    write_file(cache() / "data" / "d.py", "x");
    clear_script_cache(ctx);
#ifdef _WIN32
    const std::vector<std::string> left = {"folder.py", "lib", "notes.txt"};
#else
    const std::vector<std::string> left = {"UPPER.PY", "folder.py", "lib", "notes.txt"};
#endif
    EXPECT_EQ(names_in(cache() / "bots"), left);
    EXPECT_TRUE(fs::exists(cache() / "bots" / "lib" / "x.py"));
    EXPECT_TRUE(fs::exists(cache() / "data" / "d.py"));
}

}  // namespace
