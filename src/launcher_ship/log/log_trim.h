#pragma once
// The log's trim rule. The log keeps at most LOG_MAX_LINES lines: once the line number of its end
// (line feeds + 1) exceeds it after an append, the first LOG_TRIM_LINES lines go, so the log
// does not shrink on every append. It is also bounded in characters: after an append that leaves
// it over LOG_MAX_CHARS, its first lines go by the same steps (LOG_TRIM_LINES at a time, fewer
// when fewer are complete) until it fits or only its last line is left.

#include <QStringView>
#include <cstdint>
#include <deque>

namespace launcher_ship {

inline constexpr int LOG_MAX_LINES = 4000;
inline constexpr int LOG_TRIM_LINES = 199;
inline constexpr std::int64_t LOG_MAX_CHARS = std::int64_t{32} << 20;

// The rule over a log given by the sizes of its lines: how many leading lines a sequence of
// appends removes in all. The log pane plans a drain with it before it touches the log, so what
// the trim would remove never goes in.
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

}  // namespace launcher_ship
