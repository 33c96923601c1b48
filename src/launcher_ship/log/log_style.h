#pragma once
// The log's drawing of a script's styles: the basic colours from the log's own palette, any other
// colour lightened until it reads on the log's background, and one character format per style.

#include <QColor>
#include <QTextCharFormat>
#include <unordered_map>

#include "launcher_ship/runner/text_style.h"

namespace launcher_ship {

// The WCAG contrast ratio of two colours (1 to 21).
double contrast_ratio(const QColor& a, const QColor& b);
// `c`, mixed with white just enough to reach `ratio` against `background` (unchanged if it does).
QColor readable_on(const QColor& c, const QColor& background, double ratio);

// Basic colours keep at least this contrast on the log's background (the palette's own rule);
// any other colour is lightened up to LOG_MIN_CONTRAST.
inline constexpr double LOG_MIN_CONTRAST = 3.0;

// The foreground and background a style is drawn in (an invalid background: none).
struct LogColours {
    QColor fg;
    QColor bg;
};
LogColours log_colours(const TextStyle& style);

// Character formats by style, made once each (a script uses a handful; the cache is bounded).
class LogFormats {
  public:
    const QTextCharFormat& format(const TextStyle& style);

  private:
    struct Hash {
        std::size_t operator()(const TextStyle& s) const {
            return std::hash<unsigned long long>()(
                (static_cast<unsigned long long>(s.fg) << 32 | s.bg) * 31 + s.flags);
        }
    };
    std::unordered_map<TextStyle, QTextCharFormat, Hash> formats_;
};

}  // namespace launcher_ship
