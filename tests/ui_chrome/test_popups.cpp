// RoundDropdown and AccountChip: popup placement, grace time, one open per class, click-away.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>
#include <QWindow>
#include <functional>
#include <memory>
#include <vector>

#include "ui_chrome/account_chip.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/popup.h"
#include "ui_chrome/render.h"
#include "ui_chrome/widget_base.h"

using namespace ui_chrome;

namespace {

// Holds one top-level window with two dropdowns, an account chip and a pill button at fixed
// places, plus counters for pill presses, dropdown changes and logouts.
struct Window {
    QWidget window;
    StringVar var{""};
    RoundDropdown* dd;
    RoundDropdown* dd2;
    AccountChip* chip;
    PillButton* other;
    int other_presses = 0, changes = 0, logouts = 0;
    std::function<void()> on_logout;  // called by the chip's logout after counting it

    // dd's geometry height of 42 is what the placement checks below add the popup gap to.
    explicit Window(QStringList values = {"Alpha", "Beta", "Gamma"}, int dd_width = 260) {
        set_background(&window, BG);
        window.setGeometry(100, 100, 700, 400);
        dd = new RoundDropdown(&window, values, &var, [this] { ++changes; });
        dd->setGeometry(20, 20, dd_width, 42);
        // dd2 has a single value and its own variable; it is the second dropdown for the
        // one-open-per-class checks.
        dd2 = new RoundDropdown(&window, {"x"}, new StringVar("", &window));
        dd2->setGeometry(20, 200, 300, 42);
        // Counts each logout, then calls on_logout, if set, so a test can inspect state at the
        // moment of the callback.
        chip = new AccountChip(&window, "d", [this] {
            ++logouts;
            if (on_logout) on_logout();
        });
        chip->move(600, 20);
        other = new PillButton(
            &window, "Other", [this] { ++other_presses; }, ACCENT_DEEP, ACCENT);
        other->move(400, 300);
        window.show();
        // Gives the window time to appear before the first synthetic press.
        QTest::qWait(20);
    }
    // open_instance() is class-wide, so a popup left open by a test is closed here rather than
    // leaking into the next test.
    ~Window() {
        if (RoundDropdown::open_instance()) RoundDropdown::open_instance()->close_popup();
        if (AccountChip::open_instance()) AccountChip::open_instance()->close_popup();
    }
};

void press(QWidget* w, QPoint at = QPoint(5, 5)) {
    QTest::mousePress(w, Qt::LeftButton, {}, at);
}

// Waits for the end of `owner`'s grace time (its timer firing) rather than for a fixed time, so
// a slow run (sanitizers, a loaded machine) waits longer instead of failing. Returns the time
// since `opened` was started, which began just before the popup opened.
template <class Owner>
qint64 wait_out_grace(const Owner* owner, const QElapsedTimer& opened) {
    // The 10 s limit only bounds a grace time that never ends; a normal run returns as soon as the
    // timer fires.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !owner->in_grace(); }, 10000))
        << "the grace time never ended";
    return opened.elapsed();
}

QList<PopupRow*> rows(QWidget* popup) {
    return popup->findChildren<PopupRow*>();
}

// Escape as the user types it: through the window system, to the window that has the focus.
void type_escape() {
    // The ASSERT returns early from this void helper when no window has the focus.
    QWindow* focused = QGuiApplication::focusWindow();
    ASSERT_TRUE(focused);
    QTest::keyClick(focused, Qt::Key_Escape);
}

// A click into the popup and the pointer over it, through the window system; neither moves
// the focus away from the control's window.
void click_into(QWidget* popup, QWidget* window) {
    // Clicks at the popup's horizontal centre, 4 px down, then moves to 6 px. processEvents
    // delivers the queued window-system events before the focus check.
    QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {}, QPoint(popup->width() / 2, 4));
    QTest::mouseMove(popup->windowHandle(), QPoint(popup->width() / 2, 6));
    QApplication::processEvents();
    EXPECT_EQ(QGuiApplication::focusWindow(), window->windowHandle());
}

}  // namespace

// Each case gives the row count, field width and expected popup size. The popup starts at the
// field's left edge, 6 px below its 42 px height. A 150 px field still gets a 200 px popup, and 0,
// 3 and 12 rows give heights of 62, 138 and 480.
TEST(RoundDropdown, PopupSizeAndPlacement) {
    struct Case {
        int n, field_width, width, height;
    };
    for (const Case c : {Case{0, 260, 260, 62}, Case{3, 260, 260, 138}, Case{12, 150, 200, 480}}) {
        QStringList values;
        for (int i = 0; i < c.n; ++i) values << QString("Script %1").arg(i);
        Window w(values, c.field_width);
        press(w.dd->canvas);
        ASSERT_TRUE(w.dd->is_open()) << c.n;
        EXPECT_EQ(RoundDropdown::open_instance(), w.dd);
        const QPoint at = w.dd->mapToGlobal(QPoint(0, 0));
        EXPECT_EQ(w.dd->popup()->geometry(), QRect(at.x(), at.y() + 42 + 6, c.width, c.height));
        EXPECT_TRUE(w.dd->popup()->isWindow());
        EXPECT_TRUE(w.dd->popup()->windowFlags() & Qt::FramelessWindowHint);
        // A popup that accepts no focus leaves the control's window active, which the last check
        // confirms.
        EXPECT_TRUE(w.dd->popup()->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        EXPECT_EQ(static_cast<int>(rows(w.dd->popup()).size()), c.n);
        EXPECT_EQ(QApplication::activeWindow(), &w.window) << "the popup takes no focus";
    }
}

// With no layout yet, the field face is 40 wide. Once the layout sizes the widget, the face
// matches its width.
TEST(RoundDropdown, FieldIsDrawnAtFortyUntilLaidOut) {
    StringVar var("");
    auto* dd = new RoundDropdown(nullptr, {"a"}, &var);
    EXPECT_EQ(dd->face().width(), 40);
    QWidget host;
    auto* row = new QHBoxLayout(&host);
    row->addWidget(dd);
    host.resize(300, 60);
    host.show();
    QTest::qWait(10);
    EXPECT_EQ(dd->face().width(), dd->width());
    EXPECT_GT(dd->width(), 200);
    // Every write of the variable redraws the field, even one that keeps the value.
    const int before = render_count();
    var.set("a");
    var.set("a");
    EXPECT_EQ(render_count(), before + 2);
}

// set_values keeps a value found in the list, otherwise takes the first entry, or "" for an empty
// list. For example, "Zeta" with {Alpha, Beta} becomes Alpha. The " Beta " case is kept, so the
// match ignores surrounding spaces.
TEST(RoundDropdown, SetValuesKeepsOrResetsTheVariableWithoutOnChange) {
    struct Case {
        QString value;
        QStringList values;
        QString want;
        QString shown;
    };
    const Case cases[] = {
        {"Beta", {"Alpha", "Beta"}, "Beta", "Beta"},
        {"Zeta", {"Alpha", "Beta"}, "Alpha", "Alpha"},
        {"Zeta", {}, "", "Select\u2026"},
        {" Beta ", {"Alpha", "Beta"}, " Beta ", "Beta"},  // kept, spaces included; shown trimmed
        {"", {"Alpha"}, "Alpha", "Alpha"},
    };
    for (const Case& c : cases) {
        Window w;
        w.var.set(c.value);
        w.dd->set_values(c.values);
        EXPECT_EQ(w.var.get(), c.want) << c.value.toStdString();
        EXPECT_EQ(w.dd->values, c.values);
        EXPECT_EQ(w.dd->shown().first, c.shown);
        // The colour is MUTED when the kept value is blank after trimming, FG otherwise.
        EXPECT_EQ(w.dd->shown().second, QString(c.want.trimmed().isEmpty() ? MUTED : FG));
        EXPECT_EQ(w.changes, 0);
    }
}

// The 250 ms wait, longer than the grace time, shows that the closing press does not trigger a
// delayed reopen.
TEST(RoundDropdown, PressOnTheOpenFieldClosesIt) {
    Window w;
    press(w.dd->canvas);
    ASSERT_TRUE(w.dd->is_open());
    press(w.dd->canvas);
    EXPECT_FALSE(w.dd->is_open());
    EXPECT_EQ(RoundDropdown::open_instance(), nullptr);
    QTest::qWait(250);
    EXPECT_FALSE(w.dd->is_open()) << "not reopened";
}

// Right after opening, a press elsewhere is ignored by the popup but still reaches its own target.
TEST(RoundDropdown, GraceTimeThenClickAwayThatStillReachesItsTarget) {
    Window w;
    QElapsedTimer opened;
    opened.start();
    press(w.dd->canvas);
    press(w.other);
    // The check applies only when the clock confirms the second press came within the grace time,
    // since a slow run may already be past it.
    if (opened.elapsed() < RoundDropdown::GRACE_MS) {
        EXPECT_TRUE(w.dd->is_open()) << "presses within 200 ms are ignored";
    }
    EXPECT_EQ(w.other_presses, 1);
    EXPECT_GE(wait_out_grace(w.dd, opened), RoundDropdown::GRACE_MS);
    press(w.other);
    EXPECT_FALSE(w.dd->is_open());
    EXPECT_EQ(RoundDropdown::open_instance(), nullptr);
    EXPECT_EQ(w.other_presses, 2) << "the click is not eaten";
}

TEST(RoundDropdown, PressesInsideThePopupDoNotCloseItAndEscapeDoes) {
    Window w;
    QElapsedTimer opened;
    opened.start();
    press(w.dd->canvas);
    wait_out_grace(w.dd, opened);
    QWidget* popup = w.dd->popup();
    // A press delivered straight to the popup widget, then a click through the window system, must
    // both leave it open.
    press(popup);
    EXPECT_TRUE(w.dd->is_open());
    click_into(popup, &w.window);
    EXPECT_TRUE(w.dd->is_open());
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_A);
    EXPECT_TRUE(w.dd->is_open()) << "only Escape closes it";
    type_escape();
    EXPECT_FALSE(w.dd->is_open());
    EXPECT_EQ(RoundDropdown::open_instance(), nullptr);
    EXPECT_EQ(w.changes, 0);
}

TEST(Popups, EscapeWithThePointerOverThePopupOrSentToItAndOtherwiseUntouched) {
    Window w;
    auto* entry = new QLineEdit(&w.window);
    entry->move(20, 300);
    entry->show();
    entry->setFocus();
    QTest::qWait(10);
    // where the window system sends keys to the window under the pointer
    press(w.dd->canvas);
    QApplication::processEvents();
    // Puts the pointer over the popup first, as on systems that send keys to the window under the
    // pointer.
    QTest::mouseMove(w.dd->popup()->windowHandle(), QPoint(20, 20));
    QTest::keyClick(w.dd->popup()->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(w.dd->is_open());
    EXPECT_EQ(QApplication::focusWidget(), entry) << "the focus never moved";
    // with no popup open, Escape and every other key go where they always go
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_X);
    EXPECT_EQ(entry->text(), "x");
    bool escape_seen = false;
    // Records any Escape press that reaches the entry and returns false, so the entry still
    // handles the key normally.
    struct Seen : QObject {
        bool* flag;
        explicit Seen(bool* f) : flag(f) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress &&
                static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape)
                *flag = true;
            return false;
        }
    } seen(&escape_seen);
    entry->installEventFilter(&seen);
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
    EXPECT_TRUE(escape_seen);
    entry->removeEventFilter(&seen);
}

// The open list as the keyboard works it, with the keys typed to the window that has the focus
// (the popup never takes it): Up and Down move the marked row, from the chosen value's row at
// first; Return, Enter or Space picks it; the pointer moves the mark too.
TEST(RoundDropdown, KeysMoveTheMarkedRowAndPickIt) {
    Window w;
    auto* entry = new QLineEdit(&w.window);
    entry->move(20, 300);
    entry->show();
    // The window must be active so that keys sent to the focus window reach it.
    w.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    entry->setFocus();
    int returns = 0;
    QObject::connect(entry, &QLineEdit::returnPressed, [&] { ++returns; });
    auto key = [](Qt::Key k) { QTest::keyClick(QGuiApplication::focusWindow(), k); };
    // Opens through a real window-system click at the canvas centre, mapped into window
    // coordinates.
    auto open = [&] {
        QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {},
                          w.dd->canvas->mapTo(&w.window, w.dd->canvas->rect().center()));
        ASSERT_TRUE(w.dd->is_open());
    };
    // Collects rows showing the mark colour, the same colour a hovered row gets in the choose
    // test.
    auto marked = [&] {
        QStringList m;
        for (PopupRow* r : rows(w.dd->popup()))
            if (r->palette().color(QPalette::Window) == QColor("#163056")) m << r->text();
        return m;
    };

    // Marking starts on Beta. Down moves it to Gamma and stops at the last row, and three Ups stop
    // at Alpha.
    w.var.set("Beta");
    open();
    EXPECT_EQ(marked(), QStringList{"Beta"});
    key(Qt::Key_Down);
    EXPECT_EQ(marked(), QStringList{"Gamma"});
    key(Qt::Key_Down);  // stays on the last row
    EXPECT_EQ(marked(), QStringList{"Gamma"});
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    key(Qt::Key_Up);  // and on the first
    EXPECT_EQ(marked(), QStringList{"Alpha"});
    key(Qt::Key_Return);
    EXPECT_FALSE(w.dd->is_open());
    EXPECT_EQ(w.var.get(), "Alpha");
    EXPECT_EQ(w.changes, 1);
    // returnPressed stayed at 0, so the Return was taken by the open list.
    EXPECT_EQ(returns, 0) << "the key went to the list, not to the entry";

    // nothing chosen: nothing marked, Down marks the first row, Space picks it
    w.var.set("");
    open();
    EXPECT_TRUE(marked().isEmpty());
    key(Qt::Key_Down);
    key(Qt::Key_Space);
    EXPECT_EQ(w.var.get(), "Alpha");
    EXPECT_EQ(w.changes, 2);

    // the pointer takes the mark along; the keys go on from there
    open();
    const auto picks = rows(w.dd->popup());
    QTest::qWait(30);  // the card shows its rows after its first redraw
    QTest::mouseMove(w.dd->popup()->windowHandle(),
                     picks[2]->mapTo(w.dd->popup(), picks[2]->rect().center()));
    EXPECT_EQ(marked(), QStringList{"Gamma"});
    key(Qt::Key_Up);
    EXPECT_EQ(marked(), QStringList{"Beta"});
    key(Qt::Key_Enter);
    EXPECT_EQ(w.var.get(), "Beta");
    EXPECT_EQ(w.changes, 3);

    // closed, the keys go where they always go, and letters do even while it is open
    EXPECT_EQ(QApplication::focusWidget(), entry);
    key(Qt::Key_Return);
    EXPECT_EQ(returns, 1);
    open();
    // Letters pass through to the entry even while the list is open.
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Q);
    EXPECT_EQ(entry->text(), "q");
    EXPECT_TRUE(w.dd->is_open());
}

// on_change records the state it sees. It must see the new value already set and the popup closed,
// with the class holder already cleared.
TEST(RoundDropdown, ChooseSetsTheVariableClosesThenCallsBack) {
    Window w;
    bool closed_first = false;
    QString seen;
    w.dd->on_change = [&] {
        seen = w.var.get();
        closed_first = !w.dd->is_open() && RoundDropdown::open_instance() == nullptr;
    };
    press(w.dd->canvas);
    QTest::qWait(30);  // the card shows its rows after its first redraw
    const auto picks = rows(w.dd->popup());
    ASSERT_EQ(picks.size(), 3);
    EXPECT_EQ(picks[1]->text(), "Beta");
    // A sent enter event alone marks the row.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), picks[1]->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(picks[1], &enter);
    EXPECT_EQ(picks[1]->palette().color(QPalette::Window), QColor("#163056"));
    press(picks[1]);
    EXPECT_EQ(w.var.get(), "Beta");
    EXPECT_EQ(seen, "Beta");
    EXPECT_TRUE(closed_first);
    EXPECT_EQ(w.dd->shown().first, "Beta");
}

// Each press waits out the open popup's grace time first, otherwise the press would be ignored. A
// second dropdown replaces the first, and the chip and a dropdown close each other by click-away.
TEST(Popups, OneOpenPerClassAndAcrossClassesByClickAway) {
    Window w;
    QElapsedTimer opened;
    opened.start();
    press(w.dd->canvas);
    wait_out_grace(w.dd, opened);
    press(w.dd2->canvas);
    EXPECT_FALSE(w.dd->is_open());
    EXPECT_TRUE(w.dd2->is_open());
    EXPECT_EQ(RoundDropdown::open_instance(), w.dd2);
    wait_out_grace(w.dd2, opened);
    press(w.chip);
    EXPECT_FALSE(w.dd2->is_open()) << "the chip's press closes the dropdown popup";
    EXPECT_EQ(RoundDropdown::open_instance(), nullptr);
    EXPECT_EQ(AccountChip::open_instance(), w.chip);
    wait_out_grace(w.chip, opened);
    press(w.dd->canvas);
    EXPECT_FALSE(w.chip->is_open()) << "and the other way round";
    EXPECT_EQ(AccountChip::open_instance(), nullptr);
    EXPECT_EQ(RoundDropdown::open_instance(), w.dd);
    // Both classes must have set their bound property on the shared window.
    EXPECT_EQ(w.window.property("_mirelune_dd_bound").toBool(), true);
    EXPECT_EQ(w.window.property("_mirelune_acct_bound").toBool(), true);
}

// Deleting the dropdown must delete its popup, which the QPointer turns null, and clear the class
// holder.
TEST(Popups, DestroyingTheControlTakesItsPopupAndClearsTheHolder) {
    Window w;
    press(w.dd->canvas);
    QPointer<QWidget> popup = w.dd->popup();
    delete w.dd;
    EXPECT_FALSE(popup);
    EXPECT_EQ(RoundDropdown::open_instance(), nullptr);
    // 230 ms passes the grace time, so the following press goes through the click-away handling
    // with the dropdown gone.
    QTest::qWait(230);
    press(w.other);  // the click-away watch meets no dead dropdown
    EXPECT_EQ(w.other_presses, 1);
}

// The letter is the first character upper-cased, with non-ASCII letters too; an empty name shows
// "?".
TEST(AccountChip, LetterIsTheFirstUpperCasedCharacter) {
    struct Case {
        QString given, shown;
    };
    for (const Case& c :
         {Case{"x", "X"}, Case{"ab", "A"}, Case{"", "?"}, Case{"\u00e9", "\u00c9"}}) {
        AccountChip chip(nullptr, c.given);
        EXPECT_EQ(chip.letter(), c.shown);
    }
}

// Three enter and leave rounds render only twice, one face per hover state. The background comes
// from a painted parent, or falls back to BG on a plain one.
TEST(AccountChip, RendersEachHoverFaceOnceAndAdoptsTheBackground) {
    QWidget* parent = make_frame(nullptr, PANEL);
    const int before = render_count();
    auto* chip = new AccountChip(parent, "m");
    EXPECT_EQ(chip->background(), QString(PANEL));
    for (int i = 0; i < 3; ++i) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(chip, &enter);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(chip, &leave);
    }
    EXPECT_EQ(render_count(), before + 2);
    QWidget plain;
    EXPECT_EQ(AccountChip(&plain, "m").background(), QString(BG));
    delete parent;
}

TEST(AccountChip, PopupRightAlignedBelowWithGraceEscapeAndLogout) {
    Window w;
    QElapsedTimer opened;
    opened.start();
    press(w.chip);
    ASSERT_TRUE(w.chip->is_open());
    press(w.other);
    // Checked only when the second press came within the chip's grace time.
    if (opened.elapsed() < AccountChip::GRACE_MS) {
        EXPECT_TRUE(w.chip->is_open()) << "within 180 ms";
    }
    QWidget* popup = w.chip->popup();
    const QPoint at = w.chip->mapToGlobal(QPoint(0, 0));
    // The popup is 168 wide, its right edge meets the chip's right edge, and its top sits 8 px
    // below the chip.
    EXPECT_EQ(popup->width(), 168);
    EXPECT_EQ(popup->x() + popup->width(), at.x() + w.chip->width());
    EXPECT_EQ(popup->y(), at.y() + w.chip->height() + 8);
    const auto picks = rows(popup);
    ASSERT_EQ(picks.size(), 1);
    EXPECT_EQ(picks[0]->text(), "Log out");
    EXPECT_EQ(popup->height(), picks[0]->sizeHint().height() + 20);
    // Waits for the card to lay out its row before comparing the row's bottom with its parent's
    // height.
    QTest::qWait(40);
    EXPECT_EQ(picks[0]->geometry().bottom() + 1, picks[0]->parentWidget()->height())
        << "the row fits inside the card's inset";

    EXPECT_GE(wait_out_grace(w.chip, opened), AccountChip::GRACE_MS);
    press(w.other);
    EXPECT_FALSE(w.chip->is_open());

    press(w.chip);
    // A click inside the popup followed by Escape closes it without logging out.
    click_into(w.chip->popup(), &w.window);
    type_escape();
    EXPECT_FALSE(w.chip->is_open());
    EXPECT_EQ(w.logouts, 0);

    bool closed_first = false;
    w.on_logout = [&] {
        closed_first = !w.chip->is_open() && AccountChip::open_instance() == nullptr;
    };
    press(w.chip);
    // The row is pressed only after the card has shown it.
    QTest::qWait(30);
    press(rows(w.chip->popup())[0]);
    EXPECT_TRUE(closed_first);
}
