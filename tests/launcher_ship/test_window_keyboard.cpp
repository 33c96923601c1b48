// The whole window by keyboard: the Tab order over every control, the radio groups' arrows, the
// chip's menu and the links, through real keys sent to the focused window.
#include "window_fixture.h"

#include "launcher_ship/labels.h"
#include "launcher_ship/log/new_lines_pill.h"
#include "launcher_ship/platform/key_grab.h"
#include "launcher_ship/runner/stop_key.h"
#include "launcher_ship/runner/timer_pill.h"
#include "launcher_ship/settings/script_options.h"
#include "ui_chrome/scroll_pane.h"

namespace {

class WindowKeyboard : public Window {
  protected:
    // Signed in with the chip drawn, `script` chosen and its panel built, the window active and
    // holding the focus itself, as after the sign-in cover went.
    void ready(const char* script) {
        sign_in_and_list();
        w->finish_sync(w->account().session(), true,
                       {});  // the first download takes the cover away
        ASSERT_FALSE(w->account().cover());
        choose(script);
        w->_refresh_script_settings(true);
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        ASSERT_SOON(script_box(w)->isVisible() && log_edit(w)->isVisible(), 5000);
        w->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), w);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(w->windowHandle(), k, mods);
    }
    static QString focused_name() {
        QWidget* f = QApplication::focusWidget();
        return f ? f->accessibleName() : QStringLiteral("(none)");
    }
    // The accessible names of the widgets that `count` presses of Tab (with `mods`) focus.
    QStringList walk(int count, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QStringList names;
        for (int i = 0; i < count; ++i) {
            key(Qt::Key_Tab, mods);
            names << focused_name();
        }
        return names;
    }
    // Tab until the widget of that accessible name has the focus; whether it came within 20.
    bool tab_to(const QString& name) {
        for (int i = 0; i < 20 && focused_name() != name; ++i) key(Qt::Key_Tab);
        return focused_name() == name;
    }
    ui_chrome::AccountChip* chip() const {
        const auto chips = w->findChildren<ui_chrome::AccountChip*>("account_chip");
        return chips.isEmpty() ? nullptr : chips.last();
    }
};

std::string joined(const QStringList& names) {
    return names.join(" | ").toStdString();
}

const QStringList HEAD = {"Account", "Refresh the script list", "Script",
                          "Start the selected script", "Stop after"};
const QStringList LOG_CARD = {"Open the folder of every run's log file", "Find in the log (Ctrl+F)",
                              "Save the log to a file (Ctrl+S)", "Clear the log", "Log"};

}  // namespace

// Reading order, whatever order the parts were made in: the chip made at sign-in comes first,
// the settings rows rebuilt for the script come between the run card and the log card. A radio
// group is one stop (its chosen radio); the general panel's "coming soon" checks, which the
// pointer cannot change either, are none.
TEST_F(WindowKeyboard, TabFollowsReadingOrderOverTheWholeWindow) {
    struct Case {
        const char* script;
        QStringList settings;
    };
    const Case cases[] = {
        {"Agility", {"Canifis Rooftop", "Safety"}},
        {"Gemstone Crab", {"Safety", "Balanced"}},
        {"Cooking", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ready(c.script);
        const QStringList cycle = HEAD + c.settings + LOG_CARD;
        EXPECT_EQ(joined(walk(static_cast<int>(cycle.size()) + 1)),
                  joined(cycle + QStringList{"Account"}))
            << "and round again to the chip";
        EXPECT_TRUE(chip()->shows_focus_ring()) << "reached by Tab, the chip shows its ring";
        QStringList back = cycle;
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(joined(walk(static_cast<int>(cycle.size()), Qt::ShiftModifier)), joined(back));
        for (QWidget* stop : w->findChildren<QWidget*>()) {
            if (cycle.contains(stop->accessibleName()) && stop != log_edit(w)) {
                EXPECT_FALSE(stop->toolTip().isEmpty()) << stop->accessibleName().toStdString();
            }
        }
    }
}

// The open find bar's field and links come before the log, the shown pill after it.
TEST_F(WindowKeyboard, FindBarAndPillTakeTheirPlacesInTheLogCard) {
    ready("Cooking");
    for (int i = 0; i < 300; ++i) w->_append(QStringLiteral("line %1\n").arg(i));
    log_edit(w)->setFocus(Qt::OtherFocusReason);
    key(Qt::Key_PageUp);
    w->_append(QStringLiteral("one more\n"));
    ASSERT_TRUE(named<NewLinesPill>(w, "new_lines_pill")->isVisible());
    ASSERT_TRUE(tab_to("Find in the log (Ctrl+F)"));
    key(Qt::Key_Space);
    ASSERT_TRUE(find_bar(w)->is_open()) << "the link fires by Space";
    ASSERT_EQ(focused_name(), "Find in log") << "the field takes the focus";
    key(Qt::Key_Tab, Qt::ShiftModifier);
    key(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(focused_name(), "Save the log to a file (Ctrl+S)");
    EXPECT_EQ(joined(walk(8)),
              joined(QStringList{"Clear the log", "Find in log", "Previous match (Shift+F3)",
                                 "Next match (F3)", "Close the find bar (Escape)", "Log",
                                 "Follow the log's end", "Account"}));
}

// Arrows move the choice round the focused group and the focus with it; Tab then leaves the
// group, and comes back to the radio now chosen.
TEST_F(WindowKeyboard, ArrowsMoveTheChoiceWithinARadioGroup) {
    ready("Agility");
    ui_chrome::StringVar& course = w->settings_panel()->course();
    ui_chrome::StringVar& safety = w->settings_panel()->safety();
    const QString safety_before = safety.get();
    ASSERT_TRUE(tab_to("Canifis Rooftop"));
    key(Qt::Key_Down);
    EXPECT_EQ(course.get(), "Seers' Village Rooftop");
    EXPECT_EQ(focused_name(), "Seers' Village Rooftop");
    auto* radio = qobject_cast<ui_chrome::RoundRadio*>(QApplication::focusWidget());
    ASSERT_TRUE(radio);
    EXPECT_TRUE(radio->shows_focus_ring()) << "the keyboard's ring goes with the focus";
    key(Qt::Key_Up);
    EXPECT_EQ(course.get(), "Canifis Rooftop");
    key(Qt::Key_Up);
    EXPECT_EQ(course.get(), AGILITY_COURSES.back().label) << "wraps at the top";
    const QString chosen = course.get();
    EXPECT_EQ(focused_name(), chosen);
    EXPECT_EQ(safety.get(), safety_before) << "the other group keeps its choice";
    key(Qt::Key_Tab);
    EXPECT_EQ(focused_name(), safety_before) << "one stop per group";
    key(Qt::Key_Right);
    EXPECT_NE(safety.get(), safety_before);
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focused_name(), chosen) << "back to the radio now chosen";
}

// Enter opens the chip's menu with "Log out" current; Escape closes it and the keyboard stays on
// the chip; Enter in the menu logs out (after asking).
TEST_F(WindowKeyboard, ChipOpensItsMenuByEnterAndEscapeClosesIt) {
    ready("Agility");
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), chip());
    key(Qt::Key_Return);
    ASSERT_TRUE(chip()->is_open());
    key(Qt::Key_Escape);
    EXPECT_FALSE(chip()->is_open());
    EXPECT_EQ(QApplication::focusWidget(), chip());
    key(Qt::Key_Space);
    ASSERT_TRUE(chip()->is_open());
    dialogs.answer_yes = false;
    key(Qt::Key_Return);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "yes_no");
    EXPECT_EQ(dialogs.calls[0].title, "Log out");
    EXPECT_FALSE(chip()->is_open());
    EXPECT_TRUE(w->account().session()) << "answered no: still signed in";
}

// The "Stop after" menu by keys alone: Space opens it on the chosen limit, Up and Down move
// the mark within a column, Left and Right to the next column's choice, Return chooses and the
// menu stays open; every row can be reached, and the window's timer takes the choice.
TEST_F(WindowKeyboard, StopAfterMenuByKeys) {
    ready("Agility");
    auto* pill = named<TimerPill>(w, "timer_pill");
    ASSERT_TRUE(tab_to("Stop after"));
    key(Qt::Key_Space);
    ASSERT_TRUE(pill->is_open());
    // The rows in order (PopupRow has no meta-object of its own), and the one the keys are on.
    const auto rows = [&] {
        QList<ui_chrome::PopupRow*> list;
        for (QLabel* l : pill->popup()->findChildren<QLabel*>())
            if (auto* r = dynamic_cast<ui_chrome::PopupRow*>(l)) list << r;
        return list;
    };
    const auto marked = [&] {
        QStringList m;
        for (auto* r : rows())
            if (r->palette().color(QPalette::Window) == QColor("#163056")) m << r->text();
        return m.join(", ");
    };
    EXPECT_EQ(marked(), "off");
    // Down through the whole column, and no further.
    QStringList seen{marked()};
    for (int i = 0; i < 7; ++i) {
        key(Qt::Key_Down);
        seen << marked();
    }
    EXPECT_EQ(seen.join(" | "), "off | 15 min | 30 min | 1 h | 2 h | 4 h | 8 h | 8 h");
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    EXPECT_EQ(marked(), "1 h");
    key(Qt::Key_Return);
    EXPECT_TRUE(pill->is_open()) << "open for the other columns";
    EXPECT_EQ(pill->text(), "1 h");
    key(Qt::Key_Right);
    EXPECT_EQ(marked(), "none");
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(marked(), QString::fromUtf8("\xc2\xb1 15 min"));
    key(Qt::Key_Enter);
    key(Qt::Key_Right);
    key(Qt::Key_Right);  // the last column stays
    EXPECT_EQ(marked(), "off");
    for (int i = 0; i < 4; ++i) key(Qt::Key_Down);
    EXPECT_EQ(marked(), "1 h");
    key(Qt::Key_Space);
    key(Qt::Key_Left);
    EXPECT_EQ(marked(), QString::fromUtf8("\xc2\xb1 15 min")) << "onto the column's choice";
    key(Qt::Key_Left);
    EXPECT_EQ(marked(), "1 h");
    EXPECT_EQ(rows().size(), 15);
    key(Qt::Key_Escape);
    EXPECT_FALSE(pill->is_open());
    EXPECT_EQ(QApplication::focusWidget(), pill);
    const TimerChoice chosen = w->schedule().choice();
    EXPECT_EQ(chosen.stop_after_minutes, 60);
    EXPECT_EQ(chosen.spread_minutes, 15);
    EXPECT_EQ(chosen.break_minutes, 60);
}

// In the smallest window the settings run below the pane's fold: Tab into them brings each
// one into view, so the arrows never change a choice out of sight.
TEST_F(WindowKeyboard, SettingsFocusedByTabComeIntoView) {
    ready("Agility");
    w->resize(w->minimumSize());
    QTest::qWait(50);
    auto* pane = w->findChild<ui_chrome::ScrollPane*>();
    ASSERT_TRUE(pane);
    ASSERT_GT(pane->content_height(), pane->canvas->height())
        << "the panel is taller than its pane";
    ASSERT_TRUE(tab_to(w->settings_panel()->safety().get()));
    QWidget* focused = QApplication::focusWidget();
    const int y = focused->mapTo(pane->canvas, QPoint(0, 0)).y();
    EXPECT_GE(y, 0);
    EXPECT_LE(y + focused->height(), pane->canvas->height());
    EXPECT_GT(pane->offset(), 0);
}

// Refresh by Enter, Clear by Space, each with the focus on it by Tab.
TEST_F(WindowKeyboard, LinksFireBySpaceOrEnter) {
    ready("Agility");
    ASSERT_TRUE(tab_to("Refresh the script list"));
    key(Qt::Key_Return);
    EXPECT_TRUE(log().contains("Refreshed lists")) << log().toStdString();
    auto* clear = named<LinkLabel>(w, "clear_link");
    ASSERT_TRUE(tab_to("Clear the log"));
    EXPECT_TRUE(clear->shows_focus_ring());
    key(Qt::Key_Space);
    EXPECT_TRUE(log().isEmpty());
}

// The play/stop button's tooltip names what a press does now; the stop key only where the
// launcher holds it (offscreen there is no desktop to grab it on; stop_key_x11.cpp holds it).
TEST_F(WindowKeyboard, PlayStopTooltipFollowsTheRun) {
    ready("Agility");
    ASSERT_NE(w->stop_key()->state(), platform::KeyGrabState::held);
    EXPECT_EQ(run_button(w)->toolTip(), "Start the selected script");
    run_button(w)->set_running(true);
    EXPECT_EQ(run_button(w)->toolTip(), "Stop the script");
    EXPECT_EQ(run_button(w)->accessibleName(), run_button(w)->toolTip());
    run_button(w)->set_running(false);
    EXPECT_EQ(run_button(w)->toolTip(), "Start the selected script");
}

// Every control a Tab can reach is one of the stops the parts list: one left out of its part's
// list (renamed, or new) would fail here instead of falling to the end of the order unseen.
TEST_F(WindowKeyboard, EveryTabStopIsListedByItsPart) {
    ready("Agility");
    w->log_pane().find_action()->trigger();  // the find bar's field and links too
    ASSERT_TRUE(find_bar(w)->is_open());
    const QList<QWidget*> stops = w->tab_stops();
    int reachable = 0;
    for (QWidget* c : w->findChildren<QWidget*>()) {
        if (!c->isVisibleTo(w) || !(c->focusPolicy() & Qt::TabFocus) || c->window() != w) continue;
        ++reachable;
        EXPECT_TRUE(stops.contains(c))
            << c->metaObject()->className() << " \"" << c->accessibleName().toStdString() << "\"";
    }
    EXPECT_GE(reachable, 10);
}
