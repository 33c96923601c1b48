#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <filesystem>
#include <system_error>
#include <utility>

#include "launcher_ship/account/account_flow.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/log/log_pane.h"
#include "launcher_ship/platform/platform.h"
#include "launcher_ship/runner/launcher_relay.h"
#include "launcher_ship/runner/run_card.h"
#include "launcher_ship/runner/run_controller.h"
#include "launcher_ship/runner/stop_key.h"
#include "launcher_ship/settings/choices_file.h"
#include "launcher_ship/settings/choices_store.h"
#include "launcher_ship/settings/settings_panel.h"
#include "launcher_ship/startup.h"
#include "launcher_ship/status/status_poller.h"
#include "mirelune_auth/paths.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"

namespace launcher_ship {

using namespace ui_chrome;

namespace {
// A colour reference holds red in the low byte, then green, then blue.
std::uint32_t colour_ref(const char* hex) {
    const Rgba c = _rgba(hex);
    return static_cast<std::uint32_t>(c.r) | (static_cast<std::uint32_t>(c.g) << 8) |
           (static_cast<std::uint32_t>(c.b) << 16);
}
}  // namespace

Launcher::Launcher(LauncherEnvironment env)
    : QWidget(nullptr),
      env_(std::move(env)),
      runner_(new RunController(env_.kill_grace, this)),
      log_(new LogPane(this)),
      account_(new AccountFlow(this, env_)),
      status_(new StatusPoller(env_.control_api, env_.token_sources, this)),
      choices_(new ChoicesStore(choices_path(env_.account), this)) {
    setWindowTitle(QStringLiteral("MireluneBOT"));
    _apply_hi_dpi();
    relay_ = new LauncherRelay(mirelune_auth::settings_dir(env_.account) / "launchers", this);
    key_retry_ = new QTimer(this);
    key_retry_->setSingleShot(true);
    key_retry_->setInterval(1000);
    connect(key_retry_, &QTimer::timeout, this, [this] { _grab_stop_key(true); });
    publish_timer_ = new QTimer(this);
    publish_timer_->setSingleShot(true);
    publish_timer_->setInterval(200);
    connect(publish_timer_, &QTimer::timeout, this, &Launcher::_publish_window);
    _place_window();
    connect(relay_, &LauncherRelay::stop_asked, this, &Launcher::_stop_for_key);
    connect(relay_, &LauncherRelay::key_duty_gained, this, [this] {
        // The launcher that held the key has ended. Its grab may outlive it by a moment (the
        // desktop lets go when it sees the process gone), so a refusal now is not yet news.
        if (main_built_) _grab_stop_key(false);
    });

    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(BG));
    setPalette(pal);
    setContentsMargins(0, 0, 0, 0);
    _setup_actions();

    runner_->setObjectName(QStringLiteral("runner"));
    runner_->set_sink([this](std::deque<OutputItem>& items, bool timed,
                             const std::function<void(std::uint64_t)>& end_run) {
        return log_->put(items, timed, end_run);
    });
    connect(runner_, &RunController::started, this, &Launcher::_run_started);
    connect(runner_, &RunController::stop_requested, this, [this] {
        if (run_card_) run_card_->run_button()->set_running(false);
    });
    connect(runner_, &RunController::ended, this, &Launcher::_run_ended);
    _setup_timer();
    log_->set_blocked([this] { return account_->cover_shown(); });
    log_->set_logs_folder(env_.logs_dir());
    log_->set_save_folder(env_.save_folder);
    connect(account_, &AccountFlow::main_ui_needed, this, &Launcher::_ensure_main_ui);
    connect(account_, &AccountFlow::scripts_synced, this,
            [this] { set_script_list(all_catalog_files()); });
    connect(account_, &AccountFlow::logged_out, this, [this] {
        set_script_list({});
        // The next account does not read this one's log: cleared now, or once the run that
        // still goes has ended.
        if (runner_->state() == RunState::idle)
            log_->clear_action()->trigger();
        else
            clear_log_after_run_ = true;
    });
    connect(account_, &AccountFlow::cover_raised, this, [this] {
        account_->show_run_notice(runner_->state() == RunState::idle ? QString()
                                                                     : runner_->running_name());
    });
    connect(account_, &AccountFlow::stop_asked, stop_action_, &QAction::trigger);
    connect(status_, &StatusPoller::changed, this, &Launcher::_show_status);
    connect(choices_, &ChoicesStore::notice, this,
            [this](const QString& line) { _append(line + QLatin1Char('\n')); });

    _load_brand();
    _build_style();
    _setup_account();
    // The window itself holds the focus at start-up, as once the cover has gone: shown, the
    // toolkit would give it to the first control (the chip) without a ring, and the first Tab
    // would pass the chip by.
    if (!account_->cover()) setFocus(Qt::OtherFocusReason);

    account_->start_refresh_timer();
    QTimer::singleShot(10, this, &Launcher::_match_window_chrome);
    status_->start();
    runner_->start_draining();
}

Launcher::~Launcher() = default;

void Launcher::_setup_actions() {
    // No key sequence: the stop key is the desktop's grab (StopKey), not a window shortcut.
    refresh_action_ = new QAction(QStringLiteral("Refresh"), this);
    refresh_action_->setObjectName(QStringLiteral("refresh"));
    refresh_action_->setToolTip(QStringLiteral("Refresh the script list"));
    connect(refresh_action_, &QAction::triggered, this, &Launcher::_refresh_lists);
    stop_action_ = new QAction(QStringLiteral("Stop"), this);
    stop_action_->setObjectName(QStringLiteral("stop"));
    stop_action_->setToolTip(
        QStringLiteral("Stop the script"));  // _show_run_button keeps it current
    connect(stop_action_, &QAction::triggered, this, &Launcher::stop_running);
    addActions({refresh_action_, stop_action_});
}

void Launcher::closeEvent(QCloseEvent* event) {
    // The close button only asks; _on_close decides and destroys the window itself.
    event->ignore();
    _on_close();
}

void Launcher::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (publish_timer_) publish_timer_->start();
}

void Launcher::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Told at once, and again once the window manager's frame has settled.
    _publish_window();
    if (publish_timer_) publish_timer_->start();
}

void Launcher::_place_window() {
    const std::optional<RelayBoard::Window> newest = relay_->newest_window();
    if (!newest) return;  // the first launcher: the window manager places it
    // A title bar's height, as the newest window's frame showed it, else as the style draws one.
    const int step =
        newest->title > 0 ? newest->title : style()->pixelMetric(QStyle::PM_TitleBarHeight);
    QScreen* screen = QGuiApplication::screenAt(newest->frame);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // Before it shows the frame is not known: the client area and a title bar.
    move(cascade_position(newest->frame, step, size() + QSize(0, step),
                          screen->availableGeometry()));
    // Told at once, so that a launcher started right after this one cascades from it.
    relay_->publish_window(pos(), 0);
}

void Launcher::_publish_window() {
    if (!isVisible() || !relay_) return;
    const QRect frame = frameGeometry();
    relay_->publish_window(frame.topLeft(), geometry().top() - frame.top());
}

void Launcher::_apply_hi_dpi() {
    int dpi = 96;
    // winId() creates the native window when it does not exist yet, so the handle is real.
    const auto frame = platform::frame_handle(static_cast<platform::NativeHandle>(winId()));
    const platform::DpiAnswer answer = platform::dpi_for_window(frame);
    if (answer.available) {
        if (answer.dpi > 0) dpi = answer.dpi;
        set_pixels_per_point(dpi / 72.0);
    } else {
        set_pixels_per_point(1.5);
    }
    const WindowSize size = window_size_for_dpi(dpi);
    resize(size.width, size.height);
    setMinimumSize(size.min_width, size.min_height);
}

void Launcher::_match_window_chrome() {
    const auto frame = platform::frame_handle(static_cast<platform::NativeHandle>(winId()));
    platform::set_title_bar_colours(frame, colour_ref(BG), colour_ref(BG), colour_ref(FG));
}

void Launcher::_load_brand() {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(LOGO_PATH, ec)) return;
    const QString path = QString::fromStdU16String(LOGO_PATH.u16string());
    auto images = load_logos(path, {48, 32}, this);
    logo_img_ = std::move(images[0]);
    icon_img_ = std::move(images[1]);
    if (icon_img_) {
        const QIcon icon(*icon_img_);
        setWindowIcon(icon);
        QApplication::setWindowIcon(icon);  // every later top-level window too
    }
}

void Launcher::_build_style() {
    // A flat theme whose defaults are BG behind, FG text and PANEL fields.
    if (QStyle* flat = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(flat);
    QPalette pal = QApplication::palette();
    pal.setColor(QPalette::Window, QColor(BG));
    pal.setColor(QPalette::WindowText, QColor(FG));
    pal.setColor(QPalette::Base, QColor(PANEL));
    pal.setColor(QPalette::Text, QColor(FG));
    pal.setColor(QPalette::Button, QColor(BG));
    pal.setColor(QPalette::ButtonText, QColor(FG));
    QApplication::setPalette(pal);
}

void Launcher::_setup_stop_key() {
    // One launcher of the settings folder holds the key and stops the others' runs too.
    if (relay_->seek_key_duty()) _grab_stop_key(true);
}

void Launcher::_grab_stop_key(bool say_taken) {
    stop_key_.reset();  // a grab given back before it is asked for again
    stop_key_ = std::make_unique<StopKey>([this] { _stop_key_pressed(); });
    if (stop_key_->state() == platform::KeyGrabState::taken) {
        if (say_taken && !std::exchange(key_taken_said_, true))
            _append(QString::fromLatin1(STOP_KEY_TAKEN) + QLatin1Char('\n'));
        key_retry_->start();
    }
    _show_run_button();  // its tooltip names the key only while this launcher holds it
}

}  // namespace launcher_ship
