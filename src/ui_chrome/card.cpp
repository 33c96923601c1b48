#include "ui_chrome/card.h"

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
    _photo = ::ui_chrome::_photo(std::move(image), canvas);
    canvas->show_image(_photo);
    const int pad = inset_for(_radius);
    body->setGeometry(pad, pad, std::max(0, width() - 2 * pad), std::max(0, height() - 2 * pad));
    if (!_placed) {
        _placed = true;
        body->show();
    }
}

}  // namespace ui_chrome
