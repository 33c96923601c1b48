// The whole product through its window (offscreen): the real launcher against the real local
// account server, with real Python children and real files in a temporary settings folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <httplib.h>

#include "../launcher_ship/window_parts.h"
#include "../launcher_ship/window_support.h"
#include "devserver_process.h"
#include "launcher_ship/account/account_flow.h"
#include "launcher_ship/catalog.h"
#include "launcher_ship/dialogs.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/platform/child_process.h"
#include "launcher_ship/platform/platform.h"
#include "launcher_ship/runner/run_controller.h"
#include "launcher_ship/settings/settings_panel.h"
#include "launcher_ship/startup.h"
#include "launcher_ship/status/status_poller.h"
#include "mirelune_auth/auth.h"
#include "ui_chrome/account_chip.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/card.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/variables.h"

using namespace launcher_ship;
using namespace test_support;
namespace fs = std::filesystem;

namespace {

// Polls the condition every 20 ms through QTest::qWait, which keeps the Qt event loop running, so
// queued signals, timers and network replies can arrive between checks. The condition is tested
// before the deadline, so a condition that is already true returns true at once, even with ms of
// zero. With the default of 10000 ms there are roughly 500 checks before it gives up and returns
// false.
bool wait_until(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QTest::qWait(20);
    }
    return true;
}

// The whole text of the window's log view, read fresh on each call, so it can be polled inside
// wait_until.
QString log_text(const Launcher* w) {
    return log_edit(w)->toPlainText();
}

// Takes the text after the first "color:" in the label's style sheet, up to the next semicolon,
// trimmed. For example, "color: #f07178; font-size: 12px" gives "#f07178". It gives an empty
// string when the style sheet has no "color:".
QString label_colour(const QLabel* l) {
    const QString css = l->styleSheet();
    const qsizetype at = css.indexOf("color:");
    return at < 0 ? QString() : css.mid(at + 6).section(';', 0, 0).trimmed();
}

// The twelve catalog labels, in the order the script dropdown must list them. The count matches
// the size of 12 that signed_in() waits for.
const QStringList kCatalogLabels = {
    "Agility",         "Blackjack",          "Cooking",          "Falconry",
    "Fishing",         "AIO Fighter",        "Gemstone Crab",    "Herblore",
    "Motherlode Mine", "Pickpocket Knights", "Pickpocket Vyres", "Woodcutting"};

}  // namespace

// Each test gets a fresh temporary folder, a fresh devserver, an auth context that points at that
// server and keeps its settings inside the temporary folder, and a recording dialog hook. TearDown
// closes any window and then puts back the hook that was there before.
class WindowFlow : public ::testing::Test {
  protected:
    mirelune_test::TempDir tmp;
    // Held by pointer so a test can replace it with a server started with other options.
    // ctx.config must then be set again before open_window, because the window copies ctx when it
    // is opened.
    std::unique_ptr<mirelune_test::DevServerProcess> server;
    mirelune_auth::Context ctx;
    RecordingDialogs dialogs;
    // Whatever set_dialogs returned in SetUp. TearDown puts it back, so the recorder, which lives
    // only as long as the fixture, does not stay installed.
    Dialogs* dialogs_before = nullptr;
    // A QPointer turns null when the Launcher is deleted. That lets close_window and signed_in
    // tell whether a window is still open.
    QPointer<Launcher> w;

    void SetUp() override {
        // The server starts first because ctx.config needs its url and anon key.
        server = std::make_unique<mirelune_test::DevServerProcess>();
        ctx.config = {server->url(), server->anon_key(), "demo@mirelune.test"};
        ctx.settings_dir_override = tmp.path() / "settings";
        init_module();
        fs::create_directories(app_root() / "runtime");
        // The app root gets runtime/python.exe as a link to the system python3, so the demo
        // scripts can run as real Python children. create_symlink throws if the link already
        // exists; each test has its own temporary folder, so it never does.
        fs::create_symlink("/usr/bin/python3", app_root() / "runtime" / "python.exe");
        dialogs_before = set_dialogs(&dialogs);
    }
    void TearDown() override {
        // The window closes before the hook is restored, so any dialog raised while closing still
        // lands in this fixture's recorder.
        close_window();
        set_dialogs(dialogs_before);
    }

    fs::path app_root() const { return tmp.path() / "app"; }
    // The window against the devserver through `ctx`; `browser`, when given, opens Google's page.
    void open_window(std::function<bool(const std::string&)> browser = {}) {
        // Starts from the startup environment and then points every external dependency into the
        // test: the root, a loopback control API, the account context and the token sources.
        LauncherEnvironment env = LauncherEnvironment::from_startup();
        env.root = app_root();
        env.control_api = QStringLiteral("http://127.0.0.1:9");
        env.account = ctx;
        // No token in a home of the test's own: the status poll sends nothing.
        env.token_sources.env = [](const char*) -> std::optional<QString> { return std::nullopt; };
        env.token_sources.home = tmp.path() / "home";
        env.token_sources.cwd = tmp.path() / "home";
        // The demo scripts' quick form: five short steps.
        env.run_environment = [] {
            // Passed to every Python child. The demo scripts then run their quick form, which the
            // play and stop tests wait on.
            return std::vector<std::pair<std::string, std::string>>{{"MIRELUNE_DEMO_SECONDS", "1"}};
        };
        // The browser is replaced only when one is given; otherwise the opener from from_startup
        // stays.
        if (browser) env.browser = std::move(browser);
        // Created with new and owned by the test. close_window deletes it, and the QPointer then
        // turns null.
        w = new Launcher(env);
        w->show();
    }
    void close_window() {
        if (w) {
            // A running child is stopped before the window is deleted, so no Python process
            // outlives the window it was started from.
            if (w->runner().process()) w->stop_running();
            delete w.data();
        }
        // The short wait lets deferred deletions and queued events run before the next window
        // opens or teardown goes on.
        QTest::qWait(10);
    }
    fs::path bots() const { return mirelune_auth::script_cache_dir(ctx) / "bots"; }
    fs::path session_file() const { return mirelune_auth::session_path(ctx); }
    // A session alone is not enough: it arrives before the script download ends. Being signed in
    // also needs the cover to be gone and all 12 catalog scripts to be listed.
    bool signed_in() const {
        return w && w->account().session() && !w->account().cover() &&
               w->listed_scripts().size() == 12;
    }

    void sign_in(const QString& email = "demo@mirelune.test",
                 const QString& password = "demo-password") {
        // An ASSERT inside a void helper only leaves the helper, so a caller that goes on without
        // a cover will fail at its next check.
        ASSERT_TRUE(w->account().cover());
        login_email(w)->setText(email);
        login_password(w)->setText(password);
        QTest::keyClick(login_password(w), Qt::Key_Return);
    }
};

TEST_F(WindowFlow, StartWithoutSessionShowsTheCover) {
    open_window();
    ASSERT_TRUE(w->account().cover());
    EXPECT_TRUE(w->account().cover()->isVisible());
    // The cover spans the whole window rectangle, not just part of it.
    EXPECT_EQ(w->account().cover()->geometry(), w->rect());
    EXPECT_TRUE(login_message(w)->text().isEmpty());
    // Neither entry takes focus on its own when the cover opens.
    EXPECT_NE(w->focusWidget(), login_email(w));
    EXPECT_NE(w->focusWidget(), login_password(w));
    EXPECT_EQ(login_password(w)->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(w->account().session());
    // Nothing of the main window is in sight under the cover, and it is not built yet.
    EXPECT_EQ(script_box(w), nullptr);
    EXPECT_TRUE(w->findChildren<ui_chrome::RoundedCard*>().isEmpty());
    // Built, as after a logout: play while signed out asks for a sign-in whatever the
    // dropdown shows.
    w->_ensure_main_ui();
    EXPECT_TRUE(w->account().cover()->isVisible());
    // childAt returns the topmost widget at a point. Each of the three probes (the centre, near
    // the top-left corner and near the bottom-left corner) must hit the cover or one of its
    // children.
    for (const QPoint at : {w->rect().center(), QPoint(30, 30), QPoint(30, w->height() - 30)}) {
        QWidget* top = w->childAt(at);
        EXPECT_TRUE(top == w->account().cover() || w->account().cover()->isAncestorOf(top))
            << "the cover stays on top";
    }
    EXPECT_TRUE(script_box(w)->values.isEmpty());
    // With no session, a start asks for a sign-in in exactly one dialog and starts nothing.
    w->start_selected();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].title, "Log in");
    EXPECT_EQ(dialogs.calls[0].text, "Log in to start a script.");
}

TEST_F(WindowFlow, SigningInBuildsTheMainWindowWithTheStatusSoFar) {
    open_window();
    // There is no status label yet, because the header belongs to the main UI, which is not built
    // while the cover is up.
    ASSERT_EQ(status_text(w), nullptr);
    // The status poll goes on under the cover; its last result is what the header shows first.
    ASSERT_TRUE(wait_until([&] { return w->status_poller().colour() != nullptr; }));
    sign_in();
    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
    ASSERT_NE(status_text(w), nullptr);
    EXPECT_TRUE(status_text(w)->isVisible());
    EXPECT_TRUE(script_box(w)->isVisible());
    EXPECT_EQ(status_text(w)->text(), w->status_poller().text());
    // The header must show the poll's result, not the placeholder text shown before any result.
    EXPECT_NE(status_text(w)->text(), QString::fromUtf8("Searching\xe2\x80\xa6"));
}

TEST_F(WindowFlow, PasswordSignInKeepsTheCoverUntilTheDownloadEnds) {
    open_window();
    // Delays the first script_files request by 700 ms, once. That holds open the gap between
    // having a session and finishing the download, long enough to check it.
    server->add_fault({{"path", "/rest/v1/script_files"}, {"delay_ms", 700}, {"times", 1}});
    // Return in the e-mail entry only moves on to the password entry.
    login_email(w)->setText("  Demo@Mirelune.test ");
    login_email(w)->setFocus();
    QTest::keyClick(login_email(w), Qt::Key_Return);
    EXPECT_EQ(w->focusWidget(), login_password(w));
    EXPECT_TRUE(login_message(w)->text().isEmpty());
    login_password(w)->setText("demo-password");
    QTest::keyClick(login_password(w), Qt::Key_Return);
    // The progress text and its colour are set as soon as Return is pressed, before any reply.
    // Failures use "#f07178" instead, as checked in SignInFailuresEndInTheMessageLine.
    EXPECT_EQ(login_message(w)->text(), QString::fromUtf8("Signing in\u2026"));
    EXPECT_EQ(label_colour(login_message(w)), "#9aabc2");

    // Signed in, downloading: the chip shows while the cover and the empty list stay.
    ASSERT_TRUE(wait_until([&] { return w->account().session() != nullptr; }));
    EXPECT_TRUE(w->account().cover());
    EXPECT_TRUE(w->listed_scripts().empty());
    auto chips = account_slot(w)->findChildren<ui_chrome::AccountChip*>();
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips[0]->letter(), "D");

    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
    EXPECT_EQ(script_box(w)->values, kCatalogLabels);
    // The first catalog entry is selected by default, and the settings panel shows that script's
    // file and hint.
    EXPECT_EQ(script_choice(w)->get(), "Agility");
    EXPECT_EQ(w->settings_panel()->shown_for(), std::optional<QString>("agility.py"));
    EXPECT_EQ(settings_hint(w)->text(),
              "Pick the rooftop course, then start at its first obstacle.");
    EXPECT_TRUE(fs::is_regular_file(session_file()));
    EXPECT_TRUE(fs::is_regular_file(bots() / "gemstone_crab.py"));
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(WindowFlow, PlayRunsTheDemoScriptWithItsOptionsThenStop) {
    open_window();
    sign_in();
    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
    // The panel takes the course's label, while the script receives a different value: "course:
    // seers" appears in the log below.
    w->settings_panel()->course().set("Seers' Village Rooftop");
    w->start_selected();
    // A non-null process means the child started. If it did not, the first dialog's text explains
    // why.
    ASSERT_TRUE(w->runner().process())
        << (dialogs.calls.empty() ? "" : dialogs.calls[0].text.toStdString());
    EXPECT_EQ(w->runner().running_name(), "agility");
    EXPECT_EQ(run_label(w)->text(), QString::fromUtf8("Running  \u00b7  agility"));
    // Waits for the first of the five quick steps that MIRELUNE_DEMO_SECONDS=1 produces.
    ASSERT_TRUE(wait_until([&] { return log_text(w).contains("[agility] step 1/5"); }));
    const QString log = log_text(w);
    EXPECT_TRUE(log.startsWith("$ agility.py\n"));
    EXPECT_TRUE(log.contains("course: seers")) << log.toStdString();
    EXPECT_TRUE(log.contains("safety: safety"));

    w->stop_running();
    // The stop line is written at once. The label goes back to "Idle" only when the child has
    // exited, and the missing "finished" line shows the script ended before its last step.
    EXPECT_TRUE(log_text(w).contains("[stopping agility]"));
    ASSERT_TRUE(wait_until([&] { return run_label(w)->text() == "Idle"; }));
    EXPECT_TRUE(log_text(w).contains("[exit "));
    EXPECT_FALSE(log_text(w).contains("Agility demo finished"));
}

TEST_F(WindowFlow, AStartWhoseFileIsMissingDownloadsItFirst) {
    open_window();
    sign_in();
    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
    script_choice(w)->set("Herblore");
    fs::remove(bots() / "herblore.py");
    // Counts requests before the start, to prove that the start itself sent a download request.
    const int before = static_cast<int>(server->requests().size());
    w->start_selected();
    ASSERT_TRUE(w->runner().process())
        << (dialogs.calls.empty() ? "" : dialogs.calls[0].text.toStdString());
    // Checked with no wait: the missing file has to be downloaded before start_selected returns.
    EXPECT_TRUE(fs::is_regular_file(bots() / "herblore.py"));
    EXPECT_GT(static_cast<int>(server->requests().size()), before);
    ASSERT_TRUE(wait_until([&] { return log_text(w).contains("[exit 0]"); }));
    EXPECT_TRUE(dialogs.calls.empty());

    // A file the account does not have: the download succeeds but the start does not happen.
    server->add_fault(
        {{"path", "/rest/v1/script_files"}, {"status", 200}, {"body", "[]"}, {"times", 1}});
    fs::remove(bots() / "herblore.py");
    const auto run_before = w->runner().last_run();
    w->start_selected();
    EXPECT_EQ(w->runner().last_run(), run_before);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "error");
    EXPECT_EQ(dialogs.calls[0].title, "Download failed");
    EXPECT_EQ(dialogs.calls[0].text, "herblore.py is not among your account's scripts.");
}

TEST_F(WindowFlow, RefreshKeepsTheSelectionAndLogsTheCount) {
    open_window();
    // Refreshing while signed out lists nothing and logs a count of 0.
    w->_ensure_main_ui();  // signed out under the cover, as after a logout
    w->_refresh_lists();
    EXPECT_TRUE(log_text(w).endsWith(QString::fromUtf8("Refreshed lists \u00b7 0 scripts\n")));
    sign_in();
    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
    script_choice(w)->set("Woodcutting");
    // Kept so the test can show that the refresh left the stored token alone.
    const std::string refresh_token = w->account().session()->refresh_token;
    // Clearing the log makes the first recorded request the one the refresh's tick sends.
    server->clear_requests();
    w->_refresh_lists();
    EXPECT_TRUE(log_text(w).endsWith(QString::fromUtf8("Refreshed lists \u00b7 12 scripts\n")));
    EXPECT_EQ(script_choice(w)->get(), "Woodcutting");
    EXPECT_EQ(w->settings_panel()->shown_for(), std::optional<QString>("woodcutting_maple.py"));
    // The tick asks what changed; a token an hour from its end is not renewed.
    ASSERT_TRUE(wait_until([&] { return !server->requests().empty(); }));
    // The extra wait lets any trailing token request arrive before the log is checked. The tick's
    // request asks only for paths and their hashes.
    QTest::qWait(300);
    for (const auto& r : server->requests()) EXPECT_NE(r["path"], "/auth/v1/token");
    EXPECT_EQ(server->requests()[0]["query"]["select"], "path,content_sha256");
    EXPECT_EQ(script_choice(w)->get(), "Woodcutting");
    EXPECT_EQ(mirelune_auth::load_session(ctx)->refresh_token, refresh_token);
}

TEST_F(WindowFlow, LogoutEmptiesTheListAndShowsTheCover) {
    open_window();
    sign_in();
    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
    // A declined confirmation leaves the session as it was. The second call, answered yes, goes
    // through.
    dialogs.answer_yes = false;
    w->_logout_account();
    EXPECT_TRUE(w->account().session());
    dialogs.answer_yes = true;
    w->_logout_account();
    EXPECT_EQ(dialogs.calls.back().title, "Log out");
    EXPECT_EQ(dialogs.calls.back().text, "Log out of MireluneBOT?");
    EXPECT_FALSE(w->account().session());
    EXPECT_TRUE(w->account().cover());
    EXPECT_TRUE(w->listed_scripts().empty());
    EXPECT_TRUE(script_choice(w)->get().isEmpty());
    EXPECT_FALSE(w->settings_panel()->shown_for().has_value());
    // The chip is removed only once events have been processed, hence the short wait.
    QTest::qWait(20);
    EXPECT_TRUE(account_slot(w)->findChildren<ui_chrome::AccountChip*>().isEmpty());
    // A logout deletes both the saved session and the downloaded scripts from disk.
    EXPECT_FALSE(fs::exists(session_file()));
    EXPECT_FALSE(fs::exists(bots() / "agility.py"));
    dialogs.calls.clear();
    w->start_selected();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].text, "Log in to start a script.");
}

// A folder whose entries cannot be deleted: read-only for a user, immutable for root (whom the
// permission bits do not stop). False where neither can be had.
bool undeletable(const fs::path& dir, bool on) {
    // For an ordinary user, taking write permission off the folder stops its entries from being
    // unlinked, and owner_all gives it back. Root ignores those bits, so chattr's immutable flag
    // is used; std::system returns 0 only when chattr succeeds, which needs a filesystem that
    // supports the flag.
    if (geteuid() != 0) {
        fs::permissions(dir,
                        on ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
        return true;
    }
    const std::string cmd =
        std::string("chattr ") + (on ? "+i" : "-i") + " '" + dir.string() + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

TEST_F(WindowFlow, ALogoutThatCannotDeleteSaysSoAndStaysSignedIn) {
    open_window();
    sign_in();
    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
    const fs::path settings = session_file().parent_path();
    // Skips before anything has changed, so a skipped run leaves the window and its files
    // untouched.
    if (!undeletable(settings, true)) GTEST_SKIP() << "no way to make a folder undeletable here";
    dialogs.calls.clear();
    w->_logout_account();
    // Undone right after the attempt and before any ASSERT. A failing assertion would otherwise
    // leave a folder that cleanup of the temporary folder cannot empty.
    undeletable(settings, false);
    // The first call is the logout confirmation. The second is the error dialog.
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[1].kind, "error");
    EXPECT_EQ(dialogs.calls[1].title, "Log out");
    EXPECT_TRUE(dialogs.calls[1].text.startsWith("Could not sign out: "))
        << dialogs.calls[1].text.toStdString();
    // A logout that could not delete keeps everything: the session, the main window, all twelve
    // scripts and the files on disk.
    EXPECT_TRUE(w->account().session()) << "still signed in";
    EXPECT_FALSE(w->account().cover());
    EXPECT_EQ(w->listed_scripts().size(), 12u);
    EXPECT_TRUE(fs::exists(session_file()));
    EXPECT_TRUE(fs::exists(bots() / "agility.py"));
    // Once the folder lets go, logout goes through.
    w->_logout_account();
    EXPECT_FALSE(w->account().session());
    EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(WindowFlow, LogoutSticksAgainstASlowRefresh) {
    open_window();
    sign_in();
    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
    // Delays the next token request by 1200 ms, once. The logout at 200 ms lands while that
    // refresh is still waiting.
    server->add_fault({{"path", "/auth/v1/token"}, {"delay_ms", 1200}, {"times", 1}});
    w->_refresh_lists();  // starts a refresh task that the server answers late
    QTest::qWait(200);
    w->_logout_account();
    ASSERT_FALSE(fs::exists(session_file()));
    // After 200 + 1800 ms the delayed reply has certainly come back. The session file must still
    // be absent.
    QTest::qWait(1800);  // the refresh has been answered by now
    EXPECT_FALSE(fs::exists(session_file())) << "a refresh after logout wrote the session again";
    EXPECT_FALSE(w->account().session());
    EXPECT_TRUE(w->account().cover());
    // The next start comes up signed out.
    close_window();
    // A fresh window reads only the disk, so it proves no session was written back.
    open_window();
    EXPECT_FALSE(w->account().session());
    EXPECT_TRUE(w->account().cover());
}

TEST_F(WindowFlow, ARestartWithASavedSessionComesUpSignedIn) {
    open_window();
    sign_in();
    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
    // A copy, because the window that holds the original is deleted next.
    const mirelune_auth::Session stored = *w->account().session();
    close_window();
    // An unexpired record is applied as it is: no token request, at start or in the ticks after.
    server->clear_requests();
    open_window();
    ASSERT_TRUE(w->account().session());
    EXPECT_EQ(*w->account().session(), stored);
    EXPECT_FALSE(w->account().cover());
    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
    EXPECT_EQ(script_choice(w)->get(), "Agility");
    // Each round waits for the previous tick to end, forces one with refresh_now, then waits until
    // the tick has sent a request and finished. This gives three full ticks, none of which may
    // renew the token.
    for (int tick = 0; tick < 3; ++tick) {
        const size_t before = server->requests().size();
        ASSERT_TRUE(wait_until([&] { return !w->account().tick_running(); }));
        w->account().refresh_now();
        ASSERT_TRUE(wait_until(
            [&] { return server->requests().size() > before && !w->account().tick_running(); }));
    }
    for (const auto& r : server->requests()) EXPECT_NE(r["path"], "/auth/v1/token") << r.dump();
    EXPECT_EQ(*mirelune_auth::load_session(ctx), stored);

    // A record near its end comes up at once too; the tick renews it in the background.
    close_window();
    mirelune_auth::Session ending = stored;
    // Makes the record 3550 seconds old. With a lifetime of 3600 seconds, expires_at would then be
    // 50 seconds ahead.
    ending.received_at = mirelune_auth::unix_now() - 3550;
    ending.expires_at = ending.received_at + ending.expires_in;
    // save_session returns an empty string on success.
    ASSERT_EQ(mirelune_auth::save_session(ending, ctx), "");
    open_window();
    ASSERT_TRUE(w->account().session());
    EXPECT_EQ(w->account().session()->refresh_token, stored.refresh_token)
        << "applied before any request";
    // The background tick renews the token; the new refresh token differs from the stored one.
    ASSERT_TRUE(
        wait_until([&] { return w->account().session()->refresh_token != stored.refresh_token; }));
    EXPECT_EQ(*mirelune_auth::load_session(ctx), *w->account().session()) << "renewed and saved";
    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
}

// A download that keeps failing (a row whose path names a folder) is one dialog, however
// many ticks see it; another failure replaces it.
TEST_F(WindowFlow, AFailingDownloadIsOneDialog) {
    // Records each open_error and hands back a live widget that it owns. Clearing `open` destroys
    // those widgets, as when the user closes the dialog.
    struct OpenErrors : RecordingDialogs {
        std::vector<std::unique_ptr<QWidget>> open;
        QWidget* open_error(QWidget*, const QString& t, const QString& x) override {
            calls.push_back({"open_error", t, x});
            open.push_back(std::make_unique<QWidget>());
            return open.back().get();
        }
    } errors;
    set_dialogs(&errors);
    open_window();
    sign_in();
    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
    // A folder sitting at the script's path makes writing broken.py fail on every tick.
    fs::create_directories(bots() / "broken.py");
    server->add_scripts("demo@mirelune.test",
                        nlohmann::json::array({{{"path", "bots/broken.py"}, {"content", "x"}}}));
    // Runs n complete ticks, in the same way as in ARestartWithASavedSessionComesUpSignedIn. It
    // returns false as soon as any wait times out.
    const auto ticks_done = [&](size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const size_t before = server->requests().size();
            if (!wait_until([&] { return !w->account().tick_running(); })) return false;
            w->account().refresh_now();
            if (!wait_until([&] {
                    return server->requests().size() > before && !w->account().tick_running();
                }))
                return false;
        }
        return true;
    };
    // Three ticks all see the same failure while its widget is still alive, and together they open
    // only one dialog.
    ASSERT_TRUE(ticks_done(3));
    ASSERT_EQ(errors.calls.size(), 1u);
    EXPECT_EQ(errors.calls[0].kind, "open_error");
    EXPECT_EQ(errors.calls[0].title, "Download failed");
    const QString first_text = errors.calls[0].text;
    EXPECT_TRUE(first_text.contains("broken.py")) << first_text.toStdString();
    // Closed by the user, the same failure shows again at the next tick.
    errors.open.clear();
    ASSERT_TRUE(ticks_done(1));
    ASSERT_EQ(errors.calls.size(), 2u);
    // A different failure takes the place of the one on screen.
    server->add_fault(
        {{"path", "/rest/v1/script_files"},
         {"status", 500},
         {"body", R"({"code":"XX000","details":null,"hint":null,"message":"database is down"})"}});
    ASSERT_TRUE(ticks_done(2));
    ASSERT_EQ(errors.calls.size(), 3u);
    EXPECT_EQ(errors.calls[2].text, "database is down");
    set_dialogs(&dialogs);
}

TEST_F(WindowFlow, ServerDownAtStartUsesTheStoredRecord) {
    open_window();
    sign_in();
    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
    close_window();
    const auto stored = mirelune_auth::load_session(ctx);
    ASSERT_TRUE(stored);
    // With the server gone, the stored record is applied unchanged. The failed download raises one
    // error dialog and does not delete the record.
    server->kill();
    open_window();
    ASSERT_TRUE(w->account().session());
    EXPECT_EQ(*w->account().session(), *stored);
    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "error");
    EXPECT_EQ(dialogs.calls[0].title, "Download failed");
    EXPECT_FALSE(dialogs.calls[0].text.isEmpty());
    EXPECT_EQ(*mirelune_auth::load_session(ctx), *stored) << "the stored session is kept";
}

TEST_F(WindowFlow, ARevokedTokenShowsTheServersText) {
    open_window();
    sign_in();
    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
    close_window();
    // The server refuses both the refresh and the download of the stored record.
    server->add_fault(
        {{"path", "/auth/v1/token"},
         {"status", 400},
         {"body",
          R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token: Refresh Token Not Found"})"},
         {"times", 1}});
    server->add_fault(
        {{"path", "/rest/v1/script_files"},
         {"status", 401},
         {"body", R"({"code":"PGRST303","details":null,"hint":null,"message":"JWT expired"})"},
         {"times", 1}});
    open_window();
    ASSERT_TRUE(w->account().session());
    ASSERT_TRUE(wait_until([&] { return signed_in(); }));
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].text, "JWT expired");
    EXPECT_EQ(script_box(w)->values, kCatalogLabels) << "the whole catalog is offered all the same";
}

TEST_F(WindowFlow, SignInFailuresEndInTheMessageLine) {
    // One sign-in attempt per row. arrange, when set, adds a fault that this row's single attempt
    // uses up.
    struct Row {
        const char* what;
        QString email, password;
        std::function<void(mirelune_test::DevServerProcess&)> arrange;
        QString want;
    };
    const std::vector<Row> rows = {
        {"wrong password", "demo@mirelune.test", "nope", {}, "Invalid login credentials"},
        {"unknown user", "nobody@mirelune.test", "x", {}, "Invalid login credentials"},
        {"empty fields", "  ", "", {}, "Enter email and password."},
        {"garbage reply", "demo@mirelune.test", "demo-password",
         [](auto& s) {
             s.add_fault({{"path", "/auth/v1/token"},
                          {"status", 502},
                          {"body", "<html>bad gateway</html>"},
                          {"times", 1}});
         },
         "<html>bad gateway</html>"},
        {"empty error reply", "demo@mirelune.test", "demo-password",
         [](auto& s) {
             s.add_fault({{"path", "/auth/v1/token"}, {"status", 500}, {"body", ""}, {"times", 1}});
         },
         "Could not reach the account server."},
    };
    // One window serves every row: a failed sign-in keeps the cover, so sign_in's check for the
    // cover holds on each pass.
    open_window();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.arrange) r.arrange(*server);
        sign_in(r.email, r.password);
        // Waits until the in-progress text is replaced by the outcome.
        ASSERT_TRUE(wait_until(
            [&] { return login_message(w)->text() != QString::fromUtf8("Signing in\u2026"); }));
        EXPECT_EQ(login_message(w)->text(), r.want);
        EXPECT_EQ(label_colour(login_message(w)), "#f07178");
        EXPECT_EQ(login_email(w)->text(), r.email) << "the entries keep what was typed";
        EXPECT_FALSE(w->account().session());
        EXPECT_FALSE(fs::exists(session_file()));
    }
    // A server that is down: the platform's text of the network error.
    server->kill();
    sign_in();
    ASSERT_TRUE(wait_until(
        [&] { return login_message(w)->text() != QString::fromUtf8("Signing in\u2026"); }));
    EXPECT_FALSE(login_message(w)->text().isEmpty());
    EXPECT_FALSE(w->account().session());
}

TEST_F(WindowFlow, ACorruptSessionFileLeadsToTheCoverAndStays) {
    fs::create_directories(session_file().parent_path());
    // The corrupt file is written before the window opens, so the window's very first read meets
    // it.
    std::ofstream(session_file()) << "{not json";
    open_window();
    EXPECT_TRUE(w->account().cover());
    EXPECT_FALSE(w->account().session());
    EXPECT_EQ(mirelune_test::read_file(session_file()), "{not json")
        << "neither repaired nor deleted";
}

TEST_F(WindowFlow, NotConfiguredSaysSoAndSendsNothing) {
    mirelune_auth::Context bare = ctx;
    // A key of only spaces counts as not configured. The message appears when the window opens,
    // and neither kind of submit sends a request.
    bare.config.supabase_anon_key = "   ";
    ctx = bare;
    open_window();
    ASSERT_TRUE(w->account().cover());
    EXPECT_EQ(login_message(w)->text(), "Account server is not configured.");
    login_message(w)->setText("");
    w->_submit_login();
    EXPECT_EQ(login_message(w)->text(), "Account server is not configured.");
    w->_submit_google();
    EXPECT_EQ(login_message(w)->text(), "Account server is not configured.");
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(WindowFlow, TheGoogleButtonSignsInThroughTheBrowser) {
    ASSERT_TRUE(fs::exists("/usr/bin/chromium"))
        << "needs Debian's chromium (scripts/deps installs it)";
    ASSERT_TRUE(fs::exists("/usr/bin/xdg-open"))
        << "needs Debian's xdg-utils (scripts/deps installs it)";
    mirelune_test::DevServerOptions options;
    options.extra_args = {"--auto-consent", "demo@mirelune.test"};
    // Replaced before open_window, and ctx.config is updated with it, because the window takes its
    // context when it opens.
    server = std::make_unique<mirelune_test::DevServerProcess>(options);
    ctx.config = {server->url(), server->anon_key(), "demo@mirelune.test"};
    // xdg-open without a desktop session runs $BROWSER: headless Chromium.
    std::vector<std::string> browser_env = launcher_ship::platform::current_environment();
    // Removes the desktop variables so xdg-open falls back to $BROWSER, which is set to the
    // headless Chromium script. The lambda captures a copy of this environment.
    std::erase_if(browser_env, [](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('='));
        for (const char* desktop : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                                    "DESKTOP_SESSION", "XDG_SESSION_DESKTOP"})
            if (name == desktop) return true;
        return false;
    });
    launcher_ship::platform::set_environment_variable(
        browser_env, "BROWSER", MIRELUNE_SOURCE_DIR "/tests/e2e/fixtures/headless-chromium");
    open_window([browser_env](const std::string& url) {
        return launcher_ship::platform::open_browser(url, browser_env);
    });
    ui_chrome::PillButton* google = nullptr;
    // The Google button is found by its visible text.
    for (auto* b : w->account().cover()->findChildren<ui_chrome::PillButton*>())
        if (b->text() == "Google") google = b;
    ASSERT_TRUE(google);
    QTest::mousePress(google, Qt::LeftButton);
    EXPECT_EQ(login_message(w)->text(),
              QString::fromUtf8("Complete Google sign-in in the browser\u2026"));
    // Chromium's start and redirect can be slow, so this wait allows 60 s instead of the default
    // 10 s.
    ASSERT_TRUE(wait_until([&] { return signed_in(); }, 60000))
        << login_message(w)->text().toStdString();
    EXPECT_EQ(w->account().session()->email, "demo@mirelune.test");
    EXPECT_EQ(*mirelune_auth::load_session(ctx), *w->account().session());
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(WindowFlow, WithoutABrowserTheAddressIsShownAndOpeningItByHandSignsIn) {
    mirelune_test::DevServerOptions options;
    options.extra_args = {"--auto-consent", "demo@mirelune.test"};
    server = std::make_unique<mirelune_test::DevServerProcess>(options);
    ctx.config = {server->url(), server->anon_key(), "demo@mirelune.test"};
    // No browser is registered: the opener says it started none.
    std::atomic<int> asked{0};
    // The opener counts its calls and reports that no browser started. Exactly one call is
    // expected.
    open_window([&asked](const std::string&) {
        ++asked;
        return false;
    });
    // named looks up each widget on the cover by its object name.
    auto* google = named<ui_chrome::PillButton>(w->account().cover(), "google_button");
    auto* address_row = named<QWidget>(w->account().cover(), "google_address");
    auto* address = named<QLineEdit>(w->account().cover(), "google_address_text");
    auto* copy = named<QLabel>(w->account().cover(), "google_address_copy");
    ASSERT_TRUE(google && address_row && address && copy);
    EXPECT_FALSE(address_row->isVisible());
    QTest::mouseClick(google, Qt::LeftButton);
    EXPECT_EQ(login_message(w)->text(),
              QString::fromUtf8("Complete Google sign-in in the browser\u2026"));
    ASSERT_TRUE(wait_until([&] { return address_row->isVisible(); }));
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(login_message(w)->text(),
              "No browser could be opened. Open this address in a browser to sign in:");
    // With no browser, the wait for the callback continues, and the button turns into its cancel
    // form.
    EXPECT_EQ(google->text(), "Cancel") << "the wait goes on";

    // The address, to select or copy.
    const QString url = address->text();
    EXPECT_TRUE(url.startsWith(QString::fromStdString(server->url()) + "/auth/v1/authorize?"))
        << url.toStdString();
    EXPECT_TRUE(url.contains("provider=google"));
    EXPECT_TRUE(address->isReadOnly());
    address->selectAll();
    EXPECT_EQ(address->selectedText(), url);
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url);

    // A browser the user opens by hand: the account server consents and sends it on to the
    // launcher's loopback listener.
    const std::string path = url.toStdString().substr(server->url().size());
    httplib::Client account_server(server->url());
    const auto consent = account_server.Get(path.c_str());
    ASSERT_TRUE(consent);
    ASSERT_EQ(consent->status, 302) << consent->body;
    const std::string location = consent->get_header_value("Location");
    const std::string loopback = "http://127.0.0.1:17865";
    // rfind with position 0 is a prefix test: Location must begin with the listener's callback
    // address.
    ASSERT_EQ(location.rfind(loopback + "/callback?", 0), 0u) << location;
    httplib::Client listener(loopback);
    // Fetching the callback on the loopback listener completes the flow, just as a browser would
    // after the redirect.
    const auto page = listener.Get(location.substr(loopback.size()).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    ASSERT_TRUE(wait_until([&] { return signed_in(); }, 30000))
        << login_message(w)->text().toStdString();
    EXPECT_EQ(w->account().session()->email, "demo@mirelune.test");
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(WindowFlow, CancelWithoutABrowserHidesTheAddressAndFreesThePort) {
    open_window([](const std::string&) { return false; });
    auto* google = named<ui_chrome::PillButton>(w->account().cover(), "google_button");
    auto* address_row = named<QWidget>(w->account().cover(), "google_address");
    ASSERT_TRUE(google && address_row);
    QTest::mouseClick(google, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return address_row->isVisible(); }));
    // A second click cancels the wait. The button, the address row and the message all go back to
    // how they were before the first click.
    QTest::mouseClick(google, Qt::LeftButton);
    EXPECT_EQ(google->text(), "Google");
    EXPECT_FALSE(address_row->isVisible());
    EXPECT_TRUE(login_message(w)->text().isEmpty());
    httplib::Client listener("http://127.0.0.1:17865");
    // With the listener closed, the connection fails within the 2 s timeout and Get returns an
    // empty result.
    listener.set_connection_timeout(std::chrono::seconds(2));
    EXPECT_FALSE(listener.Get("/callback?code=x")) << "nothing listens once the wait has ended";
}

TEST_F(WindowFlow, TheFirstTabAfterStartUpReachesTheChip) {
    // The saved-session case runs first and leaves a saved session behind. The second case removes
    // it with sign_out, so its window opens on the cover.
    const struct {
        const char* name;
        bool saved_session;
    } starts[] = {{"with a saved session", true}, {"after signing in on the cover", false}};
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        if (start.saved_session) {
            open_window();
            sign_in();
            ASSERT_TRUE(wait_until([&] { return signed_in(); }));
            close_window();
        } else {
            mirelune_auth::sign_out(ctx);
        }
        open_window();
        if (!start.saved_session) sign_in();
        ASSERT_TRUE(wait_until([&] { return signed_in(); }));
        // The window must be active and its pending events processed before the Tab key; otherwise
        // focus changes could still be queued.
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QApplication::processEvents();
        auto* chip = named<ui_chrome::AccountChip>(w, "account_chip");
        ASSERT_TRUE(chip);
        EXPECT_NE(QApplication::focusWidget(), chip)
            << "no control is focused before the first key";
        // The key goes to the window itself, as a real key does when no control has focus.
        QTest::keyClick(w->windowHandle(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), chip)
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : "(none)");
        EXPECT_TRUE(chip->shows_focus_ring());
        close_window();
    }
}
