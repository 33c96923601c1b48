/*
 * Times a run and the breaks between runs: each start draws a stop-after limit from the chosen
 * minutes and spread and ticks once a second; when the limit passes, the tick marks the stop as
 * the limit's and emits limit_reached with the run's length so far. When that run ends, run_ended
 * starts a drawn break if breaks are still allowed and the choice has break minutes, and the tick
 * counts it down to break_over. The phase is worked out from the runner's state with started_,
 * limit_at_, stop_by_ and break_until_, and row_text turns it into the row's text. run_started and
 * run_ended must bracket each run for its time to show.
 */
#include "launcher_ship/runner/run_schedule.h"

#include <utility>

namespace launcher_ship {

using std::chrono::seconds;
using std::chrono::steady_clock;

bool alert_for_end(RunEnd end, bool window_active) {
    // A stop the user asked for never alerts, nor does any end while the window is active.
    return !window_active && end != RunEnd::user;
}

RunSchedule::RunSchedule(RunStateSource run_state, QObject* parent, SteadyClock clock,
                         RandomSource random)
    : QObject(parent), run_state_(std::move(run_state)) {
    set_clock(std::move(clock));
    set_random(std::move(random));
    ticker_.setInterval(1000);
    ticker_.setTimerType(Qt::PreciseTimer);
    connect(&ticker_, &QTimer::timeout, this, &RunSchedule::tick);
}

void RunSchedule::set_clock(SteadyClock clock) {
    // An empty clock falls back to the steady clock.
    clock_ = clock ? std::move(clock) : SteadyClock([] { return steady_clock::now(); });
}

void RunSchedule::set_random(RandomSource random) {
    random_ = random ? std::move(random) : default_random_source();
}

void RunSchedule::set_choice(const TimerChoice& choice) {
    choice_ = honoured(choice);
    emit choice_changed();
    // Choosing no break minutes during a break ends it as the user's doing.
    if (break_until_ && choice_.break_minutes <= 0) end_break(true);
}

void RunSchedule::end_break(bool by_user) {
    break_until_.reset();
    ticker_.stop();
    // Only a break the user ended shows "break ended" in the idle row, until the next start.
    if (by_user) break_ended_ = true;
    emit changed();
    if (by_user) emit break_ended();
}

SchedulePhase RunSchedule::phase() const {
    if (break_until_) return SchedulePhase::on_break;
    // The runner says whether a run goes (a stopping one too); who asked the stop is ours.
    if (run_state_() == RunState::idle) return SchedulePhase::idle;
    if (stop_by_)
        return *stop_by_ == RunEnd::limit ? SchedulePhase::limit_stopping
                                          : SchedulePhase::user_stopping;
    return limit_at_ ? SchedulePhase::armed : SchedulePhase::running;
}

// Rounded to the nearest second: ticks a little early or late still show and act on the
// second they are meant for.
seconds RunSchedule::since(steady_clock::time_point t) const {
    // 59.6 s after the start reads as 60 s.
    return std::chrono::round<seconds>(clock_() - t);
}
seconds RunSchedule::until(steady_clock::time_point t) const {
    return std::chrono::round<seconds>(t - clock_());
}

void RunSchedule::start_ticking() {
    // Restarted at each start and break, so the ticks fall on their whole seconds.
    ticker_.start();
}

void RunSchedule::run_started() {
    started_ = clock_();
    const seconds limit = draw_limit(choice_.stop_after_minutes, choice_.spread_minutes, random_);
    limit_at_.reset();
    // A drawn limit of zero or less leaves limit_at_ empty: the run shows as running, never armed.
    if (limit > seconds(0)) limit_at_ = *started_ + limit;
    stop_by_.reset();
    break_until_.reset();
    // Breaks are allowed again at each start, so end_breaks holds for the current run only.
    break_allowed_ = true;
    break_ended_ = false;
    start_ticking();
    emit changed();
}

void RunSchedule::stop_pressed() {
    // Idle and both stopping phases take no press.
    switch (phase()) {
        case SchedulePhase::on_break:
            end_break(true);
            return;
        case SchedulePhase::running:
        case SchedulePhase::armed:
            stop_by_ = RunEnd::user;
            break;
        default:
            return;
    }
    emit changed();
}

void RunSchedule::end_breaks() {
    break_allowed_ = false;
    if (break_until_) end_break(false);
}

RunEnd RunSchedule::run_ended() {
    // No run was timed (none started, or a break waits already).
    if (!started_) return RunEnd::by_itself;
    last_length_ = since(*started_);
    const RunEnd end = stop_by_.value_or(RunEnd::by_itself);
    started_.reset();
    limit_at_.reset();
    stop_by_.reset();
    // Only a run the limit ended leads to a break.
    if (end == RunEnd::limit && break_allowed_ && choice_.break_minutes > 0) {
        break_until_ =
            clock_() + draw_break(choice_.break_minutes, choice_.spread_minutes, random_);
        start_ticking();
    } else {
        ticker_.stop();
    }
    emit changed();
    return end;
}

void RunSchedule::tick() {
    const SchedulePhase now = phase();
    // Rounded, so the limit acts on the tick up to half a second before it; it acts once, as
    // stop_by_ then moves the phase to limit_stopping.
    if (now == SchedulePhase::armed && until(*limit_at_) <= seconds(0)) {
        stop_by_ = RunEnd::limit;
        emit changed();
        emit limit_reached(since(*started_));
        return;
    }
    if (now == SchedulePhase::on_break && until(*break_until_) <= seconds(0)) {
        break_until_.reset();
        ticker_.stop();
        emit changed();
        emit break_over();
        return;
    }
    // Every other phase still emits changed each second so the row's time moves on.
    emit changed();
}

QString RunSchedule::row_text() const {
    switch (phase()) {
        case SchedulePhase::idle:
            if (break_ended_) return QStringLiteral("break ended");
            // Before any timed run has ended the row is empty.
            return last_length_ ? clock_text(*last_length_) : QString();
        case SchedulePhase::armed:
            return QStringLiteral("stops in ") + clock_text(until(*limit_at_));
        case SchedulePhase::on_break:
            return QStringLiteral("break \u00b7 starts in ") + clock_text(until(*break_until_));
        // Covers running and both stopping phases.
        default:
            // A run the runner started without telling the schedule shows no time yet.
            return clock_text(started_ ? since(*started_) : seconds(0));
    }
}

}  // namespace launcher_ship
