#pragma once
// Lanczos-3 downscale of RGBA images, byte-identical to the reference look's resampler: separable
// two-pass filtering with 22-bit fixed-point weights, premultiplied alpha.

#include <QImage>

namespace ui_chrome {

// Resamples `src` to max(1, w) x max(1, h). Any input format is accepted; the result is
// QImage::Format_RGBA8888 (straight alpha).
QImage _down(const QImage& src, int w, int h);

namespace detail {
// The same, forcing the portable scalar passes (the vectorised ones must match them exactly).
QImage down_scalar(const QImage& src, int w, int h);
}  // namespace detail

}  // namespace ui_chrome
