// The account client's files on Windows: the settings folder from APPDATA, text-mode writing,
// the owner-only DACL read back from the system, clearing the script cache, the session lock,
// replacing a cached script and a logout that cannot delete. Real files in a
// temporary folder.
#include <gtest/gtest.h>

#include "mirelune_os/win32.h"

#include <aclapi.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirelune_auth/file_lock.h"
#include "mirelune_auth/paths.h"
#include "mirelune_auth/secure_file.h"
#include "mirelune_auth/session.h"
#include "mirelune_auth/sync.h"

namespace fs = std::filesystem;
using mirelune_auth::Context;

namespace {

class TempDir {
  public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("mirelune-win-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::wstring env(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    return v ? v : L"";
}

std::string write(const fs::path& target, const std::string& content) {
    std::mutex lock;
    return mirelune_auth::detail::write_owner_only_atomically(target, content, lock,
                                                              [] { return true; });
}

}  // namespace

TEST(AuthFilesWin, SettingsFolderIsUnderAppData) {
    // wine gives the usual profile: C:\users\<user>\AppData\Roaming.
    const std::wstring appdata = env(L"APPDATA");
    ASSERT_FALSE(appdata.empty());
    EXPECT_NE(appdata.find(L"\\AppData\\Roaming"), std::wstring::npos);
    const Context ctx;
    EXPECT_EQ(mirelune_auth::settings_dir(ctx), fs::path(appdata) / "MireluneBOT");
    EXPECT_EQ(mirelune_auth::session_path(ctx), fs::path(appdata) / "MireluneBOT" / "session.json");
    EXPECT_EQ(mirelune_auth::script_cache_dir(ctx), fs::path(appdata) / "MireluneBOT" / "scripts");
}

TEST(AuthFilesWin, UnsetOrEmptyAppDataFallsBackToTheHomeFolder) {
    TempDir tmp;
    Context ctx;
    ctx.home_override = tmp.path();
    ctx.appdata_override = fs::path();  // set, but empty: as if APPDATA were ""
    EXPECT_EQ(mirelune_auth::settings_dir(ctx), tmp.path() / "AppData" / "Roaming" / "MireluneBOT");

    // The variables themselves, given as values: APPDATA unset or empty, the profile from
    // USERPROFILE, else HOMEDRIVE and HOMEPATH.
    const fs::path profile = tmp.path() / L"Us\u00e9r";
    const std::wstring drive = tmp.path().root_name().wstring();
    const std::wstring rest = tmp.path().wstring().substr(drive.size());
    using Vars = std::vector<std::pair<std::string, std::wstring>>;
    const struct Case {
        const char* name;
        Vars vars;
        fs::path settings;
    } cases[] = {
        {"APPDATA unset",
         {{"USERPROFILE", profile.wstring()}},
         profile / "AppData" / "Roaming" / "MireluneBOT"},
        {"APPDATA empty",
         {{"APPDATA", L""}, {"USERPROFILE", profile.wstring()}},
         profile / "AppData" / "Roaming" / "MireluneBOT"},
        {"APPDATA set",
         {{"APPDATA", (tmp.path() / "roaming").wstring()}, {"USERPROFILE", profile.wstring()}},
         tmp.path() / "roaming" / "MireluneBOT"},
        {"no USERPROFILE",
         {{"HOMEDRIVE", drive}, {"HOMEPATH", rest}},
         tmp.path() / "AppData" / "Roaming" / "MireluneBOT"},
        {"USERPROFILE empty",
         {{"USERPROFILE", L""}, {"HOMEDRIVE", drive}, {"HOMEPATH", rest}},
         tmp.path() / "AppData" / "Roaming" / "MireluneBOT"},
        {"nothing", {}, fs::path(L"C:\\") / "AppData" / "Roaming" / "MireluneBOT"},
    };
    for (const Case& c : cases) {
        Context given;
        given.environment = [vars = c.vars](const char* name) -> std::optional<fs::path> {
            for (const auto& [n, value] : vars)
                if (n == name) return fs::path(value);
            return std::nullopt;
        };
        EXPECT_EQ(mirelune_auth::settings_dir(given), c.settings) << c.name;
        EXPECT_EQ(mirelune_auth::session_path(given), c.settings / "session.json") << c.name;
    }
    // Without a lookup, the process's own APPDATA.
    EXPECT_EQ(mirelune_auth::settings_dir(Context{}), fs::path(env(L"APPDATA")) / "MireluneBOT");
}

TEST(AuthFilesWin, FilesAreWrittenInTextMode) {
    TempDir tmp;
    const fs::path file = tmp.path() / "session.json";
    struct Case {
        std::string content, on_disk;
    };
    for (const Case& c :
         {Case{"{\n  \"a\": 1\n}", "{\r\n  \"a\": 1\r\n}"}, Case{"x\r\ny\n", "x\r\r\ny\r\n"},
          Case{"", ""}, Case{"no line end", "no line end"}}) {
        ASSERT_EQ(write(file, c.content), "");
        EXPECT_EQ(bytes_of(file), c.on_disk);
    }
    // Only the target remains: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// Wine keeps no DACL of its own for a file: it derives one from the Unix mode bits (the user and
// SYSTEM, plus Everyone for readable-by-others modes), so the protection flag and the exact
// entries are checked on Windows only.
bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(AuthFilesWin, TheFileGrantsItsOwnerAloneAndInheritsNothing) {
    TempDir tmp;
    const fs::path file = tmp.path() / "session.json";
    ASSERT_EQ(write(file, "{}\n"), "");

    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string user(size, '\0');
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    BYTE system_buf[SECURITY_MAX_SID_SIZE];
    DWORD system_size = sizeof(system_buf);
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system_buf, &system_size));

    // Every entry allows, and only the user (or, under wine, SYSTEM); the user has full access.
    bool user_has_all = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
        if (EqualSid(sid, me)) {
            user_has_all = (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
        } else {
            EXPECT_TRUE(under_wine() && EqualSid(sid, system_buf))
                << "entry " << i << " grants someone else";
        }
    }
    EXPECT_TRUE(user_has_all);
    if (!under_wine()) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
        EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder's entries must not be inherited";
        EXPECT_EQ(dacl->AceCount, 1);
    }
    LocalFree(sd);

    EXPECT_EQ(bytes_of(file), "{}\r\n");  // the owner reads it back
}

TEST(AuthFilesWin, ClearingTheCacheRemovesPythonFilesInAnyLetterCase) {
    TempDir tmp;
    Context ctx;
    ctx.settings_dir_override = tmp.path();
    const fs::path bots = mirelune_auth::script_cache_dir(ctx) / "bots";
    fs::create_directories(bots / "folder.py");
    for (const char* name : {"a.py", "B.PY", "c.Py", "keep.txt", "keep.pyc", "notpy"})
        std::ofstream(bots / name) << "x";
    mirelune_auth::clear_script_cache(ctx);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(bots)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"folder.py", "keep.pyc", "keep.txt", "notpy"}));
}

// The lock every launcher of a settings folder takes: a second handle waits, even in the same
// process, and the lock goes with its holder.
TEST(AuthFilesWin, TheSessionLockExcludesAnotherHandleUntilReleased) {
    TempDir tmp;
    const fs::path file = tmp.path() / "session.lock";
    std::optional<mirelune_auth::detail::FileLock> held =
        mirelune_auth::detail::FileLock::acquire(file, std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(mirelune_auth::detail::FileLock::acquire(file, std::chrono::milliseconds(200)));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150))
        << "it waited";
    held.reset();
    EXPECT_TRUE(mirelune_auth::detail::FileLock::acquire(file, std::chrono::milliseconds(0)));
}

// A cached script is replaced by one rename over it (MoveFileExW), in text mode, and nothing
// of the write is left beside it.
TEST(AuthFilesWin, ACachedScriptIsReplacedByOneRename) {
    TempDir tmp;
    Context ctx;
    ctx.settings_dir_override = tmp.path();
    const nlohmann::json v1 =
        nlohmann::json::array({{{"path", "bots/a.py"}, {"content", "old\n"}}});
    const nlohmann::json v2 =
        nlohmann::json::array({{{"path", "bots/a.py"}, {"content", "new\n"}}});
    ASSERT_TRUE(mirelune_auth::write_script_rows(v1, ctx).ok);
    const fs::path bots = mirelune_auth::script_cache_dir(ctx) / "bots";
    const mirelune_auth::SyncResult r = mirelune_auth::write_script_rows(v2, ctx);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(bytes_of(bots / "a.py"), "new\r\n");
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(bots)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"a.py"}));
}

// A logout whose session file cannot be deleted (another program holds it without sharing
// deletion) says why and leaves the session and the scripts in place.
TEST(AuthFilesWin, ALogoutThatCannotDeleteTheSessionSaysWhy) {
    TempDir tmp;
    Context ctx;
    ctx.settings_dir_override = tmp.path();
    ASSERT_EQ(mirelune_auth::save_session(mirelune_auth::Session{"acc", "ref", "a@b", "u"}, ctx),
              "");
    ASSERT_TRUE(mirelune_auth::write_script_rows(
                    nlohmann::json::array({{{"path", "bots/a.py"}, {"content", "x"}}}), ctx)
                    .ok);
    HANDLE holder =
        CreateFileW(mirelune_auth::session_path(ctx).c_str(), GENERIC_READ, FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const std::string err = mirelune_auth::sign_out(ctx);
    CloseHandle(holder);
    EXPECT_FALSE(err.empty());
    ASSERT_TRUE(mirelune_auth::load_session(ctx));
    EXPECT_EQ(mirelune_auth::load_session(ctx)->access_token, "acc");
    EXPECT_TRUE(fs::exists(mirelune_auth::script_cache_dir(ctx) / "bots" / "a.py"));
    EXPECT_EQ(mirelune_auth::sign_out(ctx), "") << "once let go, it goes";
    EXPECT_FALSE(mirelune_auth::load_session(ctx));
}
