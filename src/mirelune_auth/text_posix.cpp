/*
 * Lowers each code point alone: ASCII letters by arithmetic, the rest through the C.UTF-8 locale's
 * towlower_l.
 */
#include "mirelune_auth/text.h"

#include <locale.h>
#include <wctype.h>
#include <clocale>
#include <cwctype>

namespace mirelune_auth::detail {

void lower_code_points(std::u32string& text) {
    // Opened once; null when newlocale fails, leaving non-ASCII code points unchanged.
    static const locale_t utf8 =
        newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    for (char32_t& cp : text) {
        if (cp >= 'A' && cp <= 'Z') {
            cp += 32;
        } else if (cp >= 0x80 && utf8) {
            cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
        }
    }
}

}  // namespace mirelune_auth::detail
