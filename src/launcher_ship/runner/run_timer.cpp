/*
 * Draws a run's limit and a break's length as whole seconds spread evenly around the chosen
 * minutes, wraps a seeded engine as the injectable random source, and formats the countdown. The
 * limit and the break share one helper, so both follow the same rule.
 */
#include "launcher_ship/runner/run_timer.h"

#include <cmath>
#include <memory>
#include <random>

namespace launcher_ship {

namespace {

std::chrono::seconds draw(int chosen_minutes, int spread_minutes, const RandomSource& random) {
    using std::chrono::seconds;
    if (chosen_minutes <= 0) return seconds(0);
    const long long spread = spread_minutes > 0 ? spread_minutes * 60LL : 0;
    // An empty source draws the middle, 0.5: with a spread of 5 min (300 s) that gives floor(0.5 *
    // 601) - 300 = 0, the chosen time exactly.
    double u = random ? random() : 0.5;
    // A source that strays from [0, 1) must not stretch the offset past the spread.
    if (!(u >= 0.0)) u = 0.0;
    if (u >= 1.0) u = std::nextafter(1.0, 0.0);
    // 2 * spread + 1 whole seconds from -spread to +spread, each as likely.
    long long offset =
        static_cast<long long>(std::floor(u * static_cast<double>(2 * spread + 1))) - spread;
    // Caps the offset at +spread in case floating rounding lands one whole second past it.
    if (offset > spread) offset = spread;
    const long long total = chosen_minutes * 60LL + offset;
    // A total under 60 s is lifted to one minute: chosen 1 min with a spread of 5 min drawing -300
    // s gives 60, not -240.
    return seconds(total < 60 ? 60 : total);
}

}  // namespace

RandomSource default_random_source() {
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return [engine] {
        const double u = std::generate_canonical<double, 53>(*engine);
        // generate_canonical may round up to 1 on some library versions.
        return u < 1.0 ? u : std::nextafter(1.0, 0.0);
    };
}

std::chrono::seconds draw_limit(int chosen_minutes, int spread_minutes,
                                const RandomSource& random) {
    return draw(chosen_minutes, spread_minutes, random);
}

std::chrono::seconds draw_break(int chosen_minutes, int spread_minutes,
                                const RandomSource& random) {
    return draw(chosen_minutes, spread_minutes, random);
}

QString clock_text(std::chrono::seconds left) {
    const long long total = left.count() < 0 ? 0 : left.count();
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600)
        .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace launcher_ship
