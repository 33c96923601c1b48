#pragma once
// Lanczos-3 downscale of RGBA images, byte-identical to the reference look's resampler: separable
// two-pass filtering with 22-bit fixed-point weights, premultiplied alpha.

#include <QImage>
#include <functional>

namespace ui_chrome {

// Resamples `src` to max(1, w) x max(1, h). Any input format is accepted; the result is
// QImage::Format_RGBA8888 (straight alpha).
QImage _down(const QImage& src, int w, int h);

// Paints rows [y0, y0 + band.height()) of a large picture into `band` (as wide as the picture,
// Format_RGBA8888, contents undefined).
using BandPainter = std::function<void(QImage& band, int y0)>;

// The same as _down of the W x H picture that `draw` paints, without ever holding all of it:
// the picture is asked for in bands of a few hundred kilobytes.
QImage down_drawn(int W, int H, int w, int h, const BandPainter& draw);

// Takes rows [y0, y0 + rows.height()) of a result, in order; `rows` is valid during the call.
using RowTaker = std::function<void(const QImage& rows, int y0)>;

// The same result as down_drawn, handed to `take` a few rows at a time and never held whole.
void down_drawn_rows(int W, int H, int w, int h, const BandPainter& draw, const RowTaker& take);

namespace detail {
// The same, forcing the portable scalar passes (the vectorised ones must match them exactly).
QImage down_scalar(const QImage& src, int w, int h);
}  // namespace detail

}  // namespace ui_chrome
