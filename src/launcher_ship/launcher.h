#pragma once
// The main window. It lays out the header, the run and settings cards and the log card, and
// composes the parts that own the state: the runner (the script's process and its output), the
// log pane, the account flow (session, sign-in cover, chip), the status poller and the settings
// panel. Its methods orchestrate them; most forward to one part.

#include <QAction>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "launcher_ship/catalog.h"
#include "launcher_ship/environment.h"

class QCloseEvent;
class QMoveEvent;
class QShowEvent;
class QTimer;

namespace mirelune_auth {
struct Session;
}

namespace launcher_ship {

class AccountFlow;
class ChoicesStore;
class LauncherRelay;
class LogPane;
class RunCard;
class RunController;
class RunSchedule;
class SettingsPanel;
class StatusHeader;
class StatusPoller;
class StopKey;
class TimerPill;
struct TimerChoice;

class Launcher : public QWidget {
    Q_OBJECT
  public:
    explicit Launcher(LauncherEnvironment env = LauncherEnvironment::from_startup());
    ~Launcher() override;

    // ---- the parts
    RunController& runner() const { return *runner_; }
    LogPane& log_pane() const { return *log_; }
    AccountFlow& account() const { return *account_; }
    StatusPoller& status_poller() const { return *status_; }
    // The run timer: run time, limit and breaks.
    RunSchedule& schedule() const { return *schedule_; }
    // Built with the main window; null before.
    SettingsPanel* settings_panel() const { return settings_; }
    StatusHeader* header() const { return header_; }
    RunCard* run_card() const { return run_card_; }
    // The window's commands: "refresh" (the Refresh link's) and "stop" (the run's stop: the
    // play/stop button's stop face, the stop key and the cover's Stop trigger it).
    QAction* refresh_action() const { return refresh_action_; }
    QAction* stop_action() const { return stop_action_; }
    // The window's Tab stops in reading order: each part's own, part after part.
    QList<QWidget*> tab_stops() const;
    const LauncherEnvironment& environment() const { return env_; }
    // The stop key's grab; null before the main window is built, and while another launcher of
    // the settings folder holds the key for all of them.
    const StopKey* stop_key() const { return stop_key_.get(); }

    // ---- runs (launcher_runner.cpp)
    void start_selected();     // the play action
    void stop_running();       // the stop action; also used by _on_close
    void _stop_key_pressed();  // the stop key: this run and every other launcher's of the folder
    void _stop_for_key();      // the stop action, while a script runs
    void _append(const QString& text);  // a launcher line, behind the output still queued
    void _append_batch(const QStringList& texts);
    void _on_close();
    // The launcher ends by a signal: the run is stopped as closing stops it, without the
    // question, its interpreter given the stop's grace time; the choices are written. The
    // caller then ends the process.
    void end_for_signal();
    // The listed script the dropdown shows, as a file name and as its path in the cache.
    std::optional<QString> _selected_file() const;
    std::optional<std::filesystem::path> _selected_path() const;
    const std::vector<CatalogEntry>& listed_scripts() const { return listed_; }
    // The dropdown offers the catalog's entries among `file_names`.
    void set_script_list(const QStringList& file_names);
    void _refresh_lists();  // the "Refresh" link
    void _refresh_script_settings(bool force = true);

    // ---- the account (account/account_flow.cpp does the work)
    void _setup_account();
    void _logout_account();
    void _build_login_cover(const QString& hint = {});
    void _submit_login();
    void _submit_google();
    void _login_done(bool ok, const QString& err,
                     const std::optional<mirelune_auth::Session>& session);
    void finish_sync(std::shared_ptr<const mirelune_auth::Session> session, bool ok,
                     const QString& err);

    // ---- the header's status (status/status_poller.cpp polls)
    void _poll_status();
    void _apply_status(const std::optional<nlohmann::json>& health,
                       const std::optional<nlohmann::json>& state);

    // The main window under the sign-in cover is built when an account is applied (at start-up
    // when a session is saved), not while the cover hides it. Builds it once; later calls do
    // nothing.
    void _ensure_main_ui();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // ---- start-up (launcher.cpp)
    void _apply_hi_dpi();
    void _match_window_chrome();
    void _load_brand();
    void _build_style();
    void _setup_actions();
    void _setup_stop_key();
    // Grabs the key anew; says once that another program holds it when `say_taken`, and tries
    // again a second later while it is taken.
    void _grab_stop_key(bool say_taken);
    void _place_window();  // cascaded from the newest other launcher's window
    void _publish_window();

    // ---- layout (launcher_layout.cpp)
    void _build();
    void _show_status();  // the last poll's result in the header, once the header exists

    // ---- the user's choices, kept in the choices file (launcher_runner.cpp)
    void _remember_script();

    // ---- run state shown (launcher_runner.cpp): the window's one reaction to each of the
    // runner's news, its steps in order
    void _run_started(const QString& name);
    void _run_ended();
    void _show_no_run();  // the card, the cover's notice and the close's question without a run

    // ---- closing (launcher_runner.cpp)
    void _close_now();  // the close itself, once nothing is left to ask
    void _withdraw_quit_question();

    // ---- the run timer: run time, limit and breaks (launcher_timer.cpp)
    // What a break starts again: the stopped run's script and options.
    struct StartedRun {
        QString file;
        QStringList options;
    };
    // The start sequence for the dropdown's script with the panel's options, or for `again`.
    void _start(const std::optional<StartedRun>& again);
    void _setup_timer();
    void _limit_reached(std::chrono::seconds run_length);
    void _break_over();
    void _show_run_time();
    void _show_run_button();  // the button's face between runs (a break) and its tooltips
    void _timer_chosen(const TimerChoice& choice);
    void _script_chosen();

    const LauncherEnvironment env_;

    // The parts.
    RunController* runner_;
    LogPane* log_;
    AccountFlow* account_;
    StatusPoller* status_;
    SettingsPanel* settings_ = nullptr;
    std::unique_ptr<StopKey> stop_key_;
    ChoicesStore* choices_;  // as read at start-up, with the changes since
    LauncherRelay* relay_ = nullptr;
    QTimer* key_retry_ = nullptr;  // the next grab while another program holds the key
    bool key_taken_said_ = false;
    QTimer* publish_timer_ = nullptr;  // the window's position, told the others once it has settled
    RunSchedule* schedule_ = nullptr;
    std::optional<StartedRun> last_started_;  // the run started last, as it was started

    // Start-up.
    std::optional<QPixmap> logo_img_;  // 48-pixel header logo
    std::optional<QPixmap> icon_img_;  // 32-pixel window icon

    // The cards the parts' news is shown in; null before the main window is built.
    bool main_built_ = false;
    StatusHeader* header_ = nullptr;
    RunCard* run_card_ = nullptr;
    QAction* refresh_action_ = nullptr;
    QAction* stop_action_ = nullptr;
    std::vector<CatalogEntry> listed_;
    bool script_restored_ =
        false;  // the remembered script was applied to the list since it was empty
    bool clear_log_after_run_ = false;  // logged out while a script ran
    // The close's question while a run goes: asked and not yet answered, and its dialog.
    bool quit_asked_ = false;
    QPointer<QWidget> quit_question_;
};

}  // namespace launcher_ship
