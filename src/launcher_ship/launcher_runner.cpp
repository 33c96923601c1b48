// The window's side of a run: the start sequence's checks, stopping, what the button, the run
// label and closing show and ask, and the script list the run card offers.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <filesystem>
#include <system_error>
#include <utility>

#include "launcher_ship/account/account_flow.h"
#include "launcher_ship/dialogs.h"
#include "launcher_ship/labels.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/log/log_pane.h"
#include "launcher_ship/platform/platform.h"
#include "launcher_ship/runner/launcher_relay.h"
#include "launcher_ship/runner/run_card.h"
#include "launcher_ship/runner/run_controller.h"
#include "launcher_ship/runner/run_schedule.h"
#include "launcher_ship/runner/script_paths.h"
#include "launcher_ship/settings/choices_store.h"
#include "launcher_ship/settings/settings_panel.h"
#include "launcher_ship/status/status_poller.h"
#include "mirelune_auth/session.h"
#include "ui_chrome/account_chip.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/variables.h"

namespace launcher_ship {

namespace fs = std::filesystem;
using namespace ui_chrome;

namespace {

std::string utf8(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

}  // namespace

std::optional<QString> Launcher::_selected_file() const {
    if (!run_card_) return std::nullopt;
    return selected_file(listed_, run_card_->script_choice()->get());
}

std::optional<fs::path> Launcher::_selected_path() const {
    const std::optional<QString> file = _selected_file();
    if (!file) return std::nullopt;
    return env_.bots_dir() / text_path(*file);
}

void Launcher::start_selected() {
    // Play during a break starts now: the break is over either way.
    schedule_->end_breaks();
    _start(std::nullopt);
}

void Launcher::_start(const std::optional<StartedRun>& again) {
    // 1. An account must be signed in.
    if (!account_->session()) {
        dialogs().info(this, QStringLiteral("Log in"), QStringLiteral("Log in to start a script."));
        return;
    }
    // 2. A script must be selected; a break's restart names its own, still listed.
    std::optional<fs::path> path = _selected_path();
    if (again) {
        path.reset();
        for (const CatalogEntry& e : listed_)
            if (e.file == again->file) path = env_.bots_dir() / text_path(e.file);
    }
    if (!path) {
        dialogs().info(this, QStringLiteral("Select a script"),
                       QStringLiteral("Pick a script first."));
        return;
    }
    // 3. A missing file is fetched first (the account flow's step).
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec) && !account_->fetch_missing_script(path_text(*path)))
        return;
    // 4. One script at a time.
    if (runner_->state() != RunState::idle) {
        dialogs().warning(
            this, QStringLiteral("Already running"),
            QStringLiteral("%1 is already running. Stop it first.").arg(runner_->running_name()));
        return;
    }
    // 5. The interpreter.
    const std::optional<fs::path> python = python_for_scripts(env_.root);
    if (!python) {
        dialogs().error(this, QStringLiteral("Could not start"), PYTHON_NOT_FOUND);
        return;
    }
    // 6-7. Command line: "-u", the script, its options.
    const QString file_name = path_text(path->filename());
    QStringList options;
    if (again)
        options = again->options;
    else if (settings_)
        options = settings_->arguments_for(file_name);
    const QStringList args = QStringList{QStringLiteral("-u"), path_text(*path)} + options;
    // 8. Environment: the launcher's own and what the environment adds, with the two variables
    // set.
    platform::ChildCommand cmd;
    cmd.env = platform::current_environment();
    if (env_.run_environment)
        for (const auto& [name, value] : env_.run_environment())
            platform::set_environment_variable(cmd.env, name, value);
    platform::set_environment_variable(cmd.env, "PYTHONUNBUFFERED", "1");
    platform::set_environment_variable(cmd.env, "PYTHONIOENCODING", "utf-8");
    // 9. The "$ " line goes in before the attempt, so it stays when the start fails.
    _append(QStringLiteral("$ ") + file_name + QLatin1Char('\n'));

    // 10. Start: stdout and stderr into one pipe, no console window on Windows. 11-14: the run
    // state and its reader (the runner's).
    cmd.program = *python;
    for (const QString& a : args) cmd.args.push_back(utf8(a));
    cmd.cwd = env_.script_cache();
    last_started_ = StartedRun{file_name, options};
    if (const std::optional<QString> why = runner_->start(
            cmd, path_text(path->stem()), RunLogPlan{env_.logs_dir(), file_name, options})) {
        last_started_.reset();
        dialogs().error(this, QStringLiteral("Could not start"), *why);
    }
}

void Launcher::_run_started(const QString& name) {
    if (run_card_) {
        run_card_->show_running(name);
        run_card_->run_button()->set_running(true);
    }
    // Then the timer: its limit is drawn now and its row shows the run time.
    schedule_->run_started();
}

void Launcher::_run_ended() {
    // In this order: the card and the window show no run, then the timer learns how the run
    // ended (a break that follows puts the stop face back on the button).
    _show_no_run();
    const RunEnd end = schedule_->run_ended();
    // A run that ended while the user looks elsewhere (the game, most likely) flashes the
    // taskbar button; one they stopped themselves does not.
    if (alert_for_end(end, isActiveWindow())) QApplication::alert(this);
}

void Launcher::_show_no_run() {
    if (run_card_) {
        run_card_->show_idle();
        run_card_->run_button()->set_running(false);
    }
    account_->show_run_notice(QString());
    // After the exit line went in: the pane is between two of its own edits now.
    if (std::exchange(clear_log_after_run_, false) && !account_->session())
        QTimer::singleShot(0, log_->clear_action(), &QAction::trigger);
    if (quit_asked_) _withdraw_quit_question();
}

void Launcher::stop_running() {
    // The user's stop (or the limit's, which the schedule knows it asked for): no break follows.
    schedule_->stop_pressed();
    if (!runner_->stop()) _show_no_run();
}

void Launcher::_stop_key_pressed() {
    // The key is the machine's emergency stop: every launcher of the folder stops, whether this
    // one runs anything or not.
    relay_->stop_all();
    _stop_for_key();
}

void Launcher::_stop_for_key() {
    // As the button's stop face does: only while a script runs and has not been asked to stop,
    // so a held key (auto-repeat) stops once. During a break it ends the break.
    if (runner_->state() == RunState::running || schedule_->phase() == SchedulePhase::on_break)
        stop_action_->trigger();
}

void Launcher::_append(const QString& text) {
    runner_->append(text);
}
void Launcher::_append_batch(const QStringList& texts) {
    log_->append_batch(texts);
}

void Launcher::_on_close() {
    if (quit_asked_) {
        // Asked already: the open question stands.
        if (quit_question_) quit_question_->activateWindow();
        return;
    }
    if (runner_->state() != RunState::idle) {
        quit_asked_ = true;
        const QPointer<Launcher> alive(this);
        quit_question_ = dialogs().open_yes_no(
            this, QStringLiteral("Quit"),
            QStringLiteral("%1 is running. Stop and close?").arg(runner_->running_name()),
            [this, alive](bool yes) {
                // A question withdrawn because its run ended answers nothing.
                if (!alive || !std::exchange(quit_asked_, false)) return;
                if (!yes) return;
                if (runner_->state() != RunState::idle) stop_running();
                _close_now();
            });
        return;
    }
    _close_now();
}

void Launcher::_withdraw_quit_question() {
    if (!std::exchange(quit_asked_, false)) return;
    // The run the question was about has ended behind it: what is left is a plain close, which
    // the user asked for.
    if (QWidget* question = quit_question_.data()) {
        quit_question_.clear();
        question->hide();
        question->deleteLater();
    }
    _close_now();
}

void Launcher::_close_now() {
    // The launcher does not wait for a stopped run, and its timed kill goes with the window: what
    // is left of every stopped run ends now (on Windows closing the job would do the same).
    runner_->kill_stopped();
    choices_->flush();
    if (RoundDropdown::open_instance()) RoundDropdown::open_instance()->close_popup();
    if (AccountChip::open_instance()) AccountChip::open_instance()->close_popup();
    // Destroying the window ends the event loop; main then returns 0. The stopped script is not
    // waited for, and its pending forced kill goes with the window.
    deleteLater();
}

void Launcher::end_for_signal() {
    if (runner_->state() != RunState::idle) stop_running();
    // No window is left to wait in: the wait blocks, bounded by the grace time.
    runner_->finish_stopped();
    choices_->flush();
}

// ---- the script list

void Launcher::set_script_list(const QStringList& file_names) {
    const QSet<QString> wanted(file_names.begin(), file_names.end());
    listed_.clear();
    QStringList labels;
    for (const CatalogEntry& e : BOT_ITEMS) {
        if (!wanted.contains(e.file)) continue;
        listed_.push_back(e);
        labels << e.label;
    }
    run_card_->script_box()->set_values(labels);
    // The first list after none (at start-up, after a logout) brings back the script picked
    // last, when it is offered.
    if (listed_.empty()) script_restored_ = false;
    const std::optional<QString>& remembered = choices_->choices().script;
    if (!listed_.empty() && !std::exchange(script_restored_, true) && remembered)
        for (const CatalogEntry& e : listed_)
            if (e.file == *remembered) {
                run_card_->script_choice()->set(e.label);
                break;
            }
    _refresh_script_settings(false);
}

void Launcher::_refresh_lists() {
    StringVar* choice = run_card_->script_choice();
    const QString remembered = choice->get();
    reload_catalogs();
    set_script_list(account_->session() ? all_catalog_files() : QStringList());
    for (const CatalogEntry& e : listed_) {
        if (e.label == remembered) {
            choice->set(remembered);
            break;
        }
    }
    _refresh_script_settings(true);
    _append(QStringLiteral("Refreshed lists \u00b7 %1 scripts\n").arg(listed_.size()));
    account_->refresh_now();
}

void Launcher::_refresh_script_settings(bool force) {
    if (!settings_) return;
    settings_->show_for(_selected_file(), force);
}

void Launcher::_remember_script() {
    if (const std::optional<QString> file = _selected_file()) choices_->set_script(*file);
}

// ---- forwarders to the account flow, the log pane and the status poller

void Launcher::_setup_account() {
    account_->setup();
}
void Launcher::_logout_account() {
    account_->logout();
}
void Launcher::_build_login_cover(const QString& hint) {
    account_->show_cover(hint);
}
void Launcher::_submit_login() {
    account_->submit_login();
}
void Launcher::_submit_google() {
    account_->submit_google();
}
void Launcher::_login_done(bool ok, const QString& err,
                           const std::optional<mirelune_auth::Session>& session) {
    account_->login_done(ok, err, session);
}
void Launcher::finish_sync(std::shared_ptr<const mirelune_auth::Session> session, bool ok,
                           const QString& err) {
    account_->finish_sync(std::move(session), ok, err);
}
void Launcher::_poll_status() {
    status_->poll();
}
void Launcher::_apply_status(const std::optional<nlohmann::json>& health,
                             const std::optional<nlohmann::json>& state) {
    status_->apply(health, state);
}

}  // namespace launcher_ship
