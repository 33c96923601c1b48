// The run timer through the window with real Python children, on a clock of the test's: the
// run time in the run card's row, the limit's stop, the break's restart and what ends breaks,
// the choice through the pill's popup and from the choices file.
#include "launcher_ship/runner/run_schedule.h"
#include "launcher_ship/runner/timer_pill.h"
#include "launcher_ship/settings/choices_file.h"
#include "window_fixture.h"

#include <QHelpEvent>
#include <QRegularExpression>
#include <QToolTip>

#include "launcher_ship/catalog.h"
#include "launcher_ship/labels.h"

namespace {

// Separator placed between words in the run label and in log lines such as "[time limit reached ·
// 0:15:00]"; expected strings insert it through arg().
const QString DOT = QString::fromUtf8("\xc2\xb7");

TimerPill* timer_pill(const QObject* w) {
    return named<TimerPill>(w, "timer_pill");
}

// The popup's row of `text` in the column captioned `caption`.
ui_chrome::PopupRow* popup_row(const TimerPill* pill, const QString& caption, const QString& text) {
    // With the popup not yet opened there is nothing to search, so the caller gets null and its
    // ASSERT stops the test.
    if (!pill->popup()) return nullptr;
    // findChildren searches all descendants, so any widget whose first direct-child label reads
    // `caption` counts as that column; matching the caption first means a row text used in several
    // columns, such as "off", resolves to the one wanted, as in popup_row(pill, "Break", "off").
    for (QWidget* col : pill->popup()->findChildren<QWidget*>()) {
        const QList<QLabel*> labels = col->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        if (labels.isEmpty() || labels.first()->text() != caption) continue;
        // The caption label is in this list too, but the dynamic_cast lets through only PopupRow
        // labels, so a caption equal to `text` is never returned.
        for (QLabel* l : labels)
            if (auto* row = dynamic_cast<ui_chrome::PopupRow*>(l); row && row->text() == text)
                return row;
    }
    return nullptr;
}

}  // namespace

// Fixture that puts the window's run schedule on a clock and a random source owned by the test, so
// limits, countdowns and breaks are reached by pass() rather than by waiting.
class WindowTimer : public Window {
  protected:
    // Only moved by pass(); every expected countdown is a difference from this starting point.
    std::chrono::steady_clock::time_point now{std::chrono::hours(5000)};

    // The window's timer on `now`; the clock moves only when the test moves it.
    void drive() {
        // The lambda reads `now` through `this`, so later pass() calls are seen; each new window
        // has its own schedule, so this must run again after every open_window.
        w->schedule().set_clock([this] { return now; });
        // A fixed 0.0 makes a spread limit repeatable: with stop 15 and spread 5 the row shows
        // "stops in 0:10:00".
        w->schedule().set_random([] { return 0.0; });
    }
    // The clock moves on and the timer ticks.
    void pass(std::chrono::seconds s) {
        now += s;
        // Ticking right after moving the clock lets the row, the limit's stop and the break's
        // restart be checked on the next line, without waiting for a timer.
        w->schedule().tick();
    }
    SchedulePhase phase() const { return w->schedule().phase(); }
    QString row() const { return run_time(w)->text(); }
    fs::path choices_file() const { return choices_path(w->environment().account); }
    // A new window over the same home with `timer` in its choices file.
    void reopen_with_timer(const nlohmann::json& timer) {
        const fs::path file = choices_file();
        // Deleted rather than closed, so its writer has flushed before the file below is written
        // and cannot overwrite it afterwards.
        delete w.data();  // its writer flushes first
        fs::create_directories(file.parent_path());
        // The file holds only "timer", so the script and its options come up at their defaults.
        std::ofstream(file) << nlohmann::json{{"timer", timer}}.dump();
        open_window(root);
        drive();
    }
    // "Gemstone Crab" runs the argv fixture with its options set to Safety++.
    void choose_crab() {
        sign_in_and_list();
        // The argv fixture under the crab's file name prints the arguments it was started with as
        // an "args=" line, which the break tests compare.
        place_script(bots_dir(), "args_wait.py", "gemstone_crab.py");
        choose("Gemstone Crab");
        w->settings_panel()->safety().set("Safety++");
    }
    // Started, stopped by its one-minute limit and into its five-minute break.
    void run_into_break() {
        // One minute of run, then a five-minute break.
        reopen_with_timer({{"stop_after_minutes", 1}, {"break_minutes", 5}});
        choose_crab();
        w->start_selected();
        ASSERT_SOON(log().contains("args="), 10000);
        // Exactly the limit: the child is stopped and the schedule moves to its break.
        pass(std::chrono::seconds(60));
        ASSERT_SOON(idle(), 10000);
        ASSERT_EQ(phase(), SchedulePhase::on_break);
    }
};

TEST_F(WindowTimer, RunTimeCountsOnTheMonotonicClockAndStaysAfterTheEnd) {
    sign_in_and_list();
    place_script(bots_dir(), "sleeper.py", "blackjack.py");
    choose("Blackjack");
    EXPECT_EQ(row(), "");
    // the real clock first: the row ticks by itself
    w->start_selected();
    ASSERT_SOON(log().contains("ready\n"), 10000);
    ASSERT_SOON(row() != "0:00:00", 3000);
    // The real clock may have moved one to three seconds by the time the row is read.
    EXPECT_TRUE(QRegularExpression("^0:00:0[1-3]$").match(row()).hasMatch()) << row().toStdString();
    EXPECT_EQ(colour_of(run_time(w)), ui_chrome::MUTED);
    EXPECT_EQ(run_text(), QStringLiteral("Running  %1  blackjack").arg(DOT));
    w->stop_action()->trigger();
    ASSERT_SOON(idle(), 10000);
    // The test clock is switched in only after the real-clock run has ended, so the second run
    // counts on `now` from zero.
    drive();
    w->start_selected();
    ASSERT_SOON(
        log().contains("ready\n\n[stopping blackjack]\n\n[exit -15]\n$ blackjack.py\nready\n"),
        10000);
    EXPECT_EQ(row(), "0:00:00");
    // 3725 s is 1 h, 2 min and 5 s, hence "1:02:05".
    pass(std::chrono::seconds(3725));
    EXPECT_EQ(row(), "1:02:05");
    w->stop_action()->trigger();
    ASSERT_SOON(idle(), 10000);
    EXPECT_EQ(run_text(), "Idle");
    // After the stop the row keeps the finished run's length, and moving the clock further does
    // not change it.
    EXPECT_EQ(row(), "1:02:05");  // the run's length, until the next start
    pass(std::chrono::seconds(100));
    EXPECT_EQ(row(), "1:02:05");
}

TEST_F(WindowTimer, LimitChosenInThePopupStopsTheRunAsStopDoes) {
    sign_in_and_list();
    place_script(bots_dir(), "sleeper.py", "blackjack.py");
    choose("Blackjack");
    drive();
    TimerPill* pill = timer_pill(w);
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(), "Stop after");
    pill->open_popup();
    ui_chrome::PopupRow* fifteen = popup_row(pill, "Stop after", "15 min");
    ASSERT_NE(fifteen, nullptr);
    QTest::mouseClick(fifteen, Qt::LeftButton);
    // Picking a row leaves the popup open, so the other columns can still be set.
    EXPECT_TRUE(pill->is_open());  // stays open for the other columns
    EXPECT_EQ(pill->text(), "15 min");
    pill->close_popup();
    // remembered in the choices file
    ASSERT_SOON(
        fs::exists(choices_file()) &&
            nlohmann::json::parse(std::ifstream(choices_file()))["timer"] ==
                nlohmann::json(
                    {{"stop_after_minutes", 15}, {"spread_minutes", 0}, {"break_minutes", 0}}),
        5000);

    w->start_selected();
    ASSERT_SOON(log().contains("ready\n"), 10000);
    const std::shared_ptr<ChildProcess> p = w->runner().process();
    EXPECT_EQ(row(), "stops in 0:15:00");
    // 899 of the 900 s: one second is left and the child is still running.
    pass(std::chrono::seconds(899));
    EXPECT_EQ(row(), "stops in 0:00:01");
    EXPECT_FALSE(p->has_exited());
    pass(std::chrono::seconds(1));
    // The button turns back to play at once; the child's exit and the idle state come later.
    EXPECT_FALSE(run_button(w)->running());  // as after the stop button
    ASSERT_SOON(p->has_exited(), 5000);
    ASSERT_SOON(idle(), 10000);
    EXPECT_EQ(log(), QStringLiteral("$ blackjack.py\nready\n\n[time limit reached %1 0:15:00]\n\n"
                                    "[stopping blackjack]\n\n[exit -15]\n")
                         .arg(DOT));
    EXPECT_EQ(run_text(), "Idle");
    EXPECT_EQ(row(), "0:15:00");
    // No break was chosen, so the limit's stop leaves the schedule idle rather than on a break.
    EXPECT_EQ(phase(), SchedulePhase::idle);  // no break chosen
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(WindowTimer, BreakStartsTheSameScriptWithTheSameOptions) {
    ASSERT_NO_FATAL_FAILURE(run_into_break());
    const QString first = log();
    const qsizetype at = first.indexOf("args=");
    // Cuts out the "args=" line including its newline, to check that the restart passes the same
    // arguments.
    const QString args = first.mid(at, first.indexOf('\n', at) - at + 1);
    EXPECT_TRUE(args.startsWith("args=--safety safety++ --pot-style ")) << args.toStdString();
    EXPECT_EQ(row(), QStringLiteral("break %1 starts in 0:05:00").arg(DOT));
    EXPECT_EQ(run_text(), "Idle");
    // What the dropdown and the panel show now is not what the break starts.
    w->settings_panel()->safety().set("Safety");
    script_choice(w)->set("Cooking");
    pass(std::chrono::seconds(299));
    EXPECT_EQ(row(), QStringLiteral("break %1 starts in 0:00:01").arg(DOT));
    EXPECT_TRUE(idle());
    pass(std::chrono::seconds(1));
    ASSERT_SOON(log().count("args=") == 2, 10000);
    EXPECT_EQ(log(),
              QStringLiteral(
                  "$ gemstone_crab.py\n%2\n[time limit reached %1 0:01:00]\n\n"
                  "[stopping gemstone_crab]\n\n[exit -15]\n\n[break over %1 gemstone_crab.py]\n"
                  "$ gemstone_crab.py\n%2")
                  .arg(DOT, args));
    EXPECT_EQ(run_text(), QStringLiteral("Running  %1  gemstone_crab").arg(DOT));
    // The restart arms the limit again, so the row counts down from 0:01:00.
    EXPECT_EQ(phase(), SchedulePhase::armed);  // the limit again, drawn at this start
    EXPECT_EQ(row(), "stops in 0:01:00");
    EXPECT_TRUE(dialogs.calls.empty());
    w->stop_action()->trigger();
    ASSERT_SOON(idle(), 10000);
    EXPECT_EQ(phase(), SchedulePhase::idle);
}

TEST_F(WindowTimer, WhatEndsTheBreaks) {
    const struct {
        const char* name;
        std::function<void(Launcher*)> act;
        bool by_user;  // the log and the row say the break has ended
    } ways[] = {
        {"stop", [](Launcher* w) { w->stop_action()->trigger(); }, true},
        {"stop button", [](Launcher* w) { QTest::mouseClick(run_button(w), Qt::LeftButton); },
         true},
        {"stop key", [](Launcher* w) { w->_stop_key_pressed(); }, true},
        {"break off in the popup",
         [](Launcher* w) {
             TimerPill* pill = timer_pill(w);
             pill->open_popup();
             ui_chrome::PopupRow* off = popup_row(pill, "Break", "off");
             ASSERT_TRUE(off);
             QTest::mouseClick(off, Qt::LeftButton);
             pill->close_popup();
         },
         true},
        {"log out", [](Launcher* w) { w->_logout_account(); }, false},
        {"another script",
         [](Launcher* w) {
             script_choice(w)->set("Cooking");
             script_box(w)->on_change();
         },
         false},
    };
    // Each pass reopens the window through run_into_break; only the dialog record is shared
    // between passes and is cleared by hand.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        dialogs.calls.clear();
        ASSERT_NO_FATAL_FAILURE(run_into_break());
        // Between runs the button's stop face is the break's: it ends it.
        EXPECT_TRUE(run_button(w)->running());
        EXPECT_TRUE(run_button(w)->toolTip().startsWith("End the break"))
            << run_button(w)->toolTip().toStdString();
        const QString before = log();
        ASSERT_NO_FATAL_FAILURE(way.act(w));
        EXPECT_EQ(phase(), SchedulePhase::idle);
        EXPECT_FALSE(run_button(w)->running()) << "play again";
        // An end by the user writes "break ended"; logging out or changing the script leave the
        // last run's length in the row.
        EXPECT_EQ(row(), way.by_user ? QStringLiteral("break ended") : QStringLiteral("0:01:00"));
        // Ten minutes is well past the five-minute break, so a break still waiting would have
        // restarted the script; the short wait lets any queued start happen.
        pass(std::chrono::seconds(600));
        QTest::qWait(200);
        EXPECT_TRUE(idle());
        // Nothing started; logging out clears the log besides.
        const QString after = way.by_user ? before + "\n[break ended]\n" : before;
        EXPECT_EQ(log(), way.name == std::string("log out") ? QString() : after);
        // only the log-out's own question
        EXPECT_EQ(dialogs.calls.size(), way.name == std::string("log out") ? 1u : 0u);
    }
}

TEST_F(WindowTimer, PlayDuringTheBreakStartsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(run_into_break());
    w->start_selected();
    ASSERT_SOON(log().count("args=") == 2, 10000);
    // Play during the break starts the run itself, so no "[break over" line is written, neither
    // now nor when the break would have ended.
    EXPECT_FALSE(log().contains("[break over"));
    EXPECT_EQ(phase(), SchedulePhase::armed);
    pass(std::chrono::seconds(30));
    // 60 s limit less the 30 s passed leaves "stops in 0:00:30".
    EXPECT_EQ(row(), "stops in 0:00:30");
    EXPECT_FALSE(log().contains("[break over"));
    w->stop_action()->trigger();
    ASSERT_SOON(idle(), 10000);
}

TEST_F(WindowTimer, TimerFromTheChoicesFile) {
    const struct {
        nlohmann::json timer;
        const char* pill;
        const char* row;
    } cases[] = {
        {{{"stop_after_minutes", 1}}, "1 min", "stops in 0:01:00"},
        {{{"stop_after_minutes", 15}, {"spread_minutes", 5}}, "15 min", "stops in 0:10:00"},
        {{{"stop_after_minutes", 2000}}, "Stop after", "0:00:00"},  // past a day: off
        {{{"stop_after_minutes", "30"}}, "Stop after", "0:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timer.dump());
        reopen_with_timer(c.timer);
        sign_in_and_list();
        place_script(bots_dir(), "sleeper.py", "blackjack.py");
        choose("Blackjack");
        EXPECT_EQ(timer_pill(w)->text(), c.pill);
        w->start_selected();
        ASSERT_SOON(log().contains("ready\n"), 10000);
        EXPECT_EQ(row(), c.row);
        w->stop_action()->trigger();
        ASSERT_SOON(idle(), 10000);
    }
}

TEST_F(WindowTimer, EveryScriptNameShowsWholeInTheRunLabel) {
    // At the default size, with the row's countdown and without one.
    for (const bool limit : {false, true}) {
        SCOPED_TRACE(limit ? "with a limit" : "without a limit");
        reopen_with_timer(limit ? nlohmann::json{{"stop_after_minutes", 15}, {"spread_minutes", 0}}
                                : nlohmann::json::object());
        // The label and row are checked at the window's default size.
        ASSERT_EQ(w->size(), QSize(1011, 699));
        sign_in_and_list();
        for (const CatalogEntry& e : BOT_ITEMS) {
            SCOPED_TRACE(e.file.toStdString());
            place_script(bots_dir(), "sleeper.py", e.file.toUtf8().constData());
            script_choice(w)->set(e.label);
            // Cleared so that waiting for "ready\n" waits for this script's start, not an earlier
            // one.
            log_edit(w)->clear();
            w->start_selected();
            ASSERT_SOON(log().contains("ready\n"), 10000);
            // Drops the last three characters, the ".py" ending, so "blackjack.py" gives
            // "blackjack".
            const QString stem = e.file.left(e.file.size() - 3);
            auto* label = dynamic_cast<ElidedLabel*>(run_label(w));
            ASSERT_TRUE(label);
            ASSERT_EQ(label->text(), QStringLiteral("Running  %1  %2").arg(DOT, stem));
            // Lets the layout give the label its width before cut() is read.
            QApplication::processEvents();
            EXPECT_FALSE(label->cut()) << label->width() << " px for " << label->sizeHint().width();
            EXPECT_EQ(label->shown_text(), label->text());
            EXPECT_EQ(row(),
                      limit ? QStringLiteral("stops in 0:15:00") : QStringLiteral("0:00:00"));
            EXPECT_TRUE(run_time(w)->isVisible());
            EXPECT_TRUE(timer_pill(w)->isVisible());
            w->stop_action()->trigger();
            ASSERT_SOON(idle(), 10000);
        }
    }
}

TEST_F(WindowTimer, ACutRunLabelShowsItsWholeTextAsTooltip) {
    auto* label = dynamic_cast<ElidedLabel*>(run_label(w));
    ASSERT_TRUE(label);
    // Eighty wide letters make the text too long for the label, so it is shortened.
    const QString text = QStringLiteral("Running  %1  %2").arg(DOT, QString(80, QLatin1Char('w')));
    label->setText(text);
    QApplication::processEvents();
    ASSERT_TRUE(label->cut());
    // A tooltip event at a point inside the label, the event a hover delivers.
    QHelpEvent cut_tip(QEvent::ToolTip, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(label, &cut_tip);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), text);
    label->setText("Idle");
    QApplication::processEvents();
    ASSERT_FALSE(label->cut());
    QHelpEvent whole_tip(QEvent::ToolTip, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(label, &whole_tip);
    // a whole label needs no tooltip: the cut one's goes
    ASSERT_SOON(!QToolTip::isVisible(), 5000);
}
