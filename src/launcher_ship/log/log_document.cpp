#include "launcher_ship/log/log_document.h"
#include "launcher_ship/log/log_style.h"

#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <vector>

namespace launcher_ship {

namespace {

// A block's user state: its line goes on in the next block.
constexpr int CONTINUES = 1;
// A piece may end early after a space this close to its end, so normal text keeps its words.
constexpr int PIECE_SLACK = 128;

bool continues(const QTextBlock& b) {
    return b.userState() == CONTINUES;
}

bool breaks_block(char16_t c) {
    return c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
}

}  // namespace

bool log_line_goes_on(const QTextBlock& block) {
    return continues(block);
}

QString log_text(const QTextDocument* doc) {
    return log_text(doc, 0, doc->characterCount() - 1);
}

QString log_text(const QTextDocument* doc, int from, int to) {
    QString text;
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
        const int start = std::max(from, b.position());
        const int end = std::min(to, b.position() + b.length() - 1);  // the block's break excluded
        if (end > start) text += QStringView(b.text()).mid(start - b.position(), end - start);
        if (to > b.position() + b.length() - 1 && !continues(b)) text += QLatin1Char('\n');
    }
    return text;
}

std::int64_t log_line_count(const QTextDocument* doc) {
    std::int64_t lines = doc->blockCount();
    for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next())
        if (continues(b)) --lines;
    return lines;
}

std::deque<std::int64_t> log_line_sizes(const QTextDocument* doc) {
    std::deque<std::int64_t> sizes{0};
    for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next()) {
        if (continues(b)) {
            sizes.back() += b.length() - 1;
        } else {
            sizes.back() += b.length();  // its break stands for the line feed
            sizes.push_back(0);
        }
    }
    // The last block's break is the document's end, not a line feed.
    sizes.pop_back();
    sizes.back() -= 1;
    return sizes;
}

void log_remove_lines(QTextDocument* doc, std::int64_t lines) {
    if (lines <= 0) return;
    QTextBlock b = doc->firstBlock();
    for (std::int64_t ended = 0; b.isValid() && ended < lines; b = b.next())
        if (!continues(b)) ++ended;
    QTextCursor c(doc);
    if (b.isValid()) {
        c.setPosition(b.position(), QTextCursor::KeepAnchor);
    } else {
        c.select(QTextCursor::Document);
    }
    c.removeSelectedText();
    if (!b.isValid()) doc->firstBlock().setUserState(-1);
}

void log_insert(QTextDocument* doc, QStringView text, const std::vector<StyleRun>& runs,
                LogFormats& formats) {
    QTextBlock last = doc->lastBlock();
    const int first_block = last.blockNumber();
    qsizetype column = last.length() - 1;
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);

    // Most output needs neither a stand-in nor a piece break: it goes in as it is.
    bool is_plain = true;
    for (qsizetype i = 0, col = column; is_plain && i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        col = c == u'\n' ? 0 : col + 1;
        is_plain = !breaks_block(c) && col < LOG_PIECE - PIECE_SLACK;
    }
    // Each stretch of `out` from a run's place in it, in the run's format; one edit, so the
    // layout hears of the whole insert once.
    const auto insert = [&](const QString& out, const std::vector<qsizetype>& places) {
        if (runs.empty()) {
            cursor.insertText(out, formats.format(TextStyle{}));
            return;
        }
        cursor.beginEditBlock();
        if (places.front() > 0)
            cursor.insertText(out.left(places.front()), formats.format(TextStyle{}));
        for (std::size_t r = 0; r < runs.size(); ++r) {
            const qsizetype from = places[r];
            const qsizetype to = r + 1 < runs.size() ? places[r + 1] : out.size();
            if (to > from)
                cursor.insertText(out.mid(from, to - from), formats.format(runs[r].style));
        }
        cursor.endEditBlock();
    };
    std::vector<qsizetype> places;
    places.reserve(runs.size());
    if (is_plain) {
        for (const StyleRun& r : runs) places.push_back(r.at);
        insert(text.toString(), places);
        return;
    }

    QString out;
    out.reserve(text.size() + text.size() / (LOG_PIECE - PIECE_SLACK) + 1);
    std::vector<bool> soft;  // per block break in `out`: a piece break (true) or a line feed
    char16_t previous = 0;
    std::size_t next_run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        while (next_run < runs.size() && runs[next_run].at <= i) {
            places.push_back(out.size());
            ++next_run;
        }
        char16_t c = text[i].unicode();
        if (c == u'\n') {
            out += QLatin1Char('\n');
            soft.push_back(false);
            column = 0;
            previous = c;
            continue;
        }
        if (breaks_block(c)) c = 0xFFFD;
        const bool at_space = previous == u' ' || previous == u'\t';
        if ((column >= LOG_PIECE || (column >= LOG_PIECE - PIECE_SLACK && at_space)) &&
            !QChar::isLowSurrogate(c)) {
            out += QChar(QChar::ParagraphSeparator);
            soft.push_back(true);
            column = 0;
        }
        out += QChar(c);
        ++column;
        previous = c;
    }
    while (next_run++ < runs.size()) places.push_back(out.size());
    insert(out, places);
    // New blocks start unmarked; only the pieces that go on are marked.
    QTextBlock b = doc->findBlockByNumber(first_block);
    for (bool s : soft) {
        if (s) b.setUserState(CONTINUES);
        b = b.next();
    }
}

}  // namespace launcher_ship
