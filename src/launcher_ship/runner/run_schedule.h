#pragma once
// The run timer over time, without a window: the run's length so far, its limit fixed at the
// start, the break that follows a run the limit ended, and what the run card's row says about
// them. One tick a second on the UI thread's loop; the clock and the random source are passed
// in, so a test can move time on without waiting.

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "launcher_ship/runner/run_timer.h"
#include "launcher_ship/settings/choices_file.h"

namespace launcher_ship {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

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
    // Empty functions stand for steady_clock::now and default_random_source().
    explicit RunSchedule(QObject* parent = nullptr, SteadyClock clock = {}, RandomSource random = {});

    void set_clock(SteadyClock clock);
    void set_random(RandomSource random);

    // Applies to the next run's limit and the next break (as honoured()). Breaks turned off end
    // a waiting break, as the user's stop does. The schedule holds the choice; the pill and the
    // choices file are told by choice_changed.
    void set_choice(const TimerChoice& choice);
    const TimerChoice& choice() const { return choice_; }

    // A run has started: its limit is drawn now, and a waiting break ends.
    void run_started();
    // The user's stop: no break follows the run, and a waiting break ends (break_ended). Ignored
    // while the limit's own stop is under way.
    void stop_pressed();
    // A waiting break ends, and none follows the run under way (logged out, another script).
    void end_breaks();
    // The run has ended; a break starts when the limit ended it and breaks are chosen.
    RunEnd run_ended();
    // Checks the deadlines against the clock and refreshes the row; the ticker calls it.
    void tick();

    SchedulePhase phase() const { return phase_; }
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
    void end_break_by_user();

    SteadyClock clock_;
    RandomSource random_;
    TimerChoice choice_;
    SchedulePhase phase_ = SchedulePhase::idle;
    bool break_allowed_ = true;  // end_breaks() during a run clears it for that run
    bool break_ended_ = false;   // the user ended the last break; the row says so until a start
    std::chrono::steady_clock::time_point started_;   // the run's start
    std::chrono::steady_clock::time_point deadline_;  // the limit's or the break's end
    std::optional<std::chrono::seconds> last_length_;
    QTimer ticker_;
};

}  // namespace launcher_ship
