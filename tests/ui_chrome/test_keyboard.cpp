// The drawn controls by keyboard: Tab stops, the keys that act on them, the focus sign shown only
// when the focus came by key, and their names for tooltips and assistive tools.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "active_host.h"
#include "ui_chrome/account_chip.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/popup.h"
#include "ui_chrome/toggles.h"
#include "ui_chrome/widget_base.h"

using namespace ui_chrome;

namespace {

using Host = ActiveHost;

QWidget* focused() {
    return QApplication::focusWidget();
}

}  // namespace

TEST(RoundCheck, AnEnabledCheckIsATabStopThatSpaceToggles) {
    Host h;
    BoolVar on(false), soon(false), after(false);
    auto* check = new RoundCheck(&h.window, "Use stamina", &on);
    auto* disabled = new RoundCheck(&h.window, "Soon", &soon, false);
    auto* last = new RoundCheck(&h.window, "Relog", &after);
    disabled->move(0, 40);
    last->move(0, 80);
    h.show();
    EXPECT_EQ(check->accessibleName(), "Use stamina");
    EXPECT_EQ(check->toolTip(), "Use stamina");
    QTest::mousePress(check->box, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_NE(focused(), check) << "a click does not take the focus";
    EXPECT_TRUE(on.get());
    h.key(Qt::Key_Tab);
    ASSERT_EQ(focused(), check);
    EXPECT_TRUE(check->shows_focus_ring());
    h.key(Qt::Key_Space);
    EXPECT_FALSE(on.get());
    h.key(Qt::Key_Space);
    EXPECT_TRUE(on.get());
    h.key(Qt::Key_Return);
    EXPECT_TRUE(on.get()) << "Space alone toggles a check";
    h.key(Qt::Key_Tab);
    EXPECT_EQ(focused(), last) << "the disabled check is no stop";
    EXPECT_FALSE(check->shows_focus_ring());
    EXPECT_EQ(disabled->focusPolicy(), Qt::NoFocus);
}

// Two groups on two variables: each is one stop, on its chosen radio (the first while none is);
// arrows move the choice and the focus round the group; Space picks the focused radio.
TEST(RoundRadio, AGroupIsOneTabStopAndArrowsMoveItsChoice) {
    ASSERT_TRUE(RoundRadio::live().empty()) << "no radio outlives its test";
    Host h;
    StringVar course("b"), safety("none of them");
    QList<RoundRadio*> c, s;
    int y = 0;
    for (const char* v : {"a", "b", "c"}) {
        c << new RoundRadio(&h.window, QString::fromLatin1(v).toUpper(), &course, v);
        c.last()->move(0, y += 30);
    }
    for (const char* v : {"low", "high"}) {
        s << new RoundRadio(&h.window, v, &safety, v);
        s.last()->move(0, y += 30);
    }
    h.show();
    auto stops = [](const QList<RoundRadio*>& group) {
        QList<RoundRadio*> out;
        for (RoundRadio* r : group)
            if (r->focusPolicy() & Qt::TabFocus) out << r;
        return out;
    };
    EXPECT_EQ(stops(c), (QList<RoundRadio*>{c[1]})) << "the chosen radio";
    EXPECT_EQ(stops(s), (QList<RoundRadio*>{s[0]})) << "none chosen: the first";

    h.key(Qt::Key_Tab);
    ASSERT_EQ(focused(), c[1]);
    EXPECT_TRUE(c[1]->shows_focus_ring());
    struct Step {
        Qt::Key key;
        const char* chosen;
    };
    const Step steps[] = {{Qt::Key_Down, "c"},
                          {Qt::Key_Down, "a"} /* wraps */,
                          {Qt::Key_Right, "b"},
                          {Qt::Key_Up, "a"},
                          {Qt::Key_Left, "c"} /* wraps */};
    for (const Step& step : steps) {
        h.key(step.key);
        EXPECT_EQ(course.get(), step.chosen);
        const qsizetype at = QStringList{"a", "b", "c"}.indexOf(QString::fromLatin1(step.chosen));
        EXPECT_EQ(focused(), c[at]) << step.chosen;
        EXPECT_EQ(stops(c), (QList<RoundRadio*>{c[at]}));
        EXPECT_TRUE(c[at]->shows_focus_ring());
    }
    EXPECT_EQ(safety.get(), "none of them") << "arrows stay within the group";

    h.key(Qt::Key_Tab);
    ASSERT_EQ(focused(), s[0]) << "Tab goes on to the next group's stop";
    h.key(Qt::Key_Space);
    EXPECT_EQ(safety.get(), "low");
    h.key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), c[2]) << "back to the first group's chosen radio";
    QTest::mousePress(s[1]->lbl, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(stops(s), (QList<RoundRadio*>{s[1]})) << "a click moves the stop with the choice";
    EXPECT_EQ(focused(), c[2]) << "but not the focus";
}

// Space or Enter opens the menu with "Log out" current, Enter picks it; Escape closes it and the
// keyboard goes on from the chip, also when the pointer opened it.
TEST(AccountChip, KeysOpenTheMenuAndPickLogOut) {
    Host h;
    int logouts = 0;
    auto* chip = new AccountChip(&h.window, "d", [&] { ++logouts; });
    h.show();
    EXPECT_EQ(chip->accessibleName(), "Account");
    EXPECT_EQ(chip->toolTip(), "Account");
    h.key(Qt::Key_Tab);
    ASSERT_EQ(focused(), chip);
    EXPECT_TRUE(chip->shows_focus_ring());
    for (Qt::Key opener : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        h.key(opener);
        ASSERT_TRUE(chip->is_open());
        h.key(Qt::Key_Escape);
        EXPECT_FALSE(chip->is_open());
        EXPECT_EQ(focused(), chip);
    }
    h.key(Qt::Key_Return);
    h.key(Qt::Key_Down);
    h.key(Qt::Key_Up);
    ASSERT_TRUE(chip->is_open());
    EXPECT_EQ(logouts, 0);
    h.key(Qt::Key_Return);
    EXPECT_EQ(logouts, 1);
    EXPECT_FALSE(chip->is_open());

    // Opened by the pointer, no row is current until the pointer or an arrow makes it so.
    h.window.setFocus(Qt::OtherFocusReason);
    QTest::mousePress(chip, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(chip->is_open());
    EXPECT_NE(focused(), chip);
    h.key(Qt::Key_Return);
    EXPECT_EQ(logouts, 1);
    EXPECT_TRUE(chip->is_open());
    h.key(Qt::Key_Down);
    h.key(Qt::Key_Return);
    EXPECT_EQ(logouts, 2);
    QTest::mousePress(chip, Qt::LeftButton, {}, QPoint(5, 5));
    h.key(Qt::Key_Escape);
    EXPECT_FALSE(chip->is_open());
    EXPECT_EQ(h.window.focusWidget(), chip);
    EXPECT_FALSE(chip->shows_focus_ring()) << "the focus did not come by Tab";
}

// A pill is a Tab stop that a click does not focus; Space, Return and Enter press it, and keys
// it does not take (a modifier held, the arrows) neither press it nor move the focus.
TEST(PillButton, ActivationKeysPressItAndOtherKeysLeaveTheFocus) {
    Host h;
    int presses = 0;
    auto* first = new PillButton(
        &h.window, "Log in", [&] { ++presses; }, ACCENT, ACCENT_DEEP);
    auto* second = new PillButton(&h.window, "Google", {}, ACCENT, ACCENT_DEEP);
    second->move(120, 0);
    h.show();
    QTest::mousePress(first, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(presses, 1);
    EXPECT_NE(focused(), first) << "a click does not take the focus";
    h.key(Qt::Key_Tab);
    ASSERT_EQ(focused(), first);
    EXPECT_TRUE(first->shows_focus_ring());
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int presses;
    } keys[] = {
        {Qt::Key_Space, Qt::NoModifier, 2},     {Qt::Key_Return, Qt::NoModifier, 3},
        {Qt::Key_Enter, Qt::KeypadModifier, 4}, {Qt::Key_Space, Qt::ShiftModifier, 4},
        {Qt::Key_Down, Qt::NoModifier, 4},      {Qt::Key_Right, Qt::NoModifier, 4},
        {Qt::Key_Up, Qt::NoModifier, 4},
    };
    for (const auto& k : keys) {
        h.key(k.key, k.mods);
        EXPECT_EQ(presses, k.presses) << k.key;
        EXPECT_EQ(focused(), first) << k.key;
    }
}

TEST(PlayStopButton, TooltipAndNameFollowTheState) {
    Host h;
    auto* button = new PlayStopButton(&h.window, {}, {});
    button->set_tips("Start it", "Stop it");
    EXPECT_EQ(button->toolTip(), "Start it");
    button->set_running(true);
    EXPECT_EQ(button->toolTip(), "Stop it");
    EXPECT_EQ(button->accessibleName(), "Stop it");
    button->set_running(false);
    EXPECT_EQ(button->accessibleName(), "Start it");
}

namespace {

double luminance(QColor c) {
    const auto lin = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// The ring a Tab draws stands apart from the face right inside it, on the chip (whose own
// outline is a blue near the ring's) as on a pill button.
TEST(FocusRing, StandsOutFromTheFaceItIsDrawnOn) {
    const struct {
        const char* name;
        std::function<QWidget*(QWidget*)> make;
    } controls[] = {
        {"account chip",
         [](QWidget* parent) {
             return new AccountChip(
                 parent, "d", [] {}, 34);
         }},
        {"pill button",
         [](QWidget* parent) {
             return new PillButton(
                 parent, "Google", [] {}, "#1a2438", LINE, FG, 120, 44);
         }},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        Host h;
        QWidget* control = c.make(&h.window);
        h.show();
        h.key(Qt::Key_Tab);
        ASSERT_EQ(focused(), control);
        const QImage face = control->grab().toImage();
        const int x = face.width() / 2;
        // Row 0 is the ring; row 2 what lies right inside it.
        EXPECT_LT(contrast(face.pixelColor(x, 0), QColor(ACCENT)), 1.5) << "the ring is drawn";
        EXPECT_GE(contrast(face.pixelColor(x, 0), face.pixelColor(x, 2)), 3.0)
            << face.pixelColor(x, 0).name().toStdString() << " on "
            << face.pixelColor(x, 2).name().toStdString();
    }
}
