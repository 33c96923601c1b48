// The window as a screen reader walks it: every control a user can press, pick or type into is
// reached from the window, says what kind of control it is and what it is called, and the checks
// and radios say their state.
#include <QAbstractButton>
#include <QAccessible>
#include <QSignalSpy>

#include "window_fixture.h"

#include "launcher_ship/log/new_lines_pill.h"
#include "launcher_ship/runner/timer_pill.h"

namespace {

// The widgets reached down the accessible tree from `from`.
void walk(QAccessibleInterface* from, QList<QWidget*>& reached, int depth = 0) {
    ASSERT_LT(depth, 64) << "the accessible tree has no end";
    for (int i = 0; i < from->childCount(); ++i) {
        QAccessibleInterface* child = from->child(i);
        ASSERT_NE(child, nullptr);
        if (child->object() && child->object()->isWidgetType())
            reached << static_cast<QWidget*>(child->object());
        walk(child, reached, depth + 1);
    }
}

// A control the user acts on: a Tab stop, or a drawn control (a radio that is not its group's
// stop is still picked by the pointer).
bool interactive(const QWidget* c) {
    return (c->focusPolicy() & Qt::TabFocus) || qobject_cast<const ui_chrome::DrawnControl*>(c);
}

std::string describe(const QWidget* c) {
    return QStringLiteral("%1 \"%2\"")
        .arg(c->metaObject()->className(), c->accessibleName())
        .toStdString();
}

}  // namespace

class WindowAccess : public Window {
  protected:
    // Every visible interactive control under `root` is reached down the tree from it, has a role
    // other than a bare client area and a name; returns them.
    QList<QWidget*> check_tree(QWidget* root) {
        QAccessibleInterface* top = QAccessible::queryAccessibleInterface(root);
        EXPECT_NE(top, nullptr);
        QList<QWidget*> reached;
        if (top) walk(top, reached);
        QList<QWidget*> controls;
        for (QWidget* c : root->findChildren<QWidget*>()) {
            if (!c->isVisibleTo(root) || !interactive(c)) continue;
            controls << c;
            EXPECT_TRUE(reached.contains(c)) << describe(c) << " is not in the accessible tree";
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
            EXPECT_NE(a->role(), QAccessible::Client) << describe(c) << " has no role";
            EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty())
                << describe(c) << " has no name";
            EXPECT_FALSE(a->state().invisible) << describe(c);
        }
        return controls;
    }
    static QAccessibleInterface* access(QWidget* c) {
        return QAccessible::queryAccessibleInterface(c);
    }
};

TEST_F(WindowAccess, SignInCoverControlsHaveRolesAndNames) {
    w->_build_login_cover();
    ASSERT_TRUE(login_cover(w));
    const QList<QWidget*> controls = check_tree(login_cover(w));
    // the two fields, "Log in" and "Google" at least
    EXPECT_GE(controls.size(), 4);
    EXPECT_EQ(access(login_email(w))->role(), QAccessible::EditableText);
    EXPECT_EQ(access(login_email(w))->text(QAccessible::Name), "Email or username");
    EXPECT_EQ(access(login_password(w))->text(QAccessible::Name), "Password");
    EXPECT_TRUE(access(login_password(w))->state().passwordEdit);
    int buttons = 0;
    for (auto* pill : login_cover(w)->findChildren<ui_chrome::PillButton*>()) {
        EXPECT_EQ(access(pill)->role(), QAccessible::Button) << describe(pill);
        EXPECT_EQ(access(pill)->text(QAccessible::Name), pill->text());
        ++buttons;
    }
    EXPECT_EQ(buttons, 2);
}

TEST_F(WindowAccess, SignedInWindowControlsHaveRolesNamesAndStates) {
    sign_in_and_list();
    w->finish_sync(w->account().session(), true, {});
    ASSERT_FALSE(w->account().cover());
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_SOON(script_box(w)->isVisible() && log_edit(w)->isVisible(), 5000);
    // One script whose panel has radios, then one whose panel has checks.
    for (const char* script : {"Agility", "Cooking"}) {
        SCOPED_TRACE(script);
        choose(script);
        w->_refresh_script_settings(true);
        QApplication::processEvents();
        const QList<QWidget*> controls = check_tree(w);
        EXPECT_GE(controls.size(), 8);

        struct Row {
            QWidget* control;
            QAccessible::Role role;
        };
        const Row rows[] = {
            {run_button(w), QAccessible::Button},
            {script_box(w), QAccessible::ComboBox},
            {w->findChild<ui_chrome::AccountChip*>(), QAccessible::ButtonMenu},
            {w->findChild<TimerPill*>(), QAccessible::ButtonMenu},
            {w->findChild<NewLinesPill*>(), QAccessible::Button},
            {log_edit(w), QAccessible::EditableText},
        };
        for (const Row& r : rows) {
            ASSERT_NE(r.control, nullptr);
            EXPECT_EQ(access(r.control)->role(), r.role) << describe(r.control);
        }
        EXPECT_EQ(access(script_box(w))->text(QAccessible::Value), QString::fromUtf8(script));
        EXPECT_EQ(access(run_button(w))->text(QAccessible::Name), run_button(w)->toolTip());
    }

    // The launcher's own drawn buttons are buttons to the toolkit too: their press action is one
    // click of the button, at once.
    auto* timer = w->findChild<TimerPill*>();
    auto* pill = w->findChild<NewLinesPill*>();
    QSignalSpy timer_clicks(timer, &QAbstractButton::clicked);
    QSignalSpy pill_clicks(pill, &QAbstractButton::clicked);
    access(timer)->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_EQ(timer_clicks.count(), 1);
    EXPECT_TRUE(timer->is_open());
    timer->close_popup();
    access(pill)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pill_clicks.count(), 1);

    // Cooking's panel: its checks, shown disabled, say so and say their state as it changes.
    const auto checks = panel_items<ui_chrome::RoundCheck>(w);
    ASSERT_EQ(checks.size(), 3);
    for (auto* c : checks) {
        QAccessibleInterface* a = access(c);
        EXPECT_EQ(a->role(), QAccessible::CheckBox) << describe(c);
        EXPECT_TRUE(a->state().checkable);
        EXPECT_TRUE(a->state().disabled);
        EXPECT_EQ(a->state().checked, c->var->get()) << describe(c);
        c->var->set(!c->var->get());
        EXPECT_EQ(a->state().checked, c->var->get()) << describe(c) << " after a toggle";
        EXPECT_EQ(c->isChecked(), c->var->get()) << describe(c) << ": the button's own state";
    }

    // Agility's: the chosen radio of each group is the checked one, and follows a pick.
    choose("Agility");
    w->_refresh_script_settings(true);
    const auto radios = panel_items<ui_chrome::RoundRadio>(w);
    ASSERT_GE(radios.size(), 2);
    for (auto* r : radios) {
        EXPECT_EQ(access(r)->role(), QAccessible::RadioButton) << describe(r);
        EXPECT_EQ(access(r)->state().checked, r->var->get() == r->value) << describe(r);
    }
    ui_chrome::RoundRadio* other = nullptr;
    for (auto* r : radios)
        if (r->var == radios[0]->var && r->var->get() != r->value) other = r;
    ASSERT_NE(other, nullptr);
    QTest::mouseClick(other->box, Qt::LeftButton, {}, QPoint(10, 10));
    for (auto* r : radios) {
        if (r->var != other->var) continue;
        EXPECT_EQ(access(r)->state().checked, r == other) << describe(r);
    }
}
