/*
 * Every resize restarts a 12 ms one-shot timer, and only its timeout redraws. _redraw renders the
 * face once per new size, either as one pixmap or as four edge strips plus a fill painted by the
 * canvas overlay. It then places body and, the first time, shows it.
 */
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
    : QWidget(parent), radius_(radius), fill_(std::move(fill)), outline_(std::move(outline)) {
    set_background(this, BG);
    canvas = new ImageCanvas(this, BG);
    canvas->setGeometry(0, 0, width(), height());
    body = new QWidget(this);
    set_background(body, fill_);
    // Unplaced until the first redraw, as the content is meant to appear with its panel.
    body->hide();
}

void RoundedCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    canvas->setGeometry(0, 0, width(), height());
    if (placed_) {
        // The body keeps its inset while the size changes; the panel follows after the debounce.
        const int pad = inset_for(radius_);
        body->setGeometry(pad, pad, std::max(0, width() - 2 * pad),
                          std::max(0, height() - 2 * pad));
    }
    _schedule();
}

void RoundedCard::_schedule() {
    // Deleting the pending timer drops its timeout, so a burst of resizes ends in one redraw.
    delete job_;
    job_ = new QTimer(this);
    job_->setSingleShot(true);
    connect(job_, &QTimer::timeout, this, &RoundedCard::_redraw);
    job_->start(12);
}

void RoundedCard::_redraw() {
    if (job_) {
        // deleteLater is used because _redraw runs from this timer's own timeout.
        job_->deleteLater();
        job_ = nullptr;
    }
    // The size is at least 2×2, and an unchanged size skips the render.
    const int w = std::max(width(), 2), h = std::max(height(), 2);
    if (QSize(w, h) == last_) return;
    last_ = QSize(w, h);
    const int pad = inset_for(radius_);
    FaceFrame face = rounded_rect_frame(w, h, pad, radius_, fill_.toStdString(),
                                        outline_.toStdString(), 1.25, std::string_view(BG));
    if (face.whole.isNull()) {
        for (int i = 0; i < 4; ++i)
            edges_[i] = ::ui_chrome::_photo(std::move(face.edges[i]), canvas);
        photo_ = QPixmap();
        // Example: w 200, h 100 and pad 10 give an inside from (10,10) to (189,89), so the bottom
        // strip goes at y 90 and the right one at x 190.
        const QRect inside(pad, pad, w - 2 * pad, h - 2 * pad);
        canvas->overlay = [this, inside, fill = face.inside](QPainter& p) {
            p.fillRect(inside, fill);
            p.drawPixmap(0, 0, edges_[0]);
            p.drawPixmap(0, inside.bottom() + 1, edges_[1]);
            p.drawPixmap(0, inside.top(), edges_[2]);
            p.drawPixmap(inside.right() + 1, inside.top(), edges_[3]);
        };
    } else {
        edges_ = {};
        photo_ = ::ui_chrome::_photo(std::move(face.whole), canvas);
        canvas->overlay = nullptr;
    }
    canvas->show_image(photo_);
    // Uses the real size, not the 2×2 floor; max(0, …) covers a card narrower than twice the
    // inset.
    body->setGeometry(pad, pad, std::max(0, width() - 2 * pad), std::max(0, height() - 2 * pad));
    if (!placed_) {
        placed_ = true;
        body->show();
    }
}

}  // namespace ui_chrome
