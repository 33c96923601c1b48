// The launcher under faults from outside: "Save log…" onto a full file system, and the launcher
// ended by a signal or killed while its script and the script's helper run.
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <cstring>
#include <regex>

#include "launcher_ship/log/find_bar.h"
#include "log_support.h"
#include "window_fixture.h"

namespace {

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// ---- "Save log…" on a full disk

class SaveOnFullDisk : public Window {
  protected:
    AnsweredSave save;
    SaveDialog* save_before = nullptr;
    fs::path disk;
    bool mounted = false;

    void SetUp() override {
        Window::SetUp();
        save_before = set_save_dialog(&save);
        sign_in_and_list();
        w->finish_sync(w->account().session(), true, {});  // the cover goes, as at sign-in
    }
    void TearDown() override {
        if (mounted) umount2(disk.c_str(), MNT_DETACH);
        set_save_dialog(save_before);
        Window::TearDown();
    }
};

// A 64 kB tmpfs filled up to its last page: the save's data cannot reach the disk. The dialog
// says so with the system's reason, and the earlier log of that name is what the file holds.
TEST_F(SaveOnFullDisk, SaysWhyAndKeepsTheOldFile) {
    disk = fs::path(tmp.path().toStdString()) / "disk";
    fs::create_directories(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
    mounted = true;
    const fs::path target = disk / "MireluneBOT log.txt";
    { std::ofstream(target) << "the earlier log\n"; }
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
               filler.flush()) {
        }
    }
    w->_append_batch(
        {QStringLiteral("a line of the run\n"), QString(3000, QLatin1Char('x')) + '\n'});
    save.answer = QString::fromStdString(target.string());
    w->log_pane().save_action()->trigger();
    ASSERT_SOON(!w->log_pane().saving(), 10000);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "error");
    EXPECT_EQ(dialogs.calls[0].title, "Log not saved");
    EXPECT_EQ(dialogs.calls[0].text, "Could not write " + QDir::toNativeSeparators(*save.answer) +
                                         ":\n" + QString::fromUtf8(std::strerror(ENOSPC)));
    EXPECT_EQ(file_text(target), "the earlier log\n");
    // no temporary file is left behind on the full disk
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(disk))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"MireluneBOT log.txt", "filler"}));
}

// Where no mount is allowed a file-size limit does the same (in a child of its own, so the limit
// binds nothing else): a small log that fits the device's buffer, and one much larger.
TEST(SaveOverSizeLimit, SaysWhyAndKeepsTheOldFile) {
    QTemporaryDir tmp;
    const fs::path target = fs::path(tmp.path().toStdString()) / "MireluneBOT log.txt";
    const fs::path said = fs::path(tmp.path().toStdString()) / "said.txt";
    for (const qsizetype size : {qsizetype(200), qsizetype(4 << 20)}) {
        SCOPED_TRACE(size);
        { std::ofstream(target) << "the earlier log\n"; }
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit before{};
            getrlimit(RLIMIT_FSIZE, &before);
            const rlimit limit{
                64, before.rlim_max};  // the soft limit, so the note can be written after
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
            const std::optional<QString> why = write_text_file(
                QString::fromStdString(target.string()), QString(size, QLatin1Char('l')));
            if (setrlimit(RLIMIT_FSIZE, &before) != 0) _exit(91);
            std::ofstream(said) << (why ? why->toStdString() : std::string("(saved)"));
            _exit(why ? 0 : 92);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << file_text(said);
        EXPECT_EQ(file_text(said), std::strerror(EFBIG));
        EXPECT_EQ(file_text(target), "the earlier log\n");
        std::size_t files = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(tmp.path().toStdString())) {
            (void)e;
            ++files;
        }
        EXPECT_EQ(files, 2u) << "the log and the child's note, no temporary file";
    }
}

// ---- the close's question, outrun by its run

// The question is about the run that goes: answered No it leaves the window as it was; when the
// run ends behind it, the question goes and the close goes on as a plain close would: the window
// is destroyed, with nothing left open.
TEST_F(Window, CloseQuestionGoesWhenTheRunEndsBehindIt) {
    sign_in_and_list();
    place_script(bots_dir(), "sleeper.py", "blackjack.py");
    choose("Blackjack");
    set_dialogs(nullptr);  // the real question, which does not wait
    w->start_selected();
    ASSERT_SOON(log().contains("ready\n"), 10000);

    w->close();
    QPointer<QMessageBox> box = w->findChild<QMessageBox*>();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), "Quit");
    EXPECT_EQ(box->text(), "blackjack is running. Stop and close?");
    w->close();  // asked again while it is open: still the one question
    EXPECT_EQ(w->findChildren<QMessageBox*>().size(), 1);
    box->button(QMessageBox::No)->click();
    ASSERT_SOON(box.isNull(), 5000);
    ASSERT_TRUE(w);
    EXPECT_TRUE(run_button(w)->running());

    w->close();
    box = w->findChild<QMessageBox*>();
    ASSERT_TRUE(box);
    QTest::qWait(200);
    ASSERT_TRUE(w) << "the window waits for the answer";
    w->runner().process()->kill();  // the run ends by itself, behind the question
    ASSERT_SOON(w.isNull(), 10000);
    EXPECT_TRUE(box.isNull());
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QMessageBox*>(top), nullptr) << "no question left over";
}

// ---- the launcher ended from outside

class EndedLauncher : public ::testing::Test {
  protected:
    QTemporaryDir tmp;
    fs::path home, root;
    pid_t launcher = -1;
    int out = -1;
    std::string said;             // what the launcher printed so far
    std::vector<qint64> started;  // the run's processes, for the cleanup
    // The launcher's own environment besides this process's: its home, no token and what the
    // test adds ("NAME=value").
    std::vector<std::string> launcher_env;

    void SetUp() override {
        home = fs::path(tmp.path().toStdString()) / "home";
        root = fs::path(tmp.path().toStdString()) / "app" / "scripts";
        fs::create_directories(home);
        launcher_env = {"HOME=" + home.string(), "OSRS_CONTROL_TOKEN=   "};
        init_module();
        link_python(root);
    }
    void TearDown() override {
        if (launcher > 0) {
            ::kill(launcher, SIGKILL);
            waitpid(launcher, nullptr, 0);
        }
        for (qint64 pid : started)
            if (!gone(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
        if (out >= 0) close(out);
    }

    // The launcher, signed in, starting `script` placed as the catalog's `file` (`label`).
    void start(const fs::path& script, const char* file, const char* label) {
        mirelune_auth::Context ctx;
        ctx.home_override = home;  // the settings folder the launcher finds from its HOME
        const fs::path bots = mirelune_auth::script_cache_dir(ctx) / "bots";
        fs::create_directories(bots);
        fs::copy_file(script, bots / file, fs::copy_options::overwrite_existing);
        // Built before the fork: the child only execs.
        std::vector<std::string> env = platform::current_environment();
        for (const std::string& entry : launcher_env) {
            const std::size_t eq = entry.find('=');
            platform::set_environment_variable(env, entry.substr(0, eq), entry.substr(eq + 1));
        }
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        launcher = fork();
        ASSERT_GE(launcher, 0);
        if (launcher == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execle(MIRELUNE_RUN_DRIVER, MIRELUNE_RUN_DRIVER, root.c_str(), label,
                   static_cast<char*>(nullptr), envp.data());
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
    }
    // The first match of `pattern`'s group 1 in what the launcher printed, reading on for up to
    // `ms`; -1 when it does not come.
    qint64 wait_for(const char* pattern, int ms) {
        const std::regex re(pattern);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            std::smatch m;
            if (std::regex_search(said, m, re)) return std::stoll(m[1].str());
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return -1;
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(out, buf, sizeof(buf));
            if (n <= 0) return -1;
            said.append(buf, static_cast<std::size_t>(n));
        }
    }
    // What the launcher printed up to the end of its output (it has ended).
    void read_to_end() {
        char buf[4096];
        for (pollfd p{out, POLLIN, 0}; poll(&p, 1, 2000) > 0;) {
            const ssize_t n = read(out, buf, sizeof(buf));
            if (n <= 0) return;
            said.append(buf, static_cast<std::size_t>(n));
        }
    }
    // The launcher's wait status once it has ended, within `ms`; nothing if it is still there.
    std::optional<int> ended_within(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(launcher, &status, WNOHANG) == launcher) {
                launcher = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    bool gone_within(const std::vector<qint64>& pids, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (std::all_of(pids.begin(), pids.end(), [](qint64 p) { return gone(p); }))
                return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Starts the demo mine and returns its interpreter's pid and its helper's.
    std::pair<qint64, qint64> start_mine() {
        start(fs::path(MIRELUNE_SOURCE_DIR) / "tools" / "demo-scripts" / "motherlode_mine.py",
              "motherlode_mine.py", "Motherlode Mine");
        const qint64 interpreter = wait_for(R"(run (\d+))", 10000);
        const qint64 helper = wait_for(R"(helper process, pid (\d+))", 10000);
        for (qint64 p : {interpreter, helper})
            if (p > 0) started.push_back(p);
        return {interpreter, helper};
    }
};

// Each exit signal stops the run as closing does, then ends the launcher by that same signal:
// nothing of the run is left once its parent sees the launcher end.
TEST_F(EndedLauncher, ExitSignalStopsTheRunFirst) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        said.clear();
        const auto [interpreter, helper] = start_mine();
        ASSERT_GT(interpreter, 0) << said;
        ASSERT_GT(helper, 0) << said;
        ASSERT_FALSE(gone(interpreter));
        ASSERT_FALSE(gone(helper));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(launcher, sig), 0);
        const std::optional<int> status = ended_within(5000);
        ASSERT_TRUE(status) << "the launcher is still there";
        EXPECT_TRUE(WIFSIGNALED(*status)) << *status;
        EXPECT_EQ(WTERMSIG(*status), sig);
        // the interpreter ends at the terminate request, well inside the grace time
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1500));
        EXPECT_TRUE(gone(interpreter));
        EXPECT_TRUE(gone(helper));
        close(out);
        out = -1;
    }
}

// Killed, the launcher has no chance to stop its run: the kernel ends the interpreter with its
// parent, and the run's guard ends the helper with the rest of the group.
TEST_F(EndedLauncher, KilledLauncherTakesItsRunAlong) {
    const auto [interpreter, helper] = start_mine();
    ASSERT_GT(interpreter, 0) << said;
    ASSERT_GT(helper, 0) << said;
    ASSERT_EQ(::kill(launcher, SIGKILL), 0);
    const std::optional<int> status = ended_within(2000);
    ASSERT_TRUE(status);
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
    EXPECT_TRUE(gone_within({interpreter}, 1000));
    EXPECT_TRUE(gone_within({helper}, 1000));
}

// A script that ended by itself left its helper on purpose: the launcher's later death does not
// end it.
TEST_F(EndedLauncher, KilledLauncherSparesTheHelperOfAnEndedScript) {
    launcher_env.push_back("HELPER_MODE=leave");  // the launcher's own, which its run inherits
    start(fixture("helper.py"), "agility.py", "Agility");
    const qint64 helper = wait_for(R"(log helper (\d+))", 10000);
    ASSERT_GT(helper, 0) << said;
    started.push_back(helper);
    ASSERT_EQ(wait_for(R"(log \[exit (\d+)\])", 10000), 0) << said;
    ASSERT_EQ(::kill(launcher, SIGKILL), 0);
    ASSERT_TRUE(ended_within(2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(gone(helper));
}
