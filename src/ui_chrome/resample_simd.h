#pragma once
// The resampler's vector code, one instruction set per file, each compiled for its own set
// (resample_sse2.cpp, resample_sse41.cpp, resample_avx2.cpp; the flags are in CMakeLists.txt);
// resample.cpp asks the processor which to run. Only plain views and functions of internal
// linkage cross this header: an inline function or template shared with those files could be
// emitted there with their instructions and then be picked by the linker for every caller.
// x86-64 only.

#include <cstddef>
#include <cstdint>

namespace ui_chrome::resample_simd {

inline constexpr int kPrecisionBits = 22;

// An RGBA8888 buffer (Plane in resample.cpp).
struct PlaneView {
    uint8_t* data;
    int width;
    int height;
    std::ptrdiff_t stride;
};

// One pass's weights (Coeffs): per output its first tap and tap count in `bounds`, then `ksize`
// fixed-point weights in `kk`.
struct FilterView {
    const int* bounds;
    const int32_t* kk;
    int ksize;
};

// The same weights split for 16-bit multiplies (PairTable, split_pairs in resample.cpp).
struct PairView {
    int stride;
    const int* start;
    const int* pairs;
    const int32_t* hi;
    const int32_t* lo;
    const int32_t* quad;
};

static inline uint8_t* row_of(const PlaneView& p, int y) {
    return p.data + static_cast<std::ptrdiff_t>(y) * p.stride;
}

static inline uint8_t clip8(int32_t v) {
    v >>= kPrecisionBits;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// SSE2, x86-64's baseline. Each does whole groups of four pixels from the row's start and
// returns how many pixels it did; the caller does the rest.
// Pixels from the start that are all opaque, in whole groups, up to the first group that is not.
int opaque_prefix_sse2(const uint8_t* row, int width);
// Premultiplies as premultiply_row does.
int premultiply_sse2(uint8_t* dst, const uint8_t* src, int width);

// SSE4.1.
void horizontal_pixel_sse41(uint8_t* dst, const uint8_t* src, const PairView& t, int xx);
void horizontal_sse41(const PlaneView& out, const PlaneView& in, const PairView& t);
void vertical_sse41(const PlaneView& out, const PlaneView& in, const FilterView& c, int o0,
                    int ybase);

// AVX2. `rows` has room for 2 * t.stride row pointers.
void horizontal_avx2(const PlaneView& out, const PlaneView& in, const PairView& t);
void vertical_avx2(const PlaneView& out, const PlaneView& in, const FilterView& c,
                   const PairView& t, int o0, int ybase, const uint8_t** rows);

}  // namespace ui_chrome::resample_simd
