// Keep this file free of -ffast-math: the integer passes must match the reference bit for bit,
// and the weights depend on exact double arithmetic.
#include "ui_chrome/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#include "ui_chrome/resample_simd.h"

#if defined(MIRELUNE_RESAMPLE_X86_64) && defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace ui_chrome {
namespace {

using resample_simd::clip8;
using resample_simd::kPrecisionBits;
constexpr double kSupport = 3.0;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    x = x * std::numbers::pi;  // M_PI is POSIX, not standard C++ (mingw lacks it)
    return std::sin(x) / x;
}

double lanczos3(double x) {
    if (-3.0 <= x && x < 3.0) return sinc(x) * sinc(x / 3);
    return 0.0;
}

// Weights split so that 16-bit multiplies give the exact 32-bit sums: k = hi * 2^11 + lo with lo
// in [0, 2^11), so sum(p * k) = sum(p * hi) * 2^11 + sum(p * lo) modulo 2^32, and the reference's
// int32 sums never overflow. Two taps' weights share one int32 (tap 2j in the low half).
struct PairTable {
    bool usable = false;
    int stride = 0;          // pairs per output
    std::vector<int> start;  // first tap per output
    std::vector<int> pairs;  // pairs per output
    std::vector<int32_t> hi, lo;
    // For two neighbouring outputs a and b (a even) and each group of four taps: the weights
    // hi_a, hi_b of the first pair, of the second pair, then lo likewise (see horizontal_avx2).
    std::vector<int32_t> quad;
};

// Which pass a filter serves: each needs its own split of the weights.
enum class Pass { Across, Down };

// Per-axis filter: for each output sample the first input index, the tap count, and ksize
// fixed-point weights (zero past the tap count).
struct Coeffs {
    int in_size = 0;
    int out_size = 0;
    Pass pass = Pass::Across;
    int ksize = 0;
    std::vector<int> bounds;  // xmin, count per output
    std::vector<int32_t> kk;
    // The same weights split for 16-bit multiplies (see split_pairs), for the pass's vector
    // code only: taps padded to a multiple of 4 and kept inside the input across (h4), to a
    // multiple of 2 down (v2). The other one stays empty.
    PairTable h4, v2;
};

// `multiple`: taps per output are padded with zero weights to a multiple of it. `inside`: a window
// that the padding would push past the input's end starts earlier instead (zeros in front), so
// that whole groups can be loaded.
PairTable split_pairs(const Coeffs& c, int multiple, bool inside) {
    PairTable t;
    const int padded = (c.ksize + multiple - 1) / multiple * multiple;
    t.usable = !inside || c.in_size >= padded;
    if (!t.usable) return t;
    t.stride = padded / 2;
    t.start.resize(c.out_size);
    t.pairs.resize(c.out_size);
    t.hi.assign(static_cast<size_t>(c.out_size) * t.stride, 0);
    t.lo.assign(static_cast<size_t>(c.out_size) * t.stride, 0);
    for (int o = 0; o < c.out_size; ++o) {
        const int xmin = c.bounds[o * 2], n = c.bounds[o * 2 + 1];
        // Inside the input, every output gets the same number of taps, so neighbours can be
        // filtered together.
        const int np = inside ? padded : (n + multiple - 1) / multiple * multiple;
        const int start = inside ? std::min(xmin, c.in_size - np) : xmin;
        const int32_t* k = &c.kk[static_cast<size_t>(o) * c.ksize];
        t.start[o] = start;
        t.pairs[o] = np / 2;
        for (int i = 0; i < np; ++i) {
            const int tap = i - (xmin - start);
            const int32_t w = tap >= 0 && tap < n ? k[tap] : 0;
            const int32_t hi = w >> 11, lo = w & 0x7ff;
            const int shift = (i & 1) * 16;
            const size_t at = static_cast<size_t>(o) * t.stride + i / 2;
            t.hi[at] |= static_cast<int32_t>(static_cast<uint32_t>(hi & 0xffff) << shift);
            t.lo[at] |= static_cast<int32_t>(static_cast<uint32_t>(lo) << shift);
        }
    }
    if (inside && multiple == 4) {
        const int groups = t.stride / 2;
        t.quad.resize(static_cast<size_t>((c.out_size + 1) / 2) * groups * 8);
        for (int a = 0; a + 1 < c.out_size; a += 2) {
            const size_t ra = static_cast<size_t>(a) * t.stride, rb = ra + t.stride;
            for (int g = 0; g < groups; ++g) {
                int32_t* q = &t.quad[(static_cast<size_t>(a / 2) * groups + g) * 8];
                const size_t j = static_cast<size_t>(g) * 2;
                const int32_t v[8] = {t.hi[ra + j],     t.hi[rb + j],    t.hi[ra + j + 1],
                                      t.hi[rb + j + 1], t.lo[ra + j],    t.lo[rb + j],
                                      t.lo[ra + j + 1], t.lo[rb + j + 1]};
                std::copy(v, v + 8, q);
            }
        }
    }
    return t;
}

Coeffs compute_coeffs(int in_size, int out_size, Pass pass) {
    Coeffs c;
    c.in_size = in_size;
    c.out_size = out_size;
    c.pass = pass;
    const double scale = static_cast<double>(in_size) / out_size;
    const double filterscale = scale < 1.0 ? 1.0 : scale;
    const double support = kSupport * filterscale;
    c.ksize = static_cast<int>(std::ceil(support)) * 2 + 1;
    c.bounds.resize(static_cast<size_t>(out_size) * 2);
    c.kk.assign(static_cast<size_t>(out_size) * c.ksize, 0);
    std::vector<double> k(c.ksize);
    const double ss = 1.0 / filterscale;
    for (int xx = 0; xx < out_size; ++xx) {
        const double center = (xx + 0.5) * scale;
        int xmin = static_cast<int>(center - support + 0.5);
        if (xmin < 0) xmin = 0;
        int xmax = static_cast<int>(center + support + 0.5);
        if (xmax > in_size) xmax = in_size;
        xmax -= xmin;
        double ww = 0.0;
        for (int x = 0; x < xmax; ++x) {
            const double w = lanczos3((x + xmin - center + 0.5) * ss);
            k[x] = w;
            ww += w;
        }
        for (int x = 0; x < xmax; ++x) {
            if (ww != 0.0) k[x] /= ww;
        }
        int32_t* out = &c.kk[static_cast<size_t>(xx) * c.ksize];
        for (int x = 0; x < xmax; ++x) {
            const double v = k[x] * (1 << kPrecisionBits);
            out[x] = k[x] < 0 ? static_cast<int32_t>(-0.5 + v) : static_cast<int32_t>(0.5 + v);
        }
        c.bounds[xx * 2] = xmin;
        c.bounds[xx * 2 + 1] = xmax;
    }
    if (pass == Pass::Across)
        c.h4 = split_pairs(c, 4, true);
    else
        c.v2 = split_pairs(c, 2, false);
    return c;
}

size_t bytes_of(const PairTable& t) {
    return (t.start.capacity() + t.pairs.capacity()) * sizeof(int) +
           (t.hi.capacity() + t.lo.capacity() + t.quad.capacity()) * sizeof(int32_t);
}

size_t bytes_of(const Coeffs& c) {
    return sizeof c + c.bounds.capacity() * sizeof(int) + c.kk.capacity() * sizeof(int32_t) +
           bytes_of(c.h4) + bytes_of(c.v2);
}

// Weight tables depend only on the sizes and the pass. The small ones that icons and buttons
// use again and again are kept, up to a budget; a card's tables (a few hundred kilobytes) cost
// less to make again than to hold for a redraw that may never come (a resize makes new sizes).
std::shared_ptr<const Coeffs> coeffs_for(int in_size, int out_size, Pass pass) {
    static std::mutex mu;
    static std::list<std::pair<std::shared_ptr<const Coeffs>, size_t>> cache;  // with its bytes
    static size_t held = 0;
    constexpr size_t kKeepBytes = 256 * 1024;
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        const Coeffs& c = *it->first;
        if (c.in_size == in_size && c.out_size == out_size && c.pass == pass) {
            cache.splice(cache.begin(), cache, it);
            return cache.front().first;
        }
    }
    auto made = std::make_shared<const Coeffs>(compute_coeffs(in_size, out_size, pass));
    const size_t bytes = bytes_of(*made);
    if (bytes > kKeepBytes / 4) return made;
    cache.emplace_front(made, bytes);
    held += bytes;
    while (held > kKeepBytes) {
        held -= cache.back().second;
        cache.pop_back();
    }
    return made;
}

inline uint8_t mul_div255(unsigned c, unsigned a) {
    const unsigned t = c * a + 128;
    return static_cast<uint8_t>(((t >> 8) + t) >> 8);
}

// A plain view of a tightly or loosely packed RGBA8888 buffer.
struct Plane {
    uint8_t* data;
    int width;
    int height;
    qsizetype stride;
    uint8_t* row(int y) const { return data + static_cast<qsizetype>(y) * stride; }
};

// A view of an image's pixels; the passes only write through the view of their output.
Plane plane_of(const QImage& img) {
    return Plane{const_cast<uint8_t*>(img.constBits()), img.width(), img.height(),
                 img.bytesPerLine()};
}

// Horizontal pass: out.row(i) filters in.row(i), for every row of `out`.
void horizontal_scalar(const Plane& out, const Plane& in, const Coeffs& c) {
    for (int yy = 0; yy < out.height; ++yy) {
        const uint8_t* src = in.row(yy);
        uint8_t* dst = out.row(yy);
        for (int xx = 0; xx < out.width; ++xx) {
            const int xmin = c.bounds[xx * 2];
            const int n = c.bounds[xx * 2 + 1];
            const int32_t* k = &c.kk[static_cast<size_t>(xx) * c.ksize];
            int32_t s0 = 1 << (kPrecisionBits - 1), s1 = s0, s2 = s0, s3 = s0;
            const uint8_t* p = src + xmin * 4;
            for (int x = 0; x < n; ++x, p += 4) {
                s0 += p[0] * k[x];
                s1 += p[1] * k[x];
                s2 += p[2] * k[x];
                s3 += p[3] * k[x];
            }
            dst[xx * 4 + 0] = clip8(s0);
            dst[xx * 4 + 1] = clip8(s1);
            dst[xx * 4 + 2] = clip8(s2);
            dst[xx * 4 + 3] = clip8(s3);
        }
    }
}

// Vertical pass for output rows o0 .. o0 + out.height - 1; `in` holds the input rows from ybase.
void vertical_scalar(const Plane& out, const Plane& in, const Coeffs& c, int o0, int ybase) {
    const int bytes = out.width * 4;
    for (int i = 0; i < out.height; ++i) {
        const int yy = o0 + i;
        const int ymin = c.bounds[yy * 2] - ybase;
        const int n = c.bounds[yy * 2 + 1];
        const int32_t* k = &c.kk[static_cast<size_t>(yy) * c.ksize];
        uint8_t* dst = out.row(i);
        for (int b = 0; b < bytes; ++b) {
            int32_t s = 1 << (kPrecisionBits - 1);
            for (int y = 0; y < n; ++y) s += in.row(ymin + y)[b] * k[y];
            dst[b] = clip8(s);
        }
    }
}

#ifdef MIRELUNE_RESAMPLE_X86_64
struct CpuFeatures {
    bool sse41 = false;
    bool avx2 = false;
};

// What the processor offers; AVX2 also needs the system to save the wide registers.
const CpuFeatures& cpu() {
    static const CpuFeatures features = [] {
        CpuFeatures f;
#if defined(_MSC_VER) && !defined(__clang__)
        int info[4];
        __cpuid(info, 0);
        const int max_leaf = info[0];
        __cpuid(info, 1);
        f.sse41 = (info[2] & (1 << 19)) != 0;
        const bool avx_saved =
            (info[2] & (1 << 27)) && (info[2] & (1 << 28)) && (_xgetbv(0) & 6) == 6;
        if (max_leaf >= 7 && avx_saved) {
            __cpuidex(info, 7, 0);
            f.avx2 = (info[1] & (1 << 5)) != 0;
        }
#else
        f.sse41 = __builtin_cpu_supports("sse4.1");
        f.avx2 = __builtin_cpu_supports("avx2");
#endif
        return f;
    }();
    return features;
}

resample_simd::PlaneView view(const Plane& p) {
    return {p.data, p.width, p.height, p.stride};
}
resample_simd::FilterView view(const Coeffs& c) {
    return {c.bounds.data(), c.kk.data(), c.ksize};
}
resample_simd::PairView view(const PairTable& t) {
    return {t.stride, t.start.data(), t.pairs.data(), t.hi.data(), t.lo.data(), t.quad.data()};
}
#endif

bool row_translucent(const uint8_t* p, int width) {
    int x = 0;
#ifdef MIRELUNE_RESAMPLE_X86_64
    x = resample_simd::opaque_prefix_sse2(p, width);
#endif
    for (; x < width; ++x) {
        if (p[x * 4 + 3] != 255) return true;
    }
    return false;
}

// c' = c * a / 255 rounded as the reference does; alpha itself is multiplied by 255 (a no-op).
// From `src` into `dst` (the same row, or one as wide).
void premultiply_row(uint8_t* dst, const uint8_t* src, int width) {
    int x = 0;
#ifdef MIRELUNE_RESAMPLE_X86_64
    x = resample_simd::premultiply_sse2(dst, src, width);
#endif
    for (; x < width; ++x) {
        const uint8_t* q = src + x * 4;
        uint8_t* d = dst + x * 4;
        const unsigned a = q[3];
        d[0] = mul_div255(q[0], a);
        d[1] = mul_div255(q[1], a);
        d[2] = mul_div255(q[2], a);
        d[3] = q[3];
    }
}

// Where the passes read the large picture from: an image's own rows, or rows a renderer paints on
// demand into a band, so that the whole picture never has to exist at once.
class RowSource {
  public:
    virtual ~RowSource() = default;
    // Rows [y0, y1) as straight-alpha RGBA, valid until the next call. `writable` tells whether
    // the passes may premultiply them in place.
    virtual Plane rows(int y0, int y1, bool& writable) = 0;
};

class ImageRows final : public RowSource {
  public:
    explicit ImageRows(const QImage& img) : img_(img) {}
    Plane rows(int y0, int y1, bool& writable) override {
        writable = false;
        Plane p = plane_of(img_);
        p.data = p.row(y0);
        p.height = y1 - y0;
        return p;
    }

  private:
    const QImage& img_;
};

class DrawnRows final : public RowSource {
  public:
    DrawnRows(int width, const BandPainter& draw) : width_(width), draw_(draw) {}
    Plane rows(int y0, int y1, bool& writable) override {
        writable = true;
        const int n = y1 - y0;
        if (band_.height() < n) band_ = QImage(width_, n, QImage::Format_RGBA8888);
        // A view of the band's first n rows, so the painter sees exactly the rows asked for.
        QImage view(band_.bits(), width_, n, band_.bytesPerLine(), QImage::Format_RGBA8888);
        draw_(view, y0);
        Plane p = plane_of(band_);
        p.height = n;
        return p;
    }

  private:
    int width_;
    const BandPainter& draw_;
    QImage band_;
};

// Where the passes put the result: into one image, or a few rows at a time to a taker.
class RowSink {
  public:
    virtual ~RowSink() = default;
    // Room for the output rows [y0, y0 + n), as wide as the result.
    virtual Plane rows(int y0, int n) = 0;
    // Those rows are final.
    virtual void done(int y0, int n) = 0;
};

class ImageSink final : public RowSink {
  public:
    ImageSink(int w, int h) : image(w, h, QImage::Format_RGBA8888) {}
    Plane rows(int y0, int n) override {
        Plane p = plane_of(image);
        p.data = p.row(y0);
        p.height = n;
        return p;
    }
    void done(int, int) override {}
    QImage image;
};

class TakerSink final : public RowSink {
  public:
    TakerSink(int w, const RowTaker& take) : w_(w), take_(take) {}
    Plane rows(int, int n) override {
        if (buffer_.height() < n) buffer_ = QImage(w_, n, QImage::Format_RGBA8888);
        Plane p = plane_of(buffer_);
        p.height = n;
        return p;
    }
    void done(int y0, int n) override {
        take_(QImage(buffer_.constBits(), w_, n, buffer_.bytesPerLine(), QImage::Format_RGBA8888),
              y0);
    }

  private:
    int w_;
    const RowTaker& take_;
    QImage buffer_;
};

// floor(n / a) for n < 2^16 as (n * kInverse[a]) >> 32, with kInverse[a] = floor(2^32 / a) + 1:
// the product overshoots n / a by less than n / 2^32 < 2^-16, while n / a falls short of the
// next integer by at least 1 / a >= 1 / 255, so the floor is the same.
constexpr std::array<uint64_t, 256> kInverse = [] {
    std::array<uint64_t, 256> t{};
    for (uint64_t a = 1; a < 256; ++a) t[a] = (uint64_t{1} << 32) / a + 1;
    return t;
}();

// Straight alpha again, for the pixels that are neither opaque nor clear.
void unpremultiply(const Plane& out) {
    for (int y = 0; y < out.height; ++y) {
        uint8_t* p = out.row(y);
        for (int x = 0; x < out.width; ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 255 || a == 0) continue;
            const uint64_t inv = kInverse[a];
            for (int c = 0; c < 3; ++c) {
                const uint64_t q = (255u * p[c] * inv) >> 32;  // 255 * p[c] / a
                p[c] = static_cast<uint8_t>(std::min<uint64_t>(255, q));
            }
        }
    }
}

bool any_translucent(const Plane& p) {
    for (int y = 0; y < p.height; ++y)
        if (row_translucent(p.row(y), p.width)) return true;
    return false;
}

// The source's rows a band of this many bytes holds: small enough to stay in cache (and to
// bound a drawn picture's memory), large enough that per-band work is noise.
constexpr qsizetype kBandBytes = 512 * 1024;
// A read-only source's rows are premultiplied into a buffer of at most this many bytes, a few
// rows at a time: small enough that the allocator hands the same memory back for the next
// picture, where a band-sized one came fresh from the system (some 130 page faults) each time.
constexpr qsizetype kPremultipliedBytes = 64 * 1024;

// The output rows go to `sink` in order. They are un-premultiplied as they are made: a pixel
// that is neither opaque nor clear has translucent source rows in its reach, which were made
// (and `translucent` set) before it.
void resample(RowSource& source, int W, int H, int w, int h, bool allow_simd, RowSink& sink) {
#ifdef MIRELUNE_RESAMPLE_X86_64
    const bool sse41 = allow_simd && cpu().sse41;
    const bool avx2 = sse41 && cpu().avx2;
#else
    (void)allow_simd;
#endif
    const bool need_h = w != W;
    const bool need_v = h != H;
    const auto horiz = need_h ? coeffs_for(W, w, Pass::Across) : nullptr;
    const auto vert = need_v ? coeffs_for(H, h, Pass::Down) : nullptr;
    auto rows_of = [](const Plane& p, int y0, int n) {
        return Plane{p.row(y0), p.width, n, p.stride};
    };
    // Source rows, filtered across into `dst`.
    auto across = [&](const Plane& dst, const Plane& in) {
        if (!need_h) {
            for (int y = 0; y < in.height; ++y)
                std::memcpy(dst.row(y), in.row(y), static_cast<size_t>(W) * 4);
            return;
        }
#ifdef MIRELUNE_RESAMPLE_X86_64
        if (avx2 && horiz->h4.usable)
            resample_simd::horizontal_avx2(view(dst), view(in), view(horiz->h4));
        else if (sse41 && horiz->h4.usable)
            resample_simd::horizontal_sse41(view(dst), view(in), view(horiz->h4));
        else
#endif
            horizontal_scalar(dst, in, *horiz);
    };
    const qsizetype row_bytes = static_cast<qsizetype>(W) * 4;
    const int premultiplied_rows =
        static_cast<int>(std::max<qsizetype>(1, kPremultipliedBytes / row_bytes));
    std::vector<uint8_t> scratch;
    bool translucent = false;
    // Source rows [y0, y1) into `dst`: premultiplied when any is translucent (a no-op on opaque
    // pixels, so deciding per band gives the same bytes), then filtered across.
    auto produce = [&](int y0, int y1, const Plane& dst) {
        bool writable = false;
        const Plane in = source.rows(y0, y1, writable);
        if (!any_translucent(in)) return across(dst, in);
        translucent = true;
        if (writable) {
            for (int y = 0; y < in.height; ++y) premultiply_row(in.row(y), in.row(y), W);
            return across(dst, in);
        }
        scratch.resize(static_cast<size_t>(row_bytes) * std::min(premultiplied_rows, in.height));
        for (int s0 = 0; s0 < in.height; s0 += premultiplied_rows) {
            const int n = std::min(premultiplied_rows, in.height - s0);
            const Plane part{scratch.data(), W, n, row_bytes};
            for (int y = 0; y < n; ++y) premultiply_row(part.row(y), in.row(s0 + y), W);
            across(rows_of(dst, s0, n), part);
        }
    };

    const int band_rows =
        static_cast<int>(std::max<qsizetype>(8, kBandBytes / (static_cast<qsizetype>(W) * 4)));
    if (!need_v) {
        for (int y0 = 0; y0 < h; y0 += band_rows) {
            const int y1 = std::min(h, y0 + band_rows);
            const Plane dst = sink.rows(y0, y1 - y0);
            produce(y0, y1, dst);
            if (translucent) unpremultiply(dst);
            sink.done(y0, y1 - y0);
        }
    } else {
        // Output rows go in chunks; the filtered-across rows they need are kept in `mid`, and
        // the rows a chunk shares with the next one are moved up rather than made again.
        const double scale = static_cast<double>(H) / h;
        const int chunk = std::max(1, static_cast<int>(band_rows / scale));
        const auto lo = [&](int o) { return vert->bounds[o * 2]; };
        const auto hi = [&](int o) { return vert->bounds[o * 2] + vert->bounds[o * 2 + 1]; };
        int cap = 0;
        for (int o0 = 0; o0 < h; o0 += chunk)
            cap = std::max(cap, hi(std::min(h, o0 + chunk) - 1) - lo(o0));
        std::vector<uint8_t> mid_buf(static_cast<size_t>(w) * 4 * cap);
        const Plane mid{mid_buf.data(), w, cap, static_cast<qsizetype>(w) * 4};
        int m0 = 0, m1 = 0;  // source rows held in mid
#ifdef MIRELUNE_RESAMPLE_X86_64
        // The AVX2 pass's row pointers, two per weight pair.
        std::vector<const uint8_t*> pair_rows(avx2 ? static_cast<size_t>(vert->v2.stride) * 2 : 0);
#endif
        for (int o0 = 0; o0 < h; o0 += chunk) {
            const int o1 = std::min(h, o0 + chunk);
            const int b0 = lo(o0), b1 = hi(o1 - 1);
            if (b0 >= m1) {
                m0 = m1 = b0;
            } else if (b0 > m0) {
                std::memmove(mid.row(0), mid.row(b0 - m0),
                             static_cast<size_t>(mid.stride) * (m1 - b0));
                m0 = b0;
            }
            if (b1 > m1) produce(m1, b1, rows_of(mid, m1 - m0, b1 - m1));
            m1 = b1;
            const Plane dst = sink.rows(o0, o1 - o0);
            const Plane held = rows_of(mid, 0, m1 - m0);
#ifdef MIRELUNE_RESAMPLE_X86_64
            if (avx2)
                resample_simd::vertical_avx2(view(dst), view(held), view(*vert), view(vert->v2), o0,
                                             m0, pair_rows.data());
            else if (sse41)
                resample_simd::vertical_sse41(view(dst), view(held), view(*vert), o0, m0);
            else
#endif
                vertical_scalar(dst, held, *vert, o0, m0);
            if (translucent) unpremultiply(dst);
            sink.done(o0, o1 - o0);
        }
    }
}

QImage resample_image(const QImage& source, int w, int h, bool allow_simd) {
    const QImage img = source.format() == QImage::Format_RGBA8888
                           ? source
                           : source.convertToFormat(QImage::Format_RGBA8888);
    if (img.isNull()) return QImage(std::max(1, w), std::max(1, h), QImage::Format_RGBA8888);
    w = std::max(1, w);
    h = std::max(1, h);
    if (img.width() == w && img.height() == h) return img.copy();
    ImageRows rows(img);
    ImageSink sink(w, h);
    resample(rows, img.width(), img.height(), w, h, allow_simd, sink);
    return std::move(sink.image);
}

}  // namespace

QImage _down(const QImage& src, int w, int h) {
    return resample_image(src, w, h, true);
}

namespace {
// Sizes below one pixel count as one; a picture already at its output size is drawn whole.
struct DrawnSizes {
    int W, H, w, h;
    DrawnSizes(int W_, int H_, int w_, int h_)
        : W(std::max(1, W_)), H(std::max(1, H_)), w(std::max(1, w_)), h(std::max(1, h_)) {}
    bool same() const { return W == w && H == h; }
};

QImage drawn_whole(const DrawnSizes& s, const BandPainter& draw) {
    QImage whole(s.W, s.H, QImage::Format_RGBA8888);
    draw(whole, 0);
    return whole;
}
}  // namespace

QImage down_drawn(int W, int H, int w, int h, const BandPainter& draw) {
    const DrawnSizes s(W, H, w, h);
    if (s.same()) return drawn_whole(s, draw);
    DrawnRows rows(s.W, draw);
    ImageSink sink(s.w, s.h);
    resample(rows, s.W, s.H, s.w, s.h, true, sink);
    return std::move(sink.image);
}

void down_drawn_rows(int W, int H, int w, int h, const BandPainter& draw, const RowTaker& take) {
    const DrawnSizes s(W, H, w, h);
    if (s.same()) return take(drawn_whole(s, draw), 0);
    DrawnRows rows(s.W, draw);
    TakerSink sink(s.w, take);
    resample(rows, s.W, s.H, s.w, s.h, true, sink);
}

namespace detail {
QImage down_scalar(const QImage& src, int w, int h) {
    return resample_image(src, w, h, false);
}
}  // namespace detail

}  // namespace ui_chrome
