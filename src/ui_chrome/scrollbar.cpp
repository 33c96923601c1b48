/*
 * Draws a thin vertical scrollbar from a cached pixmap and turns presses, drags and wheel turns
 * into ScrollRequests through command_. The bar never moves its own thumb. It asks its target to
 * move, and the target reports back through set(lo, hi), which stores the range and repaints. A
 * drag keeps the pointer's grab point in drag_offset_ from press to release, and each move turns
 * the thumb's wanted top back into a fraction. couple_text_area wires a text area into this loop
 * in both directions.
 */
#include "ui_chrome/scrollbar.h"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {
namespace {
double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}
}  // namespace

RoundScrollbar::RoundScrollbar(QWidget* parent, std::function<void(const ScrollRequest&)> command,
                               int width)
    : QWidget(parent), command_(std::move(command)), bg_(background_of(parent, PANEL)) {
    set_background(this, bg_);
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(width);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void RoundScrollbar::set(double lo, double hi) {
    // A NaN lo is ignored entirely; a NaN hi keeps the new lo_ but returns before the repaint.
    if (std::isnan(lo)) return;
    lo_ = clamp01(lo);
    if (std::isnan(hi)) return;
    hi_ = clamp01(hi);
    // The range stays ordered, so thumb() never sees hi_ below lo_.
    if (hi_ < lo_) hi_ = lo_;
    _paint();
}

bool RoundScrollbar::set(const QString& lo, const QString& hi) {
    bool ok = false;
    const double l = lo.trimmed().toDouble(&ok);
    if (!ok || std::isnan(l)) return false;
    lo_ = clamp01(l);
    const double h = hi.trimmed().toDouble(&ok);
    if (!ok || std::isnan(h)) return false;
    set(lo_, h);
    return true;
}

// The pixel length between the two PAD margins, at least 1; a height under 2 counts as 2. A height
// of 100 gives 90.
int RoundScrollbar::_trough() const {
    return std::max(1, std::max(height(), 2) - 2 * PAD);
}

// Height 100, lo 0.5, hi 0.6: y1 50, y2 59, under MIN_THUMB, so y2 becomes 78. Near the end (lo
// 0.95, hi 1.0) y2 is capped at 95 and y1 is pulled up to 67 instead.
std::pair<double, double> RoundScrollbar::thumb() const {
    const int h = std::max(height(), 2);
    const int trough = _trough();
    double y1 = PAD + lo_ * trough;
    double y2 = PAD + hi_ * trough;
    if (y2 - y1 < MIN_THUMB) {
        y2 = std::min(double(h - PAD), y1 + MIN_THUMB);
        if (y2 - y1 < MIN_THUMB) y1 = std::max(double(PAD), y2 - MIN_THUMB);
    }
    return {y1, y2};
}

// Inverse of thumb(), with the same MIN_THUMB floor. Trough 90, vis 0.1: thumb 28, travel 62, so a
// top of 36 gives 31 / 62 * 0.9 = 0.45. The result is not clamped here.
double RoundScrollbar::_lo_from_top(double top) const {
    const double vis = std::max(0.02, hi_ - lo_);
    const double trough = _trough();
    const double thumb_h = std::max(double(MIN_THUMB), vis * trough);
    const double usable = std::max(1.0, trough - thumb_h);
    return (top - PAD) / usable * (1.0 - vis);
}

// Clamped so the range's end never passes 1. Only the request is sent; lo_ changes when the target
// calls set().
void RoundScrollbar::_moveto(double lo) {
    const double vis = std::max(0.02, hi_ - lo_);
    lo = std::clamp(lo, 0.0, 1.0 - vis);
    if (command_) command_(ScrollRequest{ScrollRequest::MoveTo, lo, 0});
}

void RoundScrollbar::_paint() {
    const int w = std::max(width(), 2), h = std::max(height(), 2);
    // Hovering or dragging both draw the active face.
    const bool active = hover_ || drag_offset_.has_value();
    photo_ = ::ui_chrome::_photo(scrollbar_image(w, h, lo_, hi_, active, bg_.toStdString()), this);
    // Only schedules paintEvent, which draws photo_ as it is.
    update();
}

void RoundScrollbar::_set_hover(bool hover) {
    hover_ = hover;
    _paint();
}

void RoundScrollbar::_leave() {
    // While dragging, the bar keeps its active look after the pointer leaves it.
    if (!drag_offset_) _set_hover(false);
}

// A press on the thumb keeps the grab point. A press elsewhere centres the thumb on the pointer,
// jumps there, and lets the drag continue from that spot.
void RoundScrollbar::_down(double y) {
    const auto [y1, y2] = thumb();
    if (y1 <= y && y <= y2) {
        drag_offset_ = y - y1;
    } else {
        drag_offset_ = (y2 - y1) / 2.0;
        _moveto(_lo_from_top(y - *drag_offset_));
    }
    _paint();
}

void RoundScrollbar::_move(double y) {
    if (drag_offset_) _moveto(_lo_from_top(y - *drag_offset_));
}

void RoundScrollbar::_up() {
    drag_offset_.reset();
    _paint();
}

void RoundScrollbar::_wheel(int delta) {
    if (!command_) return;
    // Truncates toward zero, so a delta of 120 sends -1 (up one unit) and a delta of 60 sends
    // nothing. Partial turns are not accumulated.
    const int n = static_cast<int>(-delta / 120.0);
    if (n != 0) command_(ScrollRequest{ScrollRequest::Scroll, 0, n});
}

void RoundScrollbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, photo_);
}

void RoundScrollbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _paint();
}

void RoundScrollbar::enterEvent(QEnterEvent*) {
    _set_hover(true);
}
void RoundScrollbar::leaveEvent(QEvent*) {
    _leave();
}

void RoundScrollbar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) _down(event->position().y());
}

void RoundScrollbar::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) _move(event->position().y());
}

void RoundScrollbar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) _up();
}

void RoundScrollbar::wheelEvent(QWheelEvent* event) {
    _wheel(event->angleDelta().y());
    // Always consumed, so no window-wide wheel handling sees it.
    event->accept();
}

std::pair<double, double> text_area_fractions(const QAbstractScrollArea* text) {
    const QScrollBar* bar = text->verticalScrollBar();
    // The content length in scroll units is the range plus one page. With min 0, max 80, page 20
    // and value 40, total is 100, lo 0.4 and hi 0.6.
    const double total = double(bar->maximum() - bar->minimum()) + bar->pageStep();
    // An empty scroll range reports everything as visible.
    if (total <= 0) return {0.0, 1.0};
    const double lo = (bar->value() - bar->minimum()) / total;
    const double hi = (bar->value() - bar->minimum() + bar->pageStep()) / total;
    return {clamp01(lo), clamp01(hi)};
}

void scroll_text_lines(QAbstractScrollArea* text, int lines) {
    QScrollBar* bar = text->verticalScrollBar();
    // A plain text area counts its scroll range in lines; a rich one in pixels.
    const int step = qobject_cast<QPlainTextEdit*>(text) ? 1 : std::max(1, bar->singleStep());
    // QScrollBar::setValue clamps to its range, so overshooting lines stop at the ends.
    bar->setValue(bar->value() + lines * step);
}

void couple_text_area(QAbstractScrollArea* text, RoundScrollbar* bar) {
    // Replaces whatever command the bar was built with. Through the QPointer, requests that arrive
    // after the text area is gone do nothing.
    bar->command_ = [text = QPointer<QAbstractScrollArea>(text)](const ScrollRequest& r) {
        if (!text) return;
        QScrollBar* vbar = text->verticalScrollBar();
        if (r.kind == ScrollRequest::Scroll) {
            scroll_text_lines(text, r.units);
        } else {
            const double total = double(vbar->maximum() - vbar->minimum()) + vbar->pageStep();
            // The fraction is turned into an offset from the minimum over the same total used by
            // text_area_fractions, so the bar and the area agree.
            vbar->setValue(vbar->minimum() + static_cast<int>(std::lround(r.fraction * total)));
        }
    };
    QScrollBar* vbar = text->verticalScrollBar();
    auto report = [text, bar = QPointer<RoundScrollbar>(bar)] {
        if (!bar) return;
        const auto [lo, hi] = text_area_fractions(text);
        bar->set(lo, hi);
    };
    // valueChanged covers scrolling and rangeChanged covers content or size changes. With the bar
    // as context, both connections end with the bar.
    QObject::connect(vbar, &QScrollBar::valueChanged, bar, report);
    QObject::connect(vbar, &QScrollBar::rangeChanged, bar, report);
    // Syncs the bar once now, before any change arrives.
    report();
}

}  // namespace ui_chrome
