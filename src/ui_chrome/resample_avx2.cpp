// The resampler's AVX2 passes (built with AVX2 enabled for this file alone).
#include "ui_chrome/resample_simd.h"

#include <immintrin.h>

namespace ui_chrome::resample_simd {

namespace {

// The two halves' sums put back together, rounded and shifted down.
__m256i joined(__m256i hi, __m256i lo, __m256i half) {
    // madd multiplies 16-bit operands, so each weight is split into two parts whose full sum is hi
    // * 2048 + lo. Adding half before the 22-bit shift rounds to nearest instead of down.
    return _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(hi, 11), lo), half), kPrecisionBits);
}

}  // namespace

// Two output pixels per step, one in each 128-bit lane, four taps each; the weights of both
// come from one load of the quad table, spread over the lanes by permutes.
void horizontal_avx2(const PlaneView& out, const PlaneView& in, const PairView& t) {
    // stride counts tap pairs, so each group is four taps: 16 source bytes per output pixel, with
    // 8 quad weights per group shared by an output pair.
    const int groups = t.stride / 2;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(1 << (kPrecisionBits - 1));
    // Within each lane, this brings the same channel of neighbouring source pixels together: R of
    // pixels 0 and 1, then G, B and A, then the same for pixels 2 and 3. Each 16-bit pair that
    // madd sees is then two taps of one channel.
    const __m256i order = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0,
                                           4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    // A group's 8 quad entries are: hi of taps 0-1 for xx, then for xx+1; hi of taps 2-3 for xx
    // and xx+1; then the four lo parts in the same order. These indices copy entry 0 across the
    // low lane and entry 1 across the high lane, and so on.
    const __m256i hi_a = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i hi_b = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    const __m256i lo_a = _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5);
    const __m256i lo_b = _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7);
    // After packing, pixel xx sits in dword 0 and pixel xx+1 in dword 4; this moves both into the
    // low 8 bytes for a single store.
    const __m256i gather = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
    for (int yy = 0; yy < out.height; ++yy) {
        const uint8_t* src = row_of(in, yy);
        uint8_t* dst = row_of(out, yy);
        int xx = 0;
        for (; xx + 1 < out.width; xx += 2) {
            const uint8_t* p0 = src + t.start[xx] * 4;
            const uint8_t* p1 = src + t.start[xx + 1] * 4;
            // Each pair of outputs owns one block of groups * 8 weights, so xx / 2 picks the
            // block.
            const int32_t* q = &t.quad[static_cast<size_t>(xx / 2) * groups * 8];
            __m256i sh = zero, sl = zero;
            for (int g = 0; g < groups; ++g, p0 += 16, p1 += 16, q += 8) {
                const __m256i v = _mm256_shuffle_epi8(
                    _mm256_inserti128_si256(
                        _mm256_castsi128_si256(
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0))),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)), 1),
                    order);
                // a holds taps 0-1 of each channel and b holds taps 2-3, widened to 16 bits. Each
                // madd against a weight pair sums two taps per channel into 32-bit R, G, B, A.
                const __m256i a = _mm256_unpacklo_epi8(v, zero);
                const __m256i b = _mm256_unpackhi_epi8(v, zero);
                const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
                sh = _mm256_add_epi32(
                    sh,
                    _mm256_add_epi32(_mm256_madd_epi16(a, _mm256_permutevar8x32_epi32(w, hi_a)),
                                     _mm256_madd_epi16(b, _mm256_permutevar8x32_epi32(w, hi_b))));
                sl = _mm256_add_epi32(
                    sl,
                    _mm256_add_epi32(_mm256_madd_epi16(a, _mm256_permutevar8x32_epi32(w, lo_a)),
                                     _mm256_madd_epi16(b, _mm256_permutevar8x32_epi32(w, lo_b))));
            }
            const __m256i s = joined(sh, sl, half);
            // Signed then unsigned saturation clamps each channel to 0..255 just as clip8 does: a
            // shifted sum of -3 becomes 0, and 300 becomes 255.
            const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(s, s), zero);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + xx * 4),
                             _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(packed, gather)));
        }
        // An odd width leaves one last pixel, which the SSE4.1 single-pixel routine filters.
        for (; xx < out.width; ++xx) horizontal_pixel_sse41(dst, src, t, xx);
    }
}

// Two rows per step over 32 bytes: interleaving the rows' bytes lets one 16-bit multiply-add per
// weight half sum both taps (split_pairs). Every shuffle stays within its 128-bit lane, and so
// does the final pack, so the bytes come out in order.
void vertical_avx2(const PlaneView& out, const PlaneView& in, const FilterView& c,
                   const PairView& t, int o0, int ybase, const uint8_t** rows) {
    const __m256i half = _mm256_set1_epi32(1 << (kPrecisionBits - 1));
    const __m256i zero = _mm256_setzero_si256();
    const int bytes = out.width * 4;
    for (int i = 0; i < out.height; ++i) {
        // o0 places this band's first row in the whole output, and ybase is the source row stored
        // at in's row 0, so tap rows are taken relative to the band.
        const int yy = o0 + i;
        const int ymin = t.start[yy] - ybase;
        const int n = c.bounds[yy * 2 + 1];
        const int np = t.pairs[yy];
        const int32_t* kh = &t.hi[static_cast<size_t>(yy) * t.stride];
        const int32_t* kl = &t.lo[static_cast<size_t>(yy) * t.stride];
        // An odd tap count pairs the last row with itself under a zero weight.
        for (int y = 0; y < np * 2; ++y) rows[y] = row_of(in, ymin + (y < n - 1 ? y : n - 1));
        uint8_t* dst = row_of(out, i);
        int b = 0;
        // Whole 32-byte chunks (eight pixels) take the vector path. A 10-pixel row is 40 bytes:
        // one chunk, then 8 bytes in the loop below.
        for (; b + 32 <= bytes; b += 32) {
            __m256i h0 = zero, h1 = zero, h2 = zero, h3 = zero;
            __m256i l0 = zero, l1 = zero, l2 = zero, l3 = zero;
            for (int j = 0; j < np; ++j) {
                const __m256i a =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * j] + b));
                const __m256i d =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * j + 1] + b));
                // Interleaving puts each byte of row 2j next to the same byte of row 2j+1. After
                // widening, each 16-bit pair meets the weight pair in kh[j] or kl[j], and one madd
                // sums both taps.
                const __m256i lo = _mm256_unpacklo_epi8(a, d);
                const __m256i hi = _mm256_unpackhi_epi8(a, d);
                const __m256i w0 = _mm256_unpacklo_epi8(lo, zero);
                const __m256i w1 = _mm256_unpackhi_epi8(lo, zero);
                const __m256i w2 = _mm256_unpacklo_epi8(hi, zero);
                const __m256i w3 = _mm256_unpackhi_epi8(hi, zero);
                const __m256i kH = _mm256_set1_epi32(kh[j]);
                const __m256i kL = _mm256_set1_epi32(kl[j]);
                // h0..h3 cover bytes 0-3, 4-7, 8-11 and 12-15 of each 128-bit lane. The hi and lo
                // sums stay apart until joined.
                h0 = _mm256_add_epi32(h0, _mm256_madd_epi16(w0, kH));
                h1 = _mm256_add_epi32(h1, _mm256_madd_epi16(w1, kH));
                h2 = _mm256_add_epi32(h2, _mm256_madd_epi16(w2, kH));
                h3 = _mm256_add_epi32(h3, _mm256_madd_epi16(w3, kH));
                l0 = _mm256_add_epi32(l0, _mm256_madd_epi16(w0, kL));
                l1 = _mm256_add_epi32(l1, _mm256_madd_epi16(w1, kL));
                l2 = _mm256_add_epi32(l2, _mm256_madd_epi16(w2, kL));
                l3 = _mm256_add_epi32(l3, _mm256_madd_epi16(w3, kL));
            }
            const __m256i p01 = _mm256_packs_epi32(joined(h0, l0, half), joined(h1, l1, half));
            const __m256i p23 = _mm256_packs_epi32(joined(h2, l2, half), joined(h3, l3, half));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + b), _mm256_packus_epi16(p01, p23));
        }
        // The leftover bytes use the unsplit 32-bit weights and the filter's own first tap, one
        // byte at a time, with the same rounding and clamp.
        const int32_t* k = &c.kk[static_cast<size_t>(yy) * c.ksize];
        const int ymin0 = c.bounds[yy * 2] - ybase;
        for (; b < bytes; ++b) {
            int32_t s = 1 << (kPrecisionBits - 1);
            for (int y = 0; y < n; ++y) s += row_of(in, ymin0 + y)[b] * k[y];
            dst[b] = clip8(s);
        }
    }
}

}  // namespace ui_chrome::resample_simd
