// The resampler's SSE2 helpers: x86-64's baseline, so these run wherever this file is built.
#include "ui_chrome/resample_simd.h"

#include <emmintrin.h>

namespace ui_chrome::resample_simd {

int opaque_prefix_sse2(const uint8_t* row, int width) {
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xff));
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * 4));
        // Mask 0x8888 keeps bits 3, 7, 11 and 15, the alpha bytes of the four pixels, so a group
        // counts only if all four equal 255. For width 10, at most x = 0 and 4 are checked, and
        // the last two pixels are left to the caller.
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(v, ff)) & 0x8888) != 0x8888) break;
    }
    return x;
}

int premultiply_sse2(uint8_t* dst, const uint8_t* src, int width) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i rgb = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i a255 = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    const __m128i c128 = _mm_set1_epi16(128);
    // Multiplies R, G and B by alpha, and alpha by 255. With t = v * a + 128, (t + (t >> 8)) >> 8
    // divides by 255 with rounding: 200 at alpha 128 gives 25728, then 100. Alpha 255 stays 255,
    // and 255 * 255 + 128 = 65153 fits in 16 bits.
    auto mul = [&](__m128i v) {
        __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xff), 0xff);
        a = _mm_or_si128(_mm_and_si128(a, rgb), a255);
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, a), c128);
        return _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(t, 8), t), 8);
    };
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(dst + x * 4),
            _mm_packus_epi16(mul(_mm_unpacklo_epi8(v, zero)), mul(_mm_unpackhi_epi8(v, zero))));
    }
    return x;
}

}  // namespace ui_chrome::resample_simd
