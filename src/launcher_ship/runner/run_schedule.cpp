#include "launcher_ship/runner/run_schedule.h"

#include <utility>

namespace launcher_ship {

using std::chrono::seconds;
using std::chrono::steady_clock;

bool alert_for_end(RunEnd end, bool window_active) { return !window_active && end != RunEnd::user; }

RunSchedule::RunSchedule(QObject* parent, SteadyClock clock, RandomSource random) : QObject(parent) {
    set_clock(std::move(clock));
    set_random(std::move(random));
    ticker_.setInterval(1000);
    ticker_.setTimerType(Qt::PreciseTimer);
    connect(&ticker_, &QTimer::timeout, this, &RunSchedule::tick);
}

void RunSchedule::set_clock(SteadyClock clock) {
    clock_ = clock ? std::move(clock) : SteadyClock([] { return steady_clock::now(); });
}

void RunSchedule::set_random(RandomSource random) {
    random_ = random ? std::move(random) : default_random_source();
}

void RunSchedule::set_choice(const TimerChoice& choice) {
    choice_ = honoured(choice);
    emit choice_changed();
    if (phase_ == SchedulePhase::on_break && choice_.break_minutes <= 0) end_break_by_user();
}

void RunSchedule::end_break_by_user() {
    phase_ = SchedulePhase::idle;
    ticker_.stop();
    break_ended_ = true;
    emit changed();
    emit break_ended();
}

// Rounded to the nearest second: ticks a little early or late still show and act on the
// second they are meant for.
seconds RunSchedule::since(steady_clock::time_point t) const {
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
    deadline_ = started_ + limit;
    phase_ = limit > seconds(0) ? SchedulePhase::armed : SchedulePhase::running;
    break_allowed_ = true;
    break_ended_ = false;
    start_ticking();
    emit changed();
}

void RunSchedule::stop_pressed() {
    switch (phase_) {
    case SchedulePhase::on_break:
        end_break_by_user();
        return;
    case SchedulePhase::running:
    case SchedulePhase::armed:
        phase_ = SchedulePhase::user_stopping;
        break;
    default:
        return;
    }
    emit changed();
}

void RunSchedule::end_breaks() {
    break_allowed_ = false;
    if (phase_ != SchedulePhase::on_break) return;
    phase_ = SchedulePhase::idle;
    ticker_.stop();
    emit changed();
}

RunEnd RunSchedule::run_ended() {
    if (phase_ == SchedulePhase::idle || phase_ == SchedulePhase::on_break) return RunEnd::by_itself;
    last_length_ = since(started_);
    const RunEnd end = phase_ == SchedulePhase::limit_stopping  ? RunEnd::limit
                       : phase_ == SchedulePhase::user_stopping ? RunEnd::user
                                                                : RunEnd::by_itself;
    if (end == RunEnd::limit && break_allowed_ && choice_.break_minutes > 0) {
        deadline_ = clock_() + draw_break(choice_.break_minutes, choice_.spread_minutes, random_);
        phase_ = SchedulePhase::on_break;
        start_ticking();
    } else {
        phase_ = SchedulePhase::idle;
        ticker_.stop();
    }
    emit changed();
    return end;
}

void RunSchedule::tick() {
    if (phase_ == SchedulePhase::armed && until(deadline_) <= seconds(0)) {
        phase_ = SchedulePhase::limit_stopping;
        emit changed();
        emit limit_reached(since(started_));
        return;
    }
    if (phase_ == SchedulePhase::on_break && until(deadline_) <= seconds(0)) {
        phase_ = SchedulePhase::idle;
        ticker_.stop();
        emit changed();
        emit break_over();
        return;
    }
    emit changed();
}

QString RunSchedule::row_text() const {
    switch (phase_) {
    case SchedulePhase::idle:
        if (break_ended_) return QStringLiteral("break ended");
        return last_length_ ? clock_text(*last_length_) : QString();
    case SchedulePhase::armed:
        return QStringLiteral("stops in ") + clock_text(until(deadline_));
    case SchedulePhase::on_break:
        return QStringLiteral("break \u00b7 starts in ") + clock_text(until(deadline_));
    default:
        return clock_text(since(started_));
    }
}

}  // namespace launcher_ship
