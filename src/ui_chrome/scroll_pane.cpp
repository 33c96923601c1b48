#include "ui_chrome/scroll_pane.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <vector>

#include "ui_chrome/palette.h"
#include "ui_chrome/scrollbar.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {
namespace {
// Panes whose wheel handling is attached, with their top-level windows.
std::vector<ScrollPane*> g_bound;
}  // namespace

ScrollPane::ScrollPane(QWidget* parent) : QWidget(parent) {
    set_background(this, PANEL);
    canvas = make_frame(this, PANEL);
    canvas->setFocusPolicy(Qt::NoFocus);
    canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    body = make_frame(canvas, PANEL);
    body->move(0, 0);
    scroll = new RoundScrollbar(this, [this](const ScrollRequest& r) {
        if (r.kind == ScrollRequest::MoveTo)
            moveto(r.fraction);
        else
            _scroll_units(r.units);
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(canvas, 1);
    row->addWidget(scroll);
    canvas->installEventFilter(this);
    body->installEventFilter(this);
    QTimer::singleShot(0, this, &ScrollPane::_attach_wheel);
    // The keyboard's focus is never out of sight. A press focuses what is already under the
    // pointer, and a window that gets the focus back keeps the view the user left: neither moves
    // the content.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (old && now && QApplication::mouseButtons() == Qt::NoButton) ensure_visible(now);
    });
}

void ScrollPane::ensure_visible(QWidget* widget) {
    if (!widget || !body->isAncestorOf(widget)) return;
    const int view = canvas->height();
    const int top = widget->mapTo(body, QPoint(0, 0)).y();
    const int bottom = top + widget->height();
    // A little of what is around it shows too, where the view has the room.
    const int margin = std::clamp((view - widget->height()) / 2, 0, _FOCUS_MARGIN);
    int want = offset_;
    if (bottom + margin > want + view) want = bottom + margin - view;
    if (top - margin < want) want = top - margin;
    if (want != offset_) _scroll_units(want - offset_);
}

ScrollPane::~ScrollPane() {
    if (wheel_bound_) {
        // The window carries one pane's wheel handling: all of it goes with this pane.
        QWidget* window = bound_window_;
        const std::vector<ScrollPane*> bound = g_bound;
        for (ScrollPane* pane : bound)
            if (pane == this || (window && pane->bound_window_ == window)) pane->_detach_wheel();
    }
}

double ScrollPane::top_fraction() const {
    return region_h_ > 0 ? double(offset_) / region_h_ : 0.0;
}

void ScrollPane::moveto(double fraction) {
    const int limit = std::max(0, region_h_ - canvas->height());
    offset_ = std::clamp(static_cast<int>(std::lround(fraction * region_h_)), 0, limit);
    body->move(0, -offset_);
    _report();
}

void ScrollPane::_scroll_units(int pixels) {
    const int limit = std::max(0, region_h_ - canvas->height());
    offset_ = std::clamp(offset_ + pixels, 0, limit);
    body->move(0, -offset_);
    _report();
}

void ScrollPane::_report() {
    if (region_h_ <= 0) {
        scroll->set(0.0, 1.0);
        return;
    }
    const double lo = double(offset_) / region_h_;
    const double hi = std::min(1.0, double(offset_ + canvas->height()) / region_h_);
    scroll->set(lo, hi);
}

void ScrollPane::_on_body() {
    const double top = top_fraction();
    region_h_ = body->height();
    moveto(top);
}

void ScrollPane::_on_canvas() {
    const double top = top_fraction();
    _sync_body();
    moveto(top);
}

void ScrollPane::_sync_body() {
    // The content spans the canvas's width and keeps the height it asks for.
    const int w = canvas->width();
    int h = body->height();
    if (body->layout()) {
        h = body->hasHeightForWidth() ? body->heightForWidth(w) : body->sizeHint().height();
        h = std::max(h, body->minimumSizeHint().height());
    }
    if (body->size() != QSize(w, h)) body->resize(w, std::max(h, 0));
}

bool ScrollPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == body && event->type() == QEvent::Resize) {
        _on_body();
    } else if (watched == body && event->type() == QEvent::LayoutRequest) {
        // The content changed: the body takes the height it needs now, not a few events later
        // with the old height squeezing the new content in between.
        _sync_body();
    } else if (watched == canvas) {
        if (event->type() == QEvent::Resize) _on_canvas();
        // The content's layout asked for another size.
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) _sync_body();
    } else if (wheel_bound_ && event->type() == QEvent::Wheel && watched->isWidgetType()) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (_apply_wheel(static_cast<QWidget*>(watched), wheel_pixels(wheel->angleDelta().y()))) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ScrollPane::_attach_wheel() {
    if (wheel_bound_) return;
    QWidget* top = window();
    if (!top) return;
    // Wheel events go to the widget under the pointer; watching them from the application is
    // how the pane sees every one in its window.
    qApp->installEventFilter(this);
    bound_window_ = top;
    wheel_bound_ = true;
    g_bound.push_back(this);
}

void ScrollPane::_detach_wheel() {
    if (qApp) qApp->removeEventFilter(this);
    wheel_bound_ = false;
    bound_window_ = nullptr;
    g_bound.erase(std::remove(g_bound.begin(), g_bound.end(), this), g_bound.end());
}

int ScrollPane::wheel_pixels(int delta) {
    if (delta == 0) return 0;
    const double raw = -delta / 120.0 * _WHEEL_PX;
    int steps = static_cast<int>(std::nearbyint(raw));
    if (steps == 0) steps = raw < 0 ? -1 : 1;
    return steps;
}

int ScrollPane::text_lines(int pixels) {
    int lines = static_cast<int>(std::nearbyint(pixels / 20.0));
    if (lines == 0) lines = pixels > 0 ? 1 : -1;
    return lines;
}

bool ScrollPane::_window_focused() const {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) focus = QApplication::activeWindow();
    return focus && focus->window() == window();
}

QAbstractScrollArea* ScrollPane::_text_under(QWidget* under) {
    for (QWidget* w = under; w; w = w->parentWidget()) {
        if (qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w))
            return static_cast<QAbstractScrollArea*>(w);
        if (w->isWindow()) break;
    }
    return nullptr;
}

bool ScrollPane::_apply_wheel(QWidget* under, int pixels) {
    if (pixels == 0 || !_window_focused()) return false;
    // Another top-level window of ours (a popup): not the pane's business.
    if (under && under->window() != window()) return false;
    // A scrollbar handles its own wheel and keeps it from the window.
    for (QWidget* w = under; w && !w->isWindow(); w = w->parentWidget())
        if (qobject_cast<RoundScrollbar*>(w)) return false;
    if (QAbstractScrollArea* text = _text_under(under)) {
        scroll_text_lines(text, text_lines(pixels));
        return true;
    }
    _scroll_units(pixels);
    return true;
}

}  // namespace ui_chrome
