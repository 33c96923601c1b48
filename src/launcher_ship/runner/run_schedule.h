#pragma once
// The run timer over time, without a window: the run's length so far, its limit fixed at the
// start, the break that follows a run the limit ended, and what the run card's row says about
// them. Whether a run goes is the runner's to say: the schedule asks it and keeps only its own
// (the limit's deadline, who asked the stop, the break). One tick a second on the UI thread's
// loop; the runner's state, the clock and the random source are passed in, so a test can drive
// them without a child or waiting.

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "launcher_ship/runner/run_controller.h"
#include "launcher_ship/runner/run_timer.h"
#include "launcher_ship/settings/choices_file.h"

namespace launcher_ship {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
// The runner's state as its drained output tells it (RunController::drained_state).
using RunStateSource = std::function<RunState()>;

// The runner's state seen with the schedule's own: the limit, who asked the stop, the break.
enum class SchedulePhase {
    idle,            // no run and no break
    running,         // a run without a limit
    armed,           // a run with a limit
    limit_stopping,  // the limit passed and the stop was asked
    user_stopping,   // the user's stop was asked
    on_break,        // the limit ended the last run; it starts again when the break is over
};

// How a run ended, as far as the timer knows.
enum class RunEnd { by_itself, limit, user };

// Whether an ended run calls for the user's attention: the window is elsewhere and the user did
// not stop the run themselves.
bool alert_for_end(RunEnd end, bool window_active);

class RunSchedule : public QObject {
    Q_OBJECT
  public:
    // `run_state` is asked on every phase() and row_text(). Empty clock and random functions
    // stand for steady_clock::now and default_random_source().
    explicit RunSchedule(RunStateSource run_state, QObject* parent = nullptr,
                         SteadyClock clock = {}, RandomSource random = {});

    void set_clock(SteadyClock clock);
    void set_random(RandomSource random);

    // Applies to the next run's limit and the next break (as honoured()). Breaks turned off end
    // a waiting break, as the user's stop does. The schedule holds the choice; the pill and the
    // choices file are told by choice_changed.
    void set_choice(const TimerChoice& choice);
    const TimerChoice& choice() const { return choice_; }

    // The runner has started a run: its limit is drawn now, and a waiting break ends.
    void run_started();
    // The user's stop, told before the runner is asked: no break follows the run, and a waiting
    // break ends (break_ended). Ignored while the limit's own stop is under way.
    void stop_pressed();
    // A waiting break ends, and none follows the run under way (logged out, another script).
    void end_breaks();
    // The runner's run has ended; a break starts when the limit ended it and breaks are chosen.
    RunEnd run_ended();
    // Checks the deadlines against the clock and refreshes the row; the ticker calls it.
    void tick();

    SchedulePhase phase() const;
    // The row's text: the run time, "stops in …", "break · starts in …", "break ended" after the
    // user ended a break, else the last run's length when idle (empty before the first run).
    QString row_text() const;

  signals:
    // The limit has passed; `run_length` is the run's length at that moment.
    void limit_reached(std::chrono::seconds run_length);
    // The break is over: the stopped run is to start again.
    void break_over();
    // The user ended a waiting break: by the stop, or by turning breaks off.
    void break_ended();
    // The row's text may have changed.
    void changed();
    // set_choice was called; choice() holds the honoured choice.
    void choice_changed();

  private:
    std::chrono::seconds since(std::chrono::steady_clock::time_point t) const;
    std::chrono::seconds until(std::chrono::steady_clock::time_point t) const;
    void start_ticking();
    void end_break(bool by_user);

    RunStateSource run_state_;
    SteadyClock clock_;
    RandomSource random_;
    TimerChoice choice_;
    // The run being timed: its start, from run_started to run_ended.
    std::optional<std::chrono::steady_clock::time_point> started_;
    // The run's limit; none when no limit was chosen.
    std::optional<std::chrono::steady_clock::time_point> limit_at_;
    // Who asked the run under way to stop; the runner only knows that it is stopping.
    std::optional<RunEnd> stop_by_;
    bool break_allowed_ = true;  // end_breaks() during a run clears it for that run
    // The waiting break's end; none when no break waits.
    std::optional<std::chrono::steady_clock::time_point> break_until_;
    bool break_ended_ = false;  // the user ended the last break; the row says so until a start
    std::optional<std::chrono::seconds> last_length_;
    QTimer ticker_;
};

}  // namespace launcher_ship
