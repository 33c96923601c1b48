// The account flow alone, on a plain host widget, against the real local account server on a
// port of its own: signing in by typing into the cover, the server's answer to a wrong password,
// a build with no account server, and logging out from the chip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>

#include "devserver_process.h"
#include "launcher_ship/account/account_flow.h"
#include "launcher_ship/dialogs.h"
#include "launcher_ship/startup.h"
#include "mirelune_auth/paths.h"
#include "mirelune_auth/session.h"
#include "ui_chrome/account_chip.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/palette.h"
#include "window_environment.h"
#include "window_parts.h"
#include "window_support.h"

using namespace launcher_ship;
using namespace test_support;
namespace fs = std::filesystem;

namespace {

const QString SIGNING_IN = QString::fromUtf8("Signing in\xe2\x80\xa6");
const QString NOT_CONFIGURED = QStringLiteral("Account server is not configured.");

// The colour a cover label is drawn in (its style sheet's "color:").
QString colour_of(const QLabel* l) {
    const QString css = l->styleSheet();
    const qsizetype at = css.indexOf("color:");
    return at < 0 ? QString() : css.mid(at + 6).section(';', 0, 0).trimmed();
}

// A host window with a slot for the chip, and the flow on it, started as the window starts it.
struct Host {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget* slot = nullptr;
    AccountFlow* flow = nullptr;

    explicit Host(const LauncherEnvironment& env) {
        window->resize(900, 640);
        slot = new QWidget(window.get());
        slot->setGeometry(820, 10, 60, 40);
        new QHBoxLayout(slot);
        flow = new AccountFlow(window.get(), env);  // goes with the window
        flow->set_chip_slot(slot);
        window->show();
        flow->setup();
    }
    QWidget* cover() const { return flow->cover(); }
    QLineEdit* email() const { return named<QLineEdit>(cover(), "login_email"); }
    QLineEdit* password() const { return named<QLineEdit>(cover(), "login_password"); }
    QLabel* message() const { return named<QLabel>(cover(), "login_message"); }
    ui_chrome::PillButton* button(const char* name) const {
        return named<ui_chrome::PillButton>(cover(), name);
    }
    ui_chrome::AccountChip* chip() const {
        const auto chips = slot->findChildren<ui_chrome::AccountChip*>();
        for (ui_chrome::AccountChip* c : chips)
            if (c->isVisible()) return c;
        return nullptr;
    }
};

}  // namespace

class Account : public ::testing::Test {
  protected:
    mirelune_test::TempDir tmp;
    std::unique_ptr<mirelune_test::DevServerProcess> server;
    RecordingDialogs dialogs;
    Dialogs* dialogs_before = nullptr;

    void SetUp() override {
        server = std::make_unique<mirelune_test::DevServerProcess>();
        init_module();
        dialogs_before = set_dialogs(&dialogs);
    }
    void TearDown() override { set_dialogs(dialogs_before); }

    // Against the test's own server, the settings in the temporary home, the real download.
    LauncherEnvironment environment(mirelune_config::Config config) {
        LauncherEnvironment env = window_environment(tmp.path() / "home", tmp.path() / "app",
                                                     std::make_shared<TokenValue>(std::nullopt));
        env.account.config = std::move(config);
        env.download = {};
        return env;
    }
    mirelune_config::Config served() const {
        return {server->url(), server->anon_key(), "demo@mirelune.test"};
    }
    fs::path session_file() const { return tmp.path() / "home" / "settings" / "session.json"; }

    // Activates the host, as a user's window is, so that clicks focus and keys type.
    static void activate(Host& h) {
        h.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(h.window.get()));
    }
    // A click into `field`, then `text` typed key by key into whatever holds the focus.
    static void type_into(QLineEdit* field, const QString& text) {
        ASSERT_TRUE(field);
        QTest::mouseClick(field, Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), field);
        QTest::keyClicks(nullptr, text);
    }
    // E-mail, Return (to the password), password, Return: the sign-in as the keyboard does it.
    static void sign_in_by_keys(Host& h, const QString& email, const QString& password) {
        type_into(h.email(), email);
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
        ASSERT_EQ(QApplication::focusWidget(), h.password())
            << "Return in the e-mail entry moves on";
        QTest::keyClicks(nullptr, password);
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    }
};

// The demo account, typed in: the cover says it is signing in, stays until the account's scripts
// are in, then goes, and the chip shows the e-mail's first letter. The next start is signed in.
TEST_F(Account, SignInWithTheDemoAccountByKeys) {
    Host h(environment(served()));
    ASSERT_TRUE(h.cover());
    EXPECT_TRUE(h.cover()->isVisible());
    EXPECT_EQ(h.cover()->geometry(), h.window->rect());
    EXPECT_EQ(h.message()->text(), "");
    EXPECT_FALSE(h.chip());
    activate(h);
    QSignalSpy synced(h.flow, &AccountFlow::scripts_synced);

    type_into(h.email(), "demo@mirelune.test");
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), h.password());
    EXPECT_EQ(h.message()->text(), "") << "Return in the e-mail entry does not sign in";
    QTest::keyClicks(nullptr, "demo-password");
    EXPECT_EQ(h.password()->text(), "demo-password");
    EXPECT_EQ(h.password()->displayText(), QString(13, '*'));
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    EXPECT_EQ(h.message()->text(), SIGNING_IN);
    EXPECT_EQ(colour_of(h.message()), ui_chrome::MUTED);

    ASSERT_SOON(!h.flow->cover_shown(), 20000);
    EXPECT_EQ(synced.size(), 1);
    ASSERT_TRUE(h.flow->session());
    EXPECT_EQ(h.flow->session()->email, "demo@mirelune.test");
    ASSERT_TRUE(h.chip());
    EXPECT_EQ(h.chip()->letter(), "D");
    EXPECT_TRUE(dialogs.calls.empty()) << dialogs.calls[0].text.toStdString();
    EXPECT_TRUE(fs::is_regular_file(mirelune_auth::script_cache_dir(environment(served()).account) /
                                    "bots" / "agility.py"))
        << "the account's scripts are in the cache";

    // Started again over the same settings folder: the saved session, no cover.
    Host again(environment(served()));
    EXPECT_FALSE(again.cover());
    ASSERT_TRUE(again.flow->session());
    EXPECT_EQ(again.flow->session()->email, "demo@mirelune.test");
    ASSERT_TRUE(again.chip());
    EXPECT_EQ(again.chip()->letter(), "D");
    ASSERT_SOON(!again.flow->tick_running(), 20000);
}

// A wrong password or an unknown account: the server's own message in red on the cover, what
// was typed still there, nobody signed in and nothing saved.
TEST_F(Account, AWrongPasswordShowsTheServersMessage) {
    const struct Case {
        const char* name;
        QString email, password;
    } cases[] = {
        {"wrong password", "demo@mirelune.test", "not-the-password"},
        {"unknown account", "nobody@mirelune.test", "demo-password"},
    };
    Host h(environment(served()));
    activate(h);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.email()->clear();
        h.password()->clear();
        sign_in_by_keys(h, c.email, c.password);
        EXPECT_EQ(h.message()->text(), SIGNING_IN);
        ASSERT_SOON(h.message()->text() != SIGNING_IN, 20000);
        EXPECT_EQ(h.message()->text(), "Invalid login credentials");
        EXPECT_EQ(colour_of(h.message()), ui_chrome::BAD);
        EXPECT_EQ(h.email()->text(), c.email);
        EXPECT_EQ(h.password()->text(), c.password);
        EXPECT_TRUE(h.cover()->isVisible());
        EXPECT_FALSE(h.flow->session());
        EXPECT_FALSE(h.chip());
        EXPECT_FALSE(fs::exists(session_file()));
    }
    EXPECT_TRUE(dialogs.calls.empty());
}

// Without an address or a key the cover says the account server is not configured from the
// start, and "Log in", Return and "Google" say it again and send nothing.
TEST_F(Account, NotConfiguredSaysSoAndSendsNothing) {
    const struct Case {
        const char* name;
        mirelune_config::Config config;
    } cases[] = {
        {"nothing", {"", "", ""}},
        {"no key", {server->url(), "  ", "demo@mirelune.test"}},
        {"no address", {"", server->anon_key(), "demo@mirelune.test"}},
    };
    server->clear_requests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(environment(c.config));
        ASSERT_TRUE(h.cover());
        EXPECT_EQ(h.message()->text(), NOT_CONFIGURED);
        EXPECT_EQ(colour_of(h.message()), ui_chrome::BAD);
        activate(h);
        h.message()->clear();
        sign_in_by_keys(h, "demo@mirelune.test", "demo-password");
        EXPECT_EQ(h.message()->text(), NOT_CONFIGURED);
        h.message()->clear();
        QTest::mouseClick(h.button("login_button"), Qt::LeftButton);
        EXPECT_EQ(h.message()->text(), NOT_CONFIGURED);
        h.message()->clear();
        QTest::mouseClick(h.button("google_button"), Qt::LeftButton);
        EXPECT_EQ(h.message()->text(), NOT_CONFIGURED);
        EXPECT_EQ(h.button("google_button")->text(), "Google") << "no sign-in waits";
        QTest::qWait(200);
        EXPECT_EQ(h.message()->text(), NOT_CONFIGURED);
        EXPECT_FALSE(h.flow->session());
        EXPECT_FALSE(h.chip());
    }
    EXPECT_TRUE(server->requests().empty()) << server->requests().dump();
    EXPECT_TRUE(dialogs.calls.empty());
}

// The chip's "Log out", from the keyboard: asked first; No keeps everything, Yes brings the
// empty cover back, the chip goes, and the next start shows the cover.
TEST_F(Account, LogoutFromTheChip) {
    Host h(environment(served()));
    activate(h);
    sign_in_by_keys(h, "demo@mirelune.test", "demo-password");
    ASSERT_SOON(!h.flow->cover_shown(), 20000);
    ASSERT_TRUE(h.chip());
    QSignalSpy logged_out(h.flow, &AccountFlow::logged_out);
    const auto log_out_by_keys = [&] {
        h.chip()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Space);  // opens the menu
        ASSERT_TRUE(h.chip()->is_open());
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);  // its one row
    };

    dialogs.answer_yes = false;
    log_out_by_keys();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "yes_no");
    EXPECT_EQ(dialogs.calls[0].title, "Log out");
    EXPECT_EQ(dialogs.calls[0].text, "Log out of MireluneBOT?");
    EXPECT_FALSE(h.cover());
    EXPECT_TRUE(h.flow->session());
    EXPECT_TRUE(h.chip());
    EXPECT_TRUE(fs::exists(session_file()));
    EXPECT_EQ(logged_out.size(), 0);

    dialogs.answer_yes = true;
    log_out_by_keys();
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[1].title, "Log out");
    EXPECT_EQ(logged_out.size(), 1);
    ASSERT_TRUE(h.cover());
    EXPECT_TRUE(h.cover()->isVisible());
    EXPECT_EQ(h.message()->text(), "");
    EXPECT_EQ(h.email()->text(), "") << "a new cover";
    EXPECT_FALSE(h.flow->session());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(h.chip());
    EXPECT_FALSE(fs::exists(session_file()));

    Host again(environment(served()));
    ASSERT_TRUE(again.cover());
    EXPECT_EQ(again.message()->text(), "");
    EXPECT_FALSE(again.flow->session());
}
