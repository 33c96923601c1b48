// The resampler's SSE4.1 passes (built with SSE4.1 enabled for this file alone).
#include "ui_chrome/resample_simd.h"

#include <immintrin.h>
#include <cstring>

namespace ui_chrome::resample_simd {

// Four taps of one output pixel per step: the shuffle pairs each channel of taps 2j and 2j + 1,
// and one 16-bit multiply-add per weight half sums them (split_pairs).
void horizontal_pixel_sse41(uint8_t* dst, const uint8_t* src, const PairView& t, int xx) {
    // Four taps per step, each pixel RGBA, accumulated in 32-bit lanes, one lane per channel.
    const __m128i zero = _mm_setzero_si128();
    // Within each 8-byte half, the bytes are reordered so that, after widening, every 16-bit pair
    // is one channel of two adjacent taps.
    const __m128i order = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    // start counts pixels at four bytes each, so a start of 3 begins at byte 12.
    const uint8_t* p = src + t.start[xx] * 4;
    // Each int32 entry holds the 16-bit weights of two taps. _mm_set1_epi32 repeats it in every
    // lane, so madd multiplies each channel pair by its own two weights.
    const int32_t* kh = &t.hi[static_cast<size_t>(xx) * t.stride];
    const int32_t* kl = &t.lo[static_cast<size_t>(xx) * t.stride];
    __m128i sh = zero, sl = zero;
    // Each step uses two weight entries and 16 source bytes, four pixels. sh and sl sum the
    // products with the high and low weight halves separately.
    for (int j = 0; j < t.pairs[xx]; j += 2, p += 16) {
        const __m128i v =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), order);
        // a holds the first two of the four pixels and b the last two, widened to 16 bits.
        const __m128i a = _mm_cvtepu8_epi16(v);
        const __m128i b = _mm_unpackhi_epi8(v, zero);
        sh = _mm_add_epi32(sh, _mm_add_epi32(_mm_madd_epi16(a, _mm_set1_epi32(kh[j])),
                                             _mm_madd_epi16(b, _mm_set1_epi32(kh[j + 1]))));
        sl = _mm_add_epi32(sl, _mm_add_epi32(_mm_madd_epi16(a, _mm_set1_epi32(kl[j])),
                                             _mm_madd_epi16(b, _mm_set1_epi32(kl[j + 1]))));
    }
    // The halves recombine as the high sum times 2^11 plus the low sum. Adding half of 1 <<
    // kPrecisionBits before the arithmetic shift rounds to nearest.
    __m128i s = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(sh, 11), sl),
                              _mm_set1_epi32(1 << (kPrecisionBits - 1)));
    s = _mm_srai_epi32(s, kPrecisionBits);
    // packs saturates to int16 and packus to 0..255, so negative or too large sums end as 0 or
    // 255. The low four bytes are the output pixel's channels.
    const int32_t px = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(s, s), zero));
    // memcpy stores the four bytes without needing dst to be aligned.
    std::memcpy(dst + xx * 4, &px, 4);
}

// Output row yy reads only input row yy; which columns each output pixel reads comes from t.
void horizontal_sse41(const PlaneView& out, const PlaneView& in, const PairView& t) {
    for (int yy = 0; yy < out.height; ++yy) {
        for (int xx = 0; xx < out.width; ++xx)
            horizontal_pixel_sse41(row_of(out, yy), row_of(in, yy), t, xx);
    }
}

void vertical_sse41(const PlaneView& out, const PlaneView& in, const FilterView& c, int o0,
                    int ybase) {
    const __m128i half = _mm_set1_epi32(1 << (kPrecisionBits - 1));
    const int bytes = out.width * 4;
    for (int i = 0; i < out.height; ++i) {
        const int yy = o0 + i;
        // bounds holds, per output row, the first input row and the tap count. Subtracting ybase
        // makes that row relative to in's first row.
        const int ymin = c.bounds[yy * 2] - ybase;
        const int n = c.bounds[yy * 2 + 1];
        const int32_t* k = &c.kk[static_cast<size_t>(yy) * c.ksize];
        uint8_t* dst = row_of(out, i);
        int b = 0;
        // Sixteen bytes at a time, each byte widened to its own 32-bit lane in s0..s3.
        // _mm_mullo_epi32 needs SSE4.1, and the sums start at half so the shift rounds.
        for (; b + 16 <= bytes; b += 16) {
            __m128i s0 = half, s1 = half, s2 = half, s3 = half;
            for (int y = 0; y < n; ++y) {
                const __m128i v =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(row_of(in, ymin + y) + b));
                const __m128i w = _mm_set1_epi32(k[y]);
                s0 = _mm_add_epi32(s0, _mm_mullo_epi32(_mm_cvtepu8_epi32(v), w));
                s1 = _mm_add_epi32(s1, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4)), w));
                s2 = _mm_add_epi32(s2, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 8)), w));
                s3 =
                    _mm_add_epi32(s3, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 12)), w));
            }
            s0 = _mm_srai_epi32(s0, kPrecisionBits);
            s1 = _mm_srai_epi32(s1, kPrecisionBits);
            s2 = _mm_srai_epi32(s2, kPrecisionBits);
            s3 = _mm_srai_epi32(s3, kPrecisionBits);
            const __m128i lo = _mm_packs_epi32(s0, s1);
            const __m128i hi = _mm_packs_epi32(s2, s3);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + b), _mm_packus_epi16(lo, hi));
        }
        // Bytes past the last full 16 are summed one by one. A width of 5 gives 20 bytes: one
        // vector step covers bytes 0..15 and this loop covers 16..19.
        for (; b < bytes; ++b) {
            int32_t s = 1 << (kPrecisionBits - 1);
            for (int y = 0; y < n; ++y) s += row_of(in, ymin + y)[b] * k[y];
            dst[b] = clip8(s);
        }
    }
}

}  // namespace ui_chrome::resample_simd
