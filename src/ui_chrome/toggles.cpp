#include "ui_chrome/toggles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <algorithm>

#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {
namespace {

// Box at the left, the label 8 pixels to its right.
void lay_out(QWidget* frame, QWidget* box, QLabel* lbl) {
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(box, 0, Qt::AlignVCenter);
    row->addWidget(lbl, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

ImageCanvas* make_box(QWidget* frame) {
    auto* box = new ImageCanvas(frame, PANEL);
    box->setFixedSize(26, 26);
    return box;
}

QLabel* make_label(QWidget* frame, const QString& text, const char* colour) {
    auto* lbl = new QLabel(text, frame);
    lbl->setTextFormat(Qt::PlainText);
    set_background(lbl, PANEL);
    QPalette pal = lbl->palette();
    pal.setColor(QPalette::WindowText, QColor(colour));
    lbl->setPalette(pal);
    lbl->setFont(ui_font(10, true));
    return lbl;
}

bool is_primary_press(QEvent* event) {
    return event->type() == QEvent::MouseButtonPress &&
           static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
}

}  // namespace

RoundCheck::RoundCheck(QWidget* parent, QString text, BoolVar* variable, bool enabled_)
    : QWidget(parent), var(variable), enabled(enabled_) {
    set_background(this, PANEL);
    box = make_box(this);
    lbl = make_label(this, text, enabled ? FG : MUTED);
    lay_out(this, box, lbl);
    const Qt::CursorShape cursor = enabled ? Qt::PointingHandCursor : Qt::ArrowCursor;
    box->setCursor(cursor);
    lbl->setCursor(cursor);
    if (enabled) {
        box->installEventFilter(this);
        lbl->installEventFilter(this);
    }
    if (var) connect(var, &BoolVar::changed, this, &RoundCheck::_paint);
    _paint();
}

bool RoundCheck::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == box || watched == lbl) && is_primary_press(event)) {
        _toggle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void RoundCheck::_paint() {
    const bool on = var && var->get();
    auto it = _photos.find(on);
    if (it == _photos.end()) it = _photos.emplace(on, _photo(check_image(on, enabled), box)).first;
    box->show_image(it->second);
}

void RoundCheck::_toggle() {
    if (var) var->set(!var->get());
}

std::vector<RoundRadio*> RoundRadio::_live;

RoundRadio::RoundRadio(QWidget* parent, QString text, StringVar* variable, QString value_)
    : QWidget(parent), var(variable), value(std::move(value_)) {
    set_background(this, PANEL);
    box = make_box(this);
    lbl = make_label(this, text, FG);
    lay_out(this, box, lbl);
    box->setCursor(Qt::PointingHandCursor);
    lbl->setCursor(Qt::PointingHandCursor);
    box->installEventFilter(this);
    lbl->installEventFilter(this);
    _live.push_back(this);
    _paint();
}

RoundRadio::~RoundRadio() { _forget(this); }

bool RoundRadio::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == box || watched == lbl) && is_primary_press(event)) {
        pick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void RoundRadio::_paint() {
    const bool on = var && var->get() == value;
    auto it = _photos.find(on);
    if (it == _photos.end()) it = _photos.emplace(on, _photo(radio_image(on), box)).first;
    box->show_image(it->second);
}

void RoundRadio::pick() {
    if (var) var->set(value);
    // A copy: a repaint may not change the list, but a radio may leave it meanwhile.
    const std::vector<RoundRadio*> snapshot = _live;
    for (RoundRadio* radio : snapshot) {
        if (std::find(_live.begin(), _live.end(), radio) != _live.end()) radio->_paint();
    }
}

void RoundRadio::_forget(RoundRadio* radio) {
    _live.erase(std::remove(_live.begin(), _live.end(), radio), _live.end());
}

}  // namespace ui_chrome
