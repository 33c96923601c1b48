// The session file and the script cache under faults: a writer killed with SIGKILL at random
// moments, a full disk (RLIMIT_FSIZE) and a read-only settings folder. Each leaves what was
// there intact, and a failure says why.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "auth_files.h"
#include "devserver_process.h"
#include "mirelune_auth/auth.h"

using namespace mirelune_auth;
using auth_test::mode_of;
using auth_test::paths_below;
using mirelune_test::read_file;
namespace fs = std::filesystem;

namespace {

// Runs `body` in a forked child and returns its exit status (what the child reports through
// its exit code). The child must not return into the test framework.
int in_child(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child that calls `write_forever` until it is killed; SIGKILL lands at a random moment
// after `min_us`..`max_us`. Repeated `rounds` times, with `check` after every kill.
void kill_loop(int rounds, int min_us, int max_us, const std::function<void()>& write_forever,
               const std::function<void(int)>& check) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay(min_us, max_us);
    for (int round = 0; round < rounds; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            write_forever();
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        check(round);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
}

Session record(int n) {
    // Sizes differ, so a torn write of one over the other cannot pass for either.
    return {"access-" + std::to_string(n) + std::string(static_cast<size_t>(200 + 97 * n), 'a'),
            "refresh-" + std::to_string(n), "user" + std::to_string(n) + "@mirelune.test",
            "id-" + std::to_string(n)};
}

class CrashSafety : public ::testing::Test {
  protected:
    mirelune_test::TempDir tmp;
    Context ctx = [this] {
        Context c;
        c.settings_dir_override = tmp.path() / "settings";
        return c;
    }();
};

TEST_F(CrashSafety, SessionSaveKilledAtRandomLeavesOldOrNewWholeFile) {
    ASSERT_EQ(save_session(record(0), ctx), "");
    const fs::path file = session_path(ctx);
    const std::string texts[] = {session_file_text(record(0)), session_file_text(record(1)),
                                 session_file_text(record(2))};
    kill_loop(
        150, 50, 4000,
        [&] {
            for (int i = 1;; i = 3 - i) save_session(record(i), ctx);
        },
        [&](int round) {
            const std::string now = read_file(file);
            EXPECT_TRUE(now == texts[0] || now == texts[1] || now == texts[2])
                << "round " << round << ": session.json holds " << now.size()
                << " bytes of something else";
            EXPECT_EQ(mode_of(file), 0600u) << "round " << round;
        });
    // The next save clears what the killed writers left behind.
    ASSERT_EQ(save_session(record(3), ctx), "");
    EXPECT_EQ(paths_below(ctx.settings_dir_override), std::vector<std::string>{"session.json"});
    EXPECT_EQ(read_file(file), session_file_text(record(3)));
}

TEST_F(CrashSafety, DownloadKilledAtRandomLeavesWholeScripts) {
    auto rows_of = [](int version) {
        nlohmann::json rows = nlohmann::json::array();
        for (int i = 0; i < 40; ++i)
            rows.push_back(
                {{"path", "bots/s" + std::to_string(i) + ".py"},
                 {"content", "# v" + std::to_string(version) + "\n" +
                                 std::string(static_cast<size_t>(3000 + 1000 * version), 'x')}});
        return rows;
    };
    const nlohmann::json v1 = rows_of(1), v2 = rows_of(2);
    ASSERT_TRUE(write_script_rows(v1, ctx).ok);
    const fs::path bots = script_cache_dir(ctx) / "bots";
    kill_loop(
        60, 200, 20000,
        [&] {
            for (int i = 0;; ++i) write_script_rows(i % 2 ? v1 : v2, ctx);
        },
        [&](int round) {
            for (int i = 0; i < 40; ++i) {
                const fs::path p = bots / ("s" + std::to_string(i) + ".py");
                // Briefly absent is allowed (the next download brings it back); half-written is
                // not.
                if (!fs::exists(p)) continue;
                const std::string now = read_file(p);
                EXPECT_TRUE(now == v1[i]["content"] || now == v2[i]["content"])
                    << "round " << round << ": " << p.filename() << " is torn (" << now.size()
                    << " bytes)";
            }
        });
    const SyncResult last = write_script_rows(v2, ctx);
    ASSERT_TRUE(last.ok) << last.error;
    std::vector<std::string> want;
    for (int i = 0; i < 40; ++i) want.push_back("s" + std::to_string(i) + ".py");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(paths_below(bots), want) << "temporary files piled up";
}

// A file-size limit stands in for a full disk: writes past it fail with EFBIG.
TEST_F(CrashSafety, FullDiskFailsWithTextAndKeepsWhatWasThere) {
    ASSERT_EQ(save_session(record(0), ctx), "");
    ASSERT_TRUE(
        write_script_rows(
            nlohmann::json::array({{{"path", "bots/a.py"}, {"content", "print('old')\n"}}}), ctx)
            .ok);
    const fs::path err_file = tmp.path() / "errors.txt";
    const int code = in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
        Session big = record(1);
        big.access_token = std::string(20000, 't');
        const std::string save_err = save_session(big, ctx);
        const SyncResult sync = write_script_rows(
            nlohmann::json::array({{{"path", "bots/a.py"}, {"content", std::string(20000, 'n')}}}),
            ctx);
        std::ofstream(err_file) << save_err << "\n" << sync.error << "\n";
        if (save_err.empty()) return 91;
        if (sync.ok || sync.error.empty()) return 92;
        return 0;
    });
    EXPECT_EQ(code, 0) << read_file(err_file);
    const std::string errors = read_file(err_file);
    EXPECT_NE(errors.find("File too large"), std::string::npos) << errors;
    EXPECT_EQ(read_file(session_path(ctx)), session_file_text(record(0)));
    EXPECT_EQ(read_file(script_cache_dir(ctx) / "bots" / "a.py"), "print('old')\n");
    EXPECT_EQ(paths_below(ctx.settings_dir_override),
              (std::vector<std::string>{"scripts", "scripts-manifest.json", "scripts/bots",
                                        "scripts/bots/a.py", "session.json"}));
}

// Permission bits do not bind root, so a root run drops to an unprivileged user in the child.
// The download stopped exactly between the steps of one file's write (its new data complete
// beside it; just renamed in): every cached file is whole, the old version or the new.
int g_stop_at = 0;
const char* g_stop_step = nullptr;
void stop_at_step(const char* step) {
    if (std::string_view(step) == g_stop_step && --g_stop_at == 0) _exit(0);
}

TEST_F(CrashSafety, DownloadStoppedBetweenItsStepsLeavesEveryFileWhole) {
    auto rows_of = [](int version) {
        nlohmann::json rows = nlohmann::json::array();
        for (int i = 0; i < 40; ++i)
            rows.push_back(
                {{"path", "bots/s" + std::to_string(i) + ".py"},
                 {"content", "# v" + std::to_string(version) + "\n" +
                                 std::string(static_cast<size_t>(1000 * version), 'x')}});
        return rows;
    };
    const fs::path bots = script_cache_dir(ctx) / "bots";
    for (const char* step : {"written", "renamed"}) {
        for (int at : {1, 17, 40}) {
            SCOPED_TRACE(std::string(step) + " of file " + std::to_string(at));
            ASSERT_TRUE(write_script_rows(rows_of(1), ctx).ok);
            const int code = in_child([&] {
                g_stop_step = step;
                g_stop_at = at;
                detail::set_download_step_hook(stop_at_step);
                write_script_rows(rows_of(2), ctx);
                return 7;  // not stopped
            });
            EXPECT_EQ(code, 0);
            for (int i = 0; i < 40; ++i) {
                const fs::path file = bots / ("s" + std::to_string(i) + ".py");
                ASSERT_TRUE(fs::exists(file)) << file;
                const std::string now = read_file(file);
                // Files before the stop are new; the one stopped at is new once renamed.
                const bool is_new = i < at - 1 || (i == at - 1 && std::string(step) == "renamed");
                EXPECT_EQ(
                    now,
                    rows_of(is_new ? 2 : 1)[static_cast<size_t>(i)]["content"].get<std::string>())
                    << file;
            }
        }
    }
}

// Logout from a folder that refuses deletion: it says why, and the session and the account's
// scripts stay, so that the next start is not silently still signed in.
TEST_F(CrashSafety, LogoutFromAReadOnlyFolderSaysSoAndKeepsTheSession) {
    ASSERT_EQ(save_session(record(0), ctx), "");
    ASSERT_TRUE(
        write_script_rows(nlohmann::json::array({{{"path", "bots/a.py"}, {"content", "old"}}}), ctx)
            .ok);
    const fs::path settings = ctx.settings_dir_override, bots = script_cache_dir(ctx) / "bots";
    const fs::path err_file = tmp.path() / "errors.txt";
    if (geteuid() == 0) {
        for (const auto& p : fs::recursive_directory_iterator(tmp.path()))
            ASSERT_EQ(chown(p.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(tmp.path().c_str(), 65534, 65534), 0);
    }
    const struct {
        fs::path read_only;
        const char* what;
    } rows[] = {{settings, "settings folder"}, {bots, "scripts folder"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::permissions(row.read_only, fs::perms::owner_read | fs::perms::owner_exec);
        const int code = in_child([&] {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 90;
            std::ofstream(err_file) << sign_out(ctx) << "\n";
            return 0;
        });
        fs::permissions(row.read_only, fs::perms::owner_all);
        EXPECT_EQ(code, 0);
        const std::string errors = read_file(err_file);
        EXPECT_NE(errors.find("Permission denied"), std::string::npos) << errors;
        EXPECT_EQ(read_file(session_path(ctx)), session_file_text(record(0)))
            << "the session stays";
        EXPECT_EQ(read_file(bots / "a.py"), "old");
        if (row.read_only == bots) {
            EXPECT_NE(errors.find("a.py"), std::string::npos)
                << "names the script it could not delete: " << errors;
        }
    }
}

TEST_F(CrashSafety, ReadOnlySettingsFolderFailsWithTextAndKeepsWhatWasThere) {
    ASSERT_EQ(save_session(record(0), ctx), "");
    ASSERT_TRUE(
        write_script_rows(nlohmann::json::array({{{"path", "bots/a.py"}, {"content", "old"}}}), ctx)
            .ok);
    const fs::path settings = ctx.settings_dir_override, bots = script_cache_dir(ctx) / "bots";
    const fs::path err_file = tmp.path() / "errors.txt";
    if (geteuid() == 0) {
        for (const auto& p :
             {tmp.path(), settings, settings / "scripts", bots, bots / "a.py", session_path(ctx)})
            ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    }
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(bots, fs::perms::owner_read | fs::perms::owner_exec);
    const int code = in_child([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 90;
        const std::string save_err = save_session(record(1), ctx);
        const SyncResult sync =
            write_script_rows(nlohmann::json::array({{{"path", "bots/a.py"}, {"content", "new"}},
                                                     {{"path", "bots/b.py"}, {"content", "b"}}}),
                              ctx);
        std::ofstream(tmp.path() / "errors.txt") << save_err << "\n" << sync.error << "\n";
        if (save_err.empty()) return 91;
        if (sync.ok || sync.error.empty()) return 92;
        return 0;
    });
    fs::permissions(settings, fs::perms::owner_all);
    fs::permissions(bots, fs::perms::owner_all);
    EXPECT_EQ(code, 0) << read_file(err_file);
    const std::string errors = read_file(err_file);
    EXPECT_NE(errors.find("Permission denied"), std::string::npos) << errors;
    EXPECT_EQ(read_file(session_path(ctx)), session_file_text(record(0)));
    EXPECT_EQ(read_file(bots / "a.py"), "old");
    EXPECT_EQ(paths_below(settings),
              (std::vector<std::string>{"scripts", "scripts-manifest.json", "scripts/bots",
                                        "scripts/bots/a.py", "session.json"}));
}

}  // namespace
