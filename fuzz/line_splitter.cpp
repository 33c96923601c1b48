// The runner's line splitter and UTF-8 repair, against a plain reference decoder of the whole
// stream, under random chunking: the same lines whatever the reads look like. Controls the
// splitter acts on (escape sequences, backspace) are compared against the splitter fed the whole
// stream in one read: the same text and styles whatever the reads look like.
//
// Input: the first byte seeds the chunk sizes; the rest is the child's output.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "launcher_ship/runner/output_lines.h"

namespace {

std::string encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Decodes `s` as one complete sequence; a valid encoding is exactly the encoding of its value.
bool decode_whole(const std::string& s, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    const size_t len = b0 < 0x80         ? 1
                       : (b0 >> 5) == 6  ? 2
                       : (b0 >> 4) == 14 ? 3
                       : (b0 >> 3) == 30 ? 4
                                         : 0;
    if (len != s.size()) return false;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return false;
        c = (c << 6) | (b & 0x3F);
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || encode(c) != s) return false;
    out = c;
    return true;
}

// Whether some valid sequence starts with `p` (the second byte is the only constrained one).
bool valid_prefix(const std::string& p) {
    for (size_t len = p.size() + 1; len <= 4; ++len) {
        for (int second = 0x80; second <= 0xBF; ++second) {
            std::string s = p;
            while (s.size() < len) s += static_cast<char>(s.size() == 1 ? second : 0x80);
            char32_t c;
            if (decode_whole(s, c)) return true;
            if (p.size() >= 2) break;  // the second byte is given: one completion tells
        }
    }
    return false;
}

// Unicode's "maximal subpart" replacement, the whole stream at once.
std::u32string reference_decode(const std::string& bytes) {
    std::u32string out;
    size_t i = 0;
    while (i < bytes.size()) {
        bool done = false;
        for (size_t len = 1; len <= 4 && i + len <= bytes.size(); ++len) {
            char32_t c;
            if (decode_whole(bytes.substr(i, len), c)) {
                out += c;
                i += len;
                done = true;
                break;
            }
        }
        if (done) continue;
        size_t prefix = 1;
        while (prefix < 3 && i + prefix < bytes.size() && valid_prefix(bytes.substr(i, prefix + 1)))
            ++prefix;
        if (!valid_prefix(bytes.substr(i, 1))) prefix = 1;
        out += U'\uFFFD';
        i += prefix;
    }
    return out;
}

QString to_qstring(const std::u32string& s) {
    return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint32_t seed = data[0] * 2654435761u + 1;
    const std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Escapes and controls: random reads give what one read gives.
    {
        uint32_t s = seed;
        launcher_ship::LineSplitter whole, chunked;
        launcher_ship::StyledText one, many;
        whole.feed(raw.data(), raw.size(), one);
        for (size_t pos = 0; pos < raw.size();) {
            s = s * 1103515245u + 12345u;
            const size_t chunk = std::min<size_t>(raw.size() - pos, 1 + (s >> 16) % 7);
            const std::unique_ptr<char[]> read(new char[chunk]);
            std::memcpy(read.get(), raw.data() + pos, chunk);
            chunked.feed(read.get(), chunk, many);
            pos += chunk;
        }
        FUZZ_CHECK(one.text == many.text);
        FUZZ_CHECK(one.runs.size() == many.runs.size());
        for (size_t i = 0; i < one.runs.size() && i < many.runs.size(); ++i)
            FUZZ_CHECK(one.runs[i].at == many.runs[i].at &&
                       one.runs[i].style == many.runs[i].style);
        FUZZ_CHECK(!one.text.contains(QChar(0x1B)));
    }

    // Decoding: controls other than the line endings become text, so every byte is the decoder's.
    std::string bytes = raw;
    for (char& c : bytes)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r') || c == 0x7F) c = 'x';

    // Reference: lines end at LF, CR LF or a lone CR; each goes out with one LF.
    std::vector<QString> expected;
    std::u32string line;
    const std::u32string text = reference_decode(bytes);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\r' || text[i] == U'\n') {
            expected.push_back(to_qstring(line) + QLatin1Char('\n'));
            line.clear();
            if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        } else {
            line += text[i];
        }
    }

    launcher_ship::LineSplitter splitter;
    std::vector<QString> got;
    for (size_t pos = 0; pos < bytes.size();) {
        seed = seed * 1103515245u + 12345u;
        const size_t chunk = std::min<size_t>(bytes.size() - pos, 1 + (seed >> 16) % 7);
        // Each read in a buffer of its own size, as the reader's are: a byte past it is an
        // overflow.
        const std::unique_ptr<char[]> read(new char[chunk]);
        std::memcpy(read.get(), bytes.data() + pos, chunk);
        splitter.feed(read.get(), chunk, got);
        pos += chunk;
    }
    const std::optional<launcher_ship::StyledText> tail = splitter.finish();
    FUZZ_CHECK(got == expected);
    FUZZ_CHECK(tail.has_value() == !line.empty());
    if (tail) FUZZ_CHECK(tail->text == to_qstring(line));
    return 0;
}
