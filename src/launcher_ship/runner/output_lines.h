#pragma once
// The pure rules of the runner's output: turning the child's bytes into log lines (the log's trim
// rule is the log's own, log/log_trim.h).

#include <QString>
#include <cstddef>
#include <cstdint>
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
    int need_ = 0;  // continuation bytes still expected
    char32_t cp_ = 0;
    unsigned char lo_ = 0x80, hi_ = 0xBF;  // allowed range of the next continuation byte
};

// "\n[exit {code}]\n"
QString exit_line(std::int64_t code);

}  // namespace launcher_ship
