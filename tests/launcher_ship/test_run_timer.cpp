// The run timer's rules: the drawn run and break lengths, the countdown's text, and the
// schedule's transitions on a clock of the test's, over a runner state the test drives as the
// window's runner would.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "launcher_ship/runner/run_schedule.h"
#include "launcher_ship/runner/run_timer.h"
#include "launcher_ship/runner/timer_pill.h"

using namespace launcher_ship;
using std::chrono::seconds;

namespace {

// Returns u on every call, so every draw in a case is pinned. The schedule test needs different
// values in turn, so it builds a counting source of its own instead.
RandomSource fixed(double u) {
    return [u] { return u; };
}

// The largest double below 1.0, the top of the [0, 1) range a source may return. It reaches the
// top of the spread: 30 min ± 5 with this value gives 2100 s.
const double kJustBelowOne = std::nextafter(1.0, 0.0);

}  // namespace

// Chosen and spread are minutes, and the source's u places the draw linearly from -spread to
// +spread. With 601 seconds in a ±5 spread, u = 0.25 gives 150 seconds into it, -300 + 150 = -150,
// so 1800 - 150 = 1650. A draw below a minute is raised to 60 s. A chosen time of 0 or less gives
// 0 whatever the spread. A source outside [0, 1), or NaN, still lands at an end of the spread.
TEST(RunTimer, DrawAroundTheChosenTime) {
    // chosen and spread are in minutes, u is what the source returns.
    struct Case {
        int chosen, spread;
        double u;
        long long want;  // seconds
    } cases[] = {
        {30, 0, 0.0, 1800},
        {30, 0, kJustBelowOne, 1800},
        {30, 5, 0.0, 1500},
        {30, 5, 0.25, 1650},
        {30, 5, 0.5, 1800},
        {30, 5, kJustBelowOne, 2100},
        {15, 15, 0.0, 60},  // 15 min - 15 min: the one-minute floor
        {15, 15, 0.5, 900},
        {15, 15, kJustBelowOne, 1800},
        {1, 5, 0.1, 60},
        {1440, 15, kJustBelowOne, 1440 * 60 + 900},
        {60, -5, 0.0, 3600},  // a negative spread is none
        {30, 5, 1.0, 2100},
        {30, 5, -0.5, 1500},  // a stray source stays within the spread
        {30, 5, std::nan(""), 1500},
        {0, 5, 0.5, 0},
        {-10, 5, 0.5, 0},  // off
    };
    // Both draws are checked against one table: the limit and the break follow the same rule.
    for (const Case& c : cases) {
        EXPECT_EQ(draw_limit(c.chosen, c.spread, fixed(c.u)), seconds(c.want))
            << c.chosen << " " << c.spread << " " << c.u;
        EXPECT_EQ(draw_break(c.chosen, c.spread, fixed(c.u)), seconds(c.want))
            << c.chosen << " " << c.spread << " " << c.u;
    }
}

// Each whole second from -spread to +spread is drawn by an equal share of [0, 1).
TEST(RunTimer, EverySecondOfTheSpreadEquallyLikely) {
    // 2 · 5 · 60 + 1 = 601: every whole second from -300 to +300, both ends included.
    const int spread = 5, seconds_in_spread = 2 * spread * 60 + 1;
    std::set<long long> drawn;
    for (int k = 0; k < seconds_in_spread; ++k) {
        // The middle of the k-th of 601 equal slices of [0, 1), away from the slice edges where
        // rounding could pick a neighbour. For k = 0, u ≈ 0.00083.
        const double u = (k + 0.5) / seconds_in_spread;
        drawn.insert(draw_limit(60, spread, fixed(u)).count());
    }
    // 601 distinct results mean no second of the spread is skipped or drawn twice.
    EXPECT_EQ(static_cast<int>(drawn.size()), seconds_in_spread);
    EXPECT_EQ(*drawn.begin(), 3600 - 300);
    EXPECT_EQ(*drawn.rbegin(), 3600 + 300);
}

// The real source must stay in [0, 1). Draws made with it must stay within 30 min ± 15, that is
// 900 s to 2700 s.
TEST(RunTimer, DefaultSourceStaysInItsRange) {
    RandomSource random = default_random_source();
    std::set<double> seen;
    for (int i = 0; i < 2000; ++i) {
        const double u = random();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        seen.insert(u);
        const seconds s = draw_limit(30, 15, random);
        ASSERT_GE(s, seconds(15 * 60));
        ASSERT_LE(s, seconds(45 * 60));
    }
    // More than 1900 distinct values out of 2000 rules out a source that keeps repeating itself.
    EXPECT_GT(seen.size(), 1900u);
}

// Hours neither wrap at 24 nor take padding, and 3723 s is 1 h 2 min 3 s. A negative length shows
// as zero.
TEST(RunTimer, ClockText) {
    const std::pair<long long, const char*> cases[] = {
        {0, "0:00:00"},      {5, "0:00:05"},        {59, "0:00:59"},
        {60, "0:01:00"},     {3600, "1:00:00"},     {3723, "1:02:03"},
        {90000, "25:00:00"}, {360000, "100:00:00"}, {-3, "0:00:00"},
    };
    for (const auto& [secs, text] : cases)
        EXPECT_EQ(clock_text(seconds(secs)), QString(text)) << secs;
}

namespace {

// start, stop and ended also move the test's runner state, as the window's runner would. The other
// ops touch only the schedule.
enum class Op { start, stop, end_breaks, breaks_off, ended, tick };

struct Step {
    Op op;
    // Milliseconds added to the test's clock before the op runs.
    int advance_ms;  // the clock moves on this much first
    SchedulePhase phase;
    // The expected row_text() after the step.
    const char* row;
    const char* news = "";  // what the step emitted (changed aside) and how an ended run ended
};

// choice holds the stop-after minutes, the spread minutes and a third value that breaks_off sets
// to 0 to turn breaks off.
struct ScheduleCase {
    const char* name;
    TimerChoice choice;
    std::vector<double> randoms;  // handed out in turn; 0.5 once they run out
    std::vector<Step> steps;
};

// Any end other than limit or user reads "end by itself". The text is compared with the step's
// news.
const char* end_name(RunEnd e) {
    return e == RunEnd::limit ? "end limit" : e == RunEnd::user ? "end user" : "end by itself";
}

using P = SchedulePhase;

}  // namespace

// Each case replays its steps on a fresh schedule and clock. In the break case the limit takes
// 0.0, giving 15 − 5 = 10 min, and the break takes kJustBelowOne, giving 5 + 5 = 10 min. The
// values then run out, so the next start's 0.5 gives exactly 15 min. The "little early" case shows
// that 59.6 s already counts as the 60th second.
TEST(RunSchedule, Transitions) {
    const ScheduleCase cases[] = {
        {"no limit: the run time, then the run's length",
         {0, 0, 0},
         {},
         {{Op::start, 0, P::running, "0:00:00"},
          {Op::tick, 1000, P::running, "0:00:01"},
          {Op::tick, 64000, P::running, "0:01:05"},
          {Op::ended, 300, P::idle, "0:01:05", "end by itself"},
          {Op::tick, 50000, P::idle, "0:01:05"}}},
        {"the limit passes, the stop it asks for is its own",
         {1, 0, 0},
         {},
         {{Op::start, 0, P::armed, "stops in 0:01:00"},
          {Op::tick, 59000, P::armed, "stops in 0:00:01"},
          {Op::tick, 1000, P::limit_stopping, "0:01:00", "limit 0:01:00"},
          {Op::stop, 0, P::limit_stopping, "0:01:00"},
          {Op::tick, 1000, P::limit_stopping, "0:01:01"},
          {Op::ended, 0, P::idle, "0:01:01", "end limit"}}},
        {"a tick a little early still acts on its second",
         {1, 0, 0},
         {},
         {{Op::start, 0, P::armed, "stops in 0:01:00"},
          {Op::tick, 59600, P::limit_stopping, "0:01:00", "limit 0:01:00"}}},
        {"the spread is drawn once at the start",
         {15, 5, 0},
         {0.0, kJustBelowOne},
         {{Op::start, 0, P::armed, "stops in 0:10:00"},
          {Op::tick, 1000, P::armed, "stops in 0:09:59"}}},
        {"a break after the limit, drawn afresh, then the start again",
         {15, 5, 5},
         {0.0, kJustBelowOne},
         {{Op::start, 0, P::armed, "stops in 0:10:00"},
          {Op::tick, 600000, P::limit_stopping, "0:10:00", "limit 0:10:00"},
          {Op::ended, 0, P::on_break, "break \u00b7 starts in 0:10:00", "end limit"},
          {Op::tick, 599000, P::on_break, "break \u00b7 starts in 0:00:01"},
          {Op::tick, 1000, P::idle, "0:10:00", "break over"},
          {Op::tick, 1000, P::idle, "0:10:00"},
          {Op::start, 0, P::armed, "stops in 0:15:00"}}},
        {"the user's stop: no break, and it says so",
         {1, 0, 5},
         {},
         {{Op::start, 0, P::armed, "stops in 0:01:00"},
          {Op::stop, 10000, P::user_stopping, "0:00:10"},
          {Op::ended, 0, P::idle, "0:00:10", "end user"},
          {Op::tick, 600000, P::idle, "0:00:10"}}},
        {"a run that ends by itself before its limit: no break",
         {1, 0, 5},
         {},
         {{Op::start, 0, P::armed, "stops in 0:01:00"},
          {Op::ended, 30000, P::idle, "0:00:30", "end by itself"},
          {Op::tick, 60000, P::idle, "0:00:30"}}},
        {"stop during the break ends it",
         {1, 0, 5},
         {},
         {{Op::start, 0, P::armed, "stops in 0:01:00"},
          {Op::tick, 60000, P::limit_stopping, "0:01:00", "limit 0:01:00"},
          {Op::ended, 0, P::on_break, "break \u00b7 starts in 0:05:00", "end limit"},
          {Op::stop, 1000, P::idle, "break ended", "break ended"},
          {Op::tick, 600000, P::idle, "break ended"},
          {Op::start, 0, P::armed, "stops in 0:01:00"}}},
        {"breaks turned off during the break end it",
         {1, 0, 5},
         {},
         {{Op::start, 0, P::armed, "stops in 0:01:00"},
          {Op::tick, 60000, P::limit_stopping, "0:01:00", "limit 0:01:00"},
          {Op::ended, 0, P::on_break, "break \u00b7 starts in 0:05:00", "end limit"},
          {Op::breaks_off, 1000, P::idle, "break ended", "break ended"},
          {Op::tick, 600000, P::idle, "break ended"}}},
        {"breaks turned off during the run: the limit stops it, no break follows",
         {1, 0, 5},
         {},
         {{Op::start, 0, P::armed, "stops in 0:01:00"},
          {Op::breaks_off, 1000, P::armed, "stops in 0:00:59"},
          {Op::tick, 59000, P::limit_stopping, "0:01:00", "limit 0:01:00"},
          {Op::ended, 0, P::idle, "0:01:00", "end limit"}}},
        {"breaks ended during the run: the limit still stops it, no break follows",
         {1, 0, 5},
         {},
         {{Op::start, 0, P::armed, "stops in 0:01:00"},
          {Op::end_breaks, 1000, P::armed, "stops in 0:00:59"},
          {Op::tick, 59000, P::limit_stopping, "0:01:00", "limit 0:01:00"},
          {Op::ended, 0, P::idle, "0:01:00", "end limit"}}},
        {"breaks ended during a break; the next run may have its own again",
         {1, 0, 5},
         {},
         {{Op::start, 0, P::armed, "stops in 0:01:00"},
          {Op::tick, 60000, P::limit_stopping, "0:01:00", "limit 0:01:00"},
          {Op::ended, 0, P::on_break, "break \u00b7 starts in 0:05:00", "end limit"},
          {Op::end_breaks, 0, P::idle, "0:01:00"},
          {Op::start, 0, P::armed, "stops in 0:01:00"},
          {Op::tick, 60000, P::limit_stopping, "0:01:00", "limit 0:01:00"},
          {Op::ended, 0, P::on_break, "break \u00b7 starts in 0:05:00", "end limit"}}},
        {"a start during the break ends it",
         {1, 0, 5},
         {},
         {{Op::start, 0, P::armed, "stops in 0:01:00"},
          {Op::tick, 60000, P::limit_stopping, "0:01:00", "limit 0:01:00"},
          {Op::ended, 0, P::on_break, "break \u00b7 starts in 0:05:00", "end limit"},
          {Op::start, 2000, P::armed, "stops in 0:01:00"},
          {Op::tick, 30000, P::armed, "stops in 0:00:30"}}},
        {"a value not offered counts as off",
         {2000, 7, 0},
         {},
         {{Op::start, 0, P::running, "0:00:00"}}},
    };
    for (const ScheduleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same fixed time point, so row texts depend only on the
        // advances.
        auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
        std::size_t drawn = 0;
        // The runner's side, as the window drives it: a start runs, a stop told to the schedule
        // first then stops the run, an end drained leaves nothing running.
        RunState runner = RunState::idle;
        // Runner state comes from the test's variable and time from its clock. Randoms are handed
        // out in turn, then 0.5, which draws exactly the chosen time.
        RunSchedule schedule([&runner] { return runner; }, nullptr, [&now] { return now; },
                             [&] { return drawn < c.randoms.size() ? c.randoms[drawn++] : 0.5; });
        // The schedule is told before the runner changes. The runner moves to stopping only from
        // running, so a stop during a break changes the schedule alone.
        const auto stop = [&] {
            schedule.stop_pressed();
            if (runner == RunState::running) runner = RunState::stopping;
        };
        schedule.set_choice(c.choice);
        std::string news;
        // The limit handler stops the run inside the same tick. That is why a tick step can
        // already end in limit_stopping, and why a later user stop in that case leaves the end as
        // limit.
        QObject::connect(&schedule, &RunSchedule::limit_reached, [&](std::chrono::seconds s) {
            news += "limit " + clock_text(s).toStdString();
            stop();  // the window stops the run as the stop button does
        });
        QObject::connect(&schedule, &RunSchedule::break_over, [&] { news += "break over"; });
        QObject::connect(&schedule, &RunSchedule::break_ended, [&] { news += "break ended"; });
        EXPECT_EQ(schedule.phase(), P::idle);
        EXPECT_EQ(schedule.row_text(), "");
        int i = 0;
        for (const Step& s : c.steps) {
            now += std::chrono::milliseconds(s.advance_ms);
            // Cleared per step, so each step's expected news is only what that step itself
            // emitted.
            news.clear();
            switch (s.op) {
                case Op::start:
                    // Set before run_started(), so the schedule reads a running runner when it
                    // arms.
                    runner = RunState::running;
                    schedule.run_started();
                    break;
                case Op::stop:
                    stop();
                    break;
                case Op::end_breaks:
                    schedule.end_breaks();
                    break;
                case Op::breaks_off:
                    // Same limit and spread, with the break length set to 0.
                    schedule.set_choice({c.choice.stop_after_minutes, c.choice.spread_minutes, 0});
                    break;
                case Op::ended:
                    // Idle before run_ended(), as after the run's end has been drained.
                    runner = RunState::idle;
                    news += end_name(schedule.run_ended());
                    break;
                case Op::tick:
                    schedule.tick();
                    break;
            }
            EXPECT_EQ(schedule.phase(), s.phase) << "step " << i;
            EXPECT_EQ(schedule.row_text().toStdString(), s.row) << "step " << i;
            EXPECT_EQ(news, s.news) << "step " << i;
            ++i;
        }
    }
}

// Only an end not caused by the user, seen while active is false, asks for an alert.
TEST(RunSchedule, AlertOnlyWhenAwayAndNotStoppedByTheUser) {
    const struct {
        RunEnd end;
        bool active, alert;
    } cases[] = {
        {RunEnd::by_itself, false, true}, {RunEnd::limit, false, true},
        {RunEnd::user, false, false},     {RunEnd::by_itself, true, false},
        {RunEnd::limit, true, false},     {RunEnd::user, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(alert_for_end(c.end, c.active), c.alert) << end_name(c.end) << " " << c.active;
}

// Uses the default clock and timer on the event loop. It waits up to 5 s, handling events, for two
// changed signals after those run_started() itself emitted.
TEST(RunSchedule, TicksOnTheEventLoopOnceASecond) {
    RunSchedule schedule([] { return RunState::running; });
    int changes = 0;
    QObject::connect(&schedule, &RunSchedule::changed, [&] { ++changes; });
    schedule.run_started();
    const int at_start = changes;
    QElapsedTimer t;
    t.start();
    while (changes < at_start + 2 && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(changes, at_start + 2);
    // 1900 rather than 2000 ms leaves room for timer slack.
    EXPECT_GE(t.elapsed(), 1900);  // two ticks, a second apart
    // the real clock: two seconds or, on a loaded machine, a little more
    EXPECT_TRUE(schedule.row_text() == "0:00:02" || schedule.row_text() == "0:00:03")
        << schedule.row_text().toStdString();
}

// Whole hours drop the minutes, and 0 or negative reads "off". column_values inserts a value not
// offered into BREAK_OFFERED in order, and leaves one already offered as it is.
TEST(TimerMenu, Texts) {
    const std::pair<int, const char*> minutes[] = {
        {0, "off"},         {5, "5 min"}, {15, "15 min"}, {60, "1 h"},
        {90, "1 h 30 min"}, {480, "8 h"}, {-3, "off"},
    };
    for (const auto& [m, text] : minutes) EXPECT_EQ(minutes_text(m), QString::fromUtf8(text)) << m;
    EXPECT_EQ(spread_text(0), "none");
    EXPECT_EQ(spread_text(5), QString::fromUtf8("\xc2\xb1 5 min"));
    // a hand-edited value shows among the offered ones, in order
    EXPECT_EQ(column_values(BREAK_OFFERED.data(), BREAK_OFFERED.size(), 15),
              (std::vector<int>{0, 5, 15, 30, 60}));
    EXPECT_EQ(column_values(BREAK_OFFERED.data(), BREAK_OFFERED.size(), 7),
              (std::vector<int>{0, 5, 7, 15, 30, 60}));
    EXPECT_EQ(column_values(BREAK_OFFERED.data(), BREAK_OFFERED.size(), 1440),
              (std::vector<int>{0, 5, 15, 30, 60, 1440}));
}
