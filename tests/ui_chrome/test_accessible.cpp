// The drawn controls as assistive tools see them: a role of their kind, their name, the checked
// state of checks and radios as it changes, a field's value, and the press action doing what a
// click does. (The change events themselves reach only a platform's accessibility bridge, which
// the offscreen platform has not.)
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include "ui_chrome/account_chip.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/toggles.h"
#include "ui_chrome/widget_base.h"
#include "active_host.h"

using namespace ui_chrome;

namespace {

using Host = ActiveHost;

QAccessibleInterface* access(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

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
    auto* pill = new PillButton(&h.window, "Log in", [&] { ++pressed; }, ACCENT, ACCENT_DEEP);
    auto* play = new PlayStopButton(&h.window, [&] { ++played; }, [&] { ++stopped; });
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
