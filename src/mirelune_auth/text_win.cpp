/*
 * Lowers code points via UTF-16: encode, map with LCMapStringEx under the invariant locale,
 * decode; on failure lowers ASCII only.
 */
#include "mirelune_auth/text.h"

#include <utility>

#include "mirelune_os/win32.h"

namespace mirelune_auth::detail {

void lower_code_points(std::u32string& text) {
    std::wstring w;
    for (char32_t cp : text) {
        // Above the BMP a surrogate pair: U+1F600 gives 0xD83D then 0xDE00.
        if (cp >= 0x10000) {
            w += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            w += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            w += static_cast<wchar_t>(cp);
        }
    }
    if (!w.empty()) {
        // Twice the input plus 8 units; a result too large makes the call return 0, leaving the
        // ASCII path.
        std::wstring lowered(w.size() * 2 + 8, L'\0');
        int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.c_str(),
                              static_cast<int>(w.size()), lowered.data(),
                              static_cast<int>(lowered.size()), nullptr, nullptr, 0);
        if (n > 0) {
            lowered.resize(static_cast<size_t>(n));
            std::u32string back;
            for (size_t i = 0; i < lowered.size(); ++i) {
                char32_t c = lowered[i];
                // A high surrogate joins the unit after it into one code point; one at the very
                // end stays as it is.
                if (c >= 0xD800 && c < 0xDC00 && i + 1 < lowered.size()) {
                    c = 0x10000 + ((c - 0xD800) << 10) +
                        (static_cast<char32_t>(lowered[++i]) - 0xDC00);
                }
                back += c;
            }
            text = std::move(back);
            return;
        }
    }
    for (char32_t& cp : text)
        if (cp >= 'A' && cp <= 'Z') cp += 32;
}

}  // namespace mirelune_auth::detail
