#include "launcher_ship/runner/output_lines.h"

#include <algorithm>

namespace launcher_ship {

namespace {
constexpr char32_t REPLACEMENT = 0xFFFD;
}

void LineSplitter::emit_char(char32_t c, std::vector<QString>& lines) {
    if (c == U'\n') {
        if (after_cr_) {  // second half of a CRLF: its line has already gone out
            after_cr_ = false;
            return;
        }
        partial_.append(QLatin1Char('\n'));
        lines.push_back(std::move(partial_));
        partial_ = QString();
        return;
    }
    if (c == U'\r') {
        // Delivered at once, so a progress bar shows without waiting for the next byte.
        partial_.append(QLatin1Char('\n'));
        lines.push_back(std::move(partial_));
        partial_ = QString();
        after_cr_ = true;
        return;
    }
    after_cr_ = false;
    if (c < 0x10000) {
        partial_.append(QChar(static_cast<char16_t>(c)));
    } else {
        partial_.append(QChar(QChar::highSurrogate(c)));
        partial_.append(QChar(QChar::lowSurrogate(c)));
    }
}

void LineSplitter::start_byte(unsigned char b, std::vector<QString>& lines) {
    lo_ = 0x80;
    hi_ = 0xBF;
    if (b < 0x80) {
        emit_char(b, lines);
    } else if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1;
        cp_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need_ = 2;
        cp_ = b & 0x0F;
        if (b == 0xE0) lo_ = 0xA0;       // no overlong forms
        if (b == 0xED) hi_ = 0x9F;       // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need_ = 3;
        cp_ = b & 0x07;
        if (b == 0xF0) lo_ = 0x90;       // no overlong forms
        if (b == 0xF4) hi_ = 0x8F;       // nothing above U+10FFFF
    } else {
        emit_char(REPLACEMENT, lines);
    }
}

void LineSplitter::feed(const char* data, std::size_t size, std::vector<QString>& lines) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char b = p[i];
        if (need_ == 0) {
            if (b >= 0x20 && b < 0x80) {  // the common case: a run of printable ASCII at once
                std::size_t j = i + 1;
                while (j < size && p[j] >= 0x20 && p[j] < 0x80) ++j;
                after_cr_ = false;
                partial_.append(QLatin1String(data + i, static_cast<qsizetype>(j - i)));
                i = j - 1;
            } else {
                start_byte(b, lines);
            }
            continue;
        }
        if (b >= lo_ && b <= hi_) {
            cp_ = (cp_ << 6) | (b & 0x3F);
            lo_ = 0x80;
            hi_ = 0xBF;
            if (--need_ == 0) emit_char(cp_, lines);
        } else {
            // The sequence so far is one invalid subpart; this byte starts afresh.
            need_ = 0;
            emit_char(REPLACEMENT, lines);
            start_byte(b, lines);
        }
    }
}

std::optional<QString> LineSplitter::finish() {
    std::vector<QString> none;
    if (need_ != 0) {
        need_ = 0;
        emit_char(REPLACEMENT, none);
    }
    after_cr_ = false;
    if (partial_.isEmpty()) return std::nullopt;
    QString rest = std::move(partial_);
    partial_ = QString();
    return rest;
}

std::optional<QString> LineSplitter::take_partial(qsizetype min_size) {
    if (partial_.size() < min_size || partial_.isEmpty()) return std::nullopt;
    QString piece = std::move(partial_);
    partial_ = QString();
    return piece;
}

QString exit_line(std::int64_t code) {
    return QStringLiteral("\n[exit %1]\n").arg(code);
}

QString append_with_trim(QString log, const QStringList& texts) {
    for (const QString& t : texts) {
        log += t;
        auto drop = [&log] {
            qsizetype pos = 0;
            for (int i = 0; i < LOG_TRIM_LINES; ++i) {
                const qsizetype lf = log.indexOf(QLatin1Char('\n'), pos);
                if (lf < 0) break;
                pos = lf + 1;
            }
            log.remove(0, pos);
            return pos > 0;
        };
        if (log.count(QLatin1Char('\n')) + 1 > LOG_MAX_LINES) drop();
        while (log.size() > LOG_MAX_CHARS && drop()) {
        }
    }
    return log;
}

TrimPlan plan_appends(std::int64_t line_count, const std::vector<std::int64_t>& feeds) {
    TrimPlan plan{0, line_count};
    for (std::int64_t n : feeds) {
        plan.line_count += n;
        if (plan.line_count > LOG_MAX_LINES) {
            plan.line_count -= LOG_TRIM_LINES;
            plan.drop_lines += LOG_TRIM_LINES;
        }
    }
    return plan;
}

TrimPlan plan_appends(std::int64_t line_count, const QStringList& texts) {
    std::vector<std::int64_t> feeds;
    feeds.reserve(static_cast<std::size_t>(texts.size()));
    for (const QString& t : texts) feeds.push_back(line_feeds(t));
    return plan_appends(line_count, feeds);
}

TrimModel::TrimModel(std::deque<std::int64_t> line_sizes) : sizes_(std::move(line_sizes)) {
    if (sizes_.empty()) sizes_.push_back(0);
    for (std::int64_t n : sizes_) chars_ += n;
}

void TrimModel::append(QStringView text) { add(text, false); }
void TrimModel::append_lines(QStringView text) { add(text, true); }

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
    if (!each_line || from < text.size()) trim();
}

void TrimModel::trim() {
    if (line_count() > LOG_MAX_LINES) drop(LOG_TRIM_LINES);
    while (chars_ > LOG_MAX_CHARS && line_count() > 1) drop(std::min<std::int64_t>(LOG_TRIM_LINES, line_count() - 1));
}

void TrimModel::drop(std::int64_t lines) {
    for (std::int64_t i = 0; i < lines; ++i) {
        chars_ -= sizes_.front();
        sizes_.pop_front();
    }
    dropped_ += lines;
}

std::int64_t line_feeds(const QString& text) {
    // A plain loop over the code units, which the compiler turns into vector code.
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    std::int64_t n = 0;
    for (qsizetype i = 0, size = text.size(); i < size; ++i) n += p[i] == u'\n';
    return n;
}

}  // namespace launcher_ship
