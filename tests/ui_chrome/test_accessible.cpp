// The drawn controls as assistive tools see them: a role of their kind, their name, the checked
// state of checks and radios as it changes, a field's value, and the press action doing what a
// click does. (The change events themselves reach only a platform's accessibility bridge, which
// the offscreen platform has not.)
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "active_host.h"
#include "ui_chrome/account_chip.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/toggles.h"
#include "ui_chrome/widget_base.h"

using namespace ui_chrome;

namespace {

using Host = ActiveHost;

QAccessibleInterface* access(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w);
}

}  // namespace

TEST(Accessible, EachControlHasTheRoleOfItsKindAndItsName) {
    Host h;
    BoolVar on(false);
    StringVar choice(QStringLiteral("Rooftop"));
    auto* pill = new PillButton(&h.window, "Log in", {}, ACCENT, ACCENT_DEEP);
    auto* play = new PlayStopButton(&h.window, {}, {});
    play->set_tips("Start the script", "Stop the script");
    auto* chip = new AccountChip(&h.window, "d");
    auto* check = new RoundCheck(&h.window, "Use stamina", &on);
    auto* radio = new RoundRadio(&h.window, "Rooftop", &choice, "Rooftop");
    auto* dropdown = new RoundDropdown(&h.window, {"Agility", "Cooking"}, &choice);
    dropdown->setAccessibleName("Script");
    h.show();
    struct Row {
        QWidget* control;
        QAccessible::Role role;
        const char* name;
    };
    const Row rows[] = {
        {pill, QAccessible::Button, "Log in"},
        {play, QAccessible::Button, "Start the script"},
        {chip, QAccessible::ButtonMenu, "Account"},
        {check, QAccessible::CheckBox, "Use stamina"},
        {radio, QAccessible::RadioButton, "Rooftop"},
        {dropdown, QAccessible::ComboBox, "Script"},
    };
    for (const Row& r : rows) {
        QAccessibleInterface* a = access(r.control);
        ASSERT_NE(a, nullptr) << r.name;
        EXPECT_EQ(a->role(), r.role) << r.name;
        EXPECT_EQ(a->text(QAccessible::Name), r.name);
        EXPECT_TRUE(a->state().focusable) << r.name;
        EXPECT_FALSE(a->state().disabled) << r.name;
        ASSERT_NE(a->actionInterface(), nullptr) << r.name;
    }
    // The play button's name follows its face.
    play->set_running(true);
    EXPECT_EQ(access(play)->text(QAccessible::Name), "Stop the script");
    pill->set_text("Cancel");
    EXPECT_EQ(access(pill)->text(QAccessible::Name), "Cancel");
    // Only a check and a radio are checkable.
    EXPECT_FALSE(access(pill)->state().checkable);
    EXPECT_TRUE(access(check)->state().checkable);
    EXPECT_TRUE(access(radio)->state().checkable);
}

TEST(Accessible, ACheckSaysItsStateAsItChangesByKeyPointerAndPressAction) {
    Host h;
    BoolVar on(false), soon(true);
    auto* check = new RoundCheck(&h.window, "Use stamina", &on);
    auto* disabled = new RoundCheck(&h.window, "Soon", &soon, false);
    disabled->move(0, 40);
    h.show();
    QAccessibleInterface* a = access(check);
    EXPECT_FALSE(a->state().checked);

    check->setFocus(Qt::TabFocusReason);
    QTest::keyClick(h.window.windowHandle(), Qt::Key_Space);
    EXPECT_TRUE(on.get());
    EXPECT_TRUE(a->state().checked);
    QTest::mouseClick(check->box, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(a->state().checked);
    on.set(true);  // set elsewhere: the state follows the variable
    EXPECT_TRUE(a->state().checked);

    // The press action toggles, named as a check's toggle.
    QAccessibleActionInterface* act = a->actionInterface();
    ASSERT_TRUE(act->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    act->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(on.get());
    EXPECT_FALSE(a->state().checked);

    // One shown disabled says so, keeps its state, and offers no toggle.
    QAccessibleInterface* d = access(disabled);
    EXPECT_TRUE(d->state().disabled);
    EXPECT_TRUE(d->state().checked);
    const QStringList actions = d->actionInterface()->actionNames();
    EXPECT_FALSE(actions.contains(QAccessibleActionInterface::toggleAction()));
    d->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(soon.get());
}

TEST(Accessible, RadiosOfAGroupSayWhichIsChosen) {
    Host h;
    StringVar course(QStringLiteral("Canifis"));
    auto* canifis = new RoundRadio(&h.window, "Canifis", &course, "Canifis");
    auto* seers = new RoundRadio(&h.window, "Seers", &course, "Seers");
    seers->move(0, 40);
    h.show();
    EXPECT_TRUE(access(canifis)->state().checked);
    EXPECT_FALSE(access(seers)->state().checked);
    canifis->setFocus(Qt::TabFocusReason);
    QTest::keyClick(h.window.windowHandle(), Qt::Key_Down);
    EXPECT_EQ(course.get(), "Seers");
    EXPECT_FALSE(access(canifis)->state().checked);
    EXPECT_TRUE(access(seers)->state().checked);
    access(canifis)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(course.get(), "Canifis");
    EXPECT_TRUE(access(canifis)->state().checked);
}

TEST(Accessible, TheDropdownReadsItsValueAndItsActionOpensTheList) {
    Host h;
    StringVar script;
    auto* dropdown = new RoundDropdown(&h.window, {"Agility", "Cooking"}, &script);
    dropdown->setAccessibleName("Script");
    dropdown->resize(220, RoundDropdown::HEIGHT);
    h.show();
    QAccessibleInterface* a = access(dropdown);
    EXPECT_EQ(a->text(QAccessible::Value), "") << "the placeholder is no value";
    EXPECT_TRUE(a->state().hasPopup);
    script.set("Cooking");
    EXPECT_EQ(a->text(QAccessible::Value), "Cooking");

    a->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_TRUE(dropdown->is_open());
    a->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_FALSE(dropdown->is_open());
}

TEST(Accessible, TheButtonsPressActionDoesWhatAClickDoes) {
    Host h;
    int pressed = 0, played = 0, stopped = 0, logged_out = 0;
    auto* pill = new PillButton(
        &h.window, "Log in", [&] { ++pressed; }, ACCENT, ACCENT_DEEP);
    auto* play = new PlayStopButton(
        &h.window, [&] { ++played; }, [&] { ++stopped; });
    auto* chip = new AccountChip(&h.window, "d", [&] { ++logged_out; });
    play->move(0, 60);
    chip->move(0, 140);
    h.show();
    const QString press = QAccessibleActionInterface::pressAction();
    access(pill)->actionInterface()->doAction(press);
    EXPECT_EQ(pressed, 1);
    access(play)->actionInterface()->doAction(press);
    play->set_running(true);
    access(play)->actionInterface()->doAction(press);
    EXPECT_EQ(played, 1);
    EXPECT_EQ(stopped, 1);
    // The chip's action opens its menu, as a key does; nothing is chosen by it.
    access(chip)->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_TRUE(chip->is_open());
    EXPECT_EQ(logged_out, 0);
}

// Each control is one QAbstractButton: a pointer press, the activation key and the press action
// are all one click of it (its clicked signal, once), and the button is never left down.
TEST(Accessible, PointerKeyAndPressActionAreEachOneClickOfTheButton) {
    Host h;
    int pressed = 0, played = 0;
    BoolVar on(false);
    StringVar course(QStringLiteral("a"));
    auto* pill = new PillButton(
        &h.window, "Log in", [&] { ++pressed; }, ACCENT, ACCENT_DEEP);
    auto* play = new PlayStopButton(&h.window, [&] { ++played; }, {});
    auto* check = new RoundCheck(&h.window, "Use stamina", &on);
    auto* radio = new RoundRadio(&h.window, "Beta", &course, "b");
    int picks = 0;  // a pick writes the variable, also when the radio is chosen already
    QObject::connect(&course, &StringVar::changed, [&] { ++picks; });
    play->move(0, 60);
    check->move(0, 130);
    radio->move(0, 170);
    h.show();
    struct Row {
        const char* name;
        DrawnControl* control;
        QWidget* pressed_at;  // where the pointer presses it
        std::function<int()> effect;
        QString action;
    };
    const Row rows[] = {
        {"pill", pill, pill, [&] { return pressed; }, QAccessibleActionInterface::pressAction()},
        {"play", play, play, [&] { return played; }, QAccessibleActionInterface::pressAction()},
        {"check", check, check->box, [&] { return on.get() ? 1 : 0; },
         QAccessibleActionInterface::toggleAction()},
        {"radio", radio, radio->lbl, [&] { return picks; },
         QAccessibleActionInterface::toggleAction()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QSignalSpy clicks(r.control, &QAbstractButton::clicked);
        const int before = r.effect();
        QTest::mousePress(r.pressed_at, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(clicks.count(), 1) << "the press is the click";
        EXPECT_NE(r.effect(), before);
        EXPECT_FALSE(r.control->isDown()) << "no press holds the button down";
        QTest::mouseRelease(r.pressed_at, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(clicks.count(), 1) << "the release adds nothing";

        r.control->setFocus(Qt::TabFocusReason);
        const int keyed = r.effect();
        h.key(Qt::Key_Space);
        EXPECT_EQ(clicks.count(), 2);
        EXPECT_NE(r.effect(), keyed) << "Space";

        const int acted = r.effect();
        access(r.control)->actionInterface()->doAction(r.action);
        EXPECT_EQ(clicks.count(), 3) << "at once, not as an animated click";
        EXPECT_NE(r.effect(), acted) << "the press action";
    }
}

// The checked state of checks and radios is QAbstractButton's, and it shows the variable: a
// write elsewhere is announced through it (toggled), and click() changes the variable.
TEST(Accessible, ChecksAndRadiosCarryTheVariableInTheButtonsCheckedState) {
    Host h;
    BoolVar on(false), soon(true);
    StringVar course(QStringLiteral("a"));
    auto* check = new RoundCheck(&h.window, "Use stamina", &on);
    auto* disabled = new RoundCheck(&h.window, "Soon", &soon, false);
    auto* a = new RoundRadio(&h.window, "Alpha", &course, "a");
    auto* b = new RoundRadio(&h.window, "Beta", &course, "b");
    disabled->move(0, 40);
    a->move(0, 80);
    b->move(0, 120);
    h.show();
    for (DrawnControl* c : {static_cast<DrawnControl*>(check), static_cast<DrawnControl*>(disabled),
                            static_cast<DrawnControl*>(a), static_cast<DrawnControl*>(b)})
        EXPECT_TRUE(c->isCheckable());
    EXPECT_FALSE(check->isChecked());
    EXPECT_TRUE(disabled->isChecked());
    EXPECT_TRUE(a->isChecked());
    EXPECT_FALSE(b->isChecked());

    QSignalSpy check_toggled(check, &QAbstractButton::toggled);
    on.set(true);  // a write elsewhere
    ASSERT_EQ(check_toggled.count(), 1);
    EXPECT_TRUE(check_toggled.at(0).at(0).toBool());
    EXPECT_TRUE(access(check)->state().checked);
    check->click();
    EXPECT_FALSE(on.get()) << "click() toggles the variable";
    EXPECT_FALSE(check->isChecked());
    EXPECT_EQ(check_toggled.count(), 2);

    // A radio's state follows its variable set elsewhere, though its face waits for a pick.
    QSignalSpy a_toggled(a, &QAbstractButton::toggled), b_toggled(b, &QAbstractButton::toggled);
    course.set("b");
    EXPECT_FALSE(a->isChecked());
    EXPECT_TRUE(b->isChecked());
    EXPECT_EQ(a_toggled.count(), 1);
    EXPECT_EQ(b_toggled.count(), 1);
    EXPECT_TRUE(access(b)->state().checked);
    EXPECT_EQ(a->box->pixmap.cacheKey(), a->faces().at(true).cacheKey());
    a->click();
    EXPECT_EQ(course.get(), "a") << "click() picks";
    EXPECT_TRUE(a->isChecked());
    EXPECT_FALSE(b->isChecked());
    EXPECT_EQ(b->box->pixmap.cacheKey(), b->faces().at(false).cacheKey());

    // One shown disabled: no click through its press, and its state still follows every write.
    QSignalSpy disabled_clicks(disabled, &QAbstractButton::clicked);
    disabled->press();
    QTest::mousePress(disabled->box, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(disabled_clicks.count(), 0);
    EXPECT_TRUE(soon.get());
    soon.set(false);
    EXPECT_FALSE(disabled->isChecked());
}
