// The runner's rules without a window: line splitting and decoding, the trim rule, option
// arguments, the interpreter search and the selection.
#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "launcher_ship/catalog.h"
#include "launcher_ship/log/log_trim.h"
#include "launcher_ship/platform/child_process.h"
#include "launcher_ship/platform/platform.h"
#include "launcher_ship/runner/output_lines.h"
#include "launcher_ship/runner/run_log.h"
#include "launcher_ship/runner/script_paths.h"
#include "launcher_ship/settings/script_options.h"
#include "log_support.h"

using namespace launcher_ship;
using namespace test_support;
namespace fs = std::filesystem;

namespace {

struct Split {
    QStringList lines;  // the completed lines, then the rest (if any) as the last entry
};

// Feeds every read in turn to one splitter. The unfinished rest that finish() returns is marked
// "<rest>" so it cannot be mistaken for a completed line.
QStringList split(const std::vector<std::string>& reads) {
    LineSplitter s;
    std::vector<QString> out;
    for (const std::string& r : reads) s.feed(r.data(), r.size(), out);
    QStringList lines(out.begin(), out.end());
    if (auto rest = s.finish()) lines << ("<rest>" + rest->text);
    return lines;
}

// The same bytes one at a time: every split point of a sequence or a CRLF is covered.
QStringList split_bytewise(const std::string& bytes) {
    std::vector<std::string> reads;
    // One read per byte.
    for (char c : bytes) reads.emplace_back(1, c);
    return split(reads);
}

// The C runtime's reading of a command line (arguments after the program), as documented for
// parsing C++ command-line arguments: 2n backslashes and a quote give n backslashes and toggle
// quoting, 2n+1 give n and a literal quote, backslashes before anything else are literal.
std::vector<std::string> crt_arguments(const std::string& line) {
    // i first skips the program, whose quoting has different rules from the arguments.
    std::size_t i = 0;
    // the program: up to the closing quote, no escapes
    if (i < line.size() && line[i] == '"') {
        // A quoted program ends at the next quote with no escapes; with no closing quote it runs
        // to the end of the line.
        i = line.find('"', 1);
        i = i == std::string::npos ? line.size() : i + 1;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    }
    std::vector<std::string> args;
    // Each pass reads one argument. Whitespace outside quotes separates arguments.
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size()) {
            const char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                std::size_t n = 0;
                while (i < line.size() && line[i] == '\\') ++n, ++i;
                // Before a quote, n / 2 backslashes are kept. An odd n also makes the quote
                // literal and consumes it. An even n leaves the quote to toggle quoting on the
                // next step. Three backslashes and a quote give one backslash and a literal quote.
                if (i < line.size() && line[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    // Not before a quote: every backslash is literal, as in C:\dir\.
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        // Pushed even when empty, so "" reads back as one empty argument.
        args.push_back(arg);
    }
    return args;
}

}  // namespace

// Each expected line is checked as text, then read back with crt_arguments to prove it
// round-trips. A trailing backslash inside quotes is doubled so it does not escape the closing
// quote.
TEST(WindowsCommandLine, QuotedByTheRuntimeRules) {
    struct Case {
        std::string arg, want;
    } cases[] = {
        {"-u", "-u"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\", "C:\\dir\\"},              // no quoting needed: literal
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // doubled before the closing quote
        {"a\\\"b", "\"a\\\\\\\"b\""},            // backslash then quote
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        // The program path holds a space, so it is always quoted in the expected line.
        const std::string line = platform::windows_command_line({"C:\\py dir\\python.exe", c.arg});
        EXPECT_EQ(line, "\"C:\\py dir\\python.exe\" " + c.want) << c.arg;
        EXPECT_EQ(crt_arguments(line), std::vector<std::string>{c.arg}) << c.arg;
    }
    // Random arguments of the troublesome characters read back unchanged.
    const char alphabet[] = {'a', ' ', '\t', '"', '\\', 'b'};
    // A fixed seed makes every run try the same 500 command lines.
    QRandomGenerator rng(7);
    for (int round = 0; round < 500; ++round) {
        std::vector<std::string> args{"C:\\python.exe"};
        // One to three arguments of zero to seven characters, empty ones included.
        const int count = rng.bounded(1, 4);
        for (int k = 0; k < count; ++k) {
            std::string a;
            for (int n = rng.bounded(0, 8); n > 0; --n) a += alphabet[rng.bounded(6)];
            args.push_back(a);
        }
        const std::string line = platform::windows_command_line(args);
        EXPECT_EQ(crt_arguments(line), std::vector<std::string>(args.begin() + 1, args.end()))
            << line;
    }
}

// Only the exact name is replaced, so PYTHONIOENCODINGX is left alone. A missing name is added at
// the end, and the order of the rest is kept.
TEST(ChildEnvironment, SetReplacesOrAdds) {
    std::vector<std::string> env{"PATH=/bin", "PYTHONIOENCODING=latin-1", "PYTHONIOENCODINGX=keep"};
    platform::set_environment_variable(env, "PYTHONIOENCODING", "utf-8");
    platform::set_environment_variable(env, "PYTHONUNBUFFERED", "1");
    EXPECT_EQ(env, (std::vector<std::string>{"PATH=/bin", "PYTHONIOENCODING=utf-8",
                                             "PYTHONIOENCODINGX=keep", "PYTHONUNBUFFERED=1"}));
}

// Each case is fed whole and then byte by byte with the same expected lines. A lone CR ends a
// line, so "a\r\r\n" is "a" then an empty line. A cut sequence gives one U+FFFD. Overlong bytes, a
// surrogate or a value above U+10FFFF give one per byte. NUL is dropped.
TEST(LineSplitter, EndingsDecodingAndRest) {
    const QString R = QString(QChar(0xFFFD));
    struct Case {
        const char* name;
        std::string bytes;
        QStringList want;
    } cases[] = {
        {"lf", "a\nb\n", {"a\n", "b\n"}},
        {"crlf is one ending", "a\r\nb\r\n", {"a\n", "b\n"}},
        {"lone cr", "10%\r20%\rdone\n", {"10%\n", "20%\n", "done\n"}},
        {"cr cr lf", "a\r\r\n", {"a\n", "\n"}},
        {"lf cr", "a\n\rb", {"a\n", "\n", "<rest>b"}},
        {"empty lines", "\n\n", {"\n", "\n"}},
        {"rest unchanged", "x\ntail", {"x\n", "<rest>tail"}},
        {"cr at the end", "x\r", {"x\n"}},
        {"utf-8",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n",
         {QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n")}},
        {"bad byte",
         "a\xff"
         "b\n",
         {"a" + R + "b\n"}},
        {"truncated then ascii", "a\xe2\x82z\n", {"a" + R + "z\n"}},
        {"truncated at the end", "ok\n\xe2\x82", {"ok\n", "<rest>" + R}},
        {"lead byte before newline", "a\xc3\nb\n", {"a" + R + "\n", "b\n"}},
        {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80\n", {R + R + R + R + R + "\n"}},
        {"above U+10FFFF", "\xf4\x90\x80\x80\n", {R + R + R + R + "\n"}},
        {"nul dropped", std::string("a\0b\n", 4), {"ab\n"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split({c.bytes}), c.want) << c.name;
        EXPECT_EQ(split_bytewise(c.bytes), c.want) << c.name << " (byte by byte)";
    }
}

// A CR at the end of one read pairs with an LF at the start of the next. A CR followed by anything
// else ends its line alone. A sequence cut over three reads still decodes to one character.
TEST(LineSplitter, CrlfAndSequencesSplitAcrossReads) {
    EXPECT_EQ(split({"a\r", "\nb\n"}), (QStringList{"a\n", "b\n"}));
    EXPECT_EQ(split({"a\r", "b"}), (QStringList{"a\n", "<rest>b"}));
    EXPECT_EQ(split({"\xe2", "\x82", "\xac\n"}),
              (QStringList{QString::fromUtf8("\xe2\x82\xac\n")}));
}

// The text and its styles as one string: each change of style shows as {fg bg flags} where it
// happens (fg/bg: - for the default, b<n> for a basic colour, #rrggbb; flags: the letters of bold,
// dim, italic, underline, inverse).
QString styled_view(const StyledText& t) {
    // 0 is the default colour. With the BASIC bit the low four bits are a palette index; otherwise
    // the low 24 bits are RGB.
    auto colour = [](std::uint32_t c) {
        if (c == 0) return QString("-");
        if (c & TextStyle::BASIC) return QString("b%1").arg(c & 15);
        return QString("#%1").arg(c & 0xFFFFFF, 6, 16, QChar('0'));
    };
    QString out;
    std::size_t r = 0;
    // Runs to text.size() inclusive, so a run that starts at the very end is shown too.
    for (qsizetype i = 0; i <= t.text.size(); ++i) {
        // Every run starting at i is shown before the character at i.
        for (; r < t.runs.size() && t.runs[r].at == i; ++r) {
            const TextStyle& s = t.runs[r].style;
            QString flags;
            const char* letters = "bdiuv";
            // Flag bit f maps to a letter: bit 0 b, 1 d, 2 i, 3 u, 4 v.
            for (int f = 0; f < 5; ++f)
                if (s.flags & (1 << f)) flags += QChar(letters[f]);
            out += "{" + colour(s.fg) + " " + colour(s.bg) + " " + flags + "}";
        }
        if (i < t.text.size()) out += t.text[i];
    }
    return out;
}

// The rest from finish() is appended with its own runs, so a style in force on an unfinished line
// is kept.
StyledText split_styled(const std::vector<std::string>& reads) {
    LineSplitter s;
    StyledText out;
    for (const std::string& r : reads) s.feed(r.data(), r.size(), out);
    if (auto rest = s.finish())
        append_styled(out.text, out.runs, rest->text, rest->runs, 0, rest->text.size());
    return out;
}

// 91 is bright red, b9 (8 + 1), and 100 is bright background b8. 256-colour index 9 stays basic,
// while 196 and 244 become RGB. A colour ends at its line's end. Changes with no text between them
// leave no run. One more parameter digit than the longest accepted sequence turns it into text,
// shown without its ESC.
TEST(LineSplitter, EscapesStylesAndControls) {
    const std::string E = "\x1b";
    const std::string digits254(254, '1');
    struct Case {
        const char* name;
        std::string bytes;
        QString want;
    } cases[] = {
        {"basic colour and reset", E + "[36mINFO" + E + "[0m ok\n", "{b6 - }INFO{- - } ok\n"},
        {"empty reset", E + "[31mx" + E + "[my\n", "{b1 - }x{- - }y\n"},
        {"bright and backgrounds", E + "[91;44mx" + E + "[100;97my\n", "{b9 b4 }x{b15 b8 }y\n"},
        {"fg and bg resets", E + "[32;41mx" + E + "[39my" + E + "[49mz\n",
         "{b2 b1 }x{- b1 }y{- - }z\n"},
        {"256 colours", E + "[38;5;9ma" + E + "[38;5;196mb" + E + "[48;5;244mc\n",
         "{b9 - }a{#ff0000 - }b{#ff0000 #808080 }c\n"},
        {"24-bit", E + "[38;2;1;2;3mx" + E + "[48;2;255;128;0my\n",
         "{#010203 - }x{#010203 #ff8000 }y\n"},
        {"colon forms", E + "[38:2::10:20:30mx" + E + "[38:5:4my\n", "{#0a141e - }x{b4 - }y\n"},
        {"attributes and their resets",
         E + "[1mb" + E + "[2md" + E + "[22;3mi" + E + "[23;4mu" + E + "[24;7mv" + E + "[27mn\n",
         "{- - b}b{- - bd}d{- - i}i{- - u}u{- - v}v{- - }n\n"},
        {"a colour ends with its line", E + "[35mone\ntwo\r" + "three\n",
         "{b5 - }one\n{- - }two\nthree\n"},
        {"changes without text make no run", E + "[31m" + E + "[32m" + E + "[0mplain\n", "plain\n"},
        {"cursor moves and erases removed",
         "a" + E + "[2K" + E + "[1;1H" + E + "[?25lb" + E + "[Kc\n", "abc\n"},
        {"private sgr is not a colour", E + "[>4;2mx\n", "x\n"},
        {"osc title ended by bel", E + "]0;title\x07text\n", "text\n"},
        {"osc link keeps its text",
         E + "]8;;https://example.org" + E + "\\link" + E + "]8;;" + E + "\\ after\n",
         "link after\n"},
        {"two-character escapes", E + "7a" + E + "(Bb" + E + "=c\n", "abc\n"},
        {"lone esc before a line feed", "a" + E + "\nb\n", "a\nb\n"},
        {"c0 controls dropped",
         std::string("a\x00\x07\x0b\x0c\x01\x7f"
                     "b\tc\n",
                     11),
         "ab\tc\n"},
        {"backspace", "abc\b\bX\n", "aX\n"},
        {"backspace at the start of a line", "ab\n\b\bc\n", "ab\nc\n"},
        {"backspace over a pair and a colour", E + "[31mx" + E + "[32m" + "\xf0\x9f\x98\x80\bz\n",
         "{b1 - }x{b2 - }z\n"},
        {"longest sequence still one", E + "[" + std::string(253, '1') + "mx\n", "x\n"},
        {"too long a sequence is text", E + "[" + digits254 + "mx\n",
         QString("[") + QString(254, '1') + "mx\n"},
        {"unfinished at the end is text", "ok\n" + E + "[31", "ok\n[31"},
        {"sequence cut by a line feed", "a" + E + "[31\nb\n", "a\nb\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(styled_view(split_styled({c.bytes})), c.want) << c.name;
        std::vector<std::string> bytewise;
        for (char ch : c.bytes) bytewise.emplace_back(1, ch);
        EXPECT_EQ(styled_view(split_styled(bytewise)), c.want) << c.name << " (byte by byte)";
    }
}

// Each block checks that a stream made only of escapes, or of style changes, cannot make the
// splitter hold or keep more than its bounds.
TEST(LineSplitter, HostileStreamsStayBounded) {
    // A 30 MB "sequence": shown as text after its bound, nothing held back.
    {
        LineSplitter s;
        StyledText out;
        const std::string head = "\x1b[";
        s.feed(head.data(), head.size(), out);
        const std::string body(1 << 20, '5');
        for (int i = 0; i < 30; ++i) s.feed(body.data(), body.size(), out);
        // The piece is the "[" plus all 30 MiB of digits. The ESC is gone and nothing stayed held
        // inside the splitter.
        const std::optional<StyledText> piece = s.take_partial(1);
        ASSERT_TRUE(piece);
        EXPECT_EQ(piece->text.size(), 1 + 30 * (1 << 20));
        EXPECT_FALSE(piece->text.contains(QChar(0x1B)));
    }
    // A colour change at every character: the line keeps LINE_MAX_RUNS of them.
    {
        std::string bytes;
        // A colour change before every '#': 10000 changes, each with text after it, so each would
        // make a run.
        for (int i = 0; i < 10000; ++i) bytes += "\x1b[3" + std::to_string(i % 8) + "m#";
        bytes += "\n";
        const StyledText out = split_styled({bytes});
        EXPECT_EQ(out.text, QString(10000, '#') + "\n");
        EXPECT_LE(out.runs.size(), static_cast<std::size_t>(LINE_MAX_RUNS));
        // One fewer than LINE_MAX_RUNS is also accepted.
        EXPECT_GE(out.runs.size(), static_cast<std::size_t>(LINE_MAX_RUNS) - 1);
    }
    // A million sequences and nothing else: no text, no runs.
    {
        std::string bytes;
        // Erase-line and bold with no text ever after them: no text and no run are kept.
        for (int i = 0; i < 1000000; ++i) bytes += "\x1b[K\x1b[1m";
        const StyledText out = split_styled({bytes});
        EXPECT_TRUE(out.text.isEmpty());
        EXPECT_TRUE(out.runs.empty());
    }
}

// The runs put red at 2 and plain at 4. The source is "ab" plain, "cd" red, "ef" plain. Appending
// a piece after the red "x", or dropping the front, must keep the style in force at the cut. From
// 3, the piece starts red because the run at 2 still holds.
TEST(StyledText, AppendAndDropKeepTheStyleInForce) {
    // "ab" plain, "cd" red, "ef" plain again.
    TextStyle red;
    red.fg = TextStyle::BASIC | 1;
    const std::vector<StyleRun> runs{{2, red}, {4, TextStyle{}}};
    const QString text = "abcdef";
    struct Case {
        qsizetype from, n;
        QString want;
    } cases[] = {{0, 6, "{b1 - }x{- - }ab{b1 - }cd{- - }ef"},
                 {3, 3, "{b1 - }xd{- - }ef"},
                 {4, 2, "{b1 - }x{- - }ef"},
                 {1, 2, "{b1 - }x{- - }b{b1 - }c"}};
    for (const Case& c : cases) {
        // After a red tail, a piece starting plain starts with a plain run.
        StyledText out{"x", {{0, red}}};
        // Appends n characters from position from, with the runs that cover them.
        append_styled(out.text, out.runs, text, runs, c.from, c.n);
        EXPECT_EQ(styled_view(out), c.want) << c.from << "," << c.n;
        StyledText dropped{text, runs};
        // Dropping the first from characters must match appending the tail from from, checked on
        // the line below.
        drop_styled_front(dropped.text, dropped.runs, c.from);
        StyledText tail;
        append_styled(tail.text, tail.runs, text, runs, c.from, text.size() - c.from);
        EXPECT_EQ(styled_view(dropped), styled_view(tail)) << c.from;
    }
}

// The leading LF puts the exit line on its own line even after an unfinished line, and the
// trailing LF ends it. Large and negative codes print in full.
TEST(ExitLine, StartsAndEndsWithLineFeeds) {
    EXPECT_EQ(exit_line(0), "\n[exit 0]\n");
    EXPECT_EQ(exit_line(4294967295LL), "\n[exit 4294967295]\n");
    EXPECT_EQ(exit_line(-15), "\n[exit -15]\n");
}

namespace {

// The trim rule as it reads, on the log's text: each text appended in turn; after each, the first
// 199 lines go when the line number of the end is past 4000, then lines by the same steps while
// the text is over its character bound. The rule the log pane runs must remove what this removes.
QString appended_one_by_one(QString log, const QStringList& texts) {
    for (const QString& t : texts) {
        log += t;
        auto drop = [&log] {
            qsizetype pos = 0;
            // Removes up to LOG_TRIM_LINES complete lines. Fewer go if fewer line feeds exist, and
            // text after the last line feed stays.
            for (int i = 0; i < LOG_TRIM_LINES; ++i) {
                const qsizetype lf = log.indexOf(QLatin1Char('\n'), pos);
                if (lf < 0) break;
                pos = lf + 1;
            }
            log.remove(0, pos);
            // false when there was no line feed at all. This ends the loop, so a single line over
            // the bound stays.
            return pos > 0;
        };
        // The line number of the end is the line-feed count plus one.
        if (log.count(QLatin1Char('\n')) + 1 > LOG_MAX_LINES) drop();
        while (log.size() > LOG_MAX_CHARS && drop()) {
        }
    }
    return log;
}

// `text` cut after each line feed, as a read handed over with one append per line.
QStringList per_line(const QString& text) {
    // Every piece ends with its LF except the text after the last one. An empty text gives no
    // pieces.
    QStringList pieces;
    qsizetype from = 0;
    for (qsizetype lf = text.indexOf('\n'); lf >= 0; lf = text.indexOf('\n', from)) {
        pieces << text.mid(from, lf + 1 - from);
        from = lf + 1;
    }
    if (from < text.size()) pieces << text.mid(from);
    return pieces;
}

}  // namespace

TEST(TrimRule, FourThousandCompleteLinesLeave3801) {
    QStringList lines;
    for (int i = 1; i <= 4000; ++i) lines << QStringLiteral("line %1\n").arg(i);
    TrimModel model(line_sizes(QString()));
    for (const QString& l : lines) model.append(l);
    EXPECT_EQ(model.dropped(), 199);
    EXPECT_EQ(model.line_count(), 3802);
    const QString log = after_appends(QString(), lines);
    EXPECT_EQ(log.count('\n'), 3801);
    EXPECT_TRUE(log.startsWith("line 200\n"));
    EXPECT_EQ(model.chars(), log.size());
    // 3999 line feeds: line number 4000, not above the limit.
    TrimModel below(line_sizes(QString()));
    for (const QString& l : lines.mid(0, 3999)) below.append(l);
    EXPECT_EQ(below.dropped(), 0);
    EXPECT_EQ(below.line_count(), 4000);
}

// One append trims at most once. 5000 + 1 lines is over 4000, but only 199 go even though 4802
// lines are still too many.
TEST(TrimRule, OneAppendTrimsOnceWhateverItsSize) {
    // A single text of 5000 lines is one append: 199 lines go, not enough to reach 4000.
    QString big;
    for (int i = 0; i < 5000; ++i) big += "y\n";
    TrimModel model(line_sizes(QString()));
    model.append(big);
    EXPECT_EQ(model.dropped(), 199);
    EXPECT_EQ(after_appends(QString(), {big}).count('\n'), 5000 - 199);
    // Handed over as one read of lines, each line is an append of its own.
    TrimModel lines(line_sizes(QString()));
    lines.append_lines(big);
    const QString want = appended_one_by_one(QString(), per_line(big));
    // append_lines must drop what the one-by-one rule drops when every line is its own append.
    EXPECT_EQ(lines.dropped(), 5000 - want.count('\n'));
    EXPECT_EQ(lines.line_count(), want.count('\n') + 1);
}

// The starting log may hold up to 4099 lines, reaching the limit from the first appends. Odd
// rounds hand each text over per line, even rounds as one append.
TEST(TrimRule, ModelRemovesWhatAppendingOneByOneRemoves) {
    // Dropping model.dropped() leading lines of (log + texts) gives what the one-by-one rule
    // gives, for mixed texts: partial lines, multi-line texts, empty ones; each text one append,
    // or one append per line.
    QRandomGenerator rng(42);
    for (int round = 0; round < 20; ++round) {
        QString log;
        // A fixed seed makes every round the same from run to run.
        const int start = static_cast<int>(rng.bounded(4100));
        for (int i = 0; i < start; ++i) log += QStringLiteral("o%1\n").arg(i);
        if (rng.bounded(2)) log += "partial";
        QStringList texts;
        const int n = static_cast<int>(rng.bounded(3000));
        for (int i = 0; i < n; ++i) {
            const int kind = static_cast<int>(rng.bounded(10));
            if (kind == 0)
                texts << QStringLiteral("\n[exit %1]\n").arg(i);
            else if (kind == 1)
                texts << QStringLiteral("no end %1").arg(i);
            else if (kind == 2)
                texts << QString();
            else if (kind == 3)
                texts << QStringLiteral("r%1\nr%1\nr%1 rest").arg(i);
            else
                texts << QStringLiteral("t%1\n").arg(i);
        }
        const bool lines = round % 2 == 1;
        QStringList appends;
        for (const QString& t : texts) appends << (lines ? per_line(t) : QStringList{t});
        const QString want = appended_one_by_one(log, appends);
        TrimModel model(line_sizes(log));
        for (const QString& t : texts) lines ? model.append_lines(t) : model.append(t);
        // The model counts only dropped leading lines, so the log it describes is rebuilt here by
        // dropping them from the whole text.
        ASSERT_EQ(without_lines(log + texts.join(QString()), model.dropped()), want)
            << "round " << round;
        ASSERT_EQ(model.line_count(), want.count('\n') + 1) << "round " << round;
        ASSERT_EQ(model.chars(), want.size()) << "round " << round;
    }
}

// Each line is 100,000 characters, 99,999 plus its LF, after a 13-character header. After the
// 335th line the log holds 33,500,013 characters, under 33,554,432. The 336th takes it to
// 33,600,013, so 199 lines go, leaving 138 lines. The last 500 − 198 = 302 lines total 30,200,000,
// never over again.
TEST(TrimRule, LongLinesKeepTheLogWithinItsCharacterBound) {
    // 500 lines of 100,000 characters after a "$ " line: once the 336th takes the log over
    // 32 MiB, the first 199 lines go (the "$ " line and 198 more), and the rest fits.
    TrimModel model(line_sizes(QStringLiteral("$ cooking.py\n")));
    const QString line = QString(99999, 'k') + '\n';
    for (int i = 0; i < 500; ++i) {
        model.append(line);
        ASSERT_LE(model.chars(), LOG_MAX_CHARS) << i;
        ASSERT_EQ(model.dropped(), i < 335 ? 0 : 199) << i;
    }
    // 302 lines plus the empty one after the last line feed.
    EXPECT_EQ(model.line_count(), 302 + 1);
    EXPECT_EQ(model.chars(), std::int64_t{302} * 100000);
    // A line longer than the bound: every line before it goes; the log keeps the long one alone.
    TrimModel huge(line_sizes(QStringLiteral("a\nb\n")));
    huge.append(QString(static_cast<qsizetype>(LOG_MAX_CHARS) + 10, 'h'));
    // Only two line feeds exist to drop. After them no line feed is left, so the long text stays
    // though it is still over the bound.
    EXPECT_EQ(huge.dropped(), 2);
    EXPECT_EQ(huge.line_count(), 1);
    EXPECT_EQ(huge.chars(), LOG_MAX_CHARS + 10);
}

// The file name picks the options, matched case-sensitively, so "Agility.py" gets none. Labels
// must match exactly, case and spaces included. Otherwise the option's first value is used. A
// script with no options gives none.
TEST(OptionArguments, ByScriptAndChoice) {
    struct Case {
        QString file, course, safety, pot;
        QStringList want;
    } cases[] = {
        {"agility.py",
         "Canifis Rooftop",
         "Safety",
         "Balanced",
         {"--course", "canifis", "--safety", "safety"}},
        {"agility.py",
         "Seers' Village Rooftop",
         "Safety+",
         "Balanced",
         {"--course", "seers", "--safety", "safety+"}},
        {"gemstone_crab.py",
         "Canifis Rooftop",
         "Safety",
         "Balanced",
         {"--safety", "safety", "--pot-style", "balanced"}},
        {"gemstone_crab.py",
         "Canifis Rooftop",
         "Safety++",
         "Let pots wear off",
         {"--safety", "safety++", "--pot-style", "run-out"}},
        {"gemstone_crab.py",
         "x",
         "Safety",
         "Keep stats high",
         {"--safety", "safety", "--pot-style", "keep-high"}},
        // a text that matches no label gives the default value
        {"agility.py", "Nowhere", "safety++", "", {"--course", "canifis", "--safety", "safety"}},
        {"gemstone_crab.py",
         "",
         " Safety+",
         "Balanced ",
         {"--safety", "safety", "--pot-style", "balanced"}},
        {"cooking.py", "Seers' Village Rooftop", "Safety++", "Let pots wear off", {}},
        {"Agility.py", "Canifis Rooftop", "Safety", "Balanced", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(option_arguments(
                      c.file, {{"course", c.course}, {"safety", c.safety}, {"pot_style", c.pot}}),
                  c.want)
            << c.file.toStdString();
}

TEST(OptionTables, ExactTexts) {
    ASSERT_EQ(GEMSTONE_POT_STYLES.size(), 3u);
    EXPECT_EQ(GEMSTONE_POT_STYLES[0].lines[0],
              QString::fromUtf8("Sip after the boost has dropped 20\xe2\x80\x93"
                                "40%."));
    EXPECT_EQ(GEMSTONE_POT_STYLES[1].lines[0],
              QString::fromUtf8("Sip after the boost has dropped 70\xe2\x80\x93"
                                "90%."));
    EXPECT_EQ(AGILITY_COURSES[1].label, "Seers' Village Rooftop");
    EXPECT_EQ(AGILITY_COURSES[1].lines[0],
              "Level 60. Start at the SE outer wall of Seers' Village bank.");
    for (const OptionEntry& e : GEMSTONE_SAFETY) EXPECT_EQ(e.lines.size(), 2);
    EXPECT_EQ(AGILITY_HOW_TO.size(), 5);
    EXPECT_EQ(GEMSTONE_HOW_TO.size(), 5);
    EXPECT_EQ(settings_hint_for(""), "Saved per script when that script supports them.");
}

// The test never looks at the executable's folder beyond ROOT as given. First only ROOT's runtime
// holds an interpreter, so that one is found. Then a runtime beside ROOT's parent wins. With ROOT
// the executable's folder, the runtime one level above is found, and the executable's own runtime
// wins over it.
TEST(Interpreter, CandidatesInOrder) {
    QTemporaryDir tmp;
    const fs::path t = tmp.path().toStdString();
    const fs::path exe_dir = t / "app", root = exe_dir / "scripts";
    fs::create_directories(root);
    auto put = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "";
    };
    EXPECT_FALSE(python_for_scripts(exe_dir, root).has_value());
    // The fixed not-found text, with a backslash path.
    EXPECT_EQ(PYTHON_NOT_FOUND, QString("Portable Python not found in runtime\\"));
    put(root / "runtime" / "python.exe");  // 3: inside ROOT
    EXPECT_EQ(python_for_scripts(exe_dir, root), root / "runtime" / "python.exe");
    // ROOT is the "scripts" folder: its parent is the executable's folder, candidate 2.
    put(exe_dir / "runtime" / "python.exe");
    EXPECT_EQ(python_for_scripts(exe_dir, root), exe_dir / "runtime" / "python.exe");
    // No "scripts" folder: ROOT is the executable's folder; 2 is one level above it.
    const fs::path flat = t / "flat" / "bin";
    put(t / "flat" / "runtime" / "python.exe");
    EXPECT_EQ(python_for_scripts(flat, flat), t / "flat" / "runtime" / "python.exe");
    put(flat / "runtime" / "python.exe");  // 1 wins over everything
    EXPECT_EQ(python_for_scripts(flat, flat), flat / "runtime" / "python.exe");
    // A folder of that name is not an interpreter.
    const fs::path odd = t / "odd";
    // Only a file counts: a folder named python.exe is passed over.
    fs::create_directories(odd / "runtime" / "python.exe");
    EXPECT_FALSE(python_for_scripts(odd, odd).has_value());
}

TEST(Selection, ExactLabelOfTheListedEntries) {
    // Loaded first so BOT_ITEMS holds the catalog's entries.
    reload_catalogs();
    ASSERT_EQ(BOT_ITEMS.size(), 12u);
    EXPECT_EQ(BOT_ITEMS[3].file, "Falconeer.py");
    EXPECT_EQ(BOT_ITEMS[3].label, "Falconry");
    // The label selects the file, and the file name may differ from it, as with "Falconry". Case,
    // a leading space and a placeholder label do not match, and an empty list finds nothing.
    EXPECT_EQ(selected_file(BOT_ITEMS, "Falconry"), QString("Falconeer.py"));
    EXPECT_EQ(selected_file(BOT_ITEMS, "Agility"), QString("agility.py"));
    EXPECT_FALSE(selected_file(BOT_ITEMS, "agility").has_value());
    EXPECT_FALSE(selected_file(BOT_ITEMS, " Agility").has_value());
    EXPECT_FALSE(selected_file(BOT_ITEMS, "Select a script").has_value());
    EXPECT_FALSE(selected_file({}, "Agility").has_value());
}

namespace {

// An empty array when the file cannot be opened, so the comparison fails rather than the test
// throwing.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(RunLogFile, NameHeaderAndTimedLines) {
    const QDateTime start(QDate(2026, 12, 17), QTime(14, 5, 9));
    // Name: the stem without its extension, then the start date and time joined by dashes and an
    // underscore.
    EXPECT_EQ(run_log_name("agility.py", start), "agility-2026-12-17_14-05-09.log");
    EXPECT_EQ(run_log_name("noext", start), "noext-2026-12-17_14-05-09.log");
    // Empty arguments and ones with spaces are quoted, and a line feed inside an argument becomes
    // a space.
    EXPECT_EQ(run_log_header("agility.py", {"--laps", "3", "two words", ""}),
              "$ agility.py --laps 3 \"two words\" \"\"\n");
    EXPECT_EQ(run_log_header("a.py", {"x\ny"}), "$ a.py x y\n");

    QTemporaryDir tmp;
    const fs::path folder = fs::path(tmp.path().toStdString()) / "settings" / "logs";
    QString why;
    std::unique_ptr<RunLog> log = RunLog::open({folder, "agility.py", {"--laps", "3"}}, start, why);
    ASSERT_TRUE(log) << why.toStdString();
    // A second run in the same second gets a file of its own.
    std::unique_ptr<RunLog> again = RunLog::open({folder, "agility.py", {}}, start, why);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->path().endsWith("agility-2026-12-17_14-05-09-2.log"))
        << again->path().toStdString();

    // A line carries the time of the write that began it. "café " begun at 14:05:10 and finished
    // at 14:05:11 keeps 10.
    EXPECT_FALSE(log->write(QString::fromUtf8("one\ncaf\xc3\xa9 "), QTime(14, 5, 10)));
    EXPECT_FALSE(
        log->write(u"goes on\n", QTime(14, 5, 11)));  // a line goes on: one time, its first
    EXPECT_FALSE(log->write(u"unfinished", QTime(14, 5, 12)));
    // The exit ends the unfinished line first. Writes after it reach the file no more.
    EXPECT_FALSE(log->write_exit(-15, QTime(14, 5, 13)));
    EXPECT_FALSE(log->write(u"after the end\n", QTime(14, 5, 14)));
    EXPECT_EQ(read_all(log->path()), QByteArray("$ agility.py --laps 3\n"
                                                "14:05:10 one\n"
                                                "14:05:10 caf\xc3\xa9 goes on\n"
                                                "14:05:12 unfinished\n"
                                                "14:05:13 [exit -15]\n"));

    // Its place taken by a file: no log, and why.
    const fs::path blocked = fs::path(tmp.path().toStdString()) / "blocked";
    // A file where the logs folder's parent should be, so the folder cannot be made.
    std::ofstream(blocked) << "x";
    why.clear();
    EXPECT_FALSE(RunLog::open({blocked / "logs", "a.py", {}}, start, why));
    EXPECT_FALSE(why.isEmpty());
}

// With the header "$ big.py\n" at 9 bytes and each line "01:02:03 " plus 91 bytes, each written
// line takes 100 bytes. A 4096-byte bound is passed in, yet the cut note still reads 50 MB. The
// exit after the cut is not written.
TEST(RunLogFile, CutAtItsBoundWithALastLine) {
    QTemporaryDir tmp;
    const fs::path folder = fs::path(tmp.path().toStdString());
    QString why;
    constexpr std::int64_t BOUND = 4096;
    std::unique_ptr<RunLog> log =
        RunLog::open({folder, "big.py", {}}, QDateTime::currentDateTime(), why, BOUND);
    ASSERT_TRUE(log);
    const QString line = QString(90, 'z') + '\n';
    for (int i = 0; i < 200; ++i) ASSERT_FALSE(log->write(line, QTime(1, 2, 3)));
    EXPECT_FALSE(log->write_exit(0, QTime(1, 2, 4)));
    const QByteArray bytes = read_all(log->path());
    EXPECT_LE(bytes.size(), BOUND);
    // Filled to within 200 bytes of the bound: only the last line that no longer fits is left out.
    EXPECT_GT(bytes.size(), BOUND - 200);
    EXPECT_TRUE(bytes.endsWith("\n01:02:03 [log file cut at 50 MB]\n"))
        << bytes.right(60).toStdString();
    EXPECT_FALSE(bytes.contains("[exit"));
    // Whole lines only before the cut.
    const QList<QByteArray> lines = bytes.split('\n');
    // From the line after the header to the last line before the cut note, every line is whole.
    for (qsizetype i = 1; i + 2 < lines.size(); ++i)
        EXPECT_EQ(lines[i], "01:02:03 " + QByteArray(90, 'z'));
}

// f0 is written 10 h ago and f9 1 h ago. The cases run on the same folder in turn. Each keeps the
// newest .log files within both the count and the byte total: 450 bytes allow four files of 100,
// and 250 allow two. notes.txt is never counted or removed.
TEST(RunLogFile, TheFolderKeepsTheNewestWithinItsBounds) {
    QTemporaryDir tmp;
    const fs::path folder = fs::path(tmp.path().toStdString());
    const auto now = fs::file_time_type::clock::now();
    // Ten files, f0 the oldest, 100 bytes each, and a file of another kind.
    for (int i = 0; i < 10; ++i) {
        const fs::path p = folder / ("f" + std::to_string(i) + ".log");
        std::ofstream(p) << std::string(100, 'x');
        fs::last_write_time(p, now - std::chrono::hours(10 - i));
    }
    std::ofstream(folder / "notes.txt") << "kept";
    struct Case {
        int keep;
        std::int64_t bytes;
        int left;
    } cases[] = {{20, 10000, 10}, {7, 10000, 7}, {20, 450, 4}, {3, 250, 2}};
    for (const Case& c : cases) {
        prune_run_logs(folder, c.keep, c.bytes);
        int left = 0;
        for (int i = 0; i < 10; ++i)
            left += fs::exists(folder / ("f" + std::to_string(i) + ".log"));
        EXPECT_EQ(left, c.left) << c.keep << " " << c.bytes;
        // The ones left are the newest.
        for (int i = 10 - left; i < 10; ++i)
            EXPECT_TRUE(fs::exists(folder / ("f" + std::to_string(i) + ".log"))) << i;
    }
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}
