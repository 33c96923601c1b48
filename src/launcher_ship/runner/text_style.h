#pragma once
// How a stretch of the log's text is drawn: the colours and weight a script's Select Graphic
// Rendition sequences asked for. The text itself never holds the sequences; a styled text is its
// plain characters and the places where the style changes.

#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace launcher_ship {

struct TextStyle {
    // A colour: 0 the log's default, BASIC | index (0-15, the window maps it to its palette), or
    // RGB | 0xRRGGBB (the 256-colour and 24-bit forms, as the script gave them).
    static constexpr std::uint32_t BASIC = 0x01000000;
    static constexpr std::uint32_t RGB = 0x02000000;
    enum Flag : std::uint8_t { BOLD = 1, DIM = 2, ITALIC = 4, UNDERLINE = 8, INVERSE = 16 };

    std::uint32_t fg = 0;
    std::uint32_t bg = 0;
    std::uint8_t flags = 0;

    bool plain() const { return fg == 0 && bg == 0 && flags == 0; }
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// From `at` on (to the next run, or the end) the text is drawn in `style`; before the first
// run it is plain.
struct StyleRun {
    qsizetype at = 0;
    TextStyle style;
};

// Text with its styles.
struct StyledText {
    QString text;
    std::vector<StyleRun> runs;
};

// The style in force at the end of `runs`.
inline TextStyle style_at_end(const std::vector<StyleRun>& runs) {
    return runs.empty() ? TextStyle{} : runs.back().style;
}

// Appends `text`'s characters [from, from + n) with their styles to (`out`, `out_runs`).
void append_styled(QString& out, std::vector<StyleRun>& out_runs, QStringView text,
                   const std::vector<StyleRun>& runs, qsizetype from, qsizetype n);
// Removes the first `n` characters of (`text`, `runs`); the style at `n` goes on from 0.
void drop_styled_front(QString& text, std::vector<StyleRun>& runs, qsizetype n);

// Applies the parameters of one SGR sequence (the bytes between "ESC [" and "m") to `style`.
void apply_sgr(QStringView params, TextStyle& style);

}  // namespace launcher_ship
