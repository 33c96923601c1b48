// Draws the launcher's logo (a rounded navy tile with a stylised "M" and a green status dot) the
// same way the controls are drawn, supersampled and scaled down, and writes it as PNG; given a
// second path, also as the Windows program icon (.ico) in the sizes the shell asks for.
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"
#include "ui_chrome/resample.h"

namespace {

void put16(QByteArray& out, unsigned v) {
    out.append(static_cast<char>(v & 0xff));
    out.append(static_cast<char>((v >> 8) & 0xff));
}
void put32(QByteArray& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// One icon image as the ICO format keeps it below 256 pixels: a 32-bit BGRA DIB, bottom-up,
// twice as high as the picture (colour rows, then the 1-bit AND mask, set where fully clear).
QByteArray dib_entry(const QImage& picture) {
    const QImage img = picture.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width(), h = img.height();
    QByteArray out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(w));
    put32(out, static_cast<std::uint32_t>(2 * h));
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, 0);   // BI_RGB
    const int mask_stride = (w + 31) / 32 * 4;
    put32(out, static_cast<std::uint32_t>(w * h * 4 + mask_stride * h));
    for (int i = 0; i < 4; ++i) put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) put32(out, row[x]);  // 0xAARRGGBB little-endian: B G R A
    }
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        QByteArray bits(mask_stride, '\0');
        for (int x = 0; x < w; ++x)
            if (qAlpha(row[x]) == 0)
                bits[x / 8] = static_cast<char>(bits[x / 8] | (0x80 >> (x % 8)));
        out.append(bits);
    }
    return out;
}

// The program icon: every size from 16 to 256 that Explorer, the Start menu and the taskbar use
// at 100-200 % scaling, each scaled from the logo by the controls' own resampler; the 256-pixel
// image as PNG, as Windows Vista and later read it.
bool write_icon(const QImage& logo, const QString& path) {
    const std::vector<int> sizes = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};
    std::vector<QByteArray> images;
    for (int s : sizes) {
        const QImage scaled = s == logo.width() ? logo : ui_chrome::_down(logo, s, s);
        if (s < 256) {
            images.push_back(dib_entry(scaled));
        } else {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (!scaled.save(&buffer, "PNG")) return false;
            images.push_back(png);
        }
    }
    QByteArray out;
    put16(out, 0);
    put16(out, 1);  // an icon, not a cursor
    put16(out, static_cast<unsigned>(sizes.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        out.append(static_cast<char>(sizes[i] & 0xff));  // 256 is written as 0
        out.append(static_cast<char>(sizes[i] & 0xff));
        out.append('\0');  // no palette
        out.append('\0');
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<std::uint32_t>(images[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const QByteArray& image : images) out.append(image);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size() && file.flush();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_logo <out.png> [<out.ico>]\n");
        return 2;
    }
    constexpr int size = 256;
    constexpr int S = size * ui_chrome::SCALE;
    QImage big = ui_chrome::detail::rounded_rect_large(size, size, 56, ui_chrome::ACCENT_DEEP,
                                                       ui_chrome::ACCENT, 3.0, std::nullopt);
    {
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing, false);
        const ui_chrome::Rgba fg = ui_chrome::_rgba(ui_chrome::FG);
        const int w = 30 * ui_chrome::SCALE;
        const QPointF pts[5] = {{0.26 * S, 0.74 * S},
                                {0.26 * S, 0.28 * S},
                                {0.50 * S, 0.56 * S},
                                {0.74 * S, 0.28 * S},
                                {0.74 * S, 0.74 * S}};
        for (int i = 0; i < 4; ++i) ui_chrome::_round_line(p, pts[i], pts[i + 1], fg, w);
    }
    QImage dot = ui_chrome::dot_image(60, ui_chrome::OK, ui_chrome::ACCENT_DEEP);
    QImage logo = ui_chrome::_down(big, size, size);
    {
        QPainter p(&logo);
        p.drawImage(QPointF(size - 84, 24), dot);
    }
    if (!logo.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "make_logo: cannot write %s\n", argv[1]);
        return 1;
    }
    if (argc == 3 && !write_icon(logo, QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "make_logo: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
