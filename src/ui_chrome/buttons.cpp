/*
 * Both buttons draw a cached pixmap face, then their overlays, in paintEvent. PillButton renders a
 * new face at each enter and leave, in the hover or normal fill. PlayStopButton renders each
 * (running, hover) face once, keeps at most four, and swaps shown_. act only calls the callbacks;
 * the running state and the tips change through set_running, which the owner calls.
 */
#include "ui_chrome/buttons.h"

#include <QPainter>

#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {

PillButton::PillButton(QWidget* parent, QString text, std::function<void()> command, QString fill,
                       QString hover, QString fg, int width, int height)
    : DrawnControl(parent),
      text_(std::move(text)),
      command_(std::move(command)),
      fill_(std::move(fill)),
      hover_fill_(std::move(hover)),
      fg_(std::move(fg)),
      bg_(background_of(parent, BG)),
      w_(width),
      h_(height) {
    set_background(this, bg_);
    setAccessibleName(text_);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(w_, h_);
    _paint(fill_);
}

void PillButton::_paint(const QString& colour) {
    const std::string c = colour.toStdString();
    // A corner radius of half the height makes the ends half circles. Fill and outline share the
    // colour, and the corners take the parent's background.
    QImage image = rounded_rect_image(w_, h_, h_ / 2.0, c, c, 1.0, bg_.toStdString());
    photo_ = _photo(std::move(image), this);
    update();
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, photo_);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(ui_font(11, true));
    p.setPen(QColor(fg_));
    draw_text_at(p, w_ / 2.0, h_ / 2.0, text_, Anchor::Center);
    // The ring follows the pill's half-circle ends.
    if (shows_focus_ring()) draw_focus_ring(p, QRectF(0, 0, w_, h_), h_ / 2.0);
}

void PillButton::enterEvent(QEnterEvent*) {
    // Not cached: each enter and leave renders the face again.
    _paint(hover_fill_);
}
void PillButton::leaveEvent(QEvent*) {
    _paint(fill_);
}

void PillButton::act() {
    // An empty command makes a press do nothing.
    if (command_) command_();
}

PlayStopButton::PlayStopButton(QWidget* parent, std::function<void()> on_play,
                               std::function<void()> on_stop, int size)
    : DrawnControl(parent),
      on_play_(std::move(on_play)),
      on_stop_(std::move(on_stop)),
      size_(size),
      bg_(background_of(parent, BG)) {
    set_background(this, bg_);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(size_, size_);
    _paint();
}

void PlayStopButton::set_running(bool value) {
    running_ = value;
    _paint();
    _show_tip();
}

void PlayStopButton::set_tips(QString play, QString stop) {
    play_tip_ = std::move(play);
    stop_tip_ = std::move(stop);
    _show_tip();
}

void PlayStopButton::_show_tip() {
    // Asked again at every tick of the run time: an unchanged name is not news to a screen reader.
    const QString& tip = running_ ? stop_tip_ : play_tip_;
    if (toolTip() != tip) setToolTip(tip);
    if (accessibleName() != tip) setAccessibleName(tip);
}

void PlayStopButton::_paint() {
    // The first time a (running, hover) pair is shown, its face is rendered and stored; after that
    // it is a lookup.
    const std::pair<bool, bool> key{running_, hover_};
    auto it = photos_.find(key);
    if (it == photos_.end()) {
        QImage image = play_stop_image(size_, running_, hover_, bg_.toStdString());
        it = photos_.emplace(key, _photo(std::move(image), this)).first;
    }
    shown_ = it->second;
    update();
}

void PlayStopButton::_set_hover(bool hover) {
    hover_ = hover;
    _paint();
}

void PlayStopButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, shown_);
    if (shows_focus_ring()) draw_focus_ring(p, QRectF(0, 0, size_, size_), size_ / 2.0);
}

void PlayStopButton::enterEvent(QEnterEvent*) {
    _set_hover(true);
}
void PlayStopButton::leaveEvent(QEvent*) {
    _set_hover(false);
}

void PlayStopButton::act() {
    // act does not flip running_: the face turns to stop only when the owner calls
    // set_running(true). Either callback may be empty.
    if (running_) {
        if (on_stop_) on_stop_();
    } else if (on_play_) {
        on_play_();
    }
}

}  // namespace ui_chrome
