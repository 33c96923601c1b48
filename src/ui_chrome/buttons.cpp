#include "ui_chrome/buttons.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {

PillButton::PillButton(QWidget* parent, QString text, std::function<void()> command, QString fill,
                       QString hover, QString fg, int width, int height)
    : DrawnControl(parent),
      _text(std::move(text)),
      _command(std::move(command)),
      _fill(std::move(fill)),
      _hover_fill(std::move(hover)),
      _fg(std::move(fg)),
      _bg(background_of(parent, BG)),
      _w(width),
      _h(height) {
    set_background(this, _bg);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(_text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(_w, _h);
    _paint(_fill);
}

void PillButton::_paint(const QString& colour) {
    const std::string c = colour.toStdString();
    QImage image = rounded_rect_image(_w, _h, _h / 2.0, c, c, 1.0, _bg.toStdString());
    _photo = ::ui_chrome::_photo(std::move(image), this);
    update();
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, _photo);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(ui_font(11, true));
    p.setPen(QColor(_fg));
    draw_text_at(p, _w / 2.0, _h / 2.0, _text, Anchor::Center);
    if (shows_focus_ring()) draw_focus_ring(p, QRectF(0, 0, _w, _h), _h / 2.0);
}

void PillButton::enterEvent(QEnterEvent*) { _paint(_hover_fill); }
void PillButton::leaveEvent(QEvent*) { _paint(_fill); }

void PillButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) press();
}

void PillButton::keyPressEvent(QKeyEvent* event) {
    if (is_activation_key(event)) return press();
    QWidget::keyPressEvent(event);
}

void PillButton::press() {
    if (_command) _command();
}

PlayStopButton::PlayStopButton(QWidget* parent, std::function<void()> on_play,
                               std::function<void()> on_stop, int size)
    : DrawnControl(parent),
      _on_play(std::move(on_play)),
      _on_stop(std::move(on_stop)),
      _size(size),
      _bg(background_of(parent, BG)) {
    set_background(this, _bg);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(_size, _size);
    _paint();
}

void PlayStopButton::set_running(bool value) {
    _running = value;
    _paint();
    _show_tip();
}

void PlayStopButton::set_tips(QString play, QString stop) {
    _play_tip = std::move(play);
    _stop_tip = std::move(stop);
    _show_tip();
}

void PlayStopButton::_show_tip() {
    // Asked again at every tick of the run time: an unchanged name is not news to a screen reader.
    const QString& tip = _running ? _stop_tip : _play_tip;
    if (toolTip() != tip) setToolTip(tip);
    if (accessibleName() != tip) setAccessibleName(tip);
}

void PlayStopButton::_paint() {
    const std::pair<bool, bool> key{_running, _hover};
    auto it = _photos.find(key);
    if (it == _photos.end()) {
        QImage image = play_stop_image(_size, _running, _hover, _bg.toStdString());
        it = _photos.emplace(key, ::ui_chrome::_photo(std::move(image), this)).first;
    }
    _shown = it->second;
    update();
}

void PlayStopButton::_set_hover(bool hover) {
    _hover = hover;
    _paint();
}

void PlayStopButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, _shown);
    if (shows_focus_ring()) draw_focus_ring(p, QRectF(0, 0, _size, _size), _size / 2.0);
}

void PlayStopButton::enterEvent(QEnterEvent*) { _set_hover(true); }
void PlayStopButton::leaveEvent(QEvent*) { _set_hover(false); }

void PlayStopButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) press();
}

void PlayStopButton::keyPressEvent(QKeyEvent* event) {
    if (is_activation_key(event)) return press();
    QWidget::keyPressEvent(event);
}

void PlayStopButton::press() {
    if (_running) {
        if (_on_stop) _on_stop();
    } else if (_on_play) {
        _on_play();
    }
}

}  // namespace ui_chrome
