// Draws the launcher's logo (a rounded navy tile with a stylised "M" and a green status dot) the
// same way the controls are drawn, supersampled and scaled down, and writes it as PNG.
#include <QImage>
#include <QPainter>
#include <cstdio>

#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"
#include "ui_chrome/resample.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_logo <out.png>\n");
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
    return 0;
}
