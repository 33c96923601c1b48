// The window's side of the run timer: the schedule's news in the run card's row and the log,
// the limit's stop, the break's restart, the choice kept in the choices file.

#include <QLabel>

#include "launcher_ship/account/account_flow.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/runner/run_card.h"
#include "launcher_ship/runner/run_controller.h"
#include "launcher_ship/runner/run_schedule.h"
#include "launcher_ship/runner/run_timer.h"
#include "launcher_ship/runner/stop_key.h"
#include "launcher_ship/runner/timer_pill.h"
#include "launcher_ship/settings/choices_file.h"
#include "launcher_ship/settings/choices_store.h"
#include "ui_chrome/buttons.h"

namespace launcher_ship {

using ui_chrome::PlayStopButton;

void Launcher::_setup_timer() {
    // The runner owns whether a run goes; the schedule asks it as the log has seen it, so a run
    // whose process has exited still counts until its end is drained.
    schedule_ = new RunSchedule([runner = runner_] { return runner->drained_state(); }, this);
    schedule_->setObjectName(QStringLiteral("run_schedule"));
    schedule_->set_choice(choices_->choices().timer);
    // The schedule holds the choice: the pill shows it and the choices file keeps it.
    connect(schedule_, &RunSchedule::choice_changed, this, [this] {
        if (run_card_) run_card_->timer_pill()->set_choice(schedule_->choice());
        choices_->set_timer(schedule_->choice());
    });
    connect(account_, &AccountFlow::logged_out, schedule_, &RunSchedule::end_breaks);
    connect(schedule_, &RunSchedule::changed, this, &Launcher::_show_run_time);
    connect(schedule_, &RunSchedule::limit_reached, this, &Launcher::_limit_reached);
    connect(schedule_, &RunSchedule::break_over, this, &Launcher::_break_over);
    connect(schedule_, &RunSchedule::break_ended, this,
            [this] { _append(QStringLiteral("\n[break ended]\n")); });
}

void Launcher::_limit_reached(std::chrono::seconds run_length) {
    _append(QStringLiteral("\n[time limit reached \u00b7 %1]\n").arg(clock_text(run_length)));
    stop_running();
}

void Launcher::_break_over() {
    // A copy: the start replaces last_started_.
    const std::optional<StartedRun> again = last_started_;
    if (!again) return;
    _append(QStringLiteral("\n[break over \u00b7 %1]\n").arg(again->file));
    _start(again);
}

void Launcher::_show_run_time() {
    if (run_card_) run_card_->show_run_time(schedule_->row_text());
    _show_run_button();
}

void Launcher::_show_run_button() {
    // Between runs a waiting break is what the stop ends.
    const bool on_break = schedule_->phase() == SchedulePhase::on_break;
    // The stop key is named only while this launcher holds it.
    const bool key_held = stop_key_ && stop_key_->state() == platform::KeyGrabState::held;
    const QString key =
        key_held ? QStringLiteral(" (%1 from any window)").arg(QLatin1String(STOP_KEY_NAME))
                 : QString();
    const QString stop_tip =
        (on_break ? QStringLiteral("End the break") : QStringLiteral("Stop the script")) + key;
    stop_action_->setToolTip(stop_tip);
    if (!run_card_) return;
    PlayStopButton* run_btn = run_card_->run_button();
    // No run: its end has been drained (a process that exited before then still runs here).
    if (!runner_->process() && run_btn->running() != on_break) run_btn->set_running(on_break);
    run_btn->set_tips(QStringLiteral("Start the selected script"), stop_tip);
}

void Launcher::_timer_chosen(const TimerChoice& choice) {
    schedule_->set_choice(choice);
}

void Launcher::_script_chosen() {
    // A break starts the stopped run's script again; choosing another one ends the breaks.
    const std::optional<QString> file = _selected_file();
    if (!last_started_ || file != last_started_->file) schedule_->end_breaks();
}

}  // namespace launcher_ship
