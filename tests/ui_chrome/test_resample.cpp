// The downscale must give the same bytes as the reference resampler (Pillow's Lanczos) on the
// same input; Pillow itself is run on each input.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <random>

#include "ui_chrome/render.h"
#include "ui_chrome/resample.h"

using namespace ui_chrome;

namespace {

QByteArray raw_bytes(const QImage& img) {
    QImage rgba = img.convertToFormat(QImage::Format_RGBA8888);
    QByteArray out;
    for (int y = 0; y < rgba.height(); ++y)
        out.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), rgba.width() * 4);
    return out;
}

#ifndef _WIN32
QByteArray pillow_resize(const QImage& img, int w, int h) {
    QTemporaryDir dir;
    const QString in = dir.filePath("in.raw"), out = dir.filePath("out.raw");
    QFile f(in);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(raw_bytes(img));
    f.close();
    QProcess py;
    py.start("/usr/bin/python3", {MIRELUNE_SOURCE_DIR "/tests/ui_chrome/tools/pil_resize.py", in,
                                  QString::number(img.width()), QString::number(img.height()),
                                  QString::number(w), QString::number(h), out});
    EXPECT_TRUE(py.waitForFinished(60000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    QFile r(out);
    EXPECT_TRUE(r.open(QIODevice::ReadOnly));
    return r.readAll();
}
#endif

QImage noise(int w, int h, bool translucent, unsigned seed) {
    QImage img(w, h, QImage::Format_RGBA8888);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        uchar* p = img.scanLine(y);
        for (int x = 0; x < w * 4; ++x) p[x] = static_cast<uchar>(rng());
        if (!translucent)
            for (int x = 0; x < w; ++x) p[x * 4 + 3] = 255;
    }
    return img;
}

struct Case {
    const char* name;
    QImage input;
    int w, h;
};

std::vector<Case> cases() {
    return {
        {"opaque play face, 3x", detail::play_stop_large(52, false, true, "#0e1a2e"), 52, 52},
        {"opaque stop face, 3x", detail::play_stop_large(60, true, false, "#07101e"), 60, 60},
        {"transparent rounded rect, 3x",
         detail::rounded_rect_large(120, 44, 22, "#1d4f91", "#5b8fd4", 1.0, std::nullopt), 120, 44},
        {"translucent noise, non-integer factor", noise(101, 77, true, 7), 37, 50},
        {"opaque noise, one axis kept", noise(90, 40, false, 11), 30, 40},
        {"translucent noise, upscale in one axis", noise(40, 30, true, 3), 13, 45},
        {"large card, 3x",
         detail::rounded_rect_large(967, 250, 16, "#0e1a2e", "#24344c", 1.25, "#07101e"), 967, 250},
        // Many bands: a translucent pixel in only some of them, shared rows between chunks.
        {"large translucent noise, 3x", noise(2901, 750, true, 9), 967, 250},
        {"tall opaque noise, one axis kept", noise(24, 3000, false, 4), 24, 1000},
        {"wide translucent noise, one axis kept", noise(3000, 20, true, 6), 1000, 20},
    };
}

}  // namespace

// The reference is Pillow, run by the host's python3: a Windows build's test cannot start it.
#ifndef _WIN32
TEST(Resample, MatchesPillowByteForByte) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const QByteArray ref = pillow_resize(c.input, c.w, c.h);
        const QImage ours = _down(c.input, c.w, c.h);
        ASSERT_EQ(ours.size(), QSize(c.w, c.h));
        const QByteArray got = raw_bytes(ours);
        ASSERT_EQ(got.size(), ref.size());
        int diff = 0;
        for (qsizetype i = 0; i < got.size(); ++i) diff += got[i] != ref[i];
        EXPECT_EQ(diff, 0) << "bytes differing from the reference";
        // The vectorised passes and the portable ones agree exactly.
        EXPECT_EQ(raw_bytes(detail::down_scalar(c.input, c.w, c.h)), got);
    }
}

#endif  // _WIN32

TEST(Resample, VectorisedPassesEqualThePortableOnes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raw_bytes(detail::down_scalar(c.input, c.w, c.h)),
                  raw_bytes(_down(c.input, c.w, c.h)));
    }
}

TEST(Resample, SizesAreAtLeastOnePixel) {
    const QImage img = noise(9, 9, false, 1);
    EXPECT_EQ(_down(img, 0, -4).size(), QSize(1, 1));
    EXPECT_EQ(_down(img, 9, 9), img);
}

// Faces are painted and filtered band by band; they must equal the whole large picture scaled
// down, at every size the window can give a card, a pill or the dropdown field.
TEST(Resample, BandedFacesEqualTheWholePicture) {
    struct Face {
        int w, h;
        double radius, outline_width;
        const char* fill;
        const char* outline;
        const char* bg;
    };
    const Face faces[] = {
        {300, 373, 16, 1.25, "#0e1a2e", "#24344c", "#07101e"},
        {657, 373, 16, 1.25, "#0e1a2e", "#24344c", "#07101e"},
        {967, 218, 16, 1.25, "#0e1a2e", "#24344c", "#07101e"},
        {1232, 520, 16, 1.25, "#0e1a2e", "#24344c", "#07101e"},
        {1716, 660, 16, 1.25, "#0e1a2e", "#24344c", "#07101e"},
        {420, 301, 14, 1.25, "#0e1a2e", "#24344c", "#07101e"},
        {104, 44, 22, 1.0, "#1d4f91", "#1d4f91", "#0e1a2e"},
        {333, 40, 14, 1.25, "#0a1528", "#24344c", "#0e1a2e"},
        {120, 44, 22, 1.0, "#1d4f91", "#5b8fd4", nullptr},
        {2, 2, 16, 1.25, "#0e1a2e", "#24344c", "#07101e"},
        {7, 999, 30, 1.5, "#0e1a2e", nullptr, "#07101e"},
    };
    for (const Face& f : faces) {
        SCOPED_TRACE(std::to_string(f.w) + "x" + std::to_string(f.h));
        auto opt = [](const char* c) {
            return c ? std::optional<std::string_view>(c) : std::optional<std::string_view>();
        };
        const QImage banded = rounded_rect_image(f.w, f.h, f.radius, opt(f.fill), opt(f.outline),
                                                 f.outline_width, opt(f.bg));
        const QImage whole =
            _down(detail::rounded_rect_large(f.w, f.h, f.radius, opt(f.fill), opt(f.outline),
                                             f.outline_width, opt(f.bg)),
                  f.w, f.h);
        ASSERT_EQ(banded.size(), whole.size());
        EXPECT_EQ(raw_bytes(banded), raw_bytes(whole));
    }
}

// Handed over a few rows at a time, the result is the same as the whole image, in order and
// without gaps: for opaque pictures and for ones whose translucent part comes only after many
// opaque bands (the rows made before it must not need un-premultiplying).
TEST(Resample, RowsHandedOverEqualTheWholeResult) {
    struct Case {
        int W, H, w, h;
        int translucent_from;  // first translucent source row; H for none
    };
    const Case cases[] = {
        {2901, 750, 967, 250, 750},  {2901, 750, 967, 250, 600}, {2901, 750, 967, 250, 0},
        {1971, 900, 1971, 300, 850}, {2000, 90, 500, 90, 70},    {300, 300, 300, 300, 150},
        {91, 3001, 30, 1000, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " -> " +
                     std::to_string(c.w) + "x" + std::to_string(c.h) + ", translucent from row " +
                     std::to_string(c.translucent_from));
        const BandPainter draw = [&](QImage& band, int y0) {
            for (int y = 0; y < band.height(); ++y) {
                uchar* p = band.scanLine(y);
                const int sy = y0 + y;
                for (int x = 0; x < band.width(); ++x, p += 4) {
                    p[0] = static_cast<uchar>((x * 7 + sy * 3) & 0xff);
                    p[1] = static_cast<uchar>(((x / 5) % 2 ? 250 : 10) ^ (sy & 0x3f));
                    p[2] = static_cast<uchar>((x * sy) & 0xff);
                    p[3] = sy < c.translucent_from ? 255 : static_cast<uchar>((x + sy) % 256);
                }
            }
        };
        const QImage whole = down_drawn(c.W, c.H, c.w, c.h, draw);
        QImage joined(c.w, c.h, QImage::Format_RGBA8888);
        int next = 0;
        down_drawn_rows(c.W, c.H, c.w, c.h, draw, [&](const QImage& rows, int y0) {
            ASSERT_EQ(y0, next);
            ASSERT_EQ(rows.width(), c.w);
            for (int y = 0; y < rows.height(); ++y)
                std::memcpy(joined.scanLine(y0 + y), rows.constScanLine(y),
                            static_cast<size_t>(c.w) * 4);
            next = y0 + rows.height();
        });
        EXPECT_EQ(next, c.h);
        EXPECT_EQ(raw_bytes(joined), raw_bytes(whole));
    }
}
