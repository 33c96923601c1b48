// Colour functions, face renderers (sizes and key pixels) and the logo loader.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstring>
#include <functional>

#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"

using namespace ui_chrome;

namespace {
// Reads a pixel through QColor, which gives non-premultiplied channels, so results can be compared
// with _rgba of the palette's hex strings.
Rgba px(const QImage& img, int x, int y) {
    const QColor c = img.pixelColor(x, y);
    return Rgba{c.red(), c.green(), c.blue(), c.alpha()};
}
// Within a couple of levels: edges are resampled, centres of flat areas are not quite exact.
bool near(const Rgba& a, const Rgba& b, int tol = 2) {
    // Every channel, alpha included, must be within tol; a tol of 0 asks for an exact match.
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol &&
           std::abs(a.a - b.a) <= tol;
}
std::string str(const Rgba& c) {
    char buf[32];
    // Used only to make failure messages readable.
    std::snprintf(buf, sizeof buf, "(%d,%d,%d,%d)", c.r, c.g, c.b, c.a);
    return buf;
}
}  // namespace

// The mix truncates and does not round: black and white at 0.5 give 127.5 per channel, stored as
// 127 (#7f7f7f). A t of 1.5 clamps to b and a t of -1 clamps to a.
TEST(Colour, MixTruncatesAndClamps) {
    struct Row {
        const char *a, *b;
        double t;
        const char* want;
    } rows[] = {
        {BAD, "#ffffff", 0.18, "#f28a90"},      {OK, MUTED, 0.22, "#51cc97"},
        {"#000000", "#ffffff", 0.5, "#7f7f7f"}, {OK, "#ffffff", 0.18, "#5fdda0"},
        {OK, "#ffffff", 0.3, "#77e2ae"},        {BAD, "#ffffff", 0.3, "#f49ba0"},
        {BAD, MUTED, 0.22, "#dd7d88"},          {ACCENT, "#c5daf4", 0.18, "#6e9cd9"},
        {ACCENT_DEEP, ACCENT, 0.45, "#386baf"}, {"#102030", "#a0b0c0", 1.5, "#a0b0c0"},
        {"#102030", "#a0b0c0", -1, "#102030"},
    };
    // The two inputs are streamed so a failure names its row.
    for (const Row& r : rows) EXPECT_EQ(_mix_hex(r.a, r.b, r.t), r.want) << r.a << " " << r.b;
}

TEST(Colour, RgbaReadsFirstSixDigitsAfterHashes) {
    EXPECT_EQ(_rgba("#07101e"), (Rgba{7, 16, 30, 255}));
    // Extra leading hashes are skipped, the second argument replaces the default alpha of 255,
    // digits after the sixth are ignored, and upper case is accepted.
    EXPECT_EQ(_rgba("##07101e", 128), (Rgba{7, 16, 30, 128}));
    EXPECT_EQ(_rgba("#07101eff99"), (Rgba{7, 16, 30, 255}));
    EXPECT_EQ(_rgba("#E8EEF8"), (Rgba{232, 238, 248, 255}));
}

// Sizes below a face's minimum are raised to it: rectangles to at least 1 by 1, the play face to
// 16, the scrollbar to 8 by 16, the dot to 8 and the chip to 24. Check and radio faces are always
// 26 square.
TEST(Render, SizesHonourTheirMinimums) {
    struct Row {
        const char* what;
        QImage img;
        QSize want;
    } rows[] = {
        {"rect 0 x 0", rounded_rect_image(0, 0, 5, PANEL), {1, 1}},
        {"rect 40 x 0", rounded_rect_image(40, 0, 5, PANEL), {40, 1}},
        {"rect", rounded_rect_image(120, 44, 22, ACCENT_DEEP, ACCENT, 1.0, BG), {120, 44}},
        {"play 10", play_stop_image(10, false, false, BG), {16, 16}},
        {"play 52", play_stop_image(52, true, false, BG), {52, 52}},
        {"check", check_image(true, false), {26, 26}},
        {"radio", radio_image(true), {26, 26}},
        {"scrollbar 2 x 3", scrollbar_image(2, 3, 0, 1, false, PANEL), {8, 16}},
        {"scrollbar", scrollbar_image(12, 300, 0.2, 0.5, true, PANEL), {12, 300}},
        {"dot 3", dot_image(3, OK, BG), {8, 8}},
        {"dot 14", dot_image(14, OK, BG), {14, 14}},
        {"chip 10", account_chip_image(10, BG, false), {24, 24}},
        {"chip 34", account_chip_image(34, BG, true), {34, 34}},
    };
    for (const Row& r : rows) EXPECT_EQ(r.img.size(), r.want) << r.what;
}

TEST(Render, KeyPixels) {
    // Corners show the background; centres show the face's own colour.
    const QImage card = rounded_rect_image(200, 100, 16, PANEL, LINE, 1.25, BG);
    EXPECT_TRUE(near(px(card, 0, 0), _rgba(BG))) << str(px(card, 0, 0));
    EXPECT_TRUE(near(px(card, 100, 50), _rgba(PANEL), 0));
    // (100, 0) is the top edge's midpoint, which lies on the 1.25-wide outline. Resampling blends
    // it with the fill, hence the tolerance of 40.
    EXPECT_TRUE(near(px(card, 100, 0), _rgba(LINE), 40)) << str(px(card, 100, 0));

    const QImage bare = rounded_rect_image(60, 20, 10, ACCENT, std::nullopt, 1.0, std::nullopt);
    // With no outline and no background, the area outside the rounded shape stays transparent.
    EXPECT_EQ(px(bare, 0, 0).a, 0) << "no background: transparent corners";
    EXPECT_TRUE(near(px(bare, 30, 10), _rgba(ACCENT), 0));

    const QImage play = play_stop_image(52, false, false, PANEL);
    EXPECT_TRUE(near(px(play, 0, 0), _rgba(PANEL), 0));
    EXPECT_TRUE(near(px(play, 26, 26), Rgba{255, 255, 255, 255}, 3)) << "play glyph in the centre";
    // On the 52 face, (26, 41) is below the glyph but still on the disc.
    EXPECT_TRUE(near(px(play, 26, 41), _rgba(OK), 3)) << "disc below the glyph";
    const QImage stop = play_stop_image(52, true, true, PANEL);
    EXPECT_TRUE(near(px(stop, 26, 26), Rgba{255, 255, 255, 255}, 3));
    // With both flags set, the disc is BAD lightened by 0.18 towards white, the #f28a90 row of the
    // mix table.
    EXPECT_TRUE(near(px(stop, 26, 41), _rgba(_mix_hex(BAD, "#ffffff", 0.18)), 3));

    // The unchecked box, like the unselected radio below, shows #0a1528 at its centre. A checked
    // box at (6, 6) shows ACCENT_DEEP.
    EXPECT_TRUE(near(px(check_image(false, true), 13, 13), _rgba("#0a1528"), 0));
    EXPECT_TRUE(near(px(check_image(true, true), 6, 6), _rgba(ACCENT_DEEP), 2));
    EXPECT_TRUE(near(px(radio_image(true), 13, 13), _rgba(ACCENT), 0));
    EXPECT_TRUE(near(px(radio_image(false), 13, 13), _rgba("#0a1528"), 0));

    const QImage dot = dot_image(14, OK, BG);
    EXPECT_TRUE(near(px(dot, 7, 7), _rgba(OK), 0));
    EXPECT_TRUE(near(px(dot, 0, 0), _rgba(BG), 2));

    const QImage chip = account_chip_image(34, BG, false);
    EXPECT_TRUE(near(px(chip, 17, 17), _rgba(ACCENT_DEEP), 0));
    EXPECT_TRUE(near(px(chip, 0, 0), _rgba(BG), 2));
}

TEST(Render, ScrollbarThumbKeepsItsMinimumLength) {
    // A 12 x 200 bar: trough 190; lo = hi = 0.7 gives a 28-pixel thumb from y = 138.
    const QImage bar = scrollbar_image(12, 200, 0.7, 0.7, false, PANEL);
    // The thumb spans rows 138 to 165 (138 + 28), so row 150 is thumb and row 120 is track.
    EXPECT_TRUE(near(px(bar, 6, 150), _rgba(MUTED), 3)) << str(px(bar, 6, 150));
    EXPECT_TRUE(near(px(bar, 6, 120), _rgba(LINE), 3)) << "track above the thumb";
    // At the bottom end a short thumb grows upwards from h - 5.
    const QImage end = scrollbar_image(12, 200, 1.0, 1.0, true, PANEL);
    // If the 28-pixel minimum holds, a thumb ending at 195 (h - 5) starts at 167, so 180 is thumb
    // and 160 is track. The true flag draws it in ACCENT instead of MUTED.
    EXPECT_TRUE(near(px(end, 6, 180), _rgba(ACCENT), 3)) << str(px(end, 6, 180));
    EXPECT_TRUE(near(px(end, 6, 160), _rgba(LINE), 3));
}

// The written logo is opaque red (200, 40, 40), so any pixel inside its placed rectangle reads
// exactly that and any pixel outside reads alpha 0.
TEST(Logo, ShrinksKeepsAspectAndCentres) {
    QTemporaryDir dir;
    auto write_png = [&](const char* name, int w, int h) {
        QImage img(w, h, QImage::Format_RGBA8888);
        img.fill(QColor(200, 40, 40, 255));
        const QString p = dir.filePath(name);
        img.save(p, "PNG");
        return p;
    };
    // 40 x 20 in a 48 square: not enlarged, at (4, 14).
    auto small = detail::logo_image(write_png("small.png", 40, 20), 48);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(48, 48));
    // 40 by 20 centred in 48 gives offsets (48 - 40) / 2 = 4 and (48 - 20) / 2 = 14, covering x
    // 4..43 and y 14..33. The checks probe one pixel past each edge.
    EXPECT_EQ(px(*small, 3, 20).a, 0);
    EXPECT_EQ(px(*small, 4, 14), (Rgba{200, 40, 40, 255}));
    EXPECT_EQ(px(*small, 43, 33), (Rgba{200, 40, 40, 255}));
    EXPECT_EQ(px(*small, 44, 33).a, 0);
    EXPECT_EQ(px(*small, 4, 13).a, 0);
    // 47 wide sits at x 0 with the spare column on the right.
    auto wide = detail::logo_image(write_png("wide.png", 47, 30), 48);
    ASSERT_TRUE(wide);
    // (48 - 47) / 2 truncates to 0, so the image starts at column 0 and column 47 is empty.
    EXPECT_EQ(px(*wide, 0, 20).a, 255);
    EXPECT_EQ(px(*wide, 47, 20).a, 0);
    // A large picture is shrunk by aspect: 300 x 200 into 48 gives 48 x 32.
    EXPECT_EQ(detail::thumbnail_size(300, 200, 48), QSize(48, 32));
    EXPECT_EQ(detail::thumbnail_size(200, 300, 48), QSize(32, 48));
    // 10 * 48 / 1000 = 0.48 is raised to the minimum of 1.
    EXPECT_EQ(detail::thumbnail_size(1000, 10, 48), QSize(48, 1));
    // 33 * 48 / 100 = 15.84 gives 16, so the scaled side is rounded, not truncated.
    EXPECT_EQ(detail::thumbnail_size(100, 33, 48), QSize(48, 16));
    auto big = detail::logo_image(write_png("big.png", 300, 200), 48);
    ASSERT_TRUE(big);
    // 48 by 32 is centred with (48 - 32) / 2 = 8 empty rows above it, so row 7 is clear and row 8
    // is opaque.
    EXPECT_EQ(px(*big, 24, 7).a, 0);
    EXPECT_EQ(px(*big, 24, 8).a, 255);
    EXPECT_TRUE(load_logo(dir.filePath("big.png"), 32).has_value());
    // The name does not decide the format: another format under a .png name loads too.
    QImage bmp(40, 20, QImage::Format_RGB32);
    bmp.fill(QColor(200, 40, 40));
    ASSERT_TRUE(bmp.save(dir.filePath("bmp.png"), "BMP"));
    // The file holds BMP data under a .png name; it still decodes, so the format is taken from the
    // content.
    auto other = detail::logo_image(dir.filePath("bmp.png"), 48);
    ASSERT_TRUE(other);
    EXPECT_EQ(px(*other, 4, 14), (Rgba{200, 40, 40, 255}));
}

TEST(Logo, UnreadableFilesGiveNothing) {
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.png");
    QFile(empty).open(QIODevice::WriteOnly);
    const QString text = dir.filePath("text.png");
    {
        QFile f(text);
        f.open(QIODevice::WriteOnly);
        f.write("not an image at all");
    }
    const QString truncated = dir.filePath("truncated.png");
    {
        QImage img(64, 64, QImage::Format_RGBA8888);
        img.fill(Qt::blue);
        img.save(truncated, "PNG");
        QFile f(truncated);
        f.open(QIODevice::ReadWrite);
        // Cuts the saved PNG to its first 30 bytes, leaving a file that begins as a PNG but cannot
        // be decoded.
        f.resize(30);
    }
    // A missing path and each damaged file give an empty optional rather than an image.
    for (const QString& p : {dir.filePath("missing.png"), empty, text, truncated}) {
        EXPECT_FALSE(load_logo(p, 48).has_value()) << p.toStdString();
    }
}

TEST(Render, CountsEveryRender) {
    // The counter is shared with every other render in the run, so only the difference is checked:
    // one per face call.
    const int before = render_count();
    (void)check_image(true, true);
    (void)radio_image(false);
    EXPECT_EQ(render_count(), before + 2);
}

// The frame of a card's face is the whole face's pixels around a plain inside; when the inside
// is not plain (here: a pad so thin that the outline reaches into it), the face is whole.
TEST(Render, FrameOfAFaceIsTheWholeFaceAroundItsInside) {
    struct Case {
        int w, h, pad;
        double radius;
        const char* fill;
        bool framed;
    };
    // With pad 1 or 2, the 1.25 outline reaches into the inside. The 20-wide face with pad 10 has
    // no inside columns at all. The 21 by 21 face still frames a 1 by 1 inside.
    const Case cases[] = {
        {967, 300, 10, 16, PANEL, true}, {657, 373, 10, 16, PANEL, true},
        {301, 77, 15, 30, BG, true},     {21, 21, 10, 16, PANEL, true},
        {967, 300, 1, 16, PANEL, false}, {333, 40, 2, 14, PANEL, false},
        {20, 40, 10, 16, PANEL, false},  {200, 120, 10, 8, "#80ff0000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " pad " +
                     std::to_string(c.pad));
        const QImage whole = rounded_rect_image(c.w, c.h, c.radius, std::string_view(c.fill),
                                                std::string_view(LINE), 1.25, std::string_view(BG));
        const FaceFrame frame = rounded_rect_frame(
            c.w, c.h, c.pad, c.radius, c.fill, std::string_view(LINE), 1.25, std::string_view(BG));
        // The inside colour is the fill's RGB, fully opaque. By the rule tested above, "#80ff0000"
        // reads only its first six digits, 80ff00.
        EXPECT_EQ(frame.inside, QColor(_rgba(c.fill).r, _rgba(c.fill).g, _rgba(c.fill).b));
        // A null whole means the face was split into a frame; a non-null whole means the full face
        // was kept instead.
        ASSERT_EQ(frame.whole.isNull(), c.framed);
        if (!c.framed) {
            EXPECT_EQ(frame.whole, whole);
            continue;
        }
        const int w = c.w, h = c.h, pad = c.pad;
        // The top and bottom strips span the full width. The left and right strips fill only the
        // rows between them, so no pixel is stored twice.
        const QRect strips[4] = {{0, 0, w, pad},
                                 {0, h - pad, w, pad},
                                 {0, pad, pad, h - 2 * pad},
                                 {w - pad, pad, pad, h - 2 * pad}};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(frame.edges[i], whole.copy(strips[i])) << "strip " << i;
        // This checks the face itself: everything within pad of the border is one flat colour.
        EXPECT_EQ(whole.copy(pad, pad, w - 2 * pad, h - 2 * pad), [&] {
            QImage plain(w - 2 * pad, h - 2 * pad, QImage::Format_RGBA8888);
            plain.fill(frame.inside);
            return plain;
        }()) << "the inside is plain";
    }
}

// A picture handed over in uneven runs of rows: with a plain inside only the frame is kept;
// with one stray pixel deep inside, the whole picture, including the rows before it.
TEST(Render, FrameOfRowsKeepsTheWholeWhenTheInsideIsNotPlain) {
    const int w = 40, h = 30, pad = 4;
    const QColor plain(14, 26, 46);
    QImage picture(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture.setPixelColor(x, y, QColor((x * 6) % 256, (y * 8) % 256, 77));
    {
        // Overwrites the varied picture's inside with one flat colour, copying 4 bytes per
        // RGBA8888 pixel, so only the frame varies.
        QImage inside(w - 2 * pad, h - 2 * pad, QImage::Format_RGBA8888);
        inside.fill(plain);
        for (int y = 0; y < inside.height(); ++y)
            std::memcpy(picture.scanLine(pad + y) + pad * 4, inside.constScanLine(y),
                        inside.width() * 4);
    }
    auto hand_over = [](const QImage& img) {
        return [img](const RowTaker& take) {
            // Runs cycle 3, 1, 7, 2, 11, 50, and the last run is clipped to the rows left. For h =
            // 30 that gives 3, 1, 7, 2, 11, then 6.
            const int runs[] = {3, 1, 7, 2, 11, 50};
            int y0 = 0;
            for (int i = 0; y0 < img.height(); ++i) {
                const int n = std::min(runs[i % 6], img.height() - y0);
                // Each run goes to the taker as its own image together with its first row.
                take(img.copy(0, y0, img.width(), n), y0);
                y0 += n;
            }
        };
    };
    const FaceFrame framed = detail::frame_of(w, h, pad, plain, hand_over(picture));
    ASSERT_TRUE(framed.whole.isNull());
    EXPECT_EQ(framed.edges[0], picture.copy(0, 0, w, pad));
    EXPECT_EQ(framed.edges[1], picture.copy(0, h - pad, w, pad));
    EXPECT_EQ(framed.edges[2], picture.copy(0, pad, pad, h - 2 * pad));
    EXPECT_EQ(framed.edges[3], picture.copy(w - pad, pad, pad, h - 2 * pad));

    // The stray rows are the first inside row, a middle row and the last inside row. Column 20
    // lies inside, and blue 47 differs from the plain 46 by one level.
    for (const int stray_y : {pad, 17, h - pad - 1}) {
        QImage spotted = picture;
        spotted.setPixelColor(w / 2, stray_y, QColor(14, 26, 47));
        const FaceFrame whole = detail::frame_of(w, h, pad, plain, hand_over(spotted));
        // Even when the stray pixel arrives late, rows handed over before it must reappear in the
        // whole picture, and no edges are filled.
        EXPECT_EQ(whole.whole, spotted) << "stray pixel in row " << stray_y;
        EXPECT_TRUE(whole.edges[0].isNull());
    }
}
