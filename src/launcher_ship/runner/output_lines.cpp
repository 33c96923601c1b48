#include "launcher_ship/runner/output_lines.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace launcher_ship {

namespace {
constexpr char32_t REPLACEMENT = 0xFFFD;
}

void LineSplitter::mark_style() {
    const TextStyle now = style_at_end(partial_runs_);
    if (now == style_ || line_runs_ >= LINE_MAX_RUNS) return;
    partial_runs_.push_back(StyleRun{partial_.size(), style_});
    ++line_runs_;
}

void LineSplitter::text_char(char32_t c) {
    after_cr_ = false;
    mark_style();
    if (c < 0x10000) {
        partial_.append(QChar(static_cast<char16_t>(c)));
    } else {
        partial_.append(QChar(QChar::highSurrogate(c)));
        partial_.append(QChar(QChar::lowSurrogate(c)));
    }
}

void LineSplitter::end_line(StyledText& out) {
    partial_.append(QLatin1Char('\n'));
    append_styled(out.text, out.runs, partial_, partial_runs_, 0, partial_.size());
    partial_.resize(0);
    partial_runs_.clear();
    style_ = TextStyle{};
    line_runs_ = 0;
}

void LineSplitter::emit_char(char32_t c, StyledText& out) {
    if (escape_ != Escape::none) {
        escape_char(c, out);
        return;
    }
    if (c == U'\n') {
        if (after_cr_) {  // second half of a CRLF: its line has already gone out
            after_cr_ = false;
            return;
        }
        end_line(out);
        return;
    }
    if (c == U'\r') {
        // Delivered at once, so a progress bar shows without waiting for the next byte.
        end_line(out);
        after_cr_ = true;
        return;
    }
    if (c == U'\t' || (c >= 0x20 && c != 0x7F)) {
        text_char(c);
        return;
    }
    after_cr_ = false;
    if (c == 0x1B) {
        escape_ = Escape::esc;
        sequence_.resize(0);
        sequence_bytes_ = 1;
    } else if (c == 0x08 && !partial_.isEmpty()) {
        // Backspace: the character before it on its line goes (both halves of a pair).
        qsizetype n = partial_.size() - 1;
        if (n > 0 && partial_[n].isLowSurrogate() && partial_[n - 1].isHighSurrogate()) --n;
        partial_.truncate(n);
        while (!partial_runs_.empty() && partial_runs_.back().at >= n) partial_runs_.pop_back();
    }
    // Every other C0 control (and DEL) is dropped.
}

void LineSplitter::sequence_as_text() {
    escape_ = Escape::none;
    const QString text = std::exchange(sequence_, QString());
    if (text.isEmpty()) return;  // a lone ESC: nothing to show
    after_cr_ = false;
    mark_style();
    partial_ += text;
}

void LineSplitter::escape_char(char32_t c, StyledText& out) {
    const auto is_final = [](char32_t ch) { return ch >= 0x40 && ch <= 0x7E; };
    const auto done = [this] {
        escape_ = Escape::none;
        sequence_.resize(0);
    };
    const auto cancel = [&] {  // not part of the sequence: what came before goes, `c` counts
        done();
        emit_char(c, out);
    };
    switch (escape_) {
        case Escape::esc:
            if (c == U'[')
                escape_ = Escape::csi;
            else if (c == U']' || c == U'P' || c == U'X' || c == U'^' || c == U'_')
                escape_ = Escape::string;
            else if (c >= 0x20 && c <= 0x2F)
                escape_ = Escape::esc_inter;
            else if (c >= 0x30 && c <= 0x7E)
                return done();  // a two-character sequence
            else
                return cancel();  // a lone ESC
            break;
        case Escape::esc_inter:
            if (c >= 0x30 && c <= 0x7E) return done();
            if (c < 0x20 || c > 0x2F) return cancel();
            break;
        case Escape::csi:
            if (is_final(c)) {
                // Only a plain SGR: no private marker, no intermediate byte.
                const QStringView params = QStringView(sequence_).mid(1);
                bool sgr = c == U'm';
                for (QChar ch : params)
                    sgr = sgr && ((ch >= u'0' && ch <= u'9') || ch == u';' || ch == u':');
                if (sgr) apply_sgr(params, style_);
                return done();
            }
            if (c < 0x20 || c > 0x3F) return cancel();
            break;
        case Escape::string:
            if (c == 0x07) return done();  // BEL ends it, as xterm takes it
            if (c == 0x1B) {
                escape_ = Escape::string_esc;
                ++sequence_bytes_;
                return;
            }
            if (c == U'\n' || c == U'\r') return cancel();
            if (c < 0x20 || c == 0x7F) return;  // nothing a title or a link needs
            break;
        case Escape::string_esc:
            if (c == U'\\') return done();  // the string terminator
            // Another ESC ends the string and starts a sequence of its own.
            done();
            escape_ = Escape::esc;
            sequence_bytes_ = 1;
            escape_char(c, out);
            return;
        case Escape::none:
            break;
    }
    sequence_bytes_ += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (c < 0x10000) {
        sequence_.append(QChar(static_cast<char16_t>(c)));
    } else {
        sequence_.append(QChar(QChar::highSurrogate(c)));
        sequence_.append(QChar(QChar::lowSurrogate(c)));
    }
    // No room left for a final byte within the bound: it was never a sequence.
    if (sequence_bytes_ >= ESCAPE_MAX_BYTES) sequence_as_text();
}

void LineSplitter::start_byte(unsigned char b, StyledText& out) {
    lo_ = 0x80;
    hi_ = 0xBF;
    if (b < 0x80) {
        emit_char(b, out);
    } else if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1;
        cp_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need_ = 2;
        cp_ = b & 0x0F;
        if (b == 0xE0) lo_ = 0xA0;  // no overlong forms
        if (b == 0xED) hi_ = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need_ = 3;
        cp_ = b & 0x07;
        if (b == 0xF0) lo_ = 0x90;  // no overlong forms
        if (b == 0xF4) hi_ = 0x8F;  // nothing above U+10FFFF
    } else {
        emit_char(REPLACEMENT, out);
    }
}

void LineSplitter::feed(const char* data, std::size_t size, StyledText& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char b = p[i];
        if (need_ == 0) {
            if (b >= 0x20 && b < 0x7F && escape_ == Escape::none) {
                // The common case: a run of printable ASCII at once.
                std::size_t j = i + 1;
                while (j < size && p[j] >= 0x20 && p[j] < 0x7F) ++j;
                after_cr_ = false;
                mark_style();
                partial_.append(QLatin1String(data + i, static_cast<qsizetype>(j - i)));
                i = j - 1;
            } else {
                start_byte(b, out);
            }
            continue;
        }
        if (b >= lo_ && b <= hi_) {
            cp_ = (cp_ << 6) | (b & 0x3F);
            lo_ = 0x80;
            hi_ = 0xBF;
            if (--need_ == 0) emit_char(cp_, out);
        } else {
            // The sequence so far is one invalid subpart; this byte starts afresh.
            need_ = 0;
            emit_char(REPLACEMENT, out);
            start_byte(b, out);
        }
    }
}

void LineSplitter::feed(const char* data, std::size_t size, std::vector<QString>& lines) {
    StyledText out;
    feed(data, size, out);
    qsizetype from = 0;
    for (qsizetype lf = out.text.indexOf(u'\n'); lf >= 0; lf = out.text.indexOf(u'\n', from)) {
        lines.push_back(out.text.mid(from, lf + 1 - from));
        from = lf + 1;
    }
}

std::optional<StyledText> LineSplitter::finish() {
    StyledText none;
    if (need_ != 0) {
        need_ = 0;
        emit_char(REPLACEMENT, none);
    }
    // A sequence the stream never finished was not one.
    if (escape_ != Escape::none) sequence_as_text();
    after_cr_ = false;
    if (partial_.isEmpty()) return std::nullopt;
    StyledText rest{std::exchange(partial_, QString()), std::exchange(partial_runs_, {})};
    return rest;
}

std::optional<StyledText> LineSplitter::take_partial(qsizetype min_size) {
    if (partial_.size() < min_size || partial_.isEmpty()) return std::nullopt;
    StyledText piece{std::exchange(partial_, QString()), std::exchange(partial_runs_, {})};
    return piece;
}

void append_styled(QString& out, std::vector<StyleRun>& out_runs, QStringView text,
                   const std::vector<StyleRun>& runs, qsizetype from, qsizetype n) {
    if (n <= 0) return;
    // The style at `from`, then the changes within the piece.
    auto it = std::upper_bound(runs.begin(), runs.end(), from,
                               [](qsizetype at, const StyleRun& r) { return at < r.at; });
    const TextStyle first = it == runs.begin() ? TextStyle{} : std::prev(it)->style;
    const qsizetype base = out.size() - from;
    if (!(style_at_end(out_runs) == first)) out_runs.push_back(StyleRun{out.size(), first});
    for (; it != runs.end() && it->at < from + n; ++it)
        out_runs.push_back(StyleRun{it->at + base, it->style});
    out += text.mid(from, n);
}

void drop_styled_front(QString& text, std::vector<StyleRun>& runs, qsizetype n) {
    if (n <= 0) return;
    n = std::min(n, text.size());
    auto it = std::upper_bound(runs.begin(), runs.end(), n,
                               [](qsizetype at, const StyleRun& r) { return at < r.at; });
    if (it != runs.begin()) {
        // The run in force at `n` now starts at 0; the ones before it go.
        --it;
        it->at = n;
    }
    runs.erase(runs.begin(), it);
    for (StyleRun& r : runs) r.at -= n;
    if (!runs.empty() && runs.front().style.plain() && runs.front().at == 0)
        runs.erase(runs.begin());
    text.remove(0, n);
}

namespace {

std::uint32_t colour_of_index(int n) {
    if (n < 16) return TextStyle::BASIC | static_cast<std::uint32_t>(n);
    if (n < 232) {
        static constexpr int LEVEL[6] = {0, 95, 135, 175, 215, 255};
        n -= 16;
        return TextStyle::RGB | static_cast<std::uint32_t>(LEVEL[n / 36] << 16 |
                                                           LEVEL[n / 6 % 6] << 8 | LEVEL[n % 6]);
    }
    const int g = 8 + 10 * (n - 232);
    return TextStyle::RGB | static_cast<std::uint32_t>(g << 16 | g << 8 | g);
}

}  // namespace

void apply_sgr(QStringView params, TextStyle& style) {
    // Each parameter with the separator after it (';', ':' or 0 at the end); an empty one is 0.
    struct Param {
        int value;
        char16_t sep;
    };
    // Far more than any real sequence sets at once; the rest is ignored. Not zeroed: a colour
    // change at every character would pay for it each time.
    constexpr int MAX_PARAMS = 64;
    std::array<Param, MAX_PARAMS> p;
    int n = 0;
    int value = 0;
    for (qsizetype i = 0; i <= params.size(); ++i) {
        const char16_t c = i < params.size() ? params[i].unicode() : 0;
        if (c >= u'0' && c <= u'9') {
            value = std::min(value * 10 + (c - u'0'), 99999);
            continue;
        }
        if (n < MAX_PARAMS) p[n++] = Param{value, c};
        value = 0;
    }
    if (n > 0) p[n - 1].sep = 0;  // what was cut off does not follow
    using F = TextStyle::Flag;
    for (int k = 0; k < n;) {
        const int code = p[k].value;
        if (code == 38 || code == 48) {
            // The extended colour: 38;5;n and 38;2;r;g;b, or with colons (38:5:n, 38:2:[cs]:r:g:b).
            int sub[6] = {};
            int subs = 0;
            int next = k + 1;
            if (p[k].sep == u':') {
                for (int j = k; j + 1 < n && p[j].sep == u':'; ++j) {
                    if (subs < 6) sub[subs++] = p[j + 1].value;
                    next = j + 2;
                }
                if (subs >= 1 && sub[0] == 2 && subs >= 5) {  // a colour space id before r:g:b
                    sub[1] = sub[2], sub[2] = sub[3], sub[3] = sub[4];
                }
            } else {
                const int mode = k + 1 < n ? p[k + 1].value : -1;
                const int want = mode == 5 ? 2 : mode == 2 ? 4 : 1;
                for (int j = k + 1; j < n && subs < want; ++j) sub[subs++] = p[j].value;
                next = k + 1 + subs;
            }
            std::uint32_t colour = 0;
            if (subs >= 2 && sub[0] == 5 && sub[1] <= 255) colour = colour_of_index(sub[1]);
            if (subs >= 4 && sub[0] == 2)
                colour = TextStyle::RGB | static_cast<std::uint32_t>(std::min(sub[1], 255) << 16 |
                                                                     std::min(sub[2], 255) << 8 |
                                                                     std::min(sub[3], 255));
            if (colour) (code == 38 ? style.fg : style.bg) = colour;
            k = next;
            continue;
        }
        // Sub-parameters of anything else (4:3, a curly underline) only qualify it.
        int sub = -1;
        int next = k + 1;
        if (p[k].sep == u':' && k + 1 < n) {
            sub = p[k + 1].value;
            while (next < n && p[next - 1].sep == u':') ++next;
        }
        switch (code) {
            case 0:
                style = TextStyle{};
                break;
            case 1:
                style.flags |= F::BOLD;
                break;
            case 2:
                style.flags |= F::DIM;
                break;
            case 3:
                style.flags |= F::ITALIC;
                break;
            case 4:
                if (sub == 0)
                    style.flags &= ~F::UNDERLINE;
                else
                    style.flags |= F::UNDERLINE;
                break;
            case 7:
                style.flags |= F::INVERSE;
                break;
            case 22:
                style.flags &= ~(F::BOLD | F::DIM);
                break;
            case 23:
                style.flags &= ~F::ITALIC;
                break;
            case 24:
                style.flags &= ~F::UNDERLINE;
                break;
            case 27:
                style.flags &= ~F::INVERSE;
                break;
            case 39:
                style.fg = 0;
                break;
            case 49:
                style.bg = 0;
                break;
            default:
                if (code >= 30 && code <= 37)
                    style.fg = TextStyle::BASIC | static_cast<std::uint32_t>(code - 30);
                else if (code >= 40 && code <= 47)
                    style.bg = TextStyle::BASIC | static_cast<std::uint32_t>(code - 40);
                else if (code >= 90 && code <= 97)
                    style.fg = TextStyle::BASIC | static_cast<std::uint32_t>(code - 90 + 8);
                else if (code >= 100 && code <= 107)
                    style.bg = TextStyle::BASIC | static_cast<std::uint32_t>(code - 100 + 8);
                break;  // anything else is not drawn
        }
        k = next;
    }
}

QString exit_line(std::int64_t code) {
    return QStringLiteral("\n[exit %1]\n").arg(code);
}

}  // namespace launcher_ship
