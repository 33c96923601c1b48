// The account side of the window: the chip's letter and the sign-in cover's keys and column.
#include "window_fixture.h"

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
        LauncherTestAccess::plant_session(*w, std::make_shared<const mirelune_auth::Session>(
            mirelune_auth::Session{"access", "refresh", c.email.toStdString(), "u1"}));
        LauncherTestAccess::paint_chip(*w);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto chips = account_slot(w)->findChildren<ui_chrome::AccountChip*>();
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
    QLineEdit* email = login_email(w);
    QLineEdit* pass = login_password(w);
    const auto buttons = w->account().cover()->findChildren<ui_chrome::PillButton*>();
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
    EXPECT_TRUE(log_edit(w)->toPlainText().isEmpty());
    // From the cover itself (its state when it appears) Tab goes to the first entry.
    w->_build_login_cover();
    ASSERT_EQ(QApplication::focusWidget(), w->account().cover());
    QTest::keyClick(w->windowHandle(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), login_email(w));
    // Space on the focused "Log in" button signs in as its click does.
    QTest::keyClick(w->windowHandle(), Qt::Key_Tab);
    QTest::keyClick(w->windowHandle(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), w->account().cover()->findChildren<ui_chrome::PillButton*>()[0]);
    QTest::keyClick(w->windowHandle(), Qt::Key_Space);
    EXPECT_FALSE(login_message(w)->text().isEmpty()) << "the sign-in ran and answered in the message line";
}


TEST_F(Window, CoverColumnKeepsItsPlaceWhenAMessageAppears) {
    w->_build_login_cover();
    QApplication::processEvents();
    QWidget* column = login_message(w)->parentWidget();
    const QRect empty = column->geometry();
    const int line = login_message(w)->height();
    EXPECT_GT(line, 0);
    for (const QString& message : {QStringLiteral("Could not log in."), QStringLiteral("Signing in\u2026"),
                                   QStringLiteral("gjpqy \u00c9\u00c5")}) {
        w->_login_done(false, message, std::nullopt);
        QApplication::processEvents();
        EXPECT_EQ(login_message(w)->height(), line) << message.toStdString();
        EXPECT_EQ(column->geometry(), empty) << message.toStdString();
    }
    // and back to an empty line
    w->_build_login_cover();
    QApplication::processEvents();
    EXPECT_EQ(login_message(w)->parentWidget()->geometry(), empty);
}


