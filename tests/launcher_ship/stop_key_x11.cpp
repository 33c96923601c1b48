// The emergency stop key on a real X server: this test starts its own Xvfb on a free display,
// runs the window on it, focuses another client's window and sends Ctrl+Shift+F12 through the
// server with XTest; and the "taken" path, with the key grabbed first by another client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "launcher_ship/catalog.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/runner/launcher_relay.h"
#include "launcher_ship/runner/run_controller.h"
#include "launcher_ship/runner/script_paths.h"
#include "launcher_ship/runner/stop_key.h"
#include "launcher_ship/startup.h"
#include "mirelune_auth/paths.h"
#include "mirelune_auth/session.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/variables.h"
#include "window_environment.h"
#include "window_parts.h"
#include "window_support.h"

using namespace launcher_ship;
using namespace test_support;
namespace fs = std::filesystem;

namespace {

constexpr xcb_keysym_t F12 = 0xffc9, CONTROL_L = 0xffe3, SHIFT_L = 0xffe1;

// Another X client: its own connection, a window of its own, fake input through XTest.
class OtherClient {
  public:
    OtherClient() {
        c = xcb_connect(nullptr, nullptr);
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    }
    ~OtherClient() { xcb_disconnect(c); }

    xcb_keycode_t code(xcb_keysym_t sym) {
        const xcb_setup_t* s = xcb_get_setup(c);
        auto* r = xcb_get_keyboard_mapping_reply(
            c,
            xcb_get_keyboard_mapping(
                c, s->min_keycode, static_cast<std::uint8_t>(s->max_keycode - s->min_keycode + 1)),
            nullptr);
        xcb_keycode_t found = 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
        for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(r) && !found; ++i)
            if (syms[i] == sym)
                found = static_cast<xcb_keycode_t>(s->min_keycode + i / r->keysyms_per_keycode);
        std::free(r);
        return found;
    }
    // A mapped window with the input focus.
    xcb_window_t focused_window() {
        const xcb_window_t win = xcb_generate_id(c);
        const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, win, root, 0, 0, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &mask);
        xcb_map_window(c, win);
        xcb_aux_sync();
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, win, XCB_CURRENT_TIME);
        xcb_aux_sync();
        return win;
    }
    xcb_window_t focus() {
        auto* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        const xcb_window_t f = r ? r->focus : 0;
        std::free(r);
        return f;
    }
    // Ctrl+Shift+F12 pressed and released, as a keyboard would send it.
    void press_stop_key() {
        const xcb_keycode_t keys[] = {code(CONTROL_L), code(SHIFT_L), code(F12)};
        for (xcb_keycode_t k : keys)
            xcb_test_fake_input(c, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (int i = 2; i >= 0; --i)
            xcb_test_fake_input(c, XCB_KEY_RELEASE, keys[i], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_aux_sync();
    }
    // Holds the key for this client, as another program would.
    bool grab_stop_key() {
        const xcb_void_cookie_t ck =
            xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, code(F12),
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* e = xcb_request_check(c, ck);
        std::free(e);
        return e == nullptr;
    }
    // Whether a press of F12 has reached this client so far.
    bool got_f12_press() {
        bool& got = got_f12_;
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            if ((ev->response_type & 0x7f) == XCB_KEY_PRESS &&
                reinterpret_cast<xcb_key_press_event_t*>(ev)->detail == code(F12))
                got = true;
            std::free(ev);
        }
        return got;
    }

    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;

  private:
    bool got_f12_ = false;
    void xcb_aux_sync() {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
};

// A launcher as a program of its own (the run driver) on the test's display and home, which
// starts "Blackjack" at once; "start" on its input starts it again.
class LauncherProcess {
  public:
    LauncherProcess(const fs::path& root, const fs::path& home) {
        // Its own environment, built before the fork: this process's, with the test's home and
        // no token.
        std::vector<std::string> env = launcher_ship::platform::current_environment();
        launcher_ship::platform::set_environment_variable(env, "HOME", home.string());
        launcher_ship::platform::set_environment_variable(env, "OSRS_CONTROL_TOKEN", "   ");
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            execle(MIRELUNE_RUN_DRIVER, MIRELUNE_RUN_DRIVER, root.c_str(), "Blackjack",
                   static_cast<char*>(nullptr), envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        fcntl(from_, F_SETFL, O_NONBLOCK);
    }
    ~LauncherProcess() {
        end(SIGKILL);
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
    }
    // What it printed so far.
    const std::string& said() {
        char buf[4096];
        for (ssize_t n; (n = read(from_, buf, sizeof buf)) > 0;)
            said_.append(buf, static_cast<std::size_t>(n));
        return said_;
    }
    std::size_t count(const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = said().find(line); at != std::string::npos;
             at = said_.find(line, at + 1))
            ++n;
        return n;
    }
    // The frame's place it printed once shown; (-1, -1) before.
    QPoint window() {
        int x = -1, y = -1;
        const std::size_t at = said().find("window ");
        if (at == std::string::npos || said_.find('\n', at) == std::string::npos ||
            std::sscanf(said_.c_str() + at, "window %d %d", &x, &y) != 2)
            return {-1, -1};
        return {x, y};
    }
    void start_again() { (void)!write(to_, "start\n", 6); }
    // Ends it with `sig` and waits for it.
    void end(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string said_;
};

pid_t g_xvfb = -1;

// Starts Xvfb on a display it picks itself; false when it does not come up.
bool start_xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    g_xvfb = fork();
    if (g_xvfb == 0) {
        close(fds[0]);
        // The server must not outlive a test that dies (a sanitizer halt), nor hold the test
        // runner's output pipe open after it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char ch = 0;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    if (g_xvfb < 0 || number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

}  // namespace

class StopKeyX11 : public ::testing::Test {
  protected:
    QTemporaryDir tmp;
    RecordingDialogs dialogs;
    Dialogs* before = nullptr;
    QPointer<Launcher> w;
    fs::path root, home;

    void SetUp() override {
        home = fs::path(tmp.path().toStdString()) / "home";
        root = fs::path(tmp.path().toStdString()) / "app" / "scripts";
        fs::create_directories(home);
        init_module();
        link_python(root);
        before = set_dialogs(&dialogs);
    }
    void open_window() { w = new_window(); }
    // The windows' environment: no token, and the settings folder that a launcher program
    // started with HOME at the fixture's home finds, so that both kinds share it.
    LauncherEnvironment environment() const {
        LauncherEnvironment env =
            window_environment(home, root, std::make_shared<TokenValue>(QStringLiteral("   ")));
        mirelune_auth::Context by_home;
        by_home.home_override = home;
        env.account.settings_dir_override = mirelune_auth::settings_dir(by_home);
        return env;
    }
    // A launcher over the fixture's settings folder, shown, signed in, "Blackjack" chosen.
    Launcher* new_window() {
        auto* l = new Launcher(environment());
        l->_ensure_main_ui();  // as signing in builds it; these tests sign in by hand
        l->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(l));
        EXPECT_TRUE(
            sign_in(*l, mirelune_auth::Session{"access", "refresh", "demo@mirelune.test", "u1"}));
        place_script(l->environment().bots_dir(), "sleeper.py", "blackjack.py");
        script_choice(l)->set(QStringLiteral("Blackjack"));
        return l;
    }
    void TearDown() override {
        for (QPointer<Launcher>* l : {&w, &w2}) {
            if (*l && (*l)->runner().process() && !(*l)->runner().process()->has_exited())
                (*l)->runner().process()->kill();
            delete l->data();
        }
        set_dialogs(before);
    }
    static QString log_of(const Launcher* l) { return log_edit(l)->toPlainText(); }
    QString log() const { return log_of(w); }
    QPointer<Launcher> w2;  // a second launcher of the same settings folder
};

TEST_F(StopKeyX11, StopsTheRunningScriptFromAnotherProgramsWindow) {
    open_window();
    ASSERT_EQ(w->stop_key()->state(), platform::KeyGrabState::held);
    EXPECT_EQ(log(), "");  // nothing said when the key is ours
    OtherClient game;
    const xcb_window_t game_window = game.focused_window();
    ASSERT_EQ(game.focus(), game_window);

    // Idle, the key does nothing.
    game.press_stop_key();
    QTest::qWait(300);
    EXPECT_EQ(log(), "");

    w->start_selected();
    ASSERT_TRUE(wait_until([&] { return log().contains("ready\n"); }, 10000));
    EXPECT_EQ(run_button(w)->toolTip(), "Stop the script (Ctrl+Shift+F12 from any window)")
        << "the key is ours";
    ASSERT_EQ(game.focus(), game_window);
    game.press_stop_key();
    ASSERT_TRUE(wait_until([&] { return log().contains("[stopping blackjack]"); }, 5000));
    EXPECT_FALSE(run_button(w)->running());
    ASSERT_TRUE(wait_until([&] { return w->runner().process() == nullptr; }, 10000));
    EXPECT_EQ(log(), "$ blackjack.py\nready\n\n[stopping blackjack]\n\n[exit -15]\n");
    // The game kept the focus, and the key never reached it.
    EXPECT_EQ(game.focus(), game_window);
    EXPECT_FALSE(game.got_f12_press());
}

TEST_F(StopKeyX11, TakenKeyIsSaidOnceAndTheRestWorks) {
    OtherClient holder;
    ASSERT_TRUE(holder.grab_stop_key());
    open_window();
    EXPECT_EQ(w->stop_key()->state(), platform::KeyGrabState::taken);
    EXPECT_EQ(log(), "Stop key Ctrl+Shift+F12 is taken by another program.\n");

    w->start_selected();
    ASSERT_TRUE(wait_until([&] { return log().contains("ready\n"); }, 10000));
    EXPECT_EQ(run_button(w)->toolTip(), "Stop the script")
        << "a key another program holds is not offered";
    holder.press_stop_key();
    ASSERT_TRUE(
        wait_until([&] { return holder.got_f12_press(); }, 5000));  // the holder gets its key
    QTest::qWait(200);
    EXPECT_TRUE(run_button(w)->running());
    // The button still stops it.
    w->stop_running();
    ASSERT_TRUE(wait_until([&] { return w->runner().process() == nullptr; }, 10000));
    EXPECT_EQ(log(),
              "Stop key Ctrl+Shift+F12 is taken by another program.\n$ blackjack.py\nready\n"
              "\n[stopping blackjack]\n\n[exit -15]\n");
}

// Two launchers of one settings folder (as for two game accounts): the second window opens
// cascaded from the first, the first holds the key and its press stops both runs, and once the
// first has ended the second holds the key.
TEST_F(StopKeyX11, LaunchersOfOneFolderCascadeShareTheKeyAndHandItOver) {
    open_window();
    ASSERT_EQ(w->stop_key()->state(), platform::KeyGrabState::held);
    {
        // The first window's place, once it has told it.
        LauncherRelay probe(mirelune_auth::settings_dir(w->environment().account) / "launchers");
        ASSERT_TRUE(wait_until(
            [&] {
                const auto newest = probe.newest_window();
                return newest && newest->frame == w->pos();
            },
            5000));
    }
    w2 = new_window();
    // No window manager runs here, so no frame tells the title bar's height: the style's.
    const int step = w2->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    ASSERT_GT(step, 0);
    EXPECT_EQ(w2->pos(), w->pos() + QPoint(step, step));
    EXPECT_EQ(w2->stop_key(), nullptr);  // the first holds the key for both
    EXPECT_EQ(log_of(w2), "");           // and nothing calls it taken

    OtherClient game;
    const xcb_window_t game_window = game.focused_window();
    w->start_selected();
    w2->start_selected();
    ASSERT_TRUE(wait_until(
        [&] { return log_of(w).contains("ready\n") && log_of(w2).contains("ready\n"); }, 10000));
    game.press_stop_key();
    ASSERT_TRUE(
        wait_until([&] { return !w->runner().process() && !w2->runner().process(); }, 10000));
    for (const Launcher* l : {w.data(), w2.data()})
        EXPECT_EQ(log_of(l), "$ blackjack.py\nready\n\n[stopping blackjack]\n\n[exit -15]\n");
    EXPECT_EQ(game.focus(), game_window);

    // The first ends: the second takes the key, and its press stops the second's run.
    delete w.data();
    ASSERT_TRUE(wait_until(
        [&] { return w2->stop_key() && w2->stop_key()->state() == platform::KeyGrabState::held; },
        5000));
    w2->start_selected();
    ASSERT_TRUE(wait_until([&] { return log_of(w2).count("ready\n") == 2; }, 10000));
    game.press_stop_key();
    ASSERT_TRUE(wait_until([&] { return !w2->runner().process(); }, 10000));
    EXPECT_EQ(log_of(w2).count("[stopping blackjack]"), 2);
    EXPECT_FALSE(log_of(w2).contains(STOP_KEY_TAKEN));
    EXPECT_FALSE(game.got_f12_press());
}

// The same with each launcher a process of its own, as users run them.
TEST_F(StopKeyX11, LauncherProcessesOfOneFolderShareTheKey) {
    const fs::path bots = environment().bots_dir();
    place_script(bots, "sleeper.py", "blackjack.py");
    OtherClient game;
    const xcb_window_t game_window = game.focused_window();
    LauncherProcess first(root, home);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_until([&] { return first.count("log ready\n") == 1; }, 15000)) << first.said();
    const QPoint at = first.window();
    ASSERT_NE(at, QPoint(-1, -1));
    {
        LauncherRelay probe(mirelune_auth::settings_dir(environment().account) / "launchers");
        ASSERT_TRUE(wait_until(
            [&] { return probe.newest_window() && probe.newest_window()->frame == at; }, 5000));
    }
    LauncherProcess second(root, home);
    ASSERT_TRUE(wait_until([&] { return second.count("log ready\n") == 1; }, 15000))
        << second.said();
    std::unique_ptr<QStyle> style(QStyleFactory::create(QStringLiteral("Fusion")));
    const int step = style->pixelMetric(QStyle::PM_TitleBarHeight);
    EXPECT_EQ(second.window(), at + QPoint(step, step));

    ASSERT_EQ(game.focus(), game_window);
    game.press_stop_key();
    for (LauncherProcess* l : {&first, &second}) {
        ASSERT_TRUE(wait_until([&] { return l->count("log [exit -15]\n") == 1; }, 10000))
            << l->said();
        EXPECT_EQ(l->count("log [stopping blackjack]\n"), 1u);
    }

    // The holder ends; once the other has taken the key, its press stops the other's new run.
    first.end(SIGTERM);
    second.start_again();
    ASSERT_TRUE(wait_until([&] { return second.count("log ready\n") == 2; }, 10000))
        << second.said();
    ASSERT_TRUE(wait_until(
        [&] {
            if (second.count("log [stopping blackjack]\n") == 2) return true;
            game.press_stop_key();  // until the key is the second's: before that it reaches the
                                    // game
            QTest::qWait(200);
            return false;
        },
        10000))
        << second.said();
    EXPECT_EQ(second.count(STOP_KEY_TAKEN), 0u);
}

int main(int argc, char** argv) {
    if (!start_xvfb()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    int rc = 1;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
    return rc;
}
