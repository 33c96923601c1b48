// The run timer's rules: the drawn run and break lengths and the countdown's text.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "launcher_ship/runner/run_timer.h"

using namespace launcher_ship;
using std::chrono::seconds;

namespace {

RandomSource fixed(double u) {
    return [u] { return u; };
}

const double kJustBelowOne = std::nextafter(1.0, 0.0);

}  // namespace

TEST(RunTimer, DrawAroundTheChosenTime) {
    struct Case {
        int chosen, spread;
        double u;
        long long want;  // seconds
    } cases[] = {
        {30, 0, 0.0, 1800},          {30, 0, kJustBelowOne, 1800},
        {30, 5, 0.0, 1500},          {30, 5, 0.25, 1650},
        {30, 5, 0.5, 1800},          {30, 5, kJustBelowOne, 2100},
        {15, 15, 0.0, 60},           // 15 min - 15 min: the one-minute floor
        {15, 15, 0.5, 900},          {15, 15, kJustBelowOne, 1800},
        {1, 5, 0.1, 60},             {1440, 15, kJustBelowOne, 1440 * 60 + 900},
        {60, -5, 0.0, 3600},         // a negative spread is none
        {30, 5, 1.0, 2100},          {30, 5, -0.5, 1500},  // a stray source stays within the spread
        {30, 5, std::nan(""), 1500},
        {0, 5, 0.5, 0},              {-10, 5, 0.5, 0},     // off
    };
    for (const Case& c : cases) {
        EXPECT_EQ(draw_limit(c.chosen, c.spread, fixed(c.u)), seconds(c.want))
            << c.chosen << " " << c.spread << " " << c.u;
        EXPECT_EQ(draw_break(c.chosen, c.spread, fixed(c.u)), seconds(c.want))
            << c.chosen << " " << c.spread << " " << c.u;
    }
}

// Each whole second from -spread to +spread is drawn by an equal share of [0, 1).
TEST(RunTimer, EverySecondOfTheSpreadEquallyLikely) {
    const int spread = 5, seconds_in_spread = 2 * spread * 60 + 1;
    std::set<long long> drawn;
    for (int k = 0; k < seconds_in_spread; ++k) {
        const double u = (k + 0.5) / seconds_in_spread;
        drawn.insert(draw_limit(60, spread, fixed(u)).count());
    }
    EXPECT_EQ(static_cast<int>(drawn.size()), seconds_in_spread);
    EXPECT_EQ(*drawn.begin(), 3600 - 300);
    EXPECT_EQ(*drawn.rbegin(), 3600 + 300);
}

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
    EXPECT_GT(seen.size(), 1900u);
}

TEST(RunTimer, ClockText) {
    const std::pair<long long, const char*> cases[] = {
        {0, "0:00:00"},      {5, "0:00:05"},    {59, "0:00:59"},        {60, "0:01:00"},
        {3600, "1:00:00"},   {3723, "1:02:03"}, {90000, "25:00:00"},    {360000, "100:00:00"},
        {-3, "0:00:00"},
    };
    for (const auto& [secs, text] : cases) EXPECT_EQ(clock_text(seconds(secs)), QString(text)) << secs;
}
