#include "launcher_ship/log/log_style.h"

#include <QFont>
#include <cmath>

#include "ui_chrome/palette.h"

namespace launcher_ship {

namespace {

double channel(double c) {
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

QColor mix(const QColor& a, const QColor& b, double t) {  // t of b over a
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

QColor colour_of(std::uint32_t c) {
    if (c & TextStyle::BASIC) return QColor(ui_chrome::LOG_COLOURS[c & 15]);
    return QColor::fromRgb(static_cast<QRgb>(c & 0xFFFFFF));
}

// A background the log's own text still reads on: the colour, faint over the log's background.
constexpr double BACKGROUND_STRENGTH = 0.35;
// Dim text: the colour part way to the background, never below the least contrast.
constexpr double DIM_STRENGTH = 0.6;

}  // namespace

double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_on(const QColor& c, const QColor& background, double ratio) {
    if (contrast_ratio(c, background) >= ratio) return c;
    // The least mix with white that reaches the ratio (white itself always does on the log).
    double lo = 0, hi = 1;
    for (int i = 0; i < 20; ++i) {
        const double t = (lo + hi) / 2;
        (contrast_ratio(mix(c, Qt::white, t), background) >= ratio ? hi : lo) = t;
    }
    return mix(c, Qt::white, hi);
}

LogColours log_colours(const TextStyle& style) {
    const QColor base(ui_chrome::LOG_BG);
    QColor fg = style.fg ? colour_of(style.fg) : QColor(ui_chrome::MUTED);
    QColor bg;
    if (style.bg) bg = mix(base, colour_of(style.bg), BACKGROUND_STRENGTH);
    if (style.fg & TextStyle::RGB) fg = readable_on(fg, base, LOG_MIN_CONTRAST);
    if (style.flags & TextStyle::DIM)
        fg = readable_on(mix(base, fg, DIM_STRENGTH), base, LOG_MIN_CONTRAST);
    if (style.flags & TextStyle::INVERSE) {
        // The text in the background's colour on its own colour, in full.
        const QColor back = style.bg ? colour_of(style.bg) : base;
        bg = fg;
        fg = back;
    }
    return {fg, bg};
}

const QTextCharFormat& LogFormats::format(const TextStyle& style) {
    auto it = formats_.find(style);
    if (it != formats_.end()) return it->second;
    if (formats_.size() >= 4096) formats_.clear();  // 24-bit colours at every line: stays bounded
    QTextCharFormat f;
    const LogColours c = log_colours(style);
    f.setForeground(c.fg);
    if (c.bg.isValid()) f.setBackground(c.bg);
    if (style.flags & TextStyle::BOLD) f.setFontWeight(QFont::Bold);
    if (style.flags & TextStyle::ITALIC) f.setFontItalic(true);
    if (style.flags & TextStyle::UNDERLINE) f.setFontUnderline(true);
    return formats_.emplace(style, f).first->second;
}

}  // namespace launcher_ship
