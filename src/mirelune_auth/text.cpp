// Text helpers shared by the account client: UTF-8 repair, Unicode trimming and lower-casing.
#include <cstdint>
#include <string>
#include <string_view>

#include "mirelune_auth/request.h"
#include "mirelune_auth/text.h"

namespace mirelune_auth {

namespace {

// Picks the byte count from the code point's range and spreads its bits over the lead and
// continuation bytes; for example, U+00E9 takes two bytes, 0xC0|(0xE9>>6) = 0xC3 and
// 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the valid sequence at s[i], or 0 with `bad` = number of bytes to replace by one
// U+FFFD (the maximal invalid prefix, as Python's "replace" handler does).
size_t valid_sequence(std::string_view s, size_t i, size_t& bad, char32_t& cp) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len;
    // lo and hi bound only the second byte: 0xE0 and 0xF0 raise lo to refuse overlong forms, 0xED
    // lowers hi to refuse surrogates, and 0xF4 lowers hi to stay at or below U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    // At a missing or out-of-range byte, bad = k, so the lead and its good continuations become
    // one U+FFFD and the offending byte is read again as a new start. For example, E2 82 41 gives
    // U+FFFD and then 'A'.
    for (size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const unsigned char cc = b(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (cc < l || cc > h) {
            bad = k;
            return 0;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    return len;
}

// The code points trim strips at either end, including the separators 0x1C to 0x1F, NEL and the
// no-break spaces.
bool is_py_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Each invalid run yields one U+FFFD and each valid sequence one code point, so the result never
// has more elements than the input has bytes.
std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t bad;
        char32_t cp;
        size_t n = valid_sequence(s, i, bad, cp);
        if (n == 0) {
            out += U'\uFFFD';
            i += bad;
        } else {
            out += cp;
            i += n;
        }
    }
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) append_utf8(out, cp);
    return out;
}

}  // namespace

// Empty input is valid. The result is false at the first sequence valid_sequence rejects,
// including a sequence cut short at the end.
bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t bad;
        char32_t cp;
        const size_t n = valid_sequence(bytes, i, bad, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_replace_invalid(std::string_view bytes) {
    // Fast path: most replies are plain ASCII or valid UTF-8 and come back unchanged.
    size_t i = 0;
    // Leaves i at the first invalid byte, or at the end when there is none.
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t bad;
        char32_t cp;
        size_t n = valid_sequence(bytes, i, bad, cp);
        if (n == 0) break;
        i += n;
    }
    if (i == bytes.size()) return std::string(bytes);
    // The prefix is already valid and is copied byte for byte. Only the rest is rebuilt.
    std::string out(bytes.substr(0, i));
    while (i < bytes.size()) {
        size_t bad;
        char32_t cp;
        size_t n = valid_sequence(bytes, i, bad, cp);
        if (n == 0) {
            // U+FFFD encoded as UTF-8.
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

// Decoding first means invalid bytes come back as U+FFFD even when nothing is trimmed, and an
// all-space text gives an empty string.
std::string trim(const std::string& text) {
    std::u32string s = decode(text);
    size_t b = 0, e = s.size();
    while (b < e && is_py_space(s[b])) ++b;
    while (e > b && is_py_space(s[e - 1])) --e;
    return encode(std::u32string_view(s).substr(b, e - b));
}

// Has the same repair of invalid bytes as trim. Only the lowering step sits between decode and
// encode.
std::string to_lower(const std::string& text) {
    std::u32string s = decode(text);
    detail::lower_code_points(s);
    return encode(s);
}

// Copies the path's UTF-8 bytes into a char string without converting them. path_from_utf8 does
// the reverse.
std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace mirelune_auth
