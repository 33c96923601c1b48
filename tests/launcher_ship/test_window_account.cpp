// The account side of the window: the chip's letter and the sign-in cover's keys and column.
#include "window_fixture.h"

TEST_F(Window, ChipShowsTheFirstCodePointOfTheEmail) {
    struct Case {
        QString email, letter;
    };
    const Case cases[] = {
        {QString::fromUtf8("\xf0\x9d\x92\xb6"
                           "lice@mirelune.test"),
         QString::fromUtf8("\xf0\x9d\x92\xb6")},
        {QString::fromUtf8("\xf0\x90\x90\xa8"
                           "x@mirelune.test"),
         QString::fromUtf8("\xf0\x90\x90\x80")},
        {"demo@mirelune.test", "D"},
        {"<b>x</b>@mirelune.test", "<"},
        {"", "?"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(
            sign_in(*w, mirelune_auth::Session{"access", "refresh", c.email.toStdString(), "u1"}));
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
    } presses[] = {{Qt::NoModifier, login},    {Qt::NoModifier, google},
                   {Qt::NoModifier, email},    {Qt::ShiftModifier, google},
                   {Qt::ShiftModifier, login}, {Qt::ShiftModifier, pass}};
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
    ASSERT_EQ(QApplication::focusWidget(),
              w->account().cover()->findChildren<ui_chrome::PillButton*>()[0]);
    QTest::keyClick(w->windowHandle(), Qt::Key_Space);
    EXPECT_FALSE(login_message(w)->text().isEmpty())
        << "the sign-in ran and answered in the message line";
}

TEST_F(Window, CoverColumnKeepsItsPlaceWhenAMessageAppears) {
    w->_build_login_cover();
    QApplication::processEvents();
    QWidget* column = login_message(w)->parentWidget();
    const QRect empty = column->geometry();
    const int line = login_message(w)->height();
    EXPECT_GT(line, 0);
    for (const QString& message :
         {QStringLiteral("Could not log in."), QStringLiteral("Signing in\u2026"),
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

namespace {

// A listening socket on 127.0.0.1:port, or -1. SO_REUSEADDR as the launcher's own listener, so
// the closed connections of an earlier test on the port do not count.
int listen_on(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(s, 1) == 0)
        return s;
    ::close(s);
    return -1;
}

// Whether this process can listen on 127.0.0.1:port now (and lets it go again).
bool port_free(int port) {
    const int s = listen_on(port);
    if (s >= 0) ::close(s);
    return s >= 0;
}

ui_chrome::PillButton* google_button(Launcher* w) {
    return named<ui_chrome::PillButton>(login_cover(w), "google_button");
}

}  // namespace

// Google's sign-in waits for the browser until the user cancels it with the same button: the
// listener closes at once and the next press starts afresh. A port another program holds still
// gets its message.
TEST_F(Window, GoogleSignInCanBeCancelled) {
    ASSERT_TRUE(port_free(17865)) << "another test holds the redirect port";
    w->_build_login_cover();
    QTest::mouseClick(google_button(w), Qt::LeftButton);
    EXPECT_EQ(login_message(w)->text(),
              QString::fromUtf8("Complete Google sign-in in the browser\xe2\x80\xa6"));
    EXPECT_EQ(google_button(w)->text(), "Cancel");
    ASSERT_SOON(browser_opened.load() == 1, 5000);
    EXPECT_FALSE(port_free(17865)) << "the listener waits";

    QTest::mouseClick(google_button(w), Qt::LeftButton);
    EXPECT_EQ(google_button(w)->text(), "Google");
    EXPECT_EQ(login_message(w)->text(), "");
    EXPECT_TRUE(port_free(17865)) << "cancelled, the port is free at once";
    QTest::qWait(200);
    EXPECT_EQ(login_message(w)->text(), "") << "the cancelled sign-in says nothing later";

    QTest::mouseClick(google_button(w), Qt::LeftButton);
    ASSERT_SOON(browser_opened.load() == 2, 5000);
    EXPECT_EQ(login_message(w)->text(),
              QString::fromUtf8("Complete Google sign-in in the browser\xe2\x80\xa6"));
    QTest::mouseClick(google_button(w), Qt::LeftButton);
    EXPECT_TRUE(port_free(17865));

    // Another program's listener on the port.
    const int holder = listen_on(17865);
    ASSERT_GE(holder, 0);
    QTest::mouseClick(google_button(w), Qt::LeftButton);
    ASSERT_SOON_EQ(login_message(w)->text(),
                   QString("Port 17865 is in use. Close the other app and try again."), 5000);
    EXPECT_EQ(google_button(w)->text(), "Google");
    ::close(holder);
}

// Logged out while a script runs: the cover says so and can stop it; the log goes once the
// run has ended, so the next account does not read it.
TEST_F(Window, LogoutWithARunningScript) {
    sign_in_and_list();
    place_script(bots_dir(), "sleeper.py", "blackjack.py");
    choose("Blackjack");
    w->start_selected();
    ASSERT_SOON(log().contains("ready\n"), 10000);
    w->_logout_account();
    ASSERT_TRUE(login_cover(w));
    auto* notice = named<QWidget>(login_cover(w), "run_notice");
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(named<QLabel>(notice, "run_notice_text")->text(), "blackjack is still running.");
    EXPECT_TRUE(log().contains("ready\n")) << "kept while the run goes on";

    QTest::mouseClick(named<QLabel>(notice, "run_notice_stop"), Qt::LeftButton);
    ASSERT_SOON(idle(), 10000);
    EXPECT_FALSE(notice->isVisible());
    ASSERT_SOON(log().isEmpty(), 2000);

    // Logged out while idle: the log goes at once.
    sign_in_and_list();
    w->_append("an earlier account's line\n");
    w->_logout_account();
    EXPECT_EQ(log(), "");
    EXPECT_FALSE(named<QWidget>(login_cover(w), "run_notice")->isVisible());
}

// The periodic refresh applies a new session record every 20 s: the chip stays the same widget
// when its letter does not change, and an open menu stays open.
TEST_F(Window, ChipAndItsMenuOutliveARefresh) {
    auto session = [](const char* email) {
        return mirelune_auth::Session{"access", "refresh", email, "u1"};
    };
    ASSERT_TRUE(sign_in(*w, session("demo@mirelune.test")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QPointer<ui_chrome::AccountChip> chip = named<ui_chrome::AccountChip>(w, "account_chip");
    ASSERT_TRUE(chip);
    chip->open_popup();
    ASSERT_TRUE(chip->is_open());
    ASSERT_TRUE(sign_in(*w, session("demo@mirelune.test")));  // a refreshed record
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(chip) << "the same chip";
    EXPECT_TRUE(chip->is_open()) << "its menu stays open";
    chip->close_popup();
    // Another letter: a new chip.
    ASSERT_TRUE(sign_in(*w, session("zed@mirelune.test")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(chip);
    ASSERT_TRUE(named<ui_chrome::AccountChip>(w, "account_chip"));
    EXPECT_EQ(named<ui_chrome::AccountChip>(w, "account_chip")->letter(), "Z");
}

// The running-script notice comes and goes under the column without moving it; the entries keep
// their text off their edges.
TEST_F(Window, TheCoverColumnStaysWhileTheRunNoticeComesAndGoes) {
    w->_build_login_cover();
    QApplication::processEvents();
    QWidget* column = login_email(w)->parentWidget();
    const QRect before = column->geometry();
    auto* notice = named<QWidget>(login_cover(w), "run_notice");
    ASSERT_TRUE(notice);
    w->account().show_run_notice("pickpocket_knights");
    QApplication::processEvents();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(column->geometry(), before);
    w->account().show_run_notice(QString());
    QApplication::processEvents();
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(column->geometry(), before);
    for (QLineEdit* entry : {login_email(w), login_password(w)}) {
        SCOPED_TRACE(entry->objectName().toStdString());
        entry->setText("w");
        entry->setCursorPosition(0);
        EXPECT_GE(entry->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(), 10)
            << "inner padding at the text's side";
        entry->clear();
    }
}
