/*
 * Replays appends over a log's line sizes to count how many leading lines the trim rule would
 * remove, without touching any text. The constructor seeds the sizes and total, add splits text at
 * line feeds and calls trim, and drop pops front lines and adds them to the count.
 */
#include "launcher_ship/log/log_trim.h"

#include <algorithm>
#include <utility>

namespace launcher_ship {

TrimModel::TrimModel(std::deque<std::int64_t> line_sizes) : sizes_(std::move(line_sizes)) {
    // An empty log still has its unfinished last line, so back() is always valid.
    if (sizes_.empty()) sizes_.push_back(0);
    for (std::int64_t n : sizes_) chars_ += n;
}

void TrimModel::append(QStringView text) {
    add(text, false);
}
void TrimModel::append_lines(QStringView text) {
    add(text, true);
}

void TrimModel::add(QStringView text, bool each_line) {
    qsizetype from = 0;
    for (qsizetype lf = text.indexOf(u'\n'); lf >= 0; lf = text.indexOf(u'\n', from)) {
        sizes_.back() += lf + 1 - from;
        chars_ += lf + 1 - from;
        sizes_.push_back(0);
        from = lf + 1;
        if (each_line) trim();
    }
    sizes_.back() += text.size() - from;
    chars_ += text.size() - from;
    // Per-line mode already trimmed after each line feed; e.g. "a\nb\n" ends with from == size, so
    // no extra trim.
    if (!each_line || from < text.size()) trim();
}

void TrimModel::trim() {
    if (line_count() > LOG_MAX_LINES) drop(LOG_TRIM_LINES);
    // Stops at one line, so an overlong unfinished last line is kept.
    while (chars_ > LOG_MAX_CHARS && line_count() > 1)
        drop(std::min<std::int64_t>(LOG_TRIM_LINES, line_count() - 1));
}

void TrimModel::drop(std::int64_t lines) {
    for (std::int64_t i = 0; i < lines; ++i) {
        chars_ -= sizes_.front();
        sizes_.pop_front();
    }
    dropped_ += lines;
}

}  // namespace launcher_ship
