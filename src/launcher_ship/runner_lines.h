#pragma once
// The pure rules of the runner's output: turning the child's bytes into log lines, and the
// log's trim rule.

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace launcher_ship {

// Splits a byte stream into lines. A line ends at LF, CRLF or a lone CR and is delivered with one
// LF; a CR and its LF may arrive in different reads. The bytes are decoded as UTF-8 by a
// stateful decoder (a sequence may be split across reads); every maximal invalid subpart becomes
// one U+FFFD, as a "replace" error handler does.
class LineSplitter {
public:
    // Appends to `lines` every line the bytes complete.
    void feed(const char* data, std::size_t size, std::vector<QString>& lines);
    // End of the stream: an unfinished sequence becomes U+FFFD; the last line without an
    // ending comes back unchanged, or nothing when there is none.
    std::optional<QString> finish();

private:
    void emit_char(char32_t c, std::vector<QString>& lines);
    void start_byte(unsigned char b, std::vector<QString>& lines);

    QString partial_;
    bool after_cr_ = false;  // the last character was a CR; an LF right after it is its pair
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

// The number of line feeds in `text`.
std::int64_t line_feeds(const QString& text);

}  // namespace launcher_ship
