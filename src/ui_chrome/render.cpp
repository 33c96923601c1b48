/*
 * Draws UI control faces at SCALE times their size on non-antialiased RGBA canvases and shrinks
 * them with the resampler; it also loads logo pictures into centred squares. A Face bundles the
 * large size, the background and a draw function. paint_down passes that draw function to
 * down_drawn as a band painter, so the large picture is painted one band at a time, with the
 * painter shifted up by the band's first row. rounded_rect_frame instead streams the shrunken rows
 * through FrameTaker, which keeps only the border strips for as long as the inside matches the
 * plain fill. The control renderers bump an atomic tally that render_count reads, and colours
 * arrive as hex texts parsed by _rgba and blended by _mix_hex.
 */
#include "ui_chrome/render.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "ui_chrome/palette.h"
#include "ui_chrome/resample.h"

namespace ui_chrome {
namespace {

// Relaxed ordering is enough because the counter is only read as a tally and orders no other
// memory.
std::atomic<int> g_renders{0};
void count_render() {
    g_renders.fetch_add(1, std::memory_order_relaxed);
}

// Any character that is not a hex digit reads as 0, so a malformed colour gives dark components
// rather than an error.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Rounds halves to even, as the reference arithmetic does.
int round_even(double v) {
    // Under the default rounding mode, nearbyint sends 2.5 to 2 and 3.5 to 4.
    return static_cast<int>(std::nearbyint(v));
}

QColor qcolor(const Rgba& c) {
    return QColor(c.r, c.g, c.b, c.a);
}
QColor qcolor(std::string_view hex) {
    return qcolor(_rgba(hex));
}

// Boxes are (left, top, right, bottom) with the right and bottom pixel included, as the
// reference drawing model has it; pixel i spans [i, i + 1) on the painter.
struct Box {
    double x0, y0, x1, y1;
    // With the inclusive right and bottom edges, Box{0, 0, 9, 9} becomes a 10 x 10 rectangle.
    QRectF rect() const { return QRectF(x0, y0, x1 - x0 + 1, y1 - y0 + 1); }
};

QImage canvas(int w, int h, std::optional<std::string_view> bg) {
    QImage img(w, h, QImage::Format_RGBA8888);
    img.fill(bg ? qcolor(*bg) : QColor(0, 0, 0, 0));
    return img;
}

void begin(QPainter& p) {
    // Shapes are hard-edged at the large size, so all smoothing comes from the downscale.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
}

// A face is its large size, its background and what it draws there.
using Draw = std::function<void(QPainter&)>;

struct Face {
    int W, H;
    QColor bg;  // transparent when the face has none
    Draw draw;
};

QColor bg_colour(std::optional<std::string_view> bg) {
    return bg ? qcolor(*bg) : QColor(0, 0, 0, 0);
}

QImage paint_large(const Face& face) {
    QImage img(face.W, face.H, QImage::Format_RGBA8888);
    img.fill(face.bg);
    QPainter p(&img);
    begin(p);
    face.draw(p);
    return img;
}

// Paints the rows of the face's large picture that a band asks for.
BandPainter paint_band(const Face& face) {
    // The lambda holds the Face by reference, so the returned painter must not outlive it. The
    // band is refilled on each call because the row source reuses one band buffer from band to
    // band.
    return [&face](QImage& band, int y0) {
        band.fill(face.bg);
        QPainter p(&band);
        begin(p);
        // The face draws in whole-picture coordinates, so shifting up by y0 puts row y0 at band
        // row 0, and everything outside the band is clipped.
        p.translate(0, -y0);
        face.draw(p);
    };
}

// The downscaled face, painted band by band: a card's large picture is 9 times its pixels, and
// only a band of it is ever held.
QImage paint_down(const Face& face, int w, int h) {
    return down_drawn(face.W, face.H, w, h, paint_band(face));
}

void fill_path(QPainter& p, const QPainterPath& path, const QColor& c) {
    p.fillPath(path, c);
}

void ellipse(QPainter& p, Box box, std::optional<QColor> fill, std::optional<QColor> outline,
             double width) {
    const QRectF outer = box.rect();
    if (fill) {
        QPainterPath path;
        path.addEllipse(outer);
        fill_path(p, path, *fill);
    }
    // The ring is the outer ellipse minus the ellipse inset by the width, under the odd-even rule,
    // so only the band between them is painted over the fill.
    if (outline && width > 0) {
        QPainterPath ring;
        ring.setFillRule(Qt::OddEvenFill);
        ring.addEllipse(outer);
        const QRectF inner = outer.adjusted(width, width, -width, -width);
        // If the width consumes the whole ellipse, the inner ellipse is left out and the ring
        // becomes a solid ellipse.
        if (inner.width() > 0 && inner.height() > 0) ring.addEllipse(inner);
        fill_path(p, ring, *outline);
    }
}

QPainterPath rounded_path(const QRectF& r, double radius) {
    QPainterPath path;
    // The radius is capped at half the shorter side so that opposite corners never overlap; a
    // radius of zero or less gives a plain rectangle.
    const double rr = std::min({radius, r.width() / 2, r.height() / 2});
    if (rr <= 0)
        path.addRect(r);
    else
        path.addRoundedRect(r, rr, rr);
    return path;
}

void rounded_rect(QPainter& p, Box box, double radius, std::optional<QColor> fill,
                  std::optional<QColor> outline, double width) {
    const QRectF outer = box.rect();
    // A corner of radius r spans 2r + 1 included pixels.
    const double rq = radius > 0 ? radius + 0.5 : 0.0;
    if (fill) fill_path(p, rounded_path(outer, rq), *fill);
    if (outline && width > 0) {
        QPainterPath ring = rounded_path(outer, rq);
        const QRectF inner = outer.adjusted(width, width, -width, -width);
        if (inner.width() > 0 && inner.height() > 0)
            ring.addPath(rounded_path(inner, std::max(0.0, rq - width)));
        ring.setFillRule(Qt::OddEvenFill);
        fill_path(p, ring, *outline);
    }
}

QPointF centre_of(QPointF pt) {
    // Integer point (i, j) names a pixel, and that pixel's centre on the painter lies at (i + 0.5,
    // j + 0.5).
    return pt + QPointF(0.5, 0.5);
}

void polygon(QPainter& p, std::initializer_list<QPointF> pts, const QColor& c) {
    QPolygonF poly;
    for (const auto& pt : pts) poly << centre_of(pt);
    QPainterPath path;
    path.addPolygon(poly);
    path.closeSubpath();
    fill_path(p, path, c);
}

// A plain line: centred on its segment, square-cut at the end points.
void line(QPainter& p, QPointF a, QPointF b, const QColor& c, double width) {
    const QPointF d = b - a;
    const double len = std::hypot(d.x(), d.y());
    if (len == 0 || width <= 0) return;
    // n is the unit normal scaled to half the width. For a = (0, 0), b = (10, 0) and width 4, n =
    // (0, 2), which gives a quad from y = -2 to y = 2.
    const QPointF n(-d.y() / len * width / 2, d.x() / len * width / 2);
    polygon(p, {a + n, b + n, b - n, a - n}, c);
}

Face rounded_rect_face(int w, int h, double radius, std::optional<std::string_view> fill,
                       std::optional<std::string_view> outline, double outline_width,
                       std::optional<std::string_view> bg) {
    // Sizes below one count as one before they are multiplied by SCALE.
    const int W = std::max(1, w) * SCALE;
    const int H = std::max(1, h) * SCALE;
    // The outline width is measured in large pixels and rounded half to even; it is 0 when there
    // is no outline.
    const int ow = outline ? round_even(std::max(0.0, outline_width) * SCALE) : 0;
    // The box is pulled in by half the outline width on each side.
    const double inset = ow != 0 ? ow / 2.0 : 0.0;
    // The radius is clamped to half of W - 1 and H - 1, and to zero from below.
    const double r = std::max(0.0, std::min({radius * SCALE, (W - 1) / 2.0, (H - 1) / 2.0}));
    std::optional<QColor> f, o;
    // A fill that is present but empty means no fill, just as a missing one does.
    if (fill && !fill->empty()) f = qcolor(*fill);
    if (outline) o = qcolor(*outline);
    const Box box{inset, inset, W - 1 - inset, H - 1 - inset};
    return Face{W, H, bg_colour(bg),
                [=](QPainter& p) { rounded_rect(p, box, r, f, o, std::max(ow, 1)); }};
}

}  // namespace

Rgba _rgba(std::string_view colour, int alpha) {
    size_t i = 0;
    while (i < colour.size() && colour[i] == '#') ++i;
    std::string_view d = colour.substr(i);
    auto pair = [&](size_t at) {
        // A pair that lacks its second digit reads as 0. For example, "#ab" gives r = 0xab, g = 0
        // and b = 0.
        return at + 1 < d.size() ? hex_digit(d[at]) * 16 + hex_digit(d[at + 1]) : 0;
    };
    return Rgba{pair(0), pair(2), pair(4), alpha};
}

std::string _mix_hex(std::string_view a, std::string_view b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    const Rgba ca = _rgba(a), cb = _rgba(b);
    // The mix truncates toward zero: x = 0, y = 255 and t = 0.18 give 45.9, which becomes 45.
    auto mix = [t](int x, int y) { return static_cast<int>(x + (y - x) * t); };
    // Both inputs lie in 0..255 and t lies in [0, 1], so each component prints as two digits;
    // seven characters plus the terminator fit in 8 bytes.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", mix(ca.r, cb.r), mix(ca.g, cb.g),
                  mix(ca.b, cb.b));
    return buf;
}

// Taking the image over lets Qt convert its pixels in place rather than into a second buffer
// of the same size (a card's is megabytes).
QPixmap _photo(QImage image, const QWidget*) {
    return QPixmap::fromImage(std::move(image));
}

void _round_line(QPainter& p, QPointF a, QPointF b, Rgba colour, int width) {
    const QColor c = qcolor(colour);
    line(p, a, b, c, width);
    // The line body is square-cut, so a disc at each end rounds the caps. Width 5 gives r = 2, and
    // Box{x - 2 .. x + 2} is 5 pixels across, inclusive.
    const int r = std::max(1, width / 2);
    for (const QPointF& pt : {a, b})
        ellipse(p, Box{pt.x() - r, pt.y() - r, pt.x() + r, pt.y() + r}, c, std::nullopt, 0);
}

namespace {

// Keeps the frame of a face as its rows arrive, checking that the inside is the plain colour;
// at the first row where it is not, the rows so far are put together again (the inside was
// plain in them) and the face is kept whole from then on.
class FrameTaker {
  public:
    // plain_ is one inside row in the plain colour, used for byte comparison. Edges 0 and 1 are
    // the top and bottom strips (w x pad); edges 2 and 3 are the left and right strips (pad x (h -
    // 2 pad)).
    FrameTaker(int w, int h, int pad, const QColor& plain) : w_(w), h_(h), pad_(pad) {
        const uint8_t px[4] = {
            static_cast<uint8_t>(plain.red()), static_cast<uint8_t>(plain.green()),
            static_cast<uint8_t>(plain.blue()), static_cast<uint8_t>(plain.alpha())};
        plain_.resize(static_cast<qsizetype>(w - 2 * pad) * 4);
        for (int x = 0; x < w - 2 * pad; ++x) std::memcpy(plain_.data() + x * 4, px, 4);
        for (int i = 0; i < 2; ++i) out.edges[i] = QImage(w, pad, QImage::Format_RGBA8888);
        for (int i = 2; i < 4; ++i)
            out.edges[i] = QImage(pad, h - 2 * pad, QImage::Format_RGBA8888);
    }

    void take(const QImage& rows, int y0) {
        const size_t row_bytes = static_cast<size_t>(w_) * 4,
                     pad_bytes = static_cast<size_t>(pad_) * 4;
        for (int i = 0; i < rows.height(); ++i) {
            const int y = y0 + i;
            const uchar* s = rows.constScanLine(i);
            // Once the face is kept whole, every later row is copied straight into it.
            if (!out.whole.isNull()) {
                std::memcpy(out.whole.scanLine(y), s, row_bytes);
            } else if (y < pad_) {
                std::memcpy(out.edges[0].scanLine(y), s, row_bytes);
            } else if (y >= h_ - pad_) {
                std::memcpy(out.edges[1].scanLine(y - (h_ - pad_)), s, row_bytes);
            } else if (std::memcmp(s + pad_bytes, plain_.constData(),
                                   static_cast<size_t>(plain_.size())) == 0) {
                std::memcpy(out.edges[2].scanLine(y - pad_), s, pad_bytes);
                std::memcpy(out.edges[3].scanLine(y - pad_), s + row_bytes - pad_bytes, pad_bytes);
            } else {
                // keep_whole rebuilds the rows above y before row y itself is copied in below.
                keep_whole(y);
                std::memcpy(out.whole.scanLine(y), s, row_bytes);
            }
        }
    }

    FaceFrame out;

  private:
    // Rows [0, y) from the strips and the plain inside; y lies above the bottom strip.
    void keep_whole(int y) {
        const size_t pad_bytes = static_cast<size_t>(pad_) * 4;
        out.whole = QImage(w_, h_, QImage::Format_RGBA8888);
        // Every middle row above y matched plain_, so writing plain_ back between the side strips
        // reproduces those rows exactly.
        for (int r = 0; r < y; ++r) {
            uchar* d = out.whole.scanLine(r);
            if (r < pad_) {
                std::memcpy(d, out.edges[0].constScanLine(r), static_cast<size_t>(w_) * 4);
                continue;
            }
            std::memcpy(d, out.edges[2].constScanLine(r - pad_), pad_bytes);
            std::memcpy(d + pad_bytes, plain_.constData(), static_cast<size_t>(plain_.size()));
            std::memcpy(d + pad_bytes + plain_.size(), out.edges[3].constScanLine(r - pad_),
                        pad_bytes);
        }
        // Empty edges tell the caller that the face is held whole.
        out.edges = {};
    }

    int w_, h_, pad_;
    QByteArray plain_;  // one row of the inside, w - 2 pad pixels of the plain colour
};

}  // namespace

namespace detail {

QImage rounded_rect_large(int w, int h, double radius, std::optional<std::string_view> fill,
                          std::optional<std::string_view> outline, double outline_width,
                          std::optional<std::string_view> bg) {
    return paint_large(rounded_rect_face(w, h, radius, fill, outline, outline_width, bg));
}

QImage play_stop_large(int size, bool running, bool hover, std::string_view bg) {
    // Sizes below 16 become 16.
    const int s = std::max(16, size);
    const int S = s * SCALE;
    QImage img = canvas(S, S, bg);
    // The base colour is BAD while running and OK otherwise; hovering lightens both the disc and
    // the ring toward white.
    const std::string base = running ? BAD : OK;
    const std::string disc = hover ? _mix_hex(base, WHITE, 0.18) : base;
    const std::string ring = hover ? _mix_hex(base, WHITE, 0.3) : _mix_hex(base, MUTED, 0.22);
    // The ring is at least 2 * SCALE large pixels wide and otherwise grows with size.
    const int ring_w = std::max(2 * SCALE, round_even(s * 0.038 * SCALE));
    const int m = 2 * SCALE;
    QPainter p(&img);
    begin(p);
    ellipse(p, Box{double(m), double(m), double(S - 1 - m), double(S - 1 - m)}, std::nullopt,
            qcolor(ring), ring_w);
    const int gap = std::max(3 * SCALE, round_even(s * 0.055 * SCALE));
    // The disc starts past the margin, the ring and the gap, which leaves a band of background
    // between the ring and the disc.
    const int inner = m + ring_w + gap;
    ellipse(p, Box{double(inner), double(inner), double(S - 1 - inner), double(S - 1 - inner)},
            qcolor(disc), std::nullopt, 0);
    const double cx = S / 2.0, cy = S / 2.0;
    const QColor white(255, 255, 255);
    // When running, the face shows a rounded square; otherwise it shows a triangle.
    if (running) {
        const double side = s * 0.3 * SCALE;
        const double radius = std::max(2.5 * SCALE, side * 0.22);
        const double x1 = cx - side / 2, y1 = cy - side / 2;
        rounded_rect(p, Box{x1, y1, x1 + side, y1 + side}, radius, white, std::nullopt, 0);
    } else {
        const double left = cx - s * 0.07 * SCALE;
        const double top = cy - s * 0.155 * SCALE;
        const double bottom = cy + s * 0.155 * SCALE;
        const double right = cx + s * 0.2 * SCALE;
        polygon(p, {{left, top}, {right, cy}, {left, bottom}}, white);
        // The triangle is fattened by vr on every side: discs of radius vr sit on the corners and
        // round lines of width 2 * vr run along the edges, so the corners come out round.
        const int vr = std::max(2 * SCALE, static_cast<int>(s * 0.05 * SCALE));
        const QPointF corners[3] = {{left, top}, {right, cy}, {left, bottom}};
        for (const QPointF& c : corners)
            ellipse(p, Box{c.x() - vr, c.y() - vr, c.x() + vr, c.y() + vr}, white, std::nullopt, 0);
        const Rgba w{255, 255, 255, 255};
        _round_line(p, corners[0], corners[1], w, 2 * vr);
        _round_line(p, corners[1], corners[2], w, 2 * vr);
        _round_line(p, corners[2], corners[0], w, 2 * vr);
    }
    return img;
}

FaceFrame frame_of(int w, int h, int pad, const QColor& plain,
                   const std::function<void(const RowTaker&)>& produce) {
    FrameTaker taker(w, h, pad, plain);
    // produce must hand rows over in top-to-bottom order, because the taker files them by y as
    // they arrive.
    produce([&](const QImage& rows, int y0) { taker.take(rows, y0); });
    taker.out.inside = plain;
    return std::move(taker.out);
}

QSize thumbnail_size(int w, int h, int size) {
    // A picture that already fits is kept at its own size and never enlarged.
    if (size >= w && size >= h) return QSize(w, h);
    const double aspect = static_cast<double>(w) / h;
    int x = size, y = size;
    // The free side is the floor or the ceiling of its exact value, whichever keeps the aspect
    // ratio closer (the floor on a tie), and at least 1.
    if (static_cast<double>(x) / y >= aspect) {
        const double exact = y * aspect;
        const int lo = static_cast<int>(std::floor(exact)), hi = static_cast<int>(std::ceil(exact));
        auto key = [&](int n) { return std::abs(aspect - static_cast<double>(n) / y); };
        x = std::max(key(hi) < key(lo) ? hi : lo, 1);
    } else {
        const double exact = x / aspect;
        const int lo = static_cast<int>(std::floor(exact)), hi = static_cast<int>(std::ceil(exact));
        auto key = [&](int n) {
            // A height of 0 scores 0 and wins, then is lifted to 1. This only happens when the
            // exact value is below 1, where 1 is the result either way.
            return n == 0 ? 0.0 : std::abs(aspect - static_cast<double>(x) / n);
        };
        y = std::max(key(hi) < key(lo) ? hi : lo, 1);
    }
    return QSize(x, y);
}

std::optional<QImage> logo_picture(const QString& path) {
    QImage src;
    // PNG's decoder is built in. Probing the content first would load every image-format
    // plugin, and a library load waits for any other thread's (the HTTP client's at start-up).
    QImageReader png(path, "png");
    png.setAutoDetectImageFormat(false);
    // When the PNG reader fails, QImage::load falls back to probing the content for any other
    // format.
    if (!png.read(&src) && !src.load(path)) return std::nullopt;
    // In place where the decoder's format allows it (8-bit RGBA: a swap of bytes), so the
    // picture is never held twice.
    src.convertTo(QImage::Format_RGBA8888);
    // This rejects a decode that gives no pixels or a conversion that leaves a null image.
    if (src.isNull() || src.width() < 1 || src.height() < 1) return std::nullopt;
    return src;
}

std::optional<QImage> logo_image(const QString& path, int size) {
    const auto picture = logo_picture(path);
    if (!picture) return std::nullopt;
    return logo_square(*picture, size);
}

QImage logo_square(QImage src, int size) {
    const QSize t = thumbnail_size(src.width(), src.height(), size);
    // thumbnail_size never grows a picture, so this path only shrinks.
    if (t != src.size()) src = _down(src, t.width(), t.height());
    QImage square(size, size, QImage::Format_RGBA8888);
    square.fill(QColor(0, 0, 0, 0));
    // Paste through the picture's own alpha: every band, alpha included, is blended by it.
    // The shrunken picture never exceeds the square, so these offsets are never negative.
    const int ox = (size - src.width()) / 2;
    const int oy = (size - src.height()) / 2;
    for (int y = 0; y < src.height(); ++y) {
        const int ty = oy + y;
        if (ty < 0 || ty >= size) continue;
        const uint8_t* s = src.constScanLine(y);
        uint8_t* d = square.scanLine(ty);
        for (int x = 0; x < src.width(); ++x) {
            const int tx = ox + x;
            if (tx < 0 || tx >= size) continue;
            // Each byte is blended as d(255 - m) + s·m over 255. The +128, shift and add form
            // rounds that division, so m = 255 copies the source byte exactly and m = 0 keeps the
            // destination.
            const unsigned m = s[x * 4 + 3];
            for (int c = 0; c < 4; ++c) {
                const unsigned t = d[tx * 4 + c] * (255 - m) + s[x * 4 + c] * m + 128;
                d[tx * 4 + c] = static_cast<uint8_t>(((t >> 8) + t) >> 8);
            }
        }
    }
    return square;
}

}  // namespace detail

QImage rounded_rect_image(int w, int h, double radius, std::optional<std::string_view> fill,
                          std::optional<std::string_view> outline, double outline_width,
                          std::optional<std::string_view> bg) {
    count_render();
    // The temporary Face lives until paint_down returns, which the band painter's reference
    // requires.
    return paint_down(rounded_rect_face(w, h, radius, fill, outline, outline_width, bg), w, h);
}

FaceFrame rounded_rect_frame(int w, int h, int pad, double radius, std::string_view fill,
                             std::optional<std::string_view> outline, double outline_width,
                             std::optional<std::string_view> bg) {
    count_render();
    const Face face = rounded_rect_face(w, h, radius, fill, outline, outline_width, bg);
    const QColor plain = qcolor(fill);
    // Unless there is a positive inside and an opaque fill, the whole face is painted and returned
    // with empty edges.
    if (pad <= 0 || w - 2 * pad <= 0 || h - 2 * pad <= 0 || plain.alpha() != 255)
        return FaceFrame{paint_down(face, w, h), {}, plain};
    return detail::frame_of(w, h, pad, plain, [&](const RowTaker& take) {
        // face outlives this call, so paint_band's reference to it stays valid while rows are
        // drawn.
        down_drawn_rows(face.W, face.H, w, h, paint_band(face), take);
    });
}

QImage play_stop_image(int size, bool running, bool hover, std::string_view bg) {
    count_render();
    const int s = std::max(16, size);
    // The output side repeats play_stop_large's clamp to 16, so the downscale is to the large
    // image's own scale.
    return _down(detail::play_stop_large(size, running, hover, bg), s, s);
}

QImage check_image(bool on, bool enabled) {
    count_render();
    // The checkbox face is always 26 pixels square.
    constexpr int S = 26 * SCALE;
    QImage img = canvas(S, S, PANEL);
    const QColor fill = qcolor(on ? ACCENT_DEEP : FIELD);
    const QColor outline = qcolor(!enabled ? LINE : (on ? ACCENT : LINE));
    QPainter p(&img);
    begin(p);
    rounded_rect(p, Box{SCALE, SCALE, S - SCALE, S - SCALE}, 7 * SCALE, fill, outline, 2 * SCALE);
    if (on) {
        const Rgba white{255, 255, 255, 255};
        _round_line(p, {7.0 * SCALE, 13.0 * SCALE}, {11.0 * SCALE, 18.0 * SCALE}, white, 2 * SCALE);
        _round_line(p, {11.0 * SCALE, 18.0 * SCALE}, {19.0 * SCALE, 8.0 * SCALE}, white, 2 * SCALE);
    }
    // Painting is ended before _down reads the image.
    p.end();
    return _down(img, 26, 26);
}

QImage radio_image(bool on) {
    count_render();
    constexpr int S = 26 * SCALE;
    QImage img = canvas(S, S, PANEL);
    QPainter p(&img);
    begin(p);
    ellipse(p, Box{2 * SCALE, 2 * SCALE, 24 * SCALE, 24 * SCALE}, qcolor(FIELD),
            qcolor(on ? ACCENT : LINE), 2 * SCALE);
    if (on)
        ellipse(p, Box{8 * SCALE, 8 * SCALE, 18 * SCALE, 18 * SCALE}, qcolor(ACCENT),
                qcolor(ACCENT), 1);
    p.end();
    return _down(img, 26, 26);
}

QImage scrollbar_image(int w, int h, double lo, double hi, bool active, std::string_view bg) {
    count_render();
    w = std::max(8, w);
    h = std::max(16, h);
    const int W = w * SCALE, H = h * SCALE;
    QImage img = canvas(W, H, bg);
    const double pad = 5 * SCALE;
    const double cx = W / 2.0;
    QPainter p(&img);
    begin(p);
    // The track's half-width of 6 and radius of 6 are in large pixels and are not multiplied by
    // SCALE.
    rounded_rect(p, Box{cx - 6, pad, cx + 6, H - pad}, 6, qcolor(LINE), std::nullopt, 0);
    const double trough = std::max(1.0, H - 2 * pad);
    // lo and hi are fractions of the trough, measured from the top pad.
    double y1 = pad + lo * trough;
    double y2 = pad + hi * trough;
    const double min_h = 28 * SCALE;
    // A short thumb is stretched downward to min_h. If the bottom pad stops it, its top moves up
    // instead, but never above pad.
    if (y2 - y1 < min_h) {
        y2 = std::min(H - pad, y1 + min_h);
        if (y2 - y1 < min_h) y1 = std::max(pad, y2 - min_h);
    }
    rounded_rect(p, Box{cx - 9, y1, cx + 9, y2}, 9, qcolor(active ? ACCENT : MUTED), std::nullopt,
                 0);
    p.end();
    return _down(img, w, h);
}

QImage dot_image(int size, std::string_view colour, std::string_view bg) {
    count_render();
    const int s = std::max(8, size);
    const int S = s * SCALE;
    QImage img = canvas(S, S, bg);
    // The dot is inset by 8% of the large size, and by at least SCALE.
    const int pad = std::max(SCALE, static_cast<int>(0.08 * S));
    QPainter p(&img);
    begin(p);
    ellipse(p, Box{double(pad), double(pad), double(S - 1 - pad), double(S - 1 - pad)},
            qcolor(colour), std::nullopt, 0);
    p.end();
    return _down(img, s, s);
}

QImage account_chip_image(int size, std::string_view bg, bool hover) {
    count_render();
    const int s = std::max(24, size);
    const int S = s * SCALE;
    QImage img = canvas(S, S, bg);
    const std::string fill = hover ? _mix_hex(ACCENT, ACCENT_PALE, 0.18) : std::string(ACCENT_DEEP);
    const std::string ring = hover ? std::string(ACCENT) : _mix_hex(ACCENT_DEEP, ACCENT, 0.45);
    // The ring width is at least 2 * SCALE large pixels.
    const int width = std::max(2 * SCALE, static_cast<int>(s * 0.06 * SCALE));
    QPainter p(&img);
    begin(p);
    ellipse(p, Box{3, 3, double(S - 4), double(S - 4)}, qcolor(fill), qcolor(ring), width);
    p.end();
    return _down(img, s, s);
}

QPixmap make_dot(int size, std::string_view colour, std::string_view bg, const QWidget* master) {
    return _photo(dot_image(size, colour, bg), master);
}

std::optional<QPixmap> load_logo(const QString& path, int size, const QWidget* master) {
    auto img = detail::logo_image(path, size);
    if (!img) return std::nullopt;
    return _photo(std::move(*img), master);
}

std::vector<std::optional<QPixmap>> load_logos(const QString& path,
                                               std::initializer_list<int> sizes,
                                               const QWidget* master) {
    // The file is decoded once. When decoding fails, each size gets nullopt, so the vector always
    // holds one entry per size, in order.
    const auto picture = detail::logo_picture(path);
    std::vector<std::optional<QPixmap>> out;
    for (const int size : sizes) {
        if (picture)
            out.emplace_back(_photo(detail::logo_square(*picture, size), master));
        else
            out.emplace_back(std::nullopt);
    }
    return out;
}

int render_count() {
    return g_renders.load(std::memory_order_relaxed);
}

}  // namespace ui_chrome
