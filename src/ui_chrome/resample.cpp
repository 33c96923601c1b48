// Keep this file free of -ffast-math: the integer passes must match the reference bit for bit,
// and the weights depend on exact double arithmetic.
#include "ui_chrome/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define MIRELUNE_RESAMPLE_SSE41 1
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ui_chrome {
namespace {

constexpr int kPrecisionBits = 22;
constexpr double kSupport = 3.0;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    x = x * M_PI;
    return std::sin(x) / x;
}

double lanczos3(double x) {
    if (-3.0 <= x && x < 3.0) return sinc(x) * sinc(x / 3);
    return 0.0;
}

// Per-axis filter: for each output sample the first input index, the tap count, and ksize
// fixed-point weights (zero past the tap count).
struct Coeffs {
    int in_size = 0;
    int out_size = 0;
    int ksize = 0;
    std::vector<int> bounds;  // xmin, count per output
    std::vector<int32_t> kk;
};

Coeffs compute_coeffs(int in_size, int out_size) {
    Coeffs c;
    c.in_size = in_size;
    c.out_size = out_size;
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
    return c;
}

// Weight tables depend only on the sizes; the few size pairs a window uses are kept.
std::shared_ptr<const Coeffs> coeffs_for(int in_size, int out_size) {
    static std::mutex mu;
    static std::list<std::shared_ptr<const Coeffs>> cache;
    constexpr size_t kKeep = 48;
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if ((*it)->in_size == in_size && (*it)->out_size == out_size) {
            cache.splice(cache.begin(), cache, it);
            return cache.front();
        }
    }
    cache.push_front(std::make_shared<const Coeffs>(compute_coeffs(in_size, out_size)));
    if (cache.size() > kKeep) cache.pop_back();
    return cache.front();
}

inline uint8_t clip8(int32_t v) {
    v >>= kPrecisionBits;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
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

void horizontal_scalar(const Plane& out, const Plane& in, int row0, const Coeffs& c) {
    for (int yy = 0; yy < out.height; ++yy) {
        const uint8_t* src = in.row(yy + row0);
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

void vertical_scalar(const Plane& out, const Plane& in, const std::vector<int>& bounds,
                     const Coeffs& c) {
    const int bytes = out.width * 4;
    for (int yy = 0; yy < out.height; ++yy) {
        const int ymin = bounds[yy * 2];
        const int n = bounds[yy * 2 + 1];
        const int32_t* k = &c.kk[static_cast<size_t>(yy) * c.ksize];
        uint8_t* dst = out.row(yy);
        for (int b = 0; b < bytes; ++b) {
            int32_t s = 1 << (kPrecisionBits - 1);
            for (int y = 0; y < n; ++y) s += in.row(ymin + y)[b] * k[y];
            dst[b] = clip8(s);
        }
    }
}

#ifdef MIRELUNE_RESAMPLE_SSE41
__attribute__((target("sse4.1"))) void horizontal_sse41(const Plane& out, const Plane& in,
                                                         int row0, const Coeffs& c) {
    const __m128i half = _mm_set1_epi32(1 << (kPrecisionBits - 1));
    for (int yy = 0; yy < out.height; ++yy) {
        const uint8_t* src = in.row(yy + row0);
        uint8_t* dst = out.row(yy);
        int xx = 0;
        // Two output pixels at a time keep two independent multiply chains in flight.
        for (; xx + 1 < out.width; xx += 2) {
            const int xmin0 = c.bounds[xx * 2], n0 = c.bounds[xx * 2 + 1];
            const int xmin1 = c.bounds[xx * 2 + 2], n1 = c.bounds[xx * 2 + 3];
            const int32_t* k0 = &c.kk[static_cast<size_t>(xx) * c.ksize];
            const int32_t* k1 = k0 + c.ksize;
            __m128i a0 = half, a1 = half;
            const uint8_t* p0 = src + xmin0 * 4;
            const uint8_t* p1 = src + xmin1 * 4;
            const int n = std::min(n0, n1);
            int x = 0;
            for (; x < n; ++x) {
                int32_t v0, v1;
                std::memcpy(&v0, p0 + x * 4, 4);
                std::memcpy(&v1, p1 + x * 4, 4);
                a0 = _mm_add_epi32(a0, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v0)),
                                                       _mm_set1_epi32(k0[x])));
                a1 = _mm_add_epi32(a1, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v1)),
                                                       _mm_set1_epi32(k1[x])));
            }
            for (int x0 = x; x0 < n0; ++x0) {
                int32_t v;
                std::memcpy(&v, p0 + x0 * 4, 4);
                a0 = _mm_add_epi32(a0, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)),
                                                       _mm_set1_epi32(k0[x0])));
            }
            for (int x1 = x; x1 < n1; ++x1) {
                int32_t v;
                std::memcpy(&v, p1 + x1 * 4, 4);
                a1 = _mm_add_epi32(a1, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)),
                                                       _mm_set1_epi32(k1[x1])));
            }
            a0 = _mm_srai_epi32(a0, kPrecisionBits);
            a1 = _mm_srai_epi32(a1, kPrecisionBits);
            const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_setzero_si128());
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + xx * 4), packed);
        }
        for (; xx < out.width; ++xx) {
            const int xmin = c.bounds[xx * 2], n = c.bounds[xx * 2 + 1];
            const int32_t* k = &c.kk[static_cast<size_t>(xx) * c.ksize];
            __m128i a = half;
            for (int x = 0; x < n; ++x) {
                int32_t v;
                std::memcpy(&v, src + (xmin + x) * 4, 4);
                a = _mm_add_epi32(a, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)),
                                                     _mm_set1_epi32(k[x])));
            }
            a = _mm_srai_epi32(a, kPrecisionBits);
            const int32_t px =
                _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(a, a), _mm_setzero_si128()));
            std::memcpy(dst + xx * 4, &px, 4);
        }
    }
}

__attribute__((target("sse4.1"))) void vertical_sse41(const Plane& out, const Plane& in,
                                                       const std::vector<int>& bounds,
                                                       const Coeffs& c) {
    const __m128i half = _mm_set1_epi32(1 << (kPrecisionBits - 1));
    const int bytes = out.width * 4;
    for (int yy = 0; yy < out.height; ++yy) {
        const int ymin = bounds[yy * 2];
        const int n = bounds[yy * 2 + 1];
        const int32_t* k = &c.kk[static_cast<size_t>(yy) * c.ksize];
        uint8_t* dst = out.row(yy);
        int b = 0;
        for (; b + 16 <= bytes; b += 16) {
            __m128i s0 = half, s1 = half, s2 = half, s3 = half;
            for (int y = 0; y < n; ++y) {
                const __m128i v =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.row(ymin + y) + b));
                const __m128i w = _mm_set1_epi32(k[y]);
                s0 = _mm_add_epi32(s0, _mm_mullo_epi32(_mm_cvtepu8_epi32(v), w));
                s1 = _mm_add_epi32(s1, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4)), w));
                s2 = _mm_add_epi32(s2, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 8)), w));
                s3 = _mm_add_epi32(s3, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 12)), w));
            }
            s0 = _mm_srai_epi32(s0, kPrecisionBits);
            s1 = _mm_srai_epi32(s1, kPrecisionBits);
            s2 = _mm_srai_epi32(s2, kPrecisionBits);
            s3 = _mm_srai_epi32(s3, kPrecisionBits);
            const __m128i lo = _mm_packs_epi32(s0, s1);
            const __m128i hi = _mm_packs_epi32(s2, s3);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + b), _mm_packus_epi16(lo, hi));
        }
        for (; b < bytes; ++b) {
            int32_t s = 1 << (kPrecisionBits - 1);
            for (int y = 0; y < n; ++y) s += in.row(ymin + y)[b] * k[y];
            dst[b] = clip8(s);
        }
    }
}

bool have_sse41() {
    static const bool yes = __builtin_cpu_supports("sse4.1");
    return yes;
}
#endif

bool any_translucent(const QImage& img) {
    for (int y = 0; y < img.height(); ++y) {
        const uint8_t* p = img.constScanLine(y);
        int x = 0;
#ifdef __SSE2__
        const __m128i ff = _mm_set1_epi8(static_cast<char>(0xff));
        for (; x + 4 <= img.width(); x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x * 4));
            if ((_mm_movemask_epi8(_mm_cmpeq_epi8(v, ff)) & 0x8888) != 0x8888) return true;
        }
#endif
        for (; x < img.width(); ++x) {
            if (p[x * 4 + 3] != 255) return true;
        }
    }
    return false;
}

// c' = c * a / 255 rounded as the reference does; alpha itself is multiplied by 255 (a no-op).
void premultiply_row(uint8_t* p, int width) {
    int x = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i rgb = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i a255 = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    const __m128i c128 = _mm_set1_epi16(128);
    auto mul = [&](__m128i v) {
        __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xff), 0xff);
        a = _mm_or_si128(_mm_and_si128(a, rgb), a255);
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, a), c128);
        return _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(t, 8), t), 8);
    };
    for (; x + 4 <= width; x += 4) {
        __m128i* q = reinterpret_cast<__m128i*>(p + x * 4);
        const __m128i v = _mm_loadu_si128(q);
        _mm_storeu_si128(q, _mm_packus_epi16(mul(_mm_unpacklo_epi8(v, zero)),
                                             mul(_mm_unpackhi_epi8(v, zero))));
    }
#endif
    for (; x < width; ++x) {
        uint8_t* q = p + x * 4;
        const unsigned a = q[3];
        q[0] = mul_div255(q[0], a);
        q[1] = mul_div255(q[1], a);
        q[2] = mul_div255(q[2], a);
    }
}

QImage resample(const QImage& source, int w, int h, bool allow_simd) {
    w = std::max(1, w);
    h = std::max(1, h);
    QImage img = source.format() == QImage::Format_RGBA8888
                     ? source
                     : source.convertToFormat(QImage::Format_RGBA8888);
    if (img.isNull()) return QImage(w, h, QImage::Format_RGBA8888);
    if (img.width() == w && img.height() == h) return img.copy();

#ifdef MIRELUNE_RESAMPLE_SSE41
    const bool simd = allow_simd && have_sse41();
#else
    (void)allow_simd;
    const bool simd = false;
#endif

    // Premultiplying leaves opaque pixels unchanged, so an opaque image skips both conversions.
    const bool translucent = any_translucent(img);
    if (translucent) {
        img.detach();
        for (int y = 0; y < img.height(); ++y) premultiply_row(img.scanLine(y), img.width());
    }

    const bool need_h = w != img.width();
    const bool need_v = h != img.height();
    auto vert = coeffs_for(img.height(), h);
    auto horiz = need_h ? coeffs_for(img.width(), w) : nullptr;
    std::vector<int> vbounds = vert->bounds;
    const int ybox_first = vbounds[0];
    const int ybox_last = vbounds[h * 2 - 2] + vbounds[h * 2 - 1];

    QImage cur = img;
    if (need_h) {
        if (need_v) {
            for (int i = 0; i < h; ++i) vbounds[i * 2] -= ybox_first;
        }
        const int rows = need_v ? ybox_last - ybox_first : img.height();
        const int row0 = need_v ? ybox_first : 0;
        QImage tmp(w, rows, QImage::Format_RGBA8888);
        const Plane out = plane_of(tmp), in = plane_of(img);
#ifdef MIRELUNE_RESAMPLE_SSE41
        if (simd)
            horizontal_sse41(out, in, row0, *horiz);
        else
#endif
            horizontal_scalar(out, in, row0, *horiz);
        cur = tmp;
    }
    if (need_v) {
        QImage res(cur.width(), h, QImage::Format_RGBA8888);
        const Plane out = plane_of(res), in = plane_of(cur);
#ifdef MIRELUNE_RESAMPLE_SSE41
        if (simd)
            vertical_sse41(out, in, vbounds, *vert);
        else
#endif
            vertical_scalar(out, in, vbounds, *vert);
        cur = res;
    }

    if (translucent) {
        for (int y = 0; y < cur.height(); ++y) {
            uint8_t* p = cur.scanLine(y);
            for (int x = 0; x < cur.width(); ++x, p += 4) {
                const unsigned a = p[3];
                if (a == 255 || a == 0) continue;
                p[0] = static_cast<uint8_t>(std::min(255u, 255u * p[0] / a));
                p[1] = static_cast<uint8_t>(std::min(255u, 255u * p[1] / a));
                p[2] = static_cast<uint8_t>(std::min(255u, 255u * p[2] / a));
            }
        }
    }
    return cur;
}

}  // namespace

QImage _down(const QImage& src, int w, int h) { return resample(src, w, h, true); }

namespace detail {
QImage down_scalar(const QImage& src, int w, int h) { return resample(src, w, h, false); }
}  // namespace detail

}  // namespace ui_chrome
