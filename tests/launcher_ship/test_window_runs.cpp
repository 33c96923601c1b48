// Runs through the window with real Python children: the start sequence's guards, the output
// into the log (line rules, floods, the trim, a full queue), stopping and the process tree.
#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QUrl>

#include "log_support.h"
#include "window_fixture.h"

TEST_F(Window, StartGuardsInTheirOrder) {
    // signed out: whatever the dropdown shows
    choose("Agility");
    w->start_selected();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "info");
    EXPECT_EQ(dialogs.calls[0].title, "Log in");
    EXPECT_EQ(dialogs.calls[0].text, "Log in to start a script.");
    // signed in, nothing listed yet: the placeholder
    ASSERT_TRUE(sign_in(*w, mirelune_auth::Session{"a", "r", "e", "u"}));
    w->set_script_list({});
    w->start_selected();
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[1].title, "Select a script");
    EXPECT_EQ(dialogs.calls[1].text, "Pick a script first.");
    EXPECT_EQ(log(), "");
    // listed, but no interpreter anywhere
    open_window(fs::path(tmp.path().toStdString()) / "empty");
    sign_in_and_list();
    choose("Cooking");
    place_script(bots_dir(), "lines.py", "cooking.py");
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
    open_window(fake);
    sign_in_and_list();
    choose("Cooking");
    w->start_selected();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "error");
    EXPECT_EQ(dialogs.calls[0].title, "Could not start");
    // the system's own text for a file that may not be executed
    EXPECT_EQ(dialogs.calls[0].text,
              QString::fromStdString(std::generic_category().message(EACCES)));
    EXPECT_EQ(log(), "$ cooking.py\n");
    EXPECT_TRUE(idle());
    EXPECT_EQ(run_text(), "Idle");
    EXPECT_FALSE(run_button(w)->running());
}

TEST_F(Window, RunCarriesEveryLineRuleAndEndsIdle) {
    sign_in_and_list();
    place_script(bots_dir(), "lines.py", "cooking.py");
    choose("Cooking");
    w->start_selected();
    ASSERT_TRUE(dialogs.calls.empty()) << dialogs.calls[0].text.toStdString();
    EXPECT_EQ(w->runner().running_name(), "cooking");
    EXPECT_EQ(run_text(), QString::fromUtf8("Running  \xc2\xb7  cooking"));
    EXPECT_EQ(colour_of(run_label(w)), ui_chrome::RUN);
    EXPECT_TRUE(run_button(w)->running());
    ASSERT_SOON(idle(), 10000);
    const QString R(QChar(0xFFFD));
    // the text "[exit 0]" the script printed is only text; its end came from the end-of-run item
    EXPECT_EQ(log(), "$ cooking.py\nlf\ncrlf\ncr1\ncr2\nbad " + R + R + " here\n" +
                         QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac\n") +
                         "[exit 0]\nlast\n[exit 3]\n");
    EXPECT_EQ(run_text(), "Idle");
    EXPECT_EQ(colour_of(run_label(w)), ui_chrome::MUTED);
    EXPECT_EQ(w->runner().running_name(), "");
    EXPECT_FALSE(run_button(w)->running());
}

TEST_F(Window, OptionsEnvironmentAndWorkingFolder) {
    sign_in_and_list();
    place_script(bots_dir(), "echo.py", "gemstone_crab.py");
    place_script(bots_dir(), "echo.py", "cooking.py");
    // values the run's environment brings are replaced
    run_env = {{"PYTHONUNBUFFERED", "0"}, {"PYTHONIOENCODING", "latin-1"}};
    w->settings_panel()->safety().set("Safety++");
    w->settings_panel()->pot_style().set("Let pots wear off");
    choose("Gemstone Crab");
    w->start_selected();
    ASSERT_SOON(idle(), 10000);
    choose("Cooking");
    w->start_selected();
    ASSERT_SOON(idle(), 10000);
    const QString cwd =
        QString::fromStdString(fs::weakly_canonical(w->environment().script_cache()).string());
    EXPECT_EQ(
        log(),
        "$ gemstone_crab.py\nargs=--safety safety++ --pot-style run-out\nenv=1 utf-8\ncwd=" + cwd +
            "\n\n[exit 0]\n$ cooking.py\nargs=\nenv=1 utf-8\ncwd=" + cwd + "\n\n[exit 0]\n");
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

    w->stop_action()->trigger();
    EXPECT_FALSE(run_button(w)->running());                                    // play at once
    EXPECT_EQ(run_text(), QString::fromUtf8("Running  \xc2\xb7  blackjack"));  // until drained
    ASSERT_SOON(idle(), 10000);
    EXPECT_EQ(log(), "$ blackjack.py\nready\n\n[stopping blackjack]\n\n[exit -15]\n");
    EXPECT_EQ(run_text(), "Idle");
    // stop while idle: only the label and the button
    w->stop_action()->trigger();
    EXPECT_EQ(log(), "$ blackjack.py\nready\n\n[stopping blackjack]\n\n[exit -15]\n");
}

TEST_F(Window, ForcedKillAfterTheGraceTime) {
    sign_in_and_list();
    place_script(bots_dir(), "stubborn.py", "herblore.py");
    choose("Herblore");
    w->start_selected();
    ASSERT_SOON(log().contains("ready\n"), 10000);
    const std::shared_ptr<ChildProcess> p = w->runner().process();
    const auto asked = std::chrono::steady_clock::now();
    w->stop_action()->trigger();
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
    const std::shared_ptr<ChildProcess> old = w->runner().process();
    w->stop_action()->trigger();
    // Start again the moment the old process has exited, with no event handled in between: its
    // end-of-run item is still queued or not even put yet.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!old->has_exited() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(old->has_exited());
    w->start_selected();
    const std::shared_ptr<ChildProcess> fresh = w->runner().process();
    ASSERT_NE(fresh, old);
    EXPECT_TRUE(dialogs.calls.empty());
    QTest::qWait(1800);  // the old end-of-run item is drained and the 1500 ms kill has passed
    EXPECT_EQ(w->runner().process(), fresh);
    EXPECT_FALSE(fresh->has_exited());
    EXPECT_EQ(run_text(), QString::fromUtf8("Running  \xc2\xb7  blackjack"));
    EXPECT_TRUE(run_button(w)->running());
    EXPECT_EQ(w->runner().running_name(), "blackjack");
    // The new "$ " line goes in behind what the old run had queued: its exit line (its last
    // item) comes before it when it was queued by then, else after it, and the new run's output
    // may interleave with it.
    const std::string text = log().toStdString();
    EXPECT_TRUE(
        text.rfind("$ blackjack.py\nready\n\n[stopping blackjack]\n$ blackjack.py\n", 0) == 0 ||
        text.rfind("$ blackjack.py\nready\n\n[stopping blackjack]\n\n[exit -15]\n$ blackjack.py\n",
                   0) == 0)
        << text;
    EXPECT_EQ(log().count("\n[exit -15]\n"), 1) << text;
    EXPECT_EQ(log().count("[exit "), 1) << text;
    EXPECT_EQ(log().count("ready\n"), 2) << text;
    // The old run's timed kill, due 1500 ms after its stop, has done nothing to the new one.
    QTest::qWait(100);
    EXPECT_FALSE(fresh->has_exited());
    w->stop_action()->trigger();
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
    EXPECT_EQ(log(),
              QString::fromUtf8(
                  "$ fish_trout_salmon.py\nprogress\ndone\n\xe2\x82\xac\nstdin=''\n\n[exit 0]\n"));
}

TEST_F(Window, FloodKeepsEveryLineInOrderWithinTheTrim) {
    sign_in_and_list();
    fs::create_directories(bots_dir());
    {
        std::ofstream f(bots_dir() / "cooking.py");
        f << "import sys\nfor i in range(30000):\n    sys.stdout.write('%06d %s\\n' % (i, 'y' * "
             "60))\n";
    }
    choose("Cooking");
    int most = 0;
    w->start_selected();
    ASSERT_SOON((most = std::max(most, log_edit(w)->document()->blockCount()), idle()), 20000);
    EXPECT_LE(most, 4001);  // line feeds + 1, the trim's measure
    const QStringList lines = log().split('\n');
    // the end: the last printed lines in order, a blank line, the exit line
    ASSERT_GE(lines.size(), 3800);
    EXPECT_EQ(lines[lines.size() - 2], "[exit 0]");
    EXPECT_EQ(lines[lines.size() - 3], "");
    for (qsizetype i = lines.size() - 4, n = 29999; i >= lines.size() - 3700; --i, --n)
        ASSERT_EQ(lines[i], QStringLiteral("%1 %2").arg(n, 6, 10, QChar('0')).arg(QString(60, 'y')))
            << i;
}

// Holds the UI thread without handling events, as a busy window would.
void hold_ui(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST_F(Window, AFullQueueMakesTheScriptWait) {
    sign_in_and_list();
    const fs::path progress = bots_dir() / "written";
    // 64 MB in writes of 64 KB, noting after each how much went out.
    choose_cooking(
        "import os, sys\nline = ('w' * 1023 + '\\n') * 64\n"
        "for i in range(1024):\n    sys.stdout.write(line)\n    sys.stdout.flush()\n"
        "    with open('" +
        progress.string() +
        "', 'w') as p: p.write(str((i + 1) * 65536))\n"
        "print('all written')\n");
    w->start_selected();
    ASSERT_SOON(log().contains("wwww"), 20000);
    // The drain does not run: the queue fills, then the pipe, then the script waits on its write.
    hold_ui(3000);
    std::int64_t written = 0;
    std::ifstream(progress) >> written;
    // The queue's bound, the pipe and one read of the reader, with room to spare; far from 64 MB.
    EXPECT_LT(written, 12 << 20);
    EXPECT_FALSE(w->runner().process()->has_exited());
    // Drained again, the script goes on to its end.
    ASSERT_SOON(idle(), 120000);
    EXPECT_TRUE(log().endsWith("all written\n\n[exit 0]\n")) << log().right(200).toStdString();
    EXPECT_LE(log_line_count(log_edit(w)->document()), LOG_MAX_LINES);
}

TEST_F(Window, ABurstEndsWithTheLinesTheTrimKeeps) {
    choose_cooking("import sys\nsys.stdout.write(''.join('%d\\n' % i for i in range(300000)))\n");
    w->start_selected();
    ASSERT_SOON(idle(), 60000);
    // As appending each line in turn and trimming after each would leave it: the "$ " line is
    // line 0, output line i is line i + 1, the exit line two more.
    TrimModel model(line_sizes(QString()));
    model.append(QStringLiteral("$ cooking.py\n"));
    for (int i = 0; i < 300000; ++i) model.append(QString::number(i) + '\n');
    model.append(exit_line(0));
    QString want;
    for (std::int64_t i = model.dropped() - 1; i < 300000; ++i) want += QString::number(i) + '\n';
    want += exit_line(0);
    EXPECT_EQ(log(), want);
    EXPECT_EQ(log_line_count(log_edit(w)->document()), model.line_count());
}

TEST_F(Window, StopComesAfterWhatWasQueuedAndANewRunAfterTheOld) {
    // Lines of 2000 characters, so the trim keeps what follows the stop line.
    choose_cooking(
        "import sys\nline = 'f' * 1999 + '\\n'\nwhile True:\n    sys.stdout.write(line * 8)\n");
    place_script(bots_dir(), "echo.py", "agility.py");
    w->start_selected();
    ASSERT_SOON(log().contains("ffff"), 20000);
    hold_ui(1500);  // the queue fills meanwhile
    w->stop_action()->trigger();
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
    log_edit(w)->clear();
    w->start_selected();
    ASSERT_SOON(log().contains("ffff"), 20000);
    hold_ui(1500);
    w->stop_action()->trigger();
    ASSERT_SOON(w->runner().process()->has_exited(), 20000);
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
    choose_cooking(
        "import sys\nfor i in range(500):\n    sys.stdout.write('%05d' % i + 'k' * 99995 + "
        "'\\n')\n");
    qsizetype most = 0;
    w->start_selected();
    ASSERT_SOON(
        (most = std::max<qsizetype>(most, log_edit(w)->document()->characterCount()), idle()),
        60000);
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
    w->log_pane().clear_action()->trigger();
    EXPECT_EQ(log(), "");
    EXPECT_EQ(log_edit(w)->document()->characterCount(), 1);
}

TEST_F(Window, LogTrimAndBatchMatchTheRule) {
    for (int i = 1; i <= 4000; ++i) w->_append(QStringLiteral("l%1\n").arg(i));
    EXPECT_EQ(log().count('\n'), 3801);
    EXPECT_TRUE(log().startsWith("l200\n"));
    EXPECT_EQ(log_edit(w)->verticalScrollBar()->value(),
              log_edit(w)->verticalScrollBar()->maximum());
    // Batches of mixed texts land exactly where the one-by-one rule puts them.
    QString model = log();
    for (int round = 0; round < 6; ++round) {
        QStringList texts;
        for (int i = 0; i < 1500 * round; ++i)
            texts << (i % 7 == 0 ? QStringLiteral("part%1").arg(i)
                                 : QStringLiteral("b%1\n").arg(i));
        if (round == 3) texts << "\n[exit 0]\n";
        w->_append_batch(texts);
        model = after_appends(model, texts);
        ASSERT_EQ(log(), model) << "round " << round;
    }
}

// Stop reaches everything the script started: the helper, whether it shares the pipe or not,
// is gone by the forced kill; the run ends with its exit line as soon as the interpreter has
// exited, even while the helper still holds the pipe.
TEST_F(Window, StopEndsTheWholeTree) {
    struct Case {
        const char* mode;
        const char* exit_line;
        int earliest_idle_ms;  // the interpreter ends at the terminate request, or only at the kill
    } cases[] = {
        {"pipe", "[exit -15]", 0}, {"quiet", "[exit -15]", 0}, {"stubborn", "[exit -9]", 1500}};
    choose_helper_script();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const qint64 helper = start_until_helper(c.mode);
        ASSERT_GT(helper, 0);
        const qint64 interpreter = w->runner().process()->pid();
        const auto asked = std::chrono::steady_clock::now();
        w->stop_action()->trigger();
        ASSERT_SOON(idle(), 5000);
        const auto idle_after = std::chrono::steady_clock::now() - asked;
        EXPECT_GE(idle_after, std::chrono::milliseconds(c.earliest_idle_ms));
        EXPECT_LT(idle_after, std::chrono::milliseconds(c.earliest_idle_ms + 1000));
        EXPECT_EQ(run_text(), "Idle");
        EXPECT_TRUE(log().endsWith(QStringLiteral("[stopping agility]\n\n%1\n").arg(c.exit_line)))
            << log().toStdString();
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
    w->stop_action()->trigger();
    ASSERT_SOON(idle(), 5000);  // the interpreter ended; its helper still holds the pipe
    EXPECT_FALSE(gone(old_helper));
    const qint64 new_helper = start_until_helper("pipe");
    ASSERT_GT(new_helper, 0);
    const std::shared_ptr<ChildProcess> fresh = w->runner().process();
    ASSERT_SOON(gone(old_helper), 3000);
    QTest::qWait(300);
    EXPECT_FALSE(fresh->has_exited());
    EXPECT_FALSE(gone(new_helper));
    EXPECT_EQ(w->runner().process(), fresh);
    EXPECT_TRUE(run_button(w)->running());
    w->stop_action()->trigger();
    ASSERT_SOON(idle() && gone(new_helper), 5000);
    ::kill(static_cast<pid_t>(old_helper), SIGKILL);
}

// A script that ends by itself ends its run at once and leaves its helper alone, even one that
// holds the pipe.
TEST_F(Window, ScriptThatEndsLeavesItsHelper) {
    choose_helper_script();
    run_env = {{"HELPER_MODE", "leave"}};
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
    w->stop_action()->trigger();
    ASSERT_SOON(idle(), 5000);
    const qint64 helper = start_until_helper("stubborn");
    ASSERT_GT(helper, 0);
    const qint64 interpreter = w->runner().process()->pid();
    dialogs.answer_yes = true;
    const auto asked = std::chrono::steady_clock::now();
    w->close();
    ASSERT_SOON(w.isNull(), 2000);
    ASSERT_SOON(gone(helper) && gone(interpreter) && gone(stopped_helper), 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1000));
    for (qint64 pid : {helper, interpreter, stopped_helper})
        ::kill(static_cast<pid_t>(pid), SIGKILL);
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
        {"no-break space kept", QString::fromUtf16(u"a\u00a0b\n"),
         QString::fromUtf16(u"a\u00a0b\n")},
    };
    for (const Case& c : cases) {
        log_edit(w)->clear();
        w->_append(c.text);
        EXPECT_EQ(log(), c.shown) << c.name;
        EXPECT_EQ(log_line_count(log_edit(w)->document()), c.text.count('\n') + 1) << c.name;
    }
    // Long unbroken lines are held in pieces, yet come back whole and count as one line each;
    // the trim keeps to the one-by-one rule.
    log_edit(w)->clear();
    QString model;
    const QString huge(20000, 'z');
    const QString words = QString("word ").repeated(3000) + "\n";
    for (int round = 0; round < 3; ++round) {
        QStringList texts;
        for (int i = 0; i < 2100; ++i) {
            if (i % 700 == 5)
                texts << huge + QStringLiteral("%1\n").arg(i);
            else if (i % 500 == 7)
                texts << words;
            else if (i % 333 == 1)
                texts << QString::fromUtf16(u"sep\u2029") + QString(5000, 'q');
            else
                texts << QStringLiteral("l%1\n").arg(i);
        }
        w->_append_batch(texts);
        for (QString& t : texts) t.replace(QChar(0x2029), R);
        model = after_appends(model, texts);
        ASSERT_EQ(log(), model) << "round " << round;
        ASSERT_EQ(log_line_count(log_edit(w)->document()), model.count('\n') + 1)
            << "round " << round;
    }
}

// A script's coloured logging output through the real window: colours drawn from the log's
// palette, no ESC anywhere in the text, find and copy across coloured stretches, and the trim
// of coloured lines.
TEST_F(Window, ColouredOutputIsDrawnAndStaysText) {
    choose_cooking(
        "import sys\n"
        "E = '\\x1b'\n"
        "print(E + '[36mINFO' + E + '[0m started ' + E + '[1;31mWARN' + E + '[0m done')\n"
        "for i in range(4200):\n"
        "    print(E + '[32m%05d' % i + E + '[39m green number')\n"
        "print(E + ']8;;https://example.org' + E + '\\\\link' + E + ']8;;' + E + '\\\\ bell\\x07 "
        "tail' + E + '[K')\n"
        "print(E + '[35mlast' + E + '[0m')\n");
    w->start_selected();
    ASSERT_SOON(idle(), 20000);
    const QString text = log();
    EXPECT_FALSE(text.contains(QChar(0x1B)));
    EXPECT_FALSE(text.contains(QChar(0x07)));
    EXPECT_TRUE(text.endsWith("last\n\n[exit 0]\n")) << text.right(80).toStdString();
    // The trim went by the text's lines, coloured or not.
    EXPECT_LE(log_line_count(log_edit(w)->document()), LOG_MAX_LINES);
    EXPECT_FALSE(text.contains("INFO"));
    EXPECT_TRUE(text.contains("04199 green number\nlink bell tail\nlast\n"));

    // Each kept coloured number is in the palette's green, the words after it in the log's grey.
    QTextDocument* doc = log_edit(w)->document();
    const QTextBlock last_number = doc->find("04199").block();
    ASSERT_TRUE(last_number.isValid());
    const QTextBlock::iterator first = last_number.begin();
    EXPECT_EQ(first.fragment().text(), "04199");
    EXPECT_EQ(first.fragment().charFormat().foreground().color(),
              QColor(ui_chrome::LOG_COLOURS[2]));
    QTextBlock::iterator second = first;
    ++second;
    EXPECT_EQ(second.fragment().text(), " green number");
    EXPECT_EQ(second.fragment().charFormat().foreground().color(), QColor(ui_chrome::MUTED));

    // The colour on screen: the view shows the end; its pixels hold the palette's green.
    QCoreApplication::processEvents();
    const QImage shot = log_edit(w)->viewport()->grab().toImage();
    const QColor green(ui_chrome::LOG_COLOURS[2]), magenta(ui_chrome::LOG_COLOURS[5]);
    int green_pixels = 0, magenta_pixels = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            green_pixels += p == green.rgb();
            magenta_pixels += p == magenta.rgb();
        }
    EXPECT_GT(green_pixels, 50);
    EXPECT_GT(magenta_pixels, 5);

    // Find counts across coloured and plain stretches alike.
    find_bar(w)->open();
    find_bar(w)->field()->setText("99 green");
    emit find_bar(w)->field()->textEdited("99 green");
    ASSERT_SOON(!find_bar(w)->matches().empty(), 5000);
    EXPECT_EQ(find_bar(w)->matches().size(), static_cast<std::size_t>(text.count("99 green")));
    find_bar(w)->close_bar();

    // A copy across a coloured number and the plain words holds only the text.
    const int at = doc->find("04198").selectionStart();
    QTextCursor c(doc);
    c.setPosition(at);
    c.setPosition(at + 24, QTextCursor::KeepAnchor);
    log_edit(w)->setTextCursor(c);
    QApplication::clipboard()->clear();
    log_edit(w)->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "04198 green number\n04199");
}

namespace {

// The run's log files in `folder`, oldest name first.
std::vector<fs::path> run_logs(const fs::path& folder) {
    std::vector<fs::path> logs;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".log") logs.push_back(it->path());
    std::sort(logs.begin(), logs.end());
    return logs;
}

QStringList file_lines(const fs::path& p) {
    QFile f(QString::fromStdString(p.string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith('\n')) text.chop(1);
    return text.split('\n');
}

}  // namespace

// Every run's output in a file of the settings folder's logs/: its name, the header, each line
// after its time, no escapes, all 5,000 lines though the log keeps fewer, the exit line last; a
// logout leaves it, and "Open logs" opens the folder.
TEST_F(Window, EachRunKeepsALogFile) {
    choose_cooking(
        "import sys\n"
        "print('\\x1b[31mred\\x1b[0m and \\x1b]0;title\\x07plain')\n"
        "for i in range(5000):\n"
        "    print('line %d' % i)\n"
        "sys.exit(4)\n");
    const QDateTime before = QDateTime::currentDateTime();
    w->start_selected();
    ASSERT_SOON(idle(), 20000);
    const fs::path folder = w->environment().logs_dir();
    EXPECT_EQ(folder, mirelune_auth::settings_dir(w->environment().account) / "logs");
    const std::vector<fs::path> logs = run_logs(folder);
    ASSERT_EQ(logs.size(), 1u);
    const QString name = QString::fromStdString(logs[0].filename().string());
    QDateTime named_time = QDateTime::fromString(name.mid(8, 19), "yyyy-MM-dd_HH-mm-ss");
    EXPECT_TRUE(name.startsWith("cooking-") && name.endsWith(".log")) << name.toStdString();
    ASSERT_TRUE(named_time.isValid()) << name.toStdString();
    EXPECT_LE(std::abs(named_time.secsTo(before)), 2);

    const QStringList lines = file_lines(logs[0]);
    ASSERT_EQ(lines.size(), 1 + 1 + 5000 + 1);
    EXPECT_EQ(lines[0], "$ cooking.py");
    const QRegularExpression timed("^\\d\\d:\\d\\d:\\d\\d (.*)$");
    QStringList texts;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = timed.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << i << ": " << lines[i].toStdString();
        texts << m.captured(1);
    }
    EXPECT_EQ(texts[0], "red and plain");
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(texts[i + 1], QString("line %1").arg(i));
    EXPECT_EQ(texts.last(), "[exit 4]");
    EXPECT_LE(log_line_count(log_edit(w)->document()), LOG_MAX_LINES);

    // "Open logs" hands the folder to the system's file manager: here to a text browser that
    // keeps the address it was given.
    QLabel* open_logs = named<QLabel>(w, "open_logs_link");
    ASSERT_TRUE(open_logs);
    EXPECT_EQ(open_logs->text(), "Open logs");
    QTextBrowser opened;
    QDesktopServices::setUrlHandler("file", &opened, "setSource");
    QTest::mouseClick(open_logs, Qt::LeftButton, Qt::NoModifier, open_logs->rect().center());
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(opened.source(), QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    EXPECT_TRUE(dialogs.calls.empty());

    // A logout leaves the files.
    w->_logout_account();
    EXPECT_EQ(run_logs(folder), logs);
}

// The file is on disk while the run goes on (a killed launcher leaves it up to its last second),
// a script killed from outside still gets its exit line, and a run whose file cannot be written
// runs and says once why.
TEST_F(Window, LogFileWrittenThroughAndItsFailureSaidOnce) {
    choose_cooking("import time\nprint('first', flush=True)\ntime.sleep(30)\n");
    w->start_selected();
    ASSERT_SOON(log().contains("first\n"), 10000);
    const fs::path folder = w->environment().logs_dir();
    ASSERT_SOON(run_logs(folder).size() == 1 && file_lines(run_logs(folder)[0]).size() == 2, 1100);
    EXPECT_TRUE(file_lines(run_logs(folder)[0])[1].endsWith(" first"));
    ::kill(static_cast<pid_t>(w->runner().process()->pid()), SIGKILL);
    ASSERT_SOON(idle(), 10000);
    const QStringList lines = file_lines(run_logs(folder)[0]);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].endsWith(" [exit -9]")) << lines[2].toStdString();

    // The folder's place taken by a file: no log file, the run still runs.
    fs::remove_all(folder);
    std::ofstream(folder) << "not a folder";
    choose_cooking("print('still runs')\n");
    log_edit(w)->clear();
    w->start_selected();
    ASSERT_SOON(idle(), 10000);
    const QString text = log();
    EXPECT_EQ(text.count("[no log file for this run: "), 1) << text.toStdString();
    EXPECT_TRUE(text.contains("still runs\n\n[exit 0]\n"));
    EXPECT_TRUE(dialogs.calls.empty());
}

// Refresh and the run's stop are the window's named actions: the Refresh link, the button's stop
// face, the stop key and the cover's Stop trigger them, and they carry the tooltips shown.
TEST_F(Window, RefreshAndStopAreNamedActions) {
    choose_helper_script();
    auto* refresh = w->findChild<QAction*>(QStringLiteral("refresh"));
    auto* stop = w->findChild<QAction*>(QStringLiteral("stop"));
    ASSERT_TRUE(refresh && stop);
    EXPECT_EQ(refresh, w->refresh_action());
    EXPECT_EQ(stop, w->stop_action());
    EXPECT_EQ(refresh->toolTip(), "Refresh the script list");
    EXPECT_EQ(named<QWidget>(w, "refresh_link")->toolTip(), refresh->toolTip());

    QSignalSpy refreshes(refresh, &QAction::triggered);
    log_edit(w)->clear();
    QTest::mouseClick(named<QWidget>(w, "refresh_link"), Qt::LeftButton);
    EXPECT_EQ(refreshes.count(), 1);
    ASSERT_SOON(
        log().contains(
            QStringLiteral("Refreshed lists \u00b7 %1 scripts").arg(all_catalog_files().size())),
        5000);

    QSignalSpy stops(stop, &QAction::triggered);
    struct Case {
        const char* what;
        std::function<void()> press;
    };
    const std::vector<Case> cases = {
        {"the button's stop face", [&] { QTest::mouseClick(run_button(w), Qt::LeftButton); }},
        {"the stop key", [&] { w->_stop_key_pressed(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 helper = start_until_helper("quiet");
        ASSERT_GT(helper, 0);
        EXPECT_EQ(stop->toolTip(), run_button(w)->toolTip());
        const int before = static_cast<int>(stops.count());
        c.press();
        EXPECT_EQ(stops.count(), before + 1);
        ASSERT_SOON(idle(), 5000);
        EXPECT_TRUE(log().contains("[stopping")) << log().toStdString();
        ::kill(static_cast<pid_t>(helper), SIGKILL);
    }
    // Triggered with nothing to stop, the key does not act.
    const int before = static_cast<int>(stops.count());
    w->_stop_key_pressed();
    EXPECT_EQ(stops.count(), before);
}
