#include "ui_chrome/card.h"

#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "ui_chrome/render.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {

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
        body->setGeometry(pad, pad, std::max(0, width() - 2 * pad),
                          std::max(0, height() - 2 * pad));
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
    const int pad = inset_for(_radius);
    FaceFrame face = rounded_rect_frame(w, h, pad, _radius, _fill.toStdString(),
                                        _outline.toStdString(), 1.25, std::string_view(BG));
    if (face.whole.isNull()) {
        for (int i = 0; i < 4; ++i)
            _edges[i] = ::ui_chrome::_photo(std::move(face.edges[i]), canvas);
        _photo = QPixmap();
        const QRect inside(pad, pad, w - 2 * pad, h - 2 * pad);
        canvas->overlay = [this, inside, fill = face.inside](QPainter& p) {
            p.fillRect(inside, fill);
            p.drawPixmap(0, 0, _edges[0]);
            p.drawPixmap(0, inside.bottom() + 1, _edges[1]);
            p.drawPixmap(0, inside.top(), _edges[2]);
            p.drawPixmap(inside.right() + 1, inside.top(), _edges[3]);
        };
    } else {
        _edges = {};
        _photo = ::ui_chrome::_photo(std::move(face.whole), canvas);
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
