#pragma once
// The run timer's rules without a window: how long a run may go and how long a break lasts,
// drawn around the chosen time, and the countdown's text.

#include <QString>
#include <chrono>
#include <functional>

namespace launcher_ship {

// Uniform in [0, 1). Injected so that the draw can be tested at its edges.
using RandomSource = std::function<double()>;

// A source seeded once from std::random_device (an mt19937 of its own per source).
RandomSource default_random_source();

// The chosen minutes plus an offset drawn uniformly, to the second, from -spread to +spread
// minutes; never below one minute. A chosen time of zero or less means off: zero seconds.
std::chrono::seconds draw_limit(int chosen_minutes, int spread_minutes, const RandomSource& random);

// The break's length, by the same rule as the run's.
std::chrono::seconds draw_break(int chosen_minutes, int spread_minutes, const RandomSource& random);

// "H:MM:SS" with as many hour digits as needed (0:00:05, 1:02:03, 25:00:00); below zero reads
// as zero.
QString clock_text(std::chrono::seconds left);

}  // namespace launcher_ship
