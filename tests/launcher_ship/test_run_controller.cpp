// The run controller alone, without a window: real Python children started from the fixtures,
// their output through the queue into a sink of the test's own, stopping with the kill grace the
// test passes in, and a start the system refuses.
#include <gtest/gtest.h>

#include <signal.h>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "launcher_ship/platform/child_process.h"
#include "launcher_ship/runner/run_controller.h"
#include "process_support.h"
#include "window_support.h"

using namespace launcher_ship;
using namespace test_support;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// A controller with the given grace whose sink keeps every text in order, as the log pane would.
class Runs : public ::testing::Test {
  protected:
    QTemporaryDir tmp;
    QString log;
    std::unique_ptr<RunController> runs;
    std::vector<qint64> helpers;  // helpers the fixtures started, ended at tear-down

    void make(milliseconds grace) {
        runs = std::make_unique<RunController>(grace);
        runs->set_sink([this](std::deque<OutputItem>& items, bool,
                              const std::function<void(std::uint64_t)>& end_run) {
            for (const OutputItem& item : items) {
                if (const auto* text = std::get_if<TextItem>(&item))
                    log += text->text;
                else
                    end_run(std::get<EndOfRun>(item).run);
            }
            items.clear();
            return false;
        });
        runs->start_draining();
    }
    void SetUp() override { make(milliseconds(1500)); }
    void TearDown() override {
        // A child a failed test left running is not waited for by the controller; end it here.
        if (runs && runs->process()) runs->process()->kill();
        runs.reset();
        // Only a helper still there: an id that has gone may belong to another process by now.
        for (qint64 pid : helpers)
            if (!gone(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    // The interpreter on a fixture, as the window builds the command (without the options).
    platform::ChildCommand python(const char* fixture_name,
                                  std::vector<std::pair<std::string, std::string>> vars = {}) {
        platform::ChildCommand cmd;
        cmd.program = "/usr/bin/python3";
        cmd.args = {"-u", fixture(fixture_name).string()};
        cmd.env = platform::current_environment();
        for (const auto& [name, value] : vars)
            platform::set_environment_variable(cmd.env, name, value);
        platform::set_environment_variable(cmd.env, "PYTHONUNBUFFERED", "1");
        platform::set_environment_variable(cmd.env, "PYTHONIOENCODING", "utf-8");
        cmd.cwd = tmp.path().toStdString();
        return cmd;
    }
    bool idle() const {
        return runs->state() == RunState::idle && runs->drained_state() == RunState::idle &&
               runs->process() == nullptr;
    }
};

}  // namespace

// Every line rule on the way: the launcher's own line first, each line in order, the exit line
// after the last, unfinished one; the text "[exit 0]" the script prints does not end the run.
TEST_F(Runs, OutputArrivesInOrderWithItsExitLine) {
    QSignalSpy started(runs.get(), &RunController::started);
    QSignalSpy ended(runs.get(), &RunController::ended);
    runs->append("$ lines.py\n");
    ASSERT_EQ(runs->start(python("lines.py"), "lines"), std::nullopt);
    EXPECT_EQ(runs->running_name(), "lines");
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0][0].toString(), "lines");
    ASSERT_SOON(ended.size() == 1, 10000);
    const QString R(QChar(0xFFFD));
    EXPECT_EQ(log, "$ lines.py\nlf\ncrlf\ncr1\ncr2\nbad " + R + R + " here\n" +
                       QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac\n") +
                       "[exit 0]\nlast\n[exit 3]\n");
    EXPECT_TRUE(idle());
    EXPECT_EQ(runs->running_name(), "");

    // Many lines in a rush: all of them, in order, then a blank line and the exit line.
    log.clear();
    platform::ChildCommand flood = python("flood.py");
    flood.args.push_back("20000");
    ASSERT_EQ(runs->start(flood, "flood"), std::nullopt);
    ASSERT_SOON(ended.size() == 2, 30000);
    const QStringList lines = log.split('\n');
    ASSERT_EQ(lines.size(), 20000 + 3);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(lines[i], QStringLiteral("%1 %2").arg(i, 7, 10, QChar('0')).arg(QString(72, 'x')))
            << i;
    EXPECT_EQ(lines[20000], "");
    EXPECT_EQ(lines[20001], "[exit 0]");
    EXPECT_EQ(lines[20002], "");
}

// Stop asks the interpreter to end and, the grace later, kills what is left of its tree: the
// helper it started, whether it shares the pipe or not, and an interpreter that ignores the
// request. The grace is the value given, not the window's 1500 ms.
TEST_F(Runs, StopEndsTheWholeTreeAfterTheGrace) {
    make(milliseconds(200));
    const struct Case {
        const char* mode;
        const char* exit_line;
    } cases[] = {{"pipe", "[exit -15]"}, {"quiet", "[exit -15]"}, {"stubborn", "[exit -9]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        log.clear();
        QSignalSpy stop_requested(runs.get(), &RunController::stop_requested);
        QSignalSpy ended(runs.get(), &RunController::ended);
        ASSERT_EQ(runs->start(python("helper.py", {{"HELPER_MODE", c.mode}}), "agility"),
                  std::nullopt);
        ASSERT_SOON(helper_pid(log) > 0, 10000);
        const qint64 helper = helper_pid(log);
        helpers.push_back(helper);
        const qint64 interpreter = runs->process()->pid();
        ASSERT_TRUE(runs->stop());
        EXPECT_EQ(stop_requested.size(), 1);
        ASSERT_SOON(ended.size() == 1, 10000);
        EXPECT_TRUE(log.endsWith(QStringLiteral("\n[stopping agility]\n\n%1\n").arg(c.exit_line)))
            << log.toStdString();
        ASSERT_SOON(gone(helper) && gone(interpreter), 10000);
        EXPECT_TRUE(idle());
        // Nothing runs: a stop now says nothing.
        const QString before = log;
        EXPECT_FALSE(runs->stop());
        QTest::qWait(200);  // a few drains
        EXPECT_EQ(log, before);
    }
}

// With a long grace a stopped interpreter that ignores the request is left alone until the close
// kills what is left of it at once.
TEST_F(Runs, ALongGraceWaitsAndTheCloseKillsAtOnce) {
    make(milliseconds(600000));
    QSignalSpy ended(runs.get(), &RunController::ended);
    ASSERT_EQ(runs->start(python("stubborn.py"), "herblore"), std::nullopt);
    ASSERT_SOON(log.contains("ready\n"), 10000);
    const std::shared_ptr<ChildProcess> p = runs->process();
    ASSERT_TRUE(runs->stop());
    EXPECT_EQ(runs->state(), RunState::stopping);
    EXPECT_EQ(runs->running_name(), "herblore");
    QTest::qWait(2500);  // the window's own grace has long passed
    EXPECT_FALSE(p->has_exited());
    EXPECT_EQ(runs->state(), RunState::stopping);
    runs->kill_stopped();
    ASSERT_SOON(ended.size() == 1, 10000);
    EXPECT_TRUE(log.endsWith("[stopping herblore]\n\n[exit -9]\n")) << log.toStdString();
    EXPECT_TRUE(idle());
}

// A start the system refuses gives its error text and changes nothing: no run, no signal, no
// serial taken, nothing in the log.
TEST_F(Runs, AStartThatIsRefusedIsReported) {
    const fs::path not_executable = fs::path(tmp.path().toStdString()) / "python.exe";
    { std::ofstream(not_executable) << "not a program"; }
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    const struct Case {
        const char* name;
        fs::path program;
        fs::path cwd;
        int error;
    } cases[] = {
        {"not executable", not_executable, {}, EACCES},
        {"no such program",
         fs::path(tmp.path().toStdString()) / "missing" / "python.exe",
         {},
         ENOENT},
        {"no working folder", "/usr/bin/python3", fs::path(tmp.path().toStdString()) / "gone",
         ENOENT},
    };
    QSignalSpy started(runs.get(), &RunController::started);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ChildCommand cmd = python("echo.py");
        cmd.program = c.program;
        if (!c.cwd.empty()) cmd.cwd = c.cwd;
        const std::optional<QString> why = runs->start(cmd, "cooking");
        ASSERT_TRUE(why.has_value());
        EXPECT_EQ(*why, QString::fromStdString(std::generic_category().message(c.error)));
        EXPECT_TRUE(idle());
        EXPECT_EQ(runs->running_name(), "");
        EXPECT_EQ(runs->last_run(), 0u);
    }
    EXPECT_EQ(started.size(), 0);
    QTest::qWait(200);  // a few drains
    EXPECT_EQ(log, "");
}

// The window refuses a second start while the controller says a run goes on; once the process
// has exited a start is allowed, even before that run's end is drained, and neither the old
// run's end-of-run item nor its timed kill touches the new one.
TEST_F(Runs, AStartAfterTheOldRunExitedKeepsTheNewRun) {
    make(milliseconds(300));
    ASSERT_EQ(runs->start(python("sleeper.py"), "blackjack"), std::nullopt);
    ASSERT_SOON(log.contains("ready\n"), 10000);
    EXPECT_EQ(runs->state(), RunState::running);  // what the window's "Already running" asks
    const std::shared_ptr<ChildProcess> old = runs->process();
    const std::uint64_t old_run = runs->last_run();
    ASSERT_TRUE(runs->stop());
    // Start again the moment the old process has exited, with no event handled in between.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!old->has_exited() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(1));
    ASSERT_TRUE(old->has_exited());
    EXPECT_EQ(runs->state(), RunState::idle);
    EXPECT_EQ(runs->drained_state(), RunState::stopping);  // its end is not drained yet
    QSignalSpy ended(runs.get(), &RunController::ended);
    ASSERT_EQ(runs->start(python("sleeper.py"), "blackjack"), std::nullopt);
    const std::shared_ptr<ChildProcess> fresh = runs->process();
    ASSERT_NE(fresh, old);
    EXPECT_EQ(runs->drained_state(), RunState::running);
    EXPECT_EQ(runs->last_run(), old_run + 1);
    // The old run's exit line comes in, its end-of-run item is ignored, its timed kill fires:
    // the new run still runs.
    ASSERT_SOON(log.count("ready\n") == 2 && log.contains("[exit -15]"), 10000);
    QTest::qWait(600);  // twice the grace: the old run's timed kill has fired
    EXPECT_EQ(ended.size(), 0);
    EXPECT_EQ(runs->process(), fresh);
    EXPECT_FALSE(fresh->has_exited());
    EXPECT_EQ(runs->state(), RunState::running);
    EXPECT_EQ(log.count("[exit "), 1) << log.toStdString();
    ASSERT_TRUE(runs->stop());
    ASSERT_SOON(ended.size() == 1, 10000);
    EXPECT_TRUE(log.endsWith("[stopping blackjack]\n\n[exit -15]\n")) << log.toStdString();
    EXPECT_TRUE(idle());
}
