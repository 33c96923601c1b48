#pragma once
// Supersampled faces: each renderer draws its control at SCALE times its size on a plain
// (non-antialiased) RGBA canvas and scales it down with Lanczos, so edges come out smooth.
// Colours are "#rrggbb" texts; renderers are stateless and run on the UI thread.

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QString>
#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui_chrome/resample.h"

class QPainter;
class QWidget;

namespace ui_chrome {

struct Rgba {
    int r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

// Colour functions. Leading "#" are skipped and the first six hex digits are read.
Rgba _rgba(std::string_view colour, int alpha = 255);
std::string _mix_hex(std::string_view a, std::string_view b, double t);

// The display image the toolkit shows for `widget` (a device-independent pixmap).
QPixmap _photo(QImage image, const QWidget* widget = nullptr);

// A line of `width` large pixels from a to b, with round caps.
void _round_line(QPainter& p, QPointF a, QPointF b, Rgba colour, int width);

QImage rounded_rect_image(int w, int h, double radius, std::optional<std::string_view> fill,
                          std::optional<std::string_view> outline = std::nullopt,
                          double outline_width = 1.0,
                          std::optional<std::string_view> bg = std::nullopt);

// The face of rounded_rect_image(w, h, radius, fill, ...) for a panel whose inside, `pad` from
// each edge, lies under opaque content: when all of the inside is the plain fill, only the
// frame around it is kept (the strips top and bottom, w x pad, then left and right), else the
// whole face. The face is never held whole unless it is kept whole.
struct FaceFrame {
    QImage whole;
    std::array<QImage, 4> edges;
    QColor inside;  // the fill as painted
};
FaceFrame rounded_rect_frame(int w, int h, int pad, double radius, std::string_view fill,
                             std::optional<std::string_view> outline, double outline_width,
                             std::optional<std::string_view> bg);
QImage play_stop_image(int size, bool running, bool hover, std::string_view bg);
QImage check_image(bool on, bool enabled);
QImage radio_image(bool on);
QImage scrollbar_image(int w, int h, double lo, double hi, bool active, std::string_view bg);
QImage dot_image(int size, std::string_view colour, std::string_view bg);
QImage account_chip_image(int size, std::string_view bg, bool hover);

QPixmap make_dot(int size, std::string_view colour, std::string_view bg,
                 const QWidget* master = nullptr);
// A size x size image with the picture shrunk to fit and centred; nothing when the file cannot
// be read as an image.
std::optional<QPixmap> load_logo(const QString& path, int size, const QWidget* master = nullptr);
// load_logo at each of `sizes`, decoding the file once.
std::vector<std::optional<QPixmap>> load_logos(const QString& path,
                                               std::initializer_list<int> sizes,
                                               const QWidget* master = nullptr);

// Tally of renders, so tests can tell a cached face from a fresh one without timing anything.
int render_count();

namespace detail {
// The large images, before the downscale; for tests and benchmarks.
QImage rounded_rect_large(int w, int h, double radius, std::optional<std::string_view> fill,
                          std::optional<std::string_view> outline, double outline_width,
                          std::optional<std::string_view> bg);
QImage play_stop_large(int size, bool running, bool hover, std::string_view bg);
// The logo square as an image (what load_logo shows).
std::optional<QImage> logo_image(const QString& path, int size);
// The file decoded as RGBA, or nothing; and the square of one decoded picture.
std::optional<QImage> logo_picture(const QString& path);
QImage logo_square(QImage picture, int size);
// The size a picture of w x h shrinks to inside size x size, keeping its aspect ratio.
QSize thumbnail_size(int w, int h, int size);
// The FaceFrame of the w x h RGBA8888 picture whose rows `produce` hands to its taker in order
// (as down_drawn_rows does), for a pad of `pad` and an inside meant to be `plain`.
FaceFrame frame_of(int w, int h, int pad, const QColor& plain,
                   const std::function<void(const RowTaker&)>& produce);
}  // namespace detail

}  // namespace ui_chrome
