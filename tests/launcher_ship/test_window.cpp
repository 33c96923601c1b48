// The main window under the offscreen platform: its state after the build, the runner with real
// Python children, the settings panel, closing, and the status poll against a real gamesim.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <cerrno>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <system_error>
#include <thread>

#include "launcher_ship/catalog.h"
#include "launcher_ship/dialogs.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/log/log_document.h"
#include "launcher_ship/runner/script_paths.h"
#include "launcher_ship/runner/output_lines.h"
#include "launcher_ship/startup.h"
#include "launcher_ship/status/control_service.h"
#include "mirelune_auth/paths.h"
#include "mirelune_auth/session.h"
#include "ui_chrome/account_chip.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/card.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/popup.h"
#include "ui_chrome/scroll_pane.h"
#include "ui_chrome/toggles.h"
#include "ui_chrome/variables.h"
#include "ui_chrome/widget_base.h"
#include "window_support.h"

using namespace launcher_ship;
using namespace test_support;
namespace fs = std::filesystem;

namespace {

QString colour_of(const QLabel* l) { return l->palette().color(QPalette::WindowText).name(); }

// The process is gone: no such process, or a zombie nobody has reaped yet (a container's init
// may not reap the orphans it inherits).
bool gone(qint64 pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t paren = line.rfind(')');
    return paren == std::string::npos || line.substr(paren + 2, 1) == "Z";
}

// The pid of "helper {pid}" in the log text.
qint64 helper_pid(const QString& text) {
    const qsizetype at = text.indexOf("helper ");
    if (at < 0) return -1;
    return text.mid(at + 7, text.indexOf('\n', at) - at - 7).toLongLong();
}

template <typename T>
QList<T*> panel_items(Launcher* w) {
    return w->settings_host->findChildren<T*>();
}

}  // namespace

class Window : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    fs::path home, root;
    RecordingDialogs dialogs;
    launcher_ship::Dialogs* before = nullptr;
    QPointer<Launcher> w;

    void SetUp() override {
        home = fs::path(tmp.path().toStdString()) / "home";
        root = fs::path(tmp.path().toStdString()) / "app" / "scripts";
        fs::create_directories(home);
        qputenv("HOME", QByteArray::fromStdString(home.string()));
        qputenv("OSRS_CONTROL_TOKEN", "   ");  // no token: the poll sends nothing
        init_module();
        ROOT = root;
        API = QStringLiteral("http://127.0.0.1:9");
        link_python(root);
        before = set_dialogs(&dialogs);
        w = new Launcher();
        w->_ensure_main_ui();  // as signing in builds it; these tests sign in by hand
        w->show();
    }
    void TearDown() override {
        // A child a failed test left running is not waited for by the window; end it here.
        if (w && w->proc && !w->proc->has_exited()) w->proc->kill();
        delete w.data();
        set_dialogs(before);
        qunsetenv("OSRS_CONTROL_TOKEN");
        qunsetenv("PYTHONUNBUFFERED");
        qunsetenv("PYTHONIOENCODING");
        qunsetenv("HELPER_MODE");
    }

    void sign_in_and_list() {
        w->_account = std::make_shared<const mirelune_auth::Session>(
            mirelune_auth::Session{"access", "refresh", "demo@mirelune.test", "u1"});
        w->listed_scripts = BOT_ITEMS;
        QStringList labels;
        for (const CatalogEntry& e : BOT_ITEMS) labels << e.label;
        w->script_box->set_values(labels);
    }
    void choose(const char* label) { w->script_var->set(QString::fromUtf8(label)); }
    // Signed in, with `body` as the "Cooking" script, chosen.
    void choose_cooking(const std::string& body) {
        sign_in_and_list();
        fs::create_directories(bots_dir());
        std::ofstream(bots_dir() / "cooking.py") << body;
        choose("Cooking");
    }
    // Signed in, with the helper fixture chosen as "Agility".
    void choose_helper_script() {
        sign_in_and_list();
        place_script(bots_dir(), "helper.py", "agility.py");
        choose("Agility");
    }
    // Starts the chosen script on a cleared log with the helper fixture's HELPER_MODE `mode`;
    // the helper's pid once the script has said it, -1 if it does not within 10 s.
    qint64 start_until_helper(const char* mode) {
        qputenv("HELPER_MODE", mode);
        w->log->clear();
        w->start_selected();
        if (!wait_until([&] { return helper_pid(log()) > 0; }, 10000)) return -1;
        return helper_pid(log());
    }
    QString log() const { return log_text(w->log->document()); }
    bool idle() const { return w->proc == nullptr; }
    QString run_text() const { return w->run_lbl->text(); }
};

TEST_F(Window, StateRightAfterTheBuild) {
    EXPECT_EQ(w->windowTitle(), "MireluneBOT");
    EXPECT_EQ(w->status->text(), QString::fromUtf8("Searching\xe2\x80\xa6"));
    EXPECT_EQ(colour_of(w->status), ui_chrome::MUTED);
    EXPECT_FALSE(w->_dot_photo.isNull());
    EXPECT_TRUE(w->acct_slot->findChildren<QWidget*>().isEmpty());
    EXPECT_EQ(w->script_var->get(), "");
    EXPECT_TRUE(w->script_box->values.isEmpty());
    EXPECT_EQ(w->script_box->placeholder, "Select a script");
    EXPECT_FALSE(w->run_btn->running());
    EXPECT_EQ(w->run_btn->sizeHint().width(), 52);
    EXPECT_EQ(run_text(), "Idle");
    EXPECT_EQ(colour_of(w->run_lbl), ui_chrome::MUTED);
    EXPECT_EQ(w->settings_hint->text(), "Saved per script when that script supports them.");
    EXPECT_EQ(log(), "");
    EXPECT_FALSE(w->log->isReadOnly());
    EXPECT_EQ(w->log->palette().color(QPalette::Base).name(), "#050b16");
    EXPECT_EQ(w->log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // the six variables with their defaults
    EXPECT_TRUE(w->opt_phone->get());
    EXPECT_TRUE(w->opt_afk->get());
    EXPECT_FALSE(w->opt_login->get());
    EXPECT_EQ(w->safety_var->get(), "Safety");
    EXPECT_EQ(w->pot_style_var->get(), "Balanced");
    EXPECT_EQ(w->course_var->get(), "Canifis Rooftop");
    // the general panel: three disabled check boxes, two of them on
    const auto checks = panel_items<ui_chrome::RoundCheck>(w);
    ASSERT_EQ(checks.size(), 3);
    EXPECT_EQ(checks[0]->var, w->opt_phone);
    EXPECT_EQ(checks[2]->var, w->opt_login);
    for (auto* c : checks) EXPECT_FALSE(c->enabled);
    bool found = false;
    for (QLabel* l : panel_items<QLabel>(w))
        found |= l->text() == QString::fromUtf8("Hop worlds or re-log on a schedule.  \xc2\xb7  coming soon");
    EXPECT_TRUE(found);
    EXPECT_TRUE(panel_items<ui_chrome::RoundRadio>(w).isEmpty());
}

TEST_F(Window, GridShares) {
    QApplication::processEvents();
    auto cards = w->findChildren<ui_chrome::RoundedCard*>(QString(), Qt::FindChildrenRecursively);
    ASSERT_GE(cards.size(), 3);
    ui_chrome::RoundedCard *run = nullptr, *settings = nullptr, *logc = nullptr;
    for (auto* c : cards) {
        if (c->isAncestorOf(w->run_btn)) run = c;
        if (c->isAncestorOf(w->settings_scroll)) settings = c;
        if (c->isAncestorOf(w->log)) logc = c;
    }
    ASSERT_TRUE(run && settings && logc);
    auto check = [&](int width, int height) {
        w->resize(width, height);
        QApplication::processEvents();
        EXPECT_EQ(run->width(), 300) << width;
        EXPECT_EQ(settings->width(), width - 44 - 310) << width;
        EXPECT_EQ(logc->width(), width - 44) << width;
        // after the header (its natural height: 56 + 14 + 8 at least) and the log card's 12 and
        // 18 px, the cards share the height 3 : 2
        const int header = run->mapTo(w, QPoint(0, 0)).y();
        EXPECT_GE(header, 78);
        const int shared = height - header - 30;
        EXPECT_NEAR(run->height(), shared * 3 / 5.0, 1.0);
        EXPECT_NEAR(logc->height(), shared * 2 / 5.0, 1.0);
        EXPECT_EQ(logc->mapTo(w, QPoint(0, 0)).y(), header + run->height() + 12);
        EXPECT_EQ(logc->mapTo(w, QPoint(0, logc->height())).y(), height - 18);
        EXPECT_EQ(logc->mapTo(w, QPoint(0, 0)).x(), 22);
    };
    check(1011, 699);
    check(1400, 900);
}

TEST_F(Window, StartGuardsInTheirOrder) {
    // signed out: whatever the dropdown shows
    choose("Agility");
    w->start_selected();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "info");
    EXPECT_EQ(dialogs.calls[0].title, "Log in");
    EXPECT_EQ(dialogs.calls[0].text, "Log in to start a script.");
    // signed in, nothing listed yet: the placeholder
    w->_account = std::make_shared<const mirelune_auth::Session>(mirelune_auth::Session{"a", "r", "e", "u"});
    w->start_selected();
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[1].title, "Select a script");
    EXPECT_EQ(dialogs.calls[1].text, "Pick a script first.");
    EXPECT_EQ(log(), "");
    // listed, but no interpreter anywhere
    sign_in_and_list();
    choose("Cooking");
    place_script(bots_dir(), "lines.py", "cooking.py");
    ROOT = fs::path(tmp.path().toStdString()) / "empty";
    w->start_selected();
    ASSERT_EQ(dialogs.calls.size(), 3u);
    EXPECT_EQ(dialogs.calls[2].kind, "error");
    EXPECT_EQ(dialogs.calls[2].title, "Could not start");
    EXPECT_EQ(dialogs.calls[2].text, "Portable Python not found in runtime\\");
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(idle());
}

TEST_F(Window, RefusedStartKeepsTheDollarLineAndStaysIdle) {
    sign_in_and_list();
    place_script(bots_dir(), "lines.py", "cooking.py");
    const fs::path fake = fs::path(tmp.path().toStdString()) / "noexec";
    fs::create_directories(fake / "runtime");
    { std::ofstream(fake / "runtime" / "python.exe") << "not a program"; }
    fs::permissions(fake / "runtime" / "python.exe", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    ROOT = fake;
    choose("Cooking");
    w->start_selected();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "error");
    EXPECT_EQ(dialogs.calls[0].title, "Could not start");
    // the system's own text for a file that may not be executed
    EXPECT_EQ(dialogs.calls[0].text, QString::fromStdString(std::generic_category().message(EACCES)));
    EXPECT_EQ(log(), "$ cooking.py\n");
    EXPECT_TRUE(idle());
    EXPECT_EQ(run_text(), "Idle");
    EXPECT_FALSE(w->run_btn->running());
}

TEST_F(Window, RunCarriesEveryLineRuleAndEndsIdle) {
    sign_in_and_list();
    place_script(bots_dir(), "lines.py", "cooking.py");
    choose("Cooking");
    w->start_selected();
    ASSERT_TRUE(dialogs.calls.empty()) << dialogs.calls[0].text.toStdString();
    EXPECT_EQ(w->running_name, "cooking");
    EXPECT_EQ(run_text(), QString::fromUtf8("Running  \xc2\xb7  cooking"));
    EXPECT_EQ(colour_of(w->run_lbl), ui_chrome::RUN);
    EXPECT_TRUE(w->run_btn->running());
    ASSERT_SOON(idle(), 10000);
    const QString R(QChar(0xFFFD));
    // the text "[exit 0]" the script printed is only text; its end came from the end-of-run item
    EXPECT_EQ(log(), "$ cooking.py\nlf\ncrlf\ncr1\ncr2\nbad " + R + R + " here\n" +
                         QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac\n") + "[exit 0]\nlast\n[exit 3]\n");
    EXPECT_EQ(run_text(), "Idle");
    EXPECT_EQ(colour_of(w->run_lbl), ui_chrome::MUTED);
    EXPECT_EQ(w->running_name, "");
    EXPECT_FALSE(w->run_btn->running());
}

TEST_F(Window, OptionsEnvironmentAndWorkingFolder) {
    sign_in_and_list();
    place_script(bots_dir(), "echo.py", "gemstone_crab.py");
    place_script(bots_dir(), "echo.py", "cooking.py");
    // values of the launcher's own environment are replaced
    qputenv("PYTHONUNBUFFERED", "0");
    qputenv("PYTHONIOENCODING", "latin-1");
    w->safety_var->set("Safety++");
    w->pot_style_var->set("Let pots wear off");
    choose("Gemstone Crab");
    w->start_selected();
    ASSERT_SOON(idle(), 10000);
    choose("Cooking");
    w->start_selected();
    ASSERT_SOON(idle(), 10000);
    const QString cwd = QString::fromStdString(fs::weakly_canonical(mirelune_auth::script_cache_dir()).string());
    EXPECT_EQ(log(), "$ gemstone_crab.py\nargs=--safety safety++ --pot-style run-out\nenv=1 utf-8\ncwd=" +
                         cwd + "\n\n[exit 0]\n$ cooking.py\nargs=\nenv=1 utf-8\ncwd=" + cwd + "\n\n[exit 0]\n");
}

TEST_F(Window, AlreadyRunningThenStop) {
    sign_in_and_list();
    place_script(bots_dir(), "sleeper.py", "blackjack.py");
    choose("Blackjack");
    w->start_selected();
    ASSERT_SOON(log().contains("ready\n"), 10000);
    w->start_selected();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "warning");
    EXPECT_EQ(dialogs.calls[0].title, "Already running");
    EXPECT_EQ(dialogs.calls[0].text, "blackjack is already running. Stop it first.");

    w->stop_running();
    EXPECT_FALSE(w->run_btn->running());                                    // play at once
    EXPECT_EQ(run_text(), QString::fromUtf8("Running  \xc2\xb7  blackjack"));  // until drained
    ASSERT_SOON(idle(), 10000);
    EXPECT_EQ(log(), "$ blackjack.py\nready\n\n[stopping blackjack]\n\n[exit -15]\n");
    EXPECT_EQ(run_text(), "Idle");
    // stop while idle: only the label and the button
    w->stop_running();
    EXPECT_EQ(log(), "$ blackjack.py\nready\n\n[stopping blackjack]\n\n[exit -15]\n");
}

TEST_F(Window, ForcedKillAfterTheGraceTime) {
    sign_in_and_list();
    place_script(bots_dir(), "stubborn.py", "herblore.py");
    choose("Herblore");
    w->start_selected();
    ASSERT_SOON(log().contains("ready\n"), 10000);
    const std::shared_ptr<ChildProcess> p = w->proc;
    const auto asked = std::chrono::steady_clock::now();
    w->stop_running();
    QTest::qWait(1000);
    EXPECT_FALSE(p->has_exited());  // it ignores the request
    ASSERT_SOON(p->has_exited(), 5000);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
    ASSERT_SOON(idle(), 5000);
    EXPECT_TRUE(log().endsWith("[stopping herblore]\n\n[exit -9]\n")) << log().toStdString();
}

TEST_F(Window, StopThenImmediateStartKeepsTheNewRun) {
    sign_in_and_list();
    place_script(bots_dir(), "sleeper.py", "blackjack.py");
    choose("Blackjack");
    w->start_selected();
    ASSERT_SOON(log().contains("ready\n"), 10000);
    const std::shared_ptr<ChildProcess> old = w->proc;
    w->stop_running();
    // Start again the moment the old process has exited, with no event handled in between: its
    // end-of-run item is still queued or not even put yet.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!old->has_exited() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(old->has_exited());
    w->start_selected();
    const std::shared_ptr<ChildProcess> fresh = w->proc;
    ASSERT_NE(fresh, old);
    EXPECT_TRUE(dialogs.calls.empty());
    QTest::qWait(1800);  // the old end-of-run item is drained and the 1500 ms kill has passed
    EXPECT_EQ(w->proc, fresh);
    EXPECT_FALSE(fresh->has_exited());
    EXPECT_EQ(run_text(), QString::fromUtf8("Running  \xc2\xb7  blackjack"));
    EXPECT_TRUE(w->run_btn->running());
    EXPECT_EQ(w->running_name, "blackjack");
    // The new "$ " line goes in behind what the old run had queued: its exit line (its last
    // item) comes before it when it was queued by then, else after it, and the new run's output
    // may interleave with it.
    const std::string text = log().toStdString();
    EXPECT_TRUE(text.rfind("$ blackjack.py\nready\n\n[stopping blackjack]\n$ blackjack.py\n", 0) == 0 ||
                text.rfind("$ blackjack.py\nready\n\n[stopping blackjack]\n\n[exit -15]\n$ blackjack.py\n", 0) == 0)
        << text;
    EXPECT_EQ(log().count("\n[exit -15]\n"), 1) << text;
    EXPECT_EQ(log().count("[exit "), 1) << text;
    EXPECT_EQ(log().count("ready\n"), 2) << text;
    // A kill meant for the old run does nothing to the new one.
    w->_kill_if_needed(old);
    QTest::qWait(100);
    EXPECT_FALSE(fresh->has_exited());
    w->stop_running();
    ASSERT_SOON(idle(), 10000);
    EXPECT_TRUE(log().endsWith("[stopping blackjack]\n\n[exit -15]\n"));
}

TEST_F(Window, OutputSplitAcrossReadsAndNoInput) {
    sign_in_and_list();
    place_script(bots_dir(), "split.py", "fish_trout_salmon.py");
    choose("Fishing");
    w->start_selected();
    ASSERT_SOON(idle(), 10000);
    // the CR and its LF, and the euro sign's bytes, came in separate reads
    EXPECT_EQ(log(), QString::fromUtf8("$ fish_trout_salmon.py\nprogress\ndone\n\xe2\x82\xac\nstdin=''\n\n[exit 0]\n"));
}

TEST_F(Window, FloodKeepsEveryLineInOrderWithinTheTrim) {
    sign_in_and_list();
    fs::create_directories(bots_dir());
    {
        std::ofstream f(bots_dir() / "cooking.py");
        f << "import sys\nfor i in range(30000):\n    sys.stdout.write('%06d %s\\n' % (i, 'y' * 60))\n";
    }
    choose("Cooking");
    int most = 0;
    w->start_selected();
    ASSERT_SOON((most = std::max(most, w->log->document()->blockCount()), idle()), 20000);
    EXPECT_LE(most, 4001);  // line feeds + 1, the trim's measure
    const QStringList lines = log().split('\n');
    // the end: the last printed lines in order, a blank line, the exit line
    ASSERT_GE(lines.size(), 3800);
    EXPECT_EQ(lines[lines.size() - 2], "[exit 0]");
    EXPECT_EQ(lines[lines.size() - 3], "");
    for (qsizetype i = lines.size() - 4, n = 29999; i >= lines.size() - 3700; --i, --n)
        ASSERT_EQ(lines[i], QStringLiteral("%1 %2").arg(n, 6, 10, QChar('0')).arg(QString(60, 'y'))) << i;
}

// Holds the UI thread without handling events, as a busy window would.
void hold_ui(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST_F(Window, AFullQueueMakesTheScriptWait) {
    sign_in_and_list();
    const fs::path progress = bots_dir() / "written";
    // 64 MB in writes of 64 KB, noting after each how much went out.
    choose_cooking("import os, sys\nline = ('w' * 1023 + '\\n') * 64\n"
                   "for i in range(1024):\n    sys.stdout.write(line)\n    sys.stdout.flush()\n"
                   "    with open('" + progress.string() + "', 'w') as p: p.write(str((i + 1) * 65536))\n"
                   "print('all written')\n");
    w->start_selected();
    ASSERT_SOON(log().contains("wwww"), 20000);
    // The drain does not run: the queue fills, then the pipe, then the script waits on its write.
    hold_ui(3000);
    std::int64_t written = 0;
    std::ifstream(progress) >> written;
    // The queue's bound, the pipe and one read of the reader, with room to spare; far from 64 MB.
    EXPECT_LT(written, 12 << 20);
    EXPECT_FALSE(w->proc->has_exited());
    // Drained again, the script goes on to its end.
    ASSERT_SOON(idle(), 120000);
    EXPECT_TRUE(log().endsWith("all written\n\n[exit 0]\n")) << log().right(200).toStdString();
    EXPECT_LE(log_line_count(w->log->document()), LOG_MAX_LINES);
}

TEST_F(Window, ABurstEndsWithTheLinesTheTrimKeeps) {
    choose_cooking("import sys\nsys.stdout.write(''.join('%d\\n' % i for i in range(300000)))\n");
    w->start_selected();
    ASSERT_SOON(idle(), 60000);
    // As appending each line in turn and trimming after each would leave it: the "$ " line is
    // line 0, output line i is line i + 1, the exit line two more.
    std::vector<std::int64_t> feeds(300001, 1);
    feeds.push_back(2);
    const TrimPlan plan = plan_appends(1, feeds);
    QString want;
    for (std::int64_t i = plan.drop_lines - 1; i < 300000; ++i) want += QString::number(i) + '\n';
    want += exit_line(0);
    EXPECT_EQ(log(), want);
    EXPECT_EQ(log_line_count(w->log->document()), plan.line_count);
}

TEST_F(Window, StopComesAfterWhatWasQueuedAndANewRunAfterTheOld) {
    // Lines of 2000 characters, so the trim keeps what follows the stop line.
    choose_cooking("import sys\nline = 'f' * 1999 + '\\n'\nwhile True:\n    sys.stdout.write(line * 8)\n");
    place_script(bots_dir(), "echo.py", "agility.py");
    w->start_selected();
    ASSERT_SOON(log().contains("ffff"), 20000);
    hold_ui(1500);  // the queue fills meanwhile
    w->stop_running();
    // At most what the pipe and one read held at the stop may follow the stop line.
    const int pipe_lines = (1 << 20) / 2000 + 256 * 1024 / 2000 + 8;
    ASSERT_SOON(idle(), 20000);
    const QString text = log();
    const qsizetype stop = text.indexOf("\n[stopping cooking]\n");
    ASSERT_GE(stop, 0) << text.right(200).toStdString();
    EXPECT_LT(text.mid(stop).count('\n'), pipe_lines + 4);
    EXPECT_TRUE(text.endsWith("\n[exit -15]\n"));

    // Stop, then play again at once: after the new "$ " line, no more of the old run than its
    // pipe held at the end.
    w->log->clear();
    w->start_selected();
    ASSERT_SOON(log().contains("ffff"), 20000);
    hold_ui(1500);
    w->stop_running();
    ASSERT_SOON(w->proc->has_exited(), 20000);
    choose("Agility");
    w->start_selected();
    // The old run's exit line may come after the new run's end: it follows the pipe's rest.
    ASSERT_SOON(log().contains("\n[exit 0]\n") && log().contains("[exit -15]") && idle(), 20000);
    const QString both = log();
    const qsizetype dollar = both.indexOf("$ agility.py\n");
    ASSERT_GE(dollar, 0);
    EXPECT_LT(both.mid(dollar).count("f\n"), pipe_lines);
    EXPECT_EQ(both.count("[exit -15]"), 1);
    EXPECT_LT(both.indexOf("[stopping cooking]"), dollar);
}

TEST_F(Window, LongLinesKeepTheLogWithinItsCharacterBound) {
    choose_cooking("import sys\nfor i in range(500):\n    sys.stdout.write('%05d' % i + 'k' * 99995 + '\\n')\n");
    qsizetype most = 0;
    w->start_selected();
    ASSERT_SOON((most = std::max<qsizetype>(most, w->log->document()->characterCount()), idle()), 60000);
    EXPECT_LE(most, LOG_MAX_CHARS + 100001);
    const QString text = log();
    EXPECT_LE(text.size(), LOG_MAX_CHARS);
    // Whole lines went from the start, 199 at a time: once the 336th line (and the "$ " line)
    // went over the bound, the first 199; the 302 from line 198 on stay, then the exit line.
    const QStringList lines = text.split('\n');
    ASSERT_EQ(lines.size(), 302 + 3);
    EXPECT_TRUE(lines[0].startsWith("00198k"));
    for (const QString& l : lines.mid(0, lines.size() - 3)) ASSERT_EQ(l.size(), 100000);
    EXPECT_TRUE(text.endsWith("k\n\n[exit 0]\n"));
    // Clear gives the text store back: the log starts afresh.
    w->_clear_log();
    EXPECT_EQ(log(), "");
    EXPECT_EQ(w->log->document()->characterCount(), 1);
}

TEST_F(Window, LogTrimAndBatchMatchTheRule) {
    for (int i = 1; i <= 4000; ++i) w->_append(QStringLiteral("l%1\n").arg(i));
    EXPECT_EQ(log().count('\n'), 3801);
    EXPECT_TRUE(log().startsWith("l200\n"));
    EXPECT_EQ(w->log->verticalScrollBar()->value(), w->log->verticalScrollBar()->maximum());
    // Batches of mixed texts land exactly where the one-by-one rule puts them.
    QString model = log();
    for (int round = 0; round < 6; ++round) {
        QStringList texts;
        for (int i = 0; i < 1500 * round; ++i)
            texts << (i % 7 == 0 ? QStringLiteral("part%1").arg(i) : QStringLiteral("b%1\n").arg(i));
        if (round == 3) texts << "\n[exit 0]\n";
        w->_append_batch(texts);
        model = append_with_trim(model, texts);
        ASSERT_EQ(log(), model) << "round " << round;
    }
}

TEST_F(Window, SettingsPanelRebuildRule) {
    sign_in_and_list();
    choose("Agility");
    w->_refresh_script_settings(true);
    EXPECT_EQ(w->settings_hint->text(), "Pick the rooftop course, then start at its first obstacle.");
    auto radios = panel_items<ui_chrome::RoundRadio>(w);
    ASSERT_EQ(radios.size(), 5);
    EXPECT_EQ(radios[1]->value, "Seers' Village Rooftop");
    EXPECT_EQ(radios[1]->var, w->course_var);
    EXPECT_EQ(radios[4]->var, w->safety_var);
    QStringList texts;
    for (QLabel* l : panel_items<QLabel>(w)) texts << l->text();
    EXPECT_TRUE(texts.contains("HOW TO START"));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("\xe2\x80\xa2  Scroll down for Safety.")));
    EXPECT_FALSE(texts.contains("BOOST TIMING"));

    // a non-forced refresh for the same script keeps the panel and its scroll position
    QApplication::processEvents();
    w->settings_scroll->moveto(0.5);
    const double scrolled = w->settings_scroll->top_fraction();
    w->_refresh_script_settings(false);
    EXPECT_EQ(panel_items<ui_chrome::RoundRadio>(w), radios);
    EXPECT_EQ(w->settings_scroll->top_fraction(), scrolled);
    // a forced one (the same script chosen again) rebuilds and scrolls back to the top
    w->_refresh_script_settings(true);
    EXPECT_NE(panel_items<ui_chrome::RoundRadio>(w).first(), radios.first());
    EXPECT_EQ(w->settings_scroll->top_fraction(), 0.0);

    // the safety choice is shared with the gemstone panel
    radios = panel_items<ui_chrome::RoundRadio>(w);
    radios[4]->pick();
    EXPECT_EQ(w->safety_var->get(), "Safety++");
    choose("Gemstone Crab");
    w->_refresh_script_settings(false);  // another script: rebuilt even without force
    EXPECT_EQ(w->settings_hint->text(), "Start at Gemstone Crab. Scroll down for Safety and Boost timing.");
    radios = panel_items<ui_chrome::RoundRadio>(w);
    ASSERT_EQ(radios.size(), 6);
    EXPECT_EQ(radios[2]->value, "Safety++");
    EXPECT_EQ(radios[5]->value, "Let pots wear off");
    EXPECT_EQ(radios[5]->var, w->pot_style_var);
    texts.clear();
    for (QLabel* l : panel_items<QLabel>(w)) texts << l->text();
    EXPECT_TRUE(texts.contains("BOOST TIMING"));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Sip after the boost has dropped 70\xe2\x80\x93" "90%.")));

    // any other script, or none: the general panel
    choose("Cooking");
    w->_refresh_script_settings(false);
    EXPECT_EQ(panel_items<ui_chrome::RoundCheck>(w).size(), 3);
    EXPECT_TRUE(panel_items<ui_chrome::RoundRadio>(w).isEmpty());
    EXPECT_EQ(w->settings_hint->text(), "Saved per script when that script supports them.");
}

// ---- what a new user sees: outside text, the chip's letter, the cover, panels that fit

namespace {

// Texts from outside as a hostile or careless peer sends them.
QStringList hostile_texts() {
    return {
        QStringLiteral("<html>oops</html>"),
        QStringLiteral("<b>Bold</b> <font color=\"red\" size=\"7\">huge</font>"),
        QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; &#169;"),
        QString(1500, QLatin1Char('W')),
        QStringLiteral("before") + QChar(u'\0') + QStringLiteral("after"),
        QStringLiteral("first\r\nsecond"),
    };
}

std::string shown(const QString& s) { return s.left(60).toStdString(); }

// Every label under `root` shows its text as plain text, whatever it holds.
void expect_all_labels_plain(const QWidget* root, const char* where) {
    for (const QLabel* l : root->findChildren<QLabel*>())
        if (l->pixmap().isNull()) {  // the logo shows an image, no text
            EXPECT_EQ(l->textFormat(), Qt::PlainText) << where << ": " << shown(l->text());
        }
}

// Lets the nested layouts of a resized window settle (the cards show their content after their
// first paint): events and timers until nothing moves any more.
void settle(QWidget* window) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto geometries = [window] {
        QList<QRect> all;
        for (QWidget* c : window->findChildren<QWidget*>()) all << c->geometry();
        return all;
    };
    QList<QRect> before = geometries();
    for (int i = 0, still = 0; i < 100 && still < 3; ++i) {
        QTest::qWait(5);
        const QList<QRect> now = geometries();
        still = now == before ? still + 1 : 0;
        before = now;
    }
}

// Answers the next modal QMessageBox with `button`, recording what it showed.
struct BoxSeen {
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QRect geometry;
    bool seen = false;
};
void answer_next_box(BoxSeen* seen, QMessageBox::StandardButton button) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, seen, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        seen->seen = true;
        seen->text = box->text();
        seen->format = box->textFormat();
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            if (label->textFormat() != Qt::PlainText) seen->format = label->textFormat();
        seen->geometry = box->geometry();
        box->button(button)->click();
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

}  // namespace

TEST_F(Window, OutsideTextIsShownAsPlainTextEverywhere) {
    const auto session = std::make_shared<const mirelune_auth::Session>(
        mirelune_auth::Session{"access", "refresh", "demo@mirelune.test", "u1"});
    qputenv("OSRS_CONTROL_TOKEN", "t");  // a token, so the status shows the game state
    for (const QString& text : hostile_texts()) {
        // the cover's message line: a server's or the Google redirect's error text
        w->_build_login_cover();
        w->_login_done(false, text, std::nullopt);
        ASSERT_TRUE(w->_login_msg);
        EXPECT_EQ(w->_login_msg->text(), text);
        EXPECT_EQ(w->_login_msg->textFormat(), Qt::PlainText) << shown(text);
        QApplication::processEvents();
        EXPECT_LE(w->_login_msg->width(), 320) << shown(text);
        EXPECT_LE(w->_login_msg->parentWidget()->width(), w->width()) << "the column fits";
        expect_all_labels_plain(w->_login_cover, "cover");

        // the header's status: the game state as the client reports it
        w->_apply_status(nlohmann::json{{"gameState", text.toStdString()}}, std::nullopt);
        EXPECT_EQ(w->status->text(), text);
        EXPECT_EQ(w->status->textFormat(), Qt::PlainText);

        // the log: file names and the script's output
        w->_append(text + QLatin1Char('\n'));
        if (!text.contains(QChar(u'\0')) && !text.contains(QLatin1Char('\r'))) {
            EXPECT_TRUE(log().contains(text)) << shown(text);
        }

        // the dropdown's rows, which show the catalog's labels
        w->script_box->set_values({text});
        QTest::mouseClick(w->script_box->canvas, Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_TRUE(w->script_box->popup());
        const auto rows = w->script_box->popup()->findChildren<ui_chrome::PopupRow*>();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0]->text(), text);
        EXPECT_EQ(rows[0]->textFormat(), Qt::PlainText);
        w->script_box->close_popup();
    }
    sign_in_and_list();
    for (const char* label : {"Agility", "Gemstone Crab", "Cooking"}) {
        choose(label);
        w->_refresh_script_settings(true);
        expect_all_labels_plain(w, label);
    }
    qputenv("OSRS_CONTROL_TOKEN", "   ");
}

TEST_F(Window, DialogsShowTheirTextAsPlainText) {
    set_dialogs(nullptr);  // the real message boxes
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const auto session = std::make_shared<const mirelune_auth::Session>(
        mirelune_auth::Session{"access", "refresh", "demo@mirelune.test", "u1"});
    w->_account = session;
    for (const QString& text : hostile_texts()) {
        // a failed download reports the server's error text
        BoxSeen seen;
        answer_next_box(&seen, QMessageBox::Ok);
        w->finish_sync(session, false, text);
        ASSERT_TRUE(seen.seen) << shown(text);
        EXPECT_EQ(seen.text, text);
        EXPECT_EQ(seen.format, Qt::PlainText) << shown(text);
        EXPECT_LE(seen.geometry.width(), screen.width()) << shown(text);
    }
    // the yes/no box answers as pressed
    for (const auto button : {QMessageBox::Yes, QMessageBox::No}) {
        BoxSeen seen;
        answer_next_box(&seen, button);
        EXPECT_EQ(launcher_ship::dialogs().yes_no(w, "Log out", "<b>Log out</b>?"), button == QMessageBox::Yes);
        EXPECT_EQ(seen.format, Qt::PlainText);
    }
    set_dialogs(&dialogs);
}

TEST_F(Window, ChipShowsTheFirstCodePointOfTheEmail) {
    struct Case {
        QString email, letter;
    };
    const Case cases[] = {
        {QString::fromUtf8("\xf0\x9d\x92\xb6" "lice@mirelune.test"), QString::fromUtf8("\xf0\x9d\x92\xb6")},
        {QString::fromUtf8("\xf0\x90\x90\xa8" "x@mirelune.test"), QString::fromUtf8("\xf0\x90\x90\x80")},
        {"demo@mirelune.test", "D"},
        {"<b>x</b>@mirelune.test", "<"},
        {"", "?"},
    };
    for (const Case& c : cases) {
        w->_account = std::make_shared<const mirelune_auth::Session>(
            mirelune_auth::Session{"access", "refresh", c.email.toStdString(), "u1"});
        w->_paint_account_chip();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto chips = w->acct_slot->findChildren<ui_chrome::AccountChip*>();
        ASSERT_EQ(chips.size(), 1);
        EXPECT_EQ(chips[0]->letter(), c.letter) << c.email.toStdString();
    }
}

// Tab on the sign-in cover goes round its entries and buttons; before, it went on to the log
// beneath the cover, where the next keys were typed out of sight.
TEST_F(Window, TabStaysOnTheCover) {
    w->_build_login_cover();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QLineEdit* email = w->_login_email;
    QLineEdit* pass = w->_login_pass;
    const auto buttons = w->_login_cover->findChildren<ui_chrome::PillButton*>();
    ASSERT_EQ(buttons.size(), 2);
    QWidget* login = buttons[0];
    QWidget* google = buttons[1];
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      pass->mapTo(w, pass->rect().center()));
    ASSERT_EQ(QApplication::focusWidget(), pass);
    const struct {
        Qt::KeyboardModifiers mods;
        QWidget* lands_on;
    } presses[] = {{Qt::NoModifier, login},     {Qt::NoModifier, google},   {Qt::NoModifier, email},
                   {Qt::ShiftModifier, google}, {Qt::ShiftModifier, login}, {Qt::ShiftModifier, pass}};
    for (const auto& p : presses) {
        QTest::keyClick(w->windowHandle(), Qt::Key_Tab, p.mods);
        ASSERT_EQ(QApplication::focusWidget(), p.lands_on) << (p.mods ? "Shift+Tab" : "Tab");
    }
    for (char ch : {'x', 'y'}) QTest::keyClick(w->windowHandle(), ch);
    EXPECT_EQ(pass->text(), "xy");
    EXPECT_TRUE(w->log->toPlainText().isEmpty());
    // From the cover itself (its state when it appears) Tab goes to the first entry.
    w->_build_login_cover();
    ASSERT_EQ(QApplication::focusWidget(), w->_login_cover);
    QTest::keyClick(w->windowHandle(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w->_login_email);
    // Space on the focused "Log in" button signs in as its click does.
    QTest::keyClick(w->windowHandle(), Qt::Key_Tab);
    QTest::keyClick(w->windowHandle(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), w->_login_cover->findChildren<ui_chrome::PillButton*>()[0]);
    QTest::keyClick(w->windowHandle(), Qt::Key_Space);
    EXPECT_FALSE(w->_login_msg->text().isEmpty()) << "the sign-in ran and answered in the message line";
}

// The window without a pointer: Tab reaches the dropdown, the play button and the log in
// that order; the keys open the list, pick a script and start it; Tab leaves the log again.
TEST_F(Window, KeyboardPicksAndStartsAScript) {
    sign_in_and_list();
    place_script(bots_dir(), "lines.py", "cooking.py");
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_SOON(w->script_box->isVisible() && w->log->isVisible(), 5000);  // the cards have painted
    // the cover goes as the end of the first download removes it, with the focus in it
    w->_login_email->setFocus();
    w->finish_sync(w->_account, true, {});
    ASSERT_FALSE(w->_login_cover);
    QApplication::processEvents();
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(w->windowHandle(), k, mods);
    };
    ASSERT_EQ(QApplication::focusWidget(), w) << "the window holds the focus";
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), w->script_box);
    EXPECT_TRUE(w->script_box->shows_focus_ring()) << "reached by Tab, it shows its ring";
    std::vector<QWidget*> stops;
    for (int i = 0; i < 2; ++i) {
        key(Qt::Key_Tab);
        stops.push_back(QApplication::focusWidget());
    }
    ASSERT_EQ(stops, (std::vector<QWidget*>{w->run_btn, w->log}));
    key(Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), w->log) << "Tab leaves the log";
    EXPECT_TRUE(w->log->toPlainText().isEmpty()) << "and types nothing into it";
    for (int i = 0; i < 4 && QApplication::focusWidget() != w->script_box; ++i)
        key(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), w->script_box);

    ASSERT_EQ(w->script_var->get(), "Agility");
    key(Qt::Key_Space);
    ASSERT_TRUE(w->script_box->popup());
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_FALSE(w->script_box->popup());
    EXPECT_EQ(w->script_var->get(), "Cooking");
    EXPECT_EQ(w->_settings_for, std::optional<QString>("cooking.py")) << "the pick rebuilt the panel";
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), w->run_btn);
    key(Qt::Key_Return);
    ASSERT_TRUE(w->proc) << (dialogs.calls.empty() ? "" : dialogs.calls[0].text.toStdString());
    ASSERT_SOON(idle(), 10000);
    EXPECT_TRUE(log().startsWith("$ cooking.py\n")) << log().toStdString();
    EXPECT_TRUE(log().contains("[exit 0]"));
}

TEST_F(Window, CoverColumnKeepsItsPlaceWhenAMessageAppears) {
    w->_build_login_cover();
    QApplication::processEvents();
    QWidget* column = w->_login_msg->parentWidget();
    const QRect empty = column->geometry();
    const int line = w->_login_msg->height();
    EXPECT_GT(line, 0);
    for (const QString& message : {QStringLiteral("Could not log in."), QStringLiteral("Signing in\u2026"),
                                   QStringLiteral("gjpqy \u00c9\u00c5")}) {
        w->_login_done(false, message, std::nullopt);
        QApplication::processEvents();
        EXPECT_EQ(w->_login_msg->height(), line) << message.toStdString();
        EXPECT_EQ(column->geometry(), empty) << message.toStdString();
    }
    // and back to an empty line
    w->_build_login_cover();
    QApplication::processEvents();
    EXPECT_EQ(w->_login_msg->parentWidget()->geometry(), empty);
}

TEST_F(Window, EveryPanelFitsAtTheDefaultAndTheMinimumSize) {
    sign_in_and_list();
    for (const QSize size : {QSize(1011, 699), QSize(736, 496)}) {
        w->resize(size);
        for (const char* label : {"Agility", "Gemstone Crab", "Cooking"}) {
            const std::string what = std::string(label) + " at " + std::to_string(size.width());
            choose(label);
            w->_refresh_script_settings(true);
            ASSERT_SOON(w->settings_host->isVisible(), 5000);  // the card has painted
            settle(w);
            QWidget* body = w->settings_host;
            QWidget* canvas = w->settings_scroll->canvas;
            ASSERT_EQ(w->size(), size);
            EXPECT_EQ(body->width(), canvas->width()) << what;
            // every element gets the height it asks for at its width: nothing is squeezed
            int bottom = 0;
            for (QWidget* c : body->findChildren<QWidget*>()) {
                if (!c->isVisibleTo(body)) continue;
                const int want = c->hasHeightForWidth() ? c->heightForWidth(c->width()) : c->sizeHint().height();
                EXPECT_GE(c->height(), want) << what << ": " << c->metaObject()->className() << " "
                                             << (qobject_cast<QLabel*>(c) ? shown(static_cast<QLabel*>(c)->text()) : "");
                bottom = std::max(bottom, c->mapTo(body, QPoint(0, c->height())).y());
            }
            EXPECT_LE(bottom, body->height()) << what << ": the body holds all of its content";
            // scrolled to the end, the last element is shown whole
            w->settings_scroll->moveto(1.0);
            int last = 0;
            for (QWidget* c : body->findChildren<QWidget*>())
                if (c->isVisibleTo(body)) last = std::max(last, c->mapTo(canvas, QPoint(0, c->height())).y());
            EXPECT_LE(last, canvas->height()) << what;
            for (auto* radio : panel_items<ui_chrome::RoundRadio>(w))
                EXPECT_EQ(radio->height(), radio->sizeHint().height()) << what << ": " << radio->value.toStdString();
        }
    }
}

TEST_F(Window, ClosingIdleRunningNoAndYes) {
    // running, answered No: nothing changes
    sign_in_and_list();
    place_script(bots_dir(), "sleeper.py", "blackjack.py");
    choose("Blackjack");
    w->start_selected();
    ASSERT_SOON(log().contains("ready\n"), 10000);
    dialogs.answer_yes = false;
    w->close();
    QApplication::processEvents();
    ASSERT_TRUE(w);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "yes_no");
    EXPECT_EQ(dialogs.calls[0].title, "Quit");
    EXPECT_EQ(dialogs.calls[0].text, "blackjack is running. Stop and close?");
    EXPECT_TRUE(w->run_btn->running());
    EXPECT_FALSE(w->proc->has_exited());

    // Yes: stopped, the open dropdown list closed, the window destroyed
    const qint64 pid = w->proc->pid();
    w->script_box->open_popup();
    ASSERT_EQ(ui_chrome::RoundDropdown::open_instance(), w->script_box);
    dialogs.answer_yes = true;
    w->close();
    EXPECT_EQ(ui_chrome::RoundDropdown::open_instance(), nullptr);
    EXPECT_TRUE(log().contains("[stopping blackjack]"));
    ASSERT_SOON(w.isNull(), 5000);
    EXPECT_EQ(dialogs.calls.size(), 2u);
    // the stopped child is not left behind
    ASSERT_SOON(::kill(static_cast<pid_t>(pid), 0) != 0, 5000);
}

// Stop reaches everything the script started: the helper, whether it shares the pipe or not,
// is gone by the forced kill; the run ends with its exit line as soon as the interpreter has
// exited, even while the helper still holds the pipe.
TEST_F(Window, StopEndsTheWholeTree) {
    struct Case {
        const char* mode;
        const char* exit_line;
        int earliest_idle_ms;  // the interpreter ends at the terminate request, or only at the kill
    } cases[] = {{"pipe", "[exit -15]", 0}, {"quiet", "[exit -15]", 0}, {"stubborn", "[exit -9]", 1500}};
    choose_helper_script();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const qint64 helper = start_until_helper(c.mode);
        ASSERT_GT(helper, 0);
        const qint64 interpreter = w->proc->pid();
        const auto asked = std::chrono::steady_clock::now();
        w->stop_running();
        ASSERT_SOON(idle(), 5000);
        const auto idle_after = std::chrono::steady_clock::now() - asked;
        EXPECT_GE(idle_after, std::chrono::milliseconds(c.earliest_idle_ms));
        EXPECT_LT(idle_after, std::chrono::milliseconds(c.earliest_idle_ms + 1000));
        EXPECT_EQ(run_text(), "Idle");
        EXPECT_TRUE(log().endsWith(QStringLiteral("[stopping agility]\n\n%1\n").arg(c.exit_line))) << log().toStdString();
        // the forced kill 1500 ms after the stop leaves nothing of the run
        ASSERT_SOON(gone(helper) && gone(interpreter), 3000);
        EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1400));
        ::kill(static_cast<pid_t>(helper), SIGKILL);
    }
}

// A run started right after a stop keeps running, its helper too, through the old run's kill.
TEST_F(Window, KillAfterStopSparesTheNextRun) {
    choose_helper_script();
    const qint64 old_helper = start_until_helper("pipe");
    ASSERT_GT(old_helper, 0);
    w->stop_running();
    ASSERT_SOON(idle(), 5000);  // the interpreter ended; its helper still holds the pipe
    EXPECT_FALSE(gone(old_helper));
    const qint64 new_helper = start_until_helper("pipe");
    ASSERT_GT(new_helper, 0);
    const std::shared_ptr<ChildProcess> fresh = w->proc;
    ASSERT_SOON(gone(old_helper), 3000);
    QTest::qWait(300);
    EXPECT_FALSE(fresh->has_exited());
    EXPECT_FALSE(gone(new_helper));
    EXPECT_EQ(w->proc, fresh);
    EXPECT_TRUE(w->run_btn->running());
    w->stop_running();
    ASSERT_SOON(idle() && gone(new_helper), 5000);
    ::kill(static_cast<pid_t>(old_helper), SIGKILL);
}

// A script that ends by itself ends its run at once and leaves its helper alone, even one that
// holds the pipe.
TEST_F(Window, ScriptThatEndsLeavesItsHelper) {
    choose_helper_script();
    qputenv("HELPER_MODE", "leave");
    const auto started = std::chrono::steady_clock::now();
    w->start_selected();
    ASSERT_SOON(idle(), 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    const qint64 helper = helper_pid(log());
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(log().endsWith("\n\n[exit 0]\n")) << log().toStdString();
    EXPECT_EQ(run_text(), "Idle");
    QTest::qWait(1800);
    EXPECT_FALSE(gone(helper));
    ::kill(static_cast<pid_t>(helper), SIGKILL);
}

// Closing with "Yes" leaves nothing of the run, and of a run stopped just before, behind.
TEST_F(Window, ClosingLeavesNoProcessOfTheRun) {
    choose_helper_script();
    const qint64 stopped_helper = start_until_helper("pipe");
    ASSERT_GT(stopped_helper, 0);
    w->stop_running();
    ASSERT_SOON(idle(), 5000);
    const qint64 helper = start_until_helper("stubborn");
    ASSERT_GT(helper, 0);
    const qint64 interpreter = w->proc->pid();
    dialogs.answer_yes = true;
    const auto asked = std::chrono::steady_clock::now();
    w->close();
    ASSERT_SOON(w.isNull(), 2000);
    ASSERT_SOON(gone(helper) && gone(interpreter) && gone(stopped_helper), 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1000));
    for (qint64 pid : {helper, interpreter, stopped_helper}) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// The script inherits the standard descriptors alone, not one the launcher opened without
// close-on-exec (as libcurl does with its sockets).
TEST_F(Window, ScriptInheritsOnlyItsStandardDescriptors) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
    ASSERT_GE(leaked, 3);
    sign_in_and_list();
    place_script(bots_dir(), "descriptors.py", "cooking.py");
    choose("Cooking");
    w->start_selected();
    ASSERT_SOON(idle(), 10000);
    ::close(leaked);
    EXPECT_EQ(log(), "$ cooking.py\nfds=[]\n\n[exit 0]\n");
}

// Whatever a script prints, the log's lines are its line feeds + 1, and the trim counts them.
TEST_F(Window, LogLinesAreLineFeedsPlusOne) {
    const QString R(QChar(0xFFFD));
    struct Case {
        const char* name;
        QString text, shown;
    } cases[] = {
        {"line separator", QString::fromUtf16(u"a\u2028b\n"), "a" + R + "b\n"},
        {"paragraph separator", QString::fromUtf16(u"a\u2029b\n"), "a" + R + "b\n"},
        {"frame marks", QString::fromUtf16(u"\uFDD0x\uFDD1\n"), R + "x" + R + "\n"},
        {"nul", QString("a") + QChar(0) + "b\n", QString("a") + QChar(0) + "b\n"},
        {"lone cr", "a\rb\r", "a" + R + "b" + R},
        {"cr lf", "a\r\nb\n", "a" + R + "\nb\n"},
        {"no-break space kept", QString::fromUtf16(u"a\u00a0b\n"), QString::fromUtf16(u"a\u00a0b\n")},
    };
    for (const Case& c : cases) {
        w->log->clear();
        w->_append(c.text);
        EXPECT_EQ(log(), c.shown) << c.name;
        EXPECT_EQ(log_line_count(w->log->document()), c.text.count('\n') + 1) << c.name;
    }
    // Long unbroken lines are held in pieces, yet come back whole and count as one line each;
    // the trim keeps to the one-by-one rule.
    w->log->clear();
    QString model;
    const QString huge(20000, 'z');
    const QString words = QString("word ").repeated(3000) + "\n";
    for (int round = 0; round < 3; ++round) {
        QStringList texts;
        for (int i = 0; i < 2100; ++i) {
            if (i % 700 == 5) texts << huge + QStringLiteral("%1\n").arg(i);
            else if (i % 500 == 7) texts << words;
            else if (i % 333 == 1) texts << QString::fromUtf16(u"sep\u2029") + QString(5000, 'q');
            else texts << QStringLiteral("l%1\n").arg(i);
        }
        w->_append_batch(texts);
        for (QString& t : texts) t.replace(QChar(0x2029), R);
        model = append_with_trim(model, texts);
        ASSERT_EQ(log(), model) << "round " << round;
        ASSERT_EQ(log_line_count(w->log->document()), model.count('\n') + 1) << "round " << round;
    }
}

// A service that takes the connection and never answers (as one that trickles): the polls that
// come meanwhile send nothing; once that poll has timed out, the next goes out.
TEST_F(Window, AtMostOnePollInFlight) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::atomic<int> connections{0};
    std::vector<int> held;
    std::thread acceptor([&] {
        for (;;) {
            const int c = ::accept(listener, nullptr, nullptr);
            if (c < 0) return;
            held.push_back(c);  // kept open, never answered
            ++connections;
        }
    });
    qputenv("OSRS_CONTROL_TOKEN", "tok");
    API = QStringLiteral("http://127.0.0.1:%1").arg(ntohs(addr.sin_port));
    // Polls well inside the first one's 2.5 s wait, however slow this build runs: a second
    // connection could only come from a poll that did not find the first still waiting.
    QElapsedTimer since_first;
    since_first.start();
    w->_poll_status();
    while (since_first.elapsed() < 1500) {
        QTest::qWait(100);
        w->_poll_status();
    }
    EXPECT_EQ(connections.load(), 1);
    ASSERT_SOON_EQ(w->status->text(), QString("Offline"), 5000);
    w->_poll_status();
    ASSERT_SOON(connections.load() >= 2, 3000);
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    acceptor.join();
    for (int c : held) ::close(c);
}

TEST_F(Window, ClosingIdleAsksNothing) {
    w->close();
    ASSERT_SOON(w.isNull(), 2000);
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(Window, PollShowsTheGamesimState) {
    qunsetenv("OSRS_CONTROL_TOKEN");
    const fs::path token_file = home / ".runelite" / "osrs-control-token.txt";
    {
        Gamesim sim(token_file, {"--logged-in"});
        ASSERT_GT(sim.port, 0);
        API = sim.base();
        // the window's own timer: the first poll 200 ms after construction, then every 3000 ms
        ASSERT_SOON_EQ(w->status->text(), QString("In game"), 5000);
        EXPECT_EQ(colour_of(w->status), ui_chrome::OK);
        auto stats = api_get("/admin/stats");
        ASSERT_TRUE(stats);
        EXPECT_GE((*stats)["state"].get<int>(), 1);  // /state asked in the same poll
    }
    {
        Gamesim sim(token_file, {"--game-state", "Hopping"});
        API = sim.base();
        w->_poll_status();
        ASSERT_SOON_EQ(w->status->text(), QString("Hopping"), 5000);
        EXPECT_EQ(colour_of(w->status), ui_chrome::RUN);
    }
    {
        Gamesim sim(token_file, {"--reply", "empty"});
        API = sim.base();
        w->_poll_status();
        ASSERT_SOON_EQ(w->status->text(), QString("Offline"), 5000);
        EXPECT_EQ(colour_of(w->status), ui_chrome::BAD);
        auto stats = api_get("/admin/stats");
        ASSERT_TRUE(stats);
        EXPECT_GE((*stats)["health"].get<int>(), 1);
        EXPECT_EQ((*stats)["state"].get<int>(), 0);  // an empty reply: /state not requested
    }
    // nobody listening any more
    w->_poll_status();
    ASSERT_SOON_EQ(w->status->text(), QString("Offline"), 5000);
    // no token at all
    std::error_code ec;
    fs::remove(token_file, ec);
    w->_poll_status();
    ASSERT_SOON_EQ(w->status->text(), QString("No session"), 5000);
    EXPECT_EQ(colour_of(w->status), ui_chrome::BAD);
}
