#pragma once
// The window's test fixture: a window under the offscreen platform over a temporary home and
// application root, recorded dialogs, real Python children; and the helpers its tests share.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>

#include "launcher_ship/catalog.h"
#include "launcher_ship/dialogs.h"
#include "launcher_ship/labels.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/log/log_document.h"
#include "launcher_ship/log/log_pane.h"
#include "launcher_ship/log/log_trim.h"
#include "launcher_ship/runner/output_lines.h"
#include "launcher_ship/runner/run_controller.h"
#include "launcher_ship/runner/run_schedule.h"
#include "launcher_ship/runner/script_paths.h"
#include "launcher_ship/settings/settings_panel.h"
#include "launcher_ship/startup.h"
#include "launcher_ship/status/control_service.h"
#include "launcher_ship/status/status_poller.h"
#include "mirelune_auth/paths.h"
#include "mirelune_auth/session.h"
#include "process_support.h"
#include "ui_chrome/account_chip.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/card.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/popup.h"
#include "ui_chrome/scroll_pane.h"
#include "ui_chrome/toggles.h"
#include "ui_chrome/variables.h"
#include "ui_chrome/widget_base.h"
#include "window_environment.h"
#include "window_parts.h"
#include "window_support.h"

using namespace launcher_ship;
using namespace test_support;
namespace fs = std::filesystem;

namespace window_test {

QString colour_of(const QLabel* l) {
    return l->palette().color(QPalette::WindowText).name();
}

template <typename T>
QList<T*> panel_items(Launcher* w) {
    return settings_body(w)->findChildren<T*>();
}

}  // namespace window_test

using namespace window_test;

class Window : public ::testing::Test {
  protected:
    QTemporaryDir tmp;
    fs::path home, root;
    RecordingDialogs dialogs;
    launcher_ship::Dialogs* before = nullptr;
    QPointer<Launcher> w;
    std::atomic<int> browser_opened{0};  // times the window asked the browser to open a page
    // The token the status finds: only white space, so the poll sends nothing.
    std::shared_ptr<TokenValue> token = std::make_shared<TokenValue>(QStringLiteral("   "));
    RunEnvironment run_env;  // what the next run's environment adds
    // While set, the window's downloads wait (a first download still under way).
    std::shared_ptr<std::atomic<bool>> hold_download = std::make_shared<std::atomic<bool>>(false);

    void SetUp() override {
        home = fs::path(tmp.path().toStdString()) / "home";
        root = fs::path(tmp.path().toStdString()) / "app" / "scripts";
        fs::create_directories(home);
        init_module();
        link_python(root);
        before = set_dialogs(&dialogs);
        open_window(root);
    }
    // A new window (closing the one open) over `app_root`, with the control service at `api`.
    void open_window(const fs::path& app_root,
                     const QString& api = QStringLiteral("http://127.0.0.1:9")) {
        delete w.data();
        LauncherEnvironment env = window_environment(home, app_root, token, api);
        env.browser = [this](const std::string&) {  // no real browser
            ++browser_opened;
            return true;
        };
        env.run_environment = [this] { return run_env; };
        env.download = [hold = hold_download](const std::string&, const mirelune_auth::SyncOptions&,
                                              const mirelune_auth::Context&) {
            while (*hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return mirelune_auth::SyncResult{true, {}};
        };
        w = new Launcher(env);
        w->_ensure_main_ui();  // as signing in builds it; these tests sign in by hand
        w->show();
    }
    fs::path bots_dir() const { return w->environment().bots_dir(); }
    void TearDown() override {
        // A child a failed test left running is not waited for by the window; end it here.
        if (w && w->runner().process() && !w->runner().process()->has_exited())
            w->runner().process()->kill();
        delete w.data();
        *hold_download = false;  // a download still waiting ends (its result goes nowhere)
        set_dialogs(before);
    }

    // Signed in, every script of the catalog listed.
    void sign_in_and_list() {
        ASSERT_TRUE(
            sign_in(*w, mirelune_auth::Session{"access", "refresh", "demo@mirelune.test", "u1"}));
        ASSERT_EQ(w->listed_scripts().size(), all_catalog_files().size());
    }
    void choose(const char* label) { script_choice(w)->set(QString::fromUtf8(label)); }
    // Signed in, with `body` as the "Cooking" script, chosen.
    void choose_cooking(const std::string& body) {
        sign_in_and_list();
        fs::create_directories(bots_dir());
        std::ofstream(bots_dir() / "cooking.py") << body;
        choose("Cooking");
    }
    // Signed in, with the helper fixture chosen as "Agility".
    void choose_helper_script() {
        sign_in_and_list();
        place_script(bots_dir(), "helper.py", "agility.py");
        choose("Agility");
    }
    // Starts the chosen script on a cleared log with the helper fixture's HELPER_MODE `mode`;
    // the helper's pid once the script has said it, -1 if it does not within 10 s.
    qint64 start_until_helper(const char* mode) {
        run_env = {{"HELPER_MODE", mode}};
        log_edit(w)->clear();
        w->start_selected();
        if (!wait_until([&] { return helper_pid(log()) > 0; }, 10000)) return -1;
        return helper_pid(log());
    }
    QString log() const { return log_text(log_edit(w)->document()); }
    bool idle() const { return w->runner().process() == nullptr; }
    QString run_text() const { return run_label(w)->text(); }
};

namespace window_test {

// Texts from outside as a hostile or careless peer sends them.
QStringList hostile_texts() {
    return {
        QStringLiteral("<html>oops</html>"),
        QStringLiteral("<b>Bold</b> <font color=\"red\" size=\"7\">huge</font>"),
        QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; &#169;"),
        QString(1500, QLatin1Char('W')),
        QStringLiteral("before") + QChar(u'\0') + QStringLiteral("after"),
        QStringLiteral("first\r\nsecond"),
    };
}

std::string shown(const QString& s) {
    return s.left(60).toStdString();
}

// Every label under `root` shows its text as plain text, whatever it holds.
void expect_all_labels_plain(const QWidget* root, const char* where) {
    for (const QLabel* l : root->findChildren<QLabel*>())
        if (l->pixmap().isNull()) {  // the logo shows an image, no text
            EXPECT_EQ(l->textFormat(), Qt::PlainText) << where << ": " << shown(l->text());
        }
}

// Lets the nested layouts of a resized window settle (the cards show their content after their
// first paint): events and timers until nothing moves any more.
void settle(QWidget* window) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto geometries = [window] {
        QList<QRect> all;
        for (QWidget* c : window->findChildren<QWidget*>()) all << c->geometry();
        return all;
    };
    QList<QRect> before = geometries();
    for (int i = 0, still = 0; i < 100 && still < 3; ++i) {
        QTest::qWait(5);
        const QList<QRect> now = geometries();
        still = now == before ? still + 1 : 0;
        before = now;
    }
}

// Answers the next modal QMessageBox with `button`, recording what it showed.
struct BoxSeen {
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QRect geometry;
    bool seen = false;
};
void answer_next_box(BoxSeen* seen, QMessageBox::StandardButton button) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, seen, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        seen->seen = true;
        seen->text = box->text();
        seen->format = box->textFormat();
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            if (label->textFormat() != Qt::PlainText) seen->format = label->textFormat();
        seen->geometry = box->geometry();
        box->button(button)->click();
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

}  // namespace window_test
