#pragma once
// The log's text in its document. The layout of a line costs time that grows with the square of
// its longest unbroken run (and the whole line is laid out at once), so a line longer than
// LOG_PIECE characters is held as several blocks, each but the last marked as continuing in the
// next. Characters the document would take as a line break of its own (U+2028, U+2029, U+FDD0,
// U+FDD1, CR) are shown as U+FFFD, so the log's lines are always its line feeds + 1.

#include <QString>
#include <QStringView>
#include <cstdint>
#include <deque>
#include <vector>

#include "launcher_ship/runner/text_style.h"

class QTextBlock;
class QTextDocument;

namespace launcher_ship {

class LogFormats;

inline constexpr int LOG_PIECE = 1024;

// Whether a block's line goes on in the next block (a piece of a long line).
bool log_line_goes_on(const QTextBlock& block);
// The log's text: its lines joined by line feeds, pieces of a long line joined as they came.
QString log_text(const QTextDocument* doc);
// The part between two positions of the document (a selection), the same way.
QString log_text(const QTextDocument* doc, int from, int to);
// The number of line feeds in the log's text, plus 1.
std::int64_t log_line_count(const QTextDocument* doc);
// The characters of each line (its line feed included), the unfinished last one last.
std::deque<std::int64_t> log_line_sizes(const QTextDocument* doc);
// Removes the first `lines` lines (each with its line feed); the whole text when it has fewer.
void log_remove_lines(QTextDocument* doc, std::int64_t lines);
// Appends `text` at the end with the rules above, each stretch of its styles in its format.
void log_insert(QTextDocument* doc, QStringView text, const std::vector<StyleRun>& runs,
                LogFormats& formats);

}  // namespace launcher_ship
