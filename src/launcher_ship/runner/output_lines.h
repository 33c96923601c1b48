#pragma once
// The pure rules of the runner's output: turning the child's bytes into log lines, and the
// log's trim rule.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "launcher_ship/runner/text_style.h"

namespace launcher_ship {

// Splits a byte stream into lines. A line ends at LF, CRLF or a lone CR and is delivered with one
// LF; a CR and its LF may arrive in different reads. The bytes are decoded as UTF-8 by a
// stateful decoder (a sequence may be split across reads); every maximal invalid subpart becomes
// one U+FFFD, as a "replace" error handler does.
//
// What a terminal would act on instead of drawing never reaches the text: SGR sequences set the
// style of the text after them (until the end of the line, so a missed reset or a trim never
// colours the rest of the log), every other escape sequence and lone ESC is removed, C0 controls
// other than tab and line feed are dropped, and a backspace removes the character before it on
// its line. A sequence may be split across reads; one longer than ESCAPE_MAX_BYTES is shown as
// text without its ESC, so no sequence holds the splitter's memory or the text back.
inline constexpr int ESCAPE_MAX_BYTES = 256;
// A line keeps at most this many style changes; later ones leave the text in the last style, so a
// colour change at every character costs the log no more than a few colours.
inline constexpr int LINE_MAX_RUNS = 64;

class LineSplitter {
public:
    // Appends to `out` every line the bytes complete, with its styles.
    void feed(const char* data, std::size_t size, StyledText& out);
    // The same, each line on its own, without the styles.
    void feed(const char* data, std::size_t size, std::vector<QString>& lines);
    // End of the stream: an unfinished sequence becomes U+FFFD (an unfinished escape sequence is
    // shown as text, as a too long one is); the last line without an ending comes back unchanged,
    // or nothing when there is none.
    std::optional<StyledText> finish();
    // The unfinished line so far, once it holds at least `min_size` characters (and is taken
    // from the splitter), else nothing: a line without end is handed on in pieces, so no single
    // item grows with it.
    std::optional<StyledText> take_partial(qsizetype min_size);

private:
    enum class Escape : std::uint8_t { none, esc, esc_inter, csi, string, string_esc };

    void emit_char(char32_t c, StyledText& out);
    void start_byte(unsigned char b, StyledText& out);
    void escape_char(char32_t c, StyledText& out);
    void end_line(StyledText& out);
    void mark_style();
    void text_char(char32_t c);
    void sequence_as_text();

    QString partial_;
    std::vector<StyleRun> partial_runs_;  // styles of partial_
    TextStyle style_;                     // what the next character is drawn in
    int line_runs_ = 0;                   // style changes on the current line so far
    bool after_cr_ = false;  // the last character was a CR; an LF right after it is its pair
    // escape state: the sequence so far after its ESC, and its length in bytes with the ESC
    Escape escape_ = Escape::none;
    QString sequence_;
    int sequence_bytes_ = 0;
    // decoder state
    int need_ = 0;           // continuation bytes still expected
    char32_t cp_ = 0;
    unsigned char lo_ = 0x80, hi_ = 0xBF;  // allowed range of the next continuation byte
};

// "\n[exit {code}]\n"
QString exit_line(std::int64_t code);

// The log keeps at most this many lines: once the line number of its end (line feeds + 1)
// exceeds it, the first LOG_TRIM_LINES lines go.
inline constexpr int LOG_MAX_LINES = 4000;
inline constexpr int LOG_TRIM_LINES = 199;

// The log text after appending `texts` one at a time, trimming after each append as above.
// The log is also bounded in characters: after an append that leaves it over LOG_MAX_CHARS, its
// first lines go by the same steps (LOG_TRIM_LINES at a time, fewer when fewer are complete)
// until it fits or only its last line is left.
inline constexpr std::int64_t LOG_MAX_CHARS = std::int64_t{32} << 20;

// The reference form of the rule; the window applies the same result in one batch.
QString append_with_trim(QString log, const QStringList& texts);

// How many leading lines appending `texts` one at a time to a log of `line_count` lines
// (line feeds + 1) removes in all, and the line count afterwards.
struct TrimPlan {
    std::int64_t drop_lines = 0;
    std::int64_t line_count = 1;
};
TrimPlan plan_appends(std::int64_t line_count, const QStringList& texts);
// The same from each text's number of line feeds.
TrimPlan plan_appends(std::int64_t line_count, const std::vector<std::int64_t>& feeds);

// The rules above over a log given by the sizes of its lines: how many leading lines a sequence
// of appends removes in all. The drain plans with it before it touches the log, so what the
// trim would remove never goes in.
class TrimModel {
public:
    // Characters of each line of the log, its line feed included; the last entry is the
    // unfinished last line (0 when the log ends with a line feed).
    explicit TrimModel(std::deque<std::int64_t> line_sizes);
    void append(QStringView text);        // one append
    void append_lines(QStringView text);  // one append for each line feed, in turn
    std::int64_t dropped() const { return dropped_; }
    std::int64_t line_count() const { return static_cast<std::int64_t>(sizes_.size()); }
    std::int64_t chars() const { return chars_; }

private:
    void add(QStringView text, bool each_line);
    void trim();
    void drop(std::int64_t lines);

    std::deque<std::int64_t> sizes_;
    std::int64_t chars_ = 0;
    std::int64_t dropped_ = 0;
};

// The number of line feeds in `text`.
std::int64_t line_feeds(const QString& text);

}  // namespace launcher_ship
