#include "ui_chrome/card.h"

#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ui_chrome/render.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {

namespace {

// Whether every pixel of `inside` in the straight-alpha RGBA8888 `face` is the opaque `fill`.
bool plain_inside(const QImage& face, const QRect& inside, const QColor& fill) {
    const uint8_t px[4] = {static_cast<uint8_t>(fill.red()), static_cast<uint8_t>(fill.green()),
                           static_cast<uint8_t>(fill.blue()), 255};
    QByteArray row(static_cast<qsizetype>(inside.width()) * 4, Qt::Uninitialized);
    for (int x = 0; x < inside.width(); ++x) std::memcpy(row.data() + x * 4, px, 4);
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        if (std::memcmp(face.constScanLine(y) + inside.left() * 4, row.constData(), row.size()) != 0)
            return false;
    }
    return true;
}

}  // namespace

RoundedCard::RoundedCard(QWidget* parent, int radius, QString fill, QString outline)
    : QWidget(parent), _radius(radius), _fill(std::move(fill)), _outline(std::move(outline)) {
    set_background(this, BG);
    canvas = new ImageCanvas(this, BG);
    canvas->setGeometry(0, 0, width(), height());
    body = new QWidget(this);
    set_background(body, _fill);
    // Unplaced until the first redraw, as the content is meant to appear with its panel.
    body->hide();
}

void RoundedCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    canvas->setGeometry(0, 0, width(), height());
    if (_placed) {
        // The body keeps its inset while the size changes; the panel follows after the debounce.
        const int pad = inset_for(_radius);
        body->setGeometry(pad, pad, std::max(0, width() - 2 * pad), std::max(0, height() - 2 * pad));
    }
    _schedule();
}

void RoundedCard::_schedule() {
    delete _job;
    _job = new QTimer(this);
    _job->setSingleShot(true);
    connect(_job, &QTimer::timeout, this, &RoundedCard::_redraw);
    _job->start(12);
}

void RoundedCard::_redraw() {
    if (_job) {
        _job->deleteLater();
        _job = nullptr;
    }
    const int w = std::max(width(), 2), h = std::max(height(), 2);
    if (QSize(w, h) == _last) return;
    _last = QSize(w, h);
    QImage image = rounded_rect_image(w, h, _radius, _fill.toStdString(),
                                            _outline.toStdString(), 1.25, std::string_view(BG));
    const int pad = inset_for(_radius);
    const QRect inside(pad, pad, w - 2 * pad, h - 2 * pad);
    const QColor fill(_fill);
    if (!inside.isEmpty() && image.format() == QImage::Format_RGBA8888 && fill.alpha() == 255 &&
        plain_inside(image, inside, fill)) {
        const QRect strips[4] = {{0, 0, w, pad}, {0, h - pad, w, pad}, {0, pad, pad, h - 2 * pad},
                                 {w - pad, pad, pad, h - 2 * pad}};
        for (int i = 0; i < 4; ++i) _edges[i] = ::ui_chrome::_photo(image.copy(strips[i]), canvas);
        _photo = QPixmap();
        canvas->overlay = [this, inside, fill](QPainter& p) {
            p.fillRect(inside, fill);
            p.drawPixmap(0, 0, _edges[0]);
            p.drawPixmap(0, inside.bottom() + 1, _edges[1]);
            p.drawPixmap(0, inside.top(), _edges[2]);
            p.drawPixmap(inside.right() + 1, inside.top(), _edges[3]);
        };
    } else {
        _edges = {};
        _photo = ::ui_chrome::_photo(std::move(image), canvas);
        canvas->overlay = nullptr;
    }
    canvas->show_image(_photo);
    body->setGeometry(pad, pad, std::max(0, width() - 2 * pad), std::max(0, height() - 2 * pad));
    if (!_placed) {
        _placed = true;
        body->show();
    }
}

}  // namespace ui_chrome
