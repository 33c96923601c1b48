#include "ui_chrome/account_chip.h"

#include <QLayout>
#include <QPainter>
#include <QTimer>
#include <memory>

#include "ui_chrome/card.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/popup.h"
#include "ui_chrome/render.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {
QString first_character(const QString& text) {
    if (text.isEmpty()) return {};
    // A character outside the basic plane is two UTF-16 units; half of it shows as a box.
    const bool pair =
        text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate();
    return text.left(pair ? 2 : 1);
}

namespace {
QString first_letter(const QString& letter) {
    const QString first = first_character(letter.toUpper());
    return first.isEmpty() ? QStringLiteral("?") : first;
}
}  // namespace

AccountChip::AccountChip(QWidget* parent, QString letter, std::function<void()> on_logout, int size)
    : DrawnControl(parent),
      letter_(first_letter(letter)),
      on_logout_(std::move(on_logout)),
      size_(size),
      bg_(background_of(parent, BG)) {
    set_background(this, bg_);
    setToolTip(QStringLiteral("Account"));
    setAccessibleName(QStringLiteral("Account"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(size_, size_);
    _paint();
}

AccountChip::~AccountChip() {
    _forget_if_open();  // the holder must not name a dead chip
}

void AccountChip::_paint() {
    if (!photos_.count(hover_))
        photos_.emplace(hover_, _photo(account_chip_image(size_, bg_.toStdString(), hover_), this));
    update();
}

void AccountChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, photos_.at(hover_));
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(ui_font(11, true));
    p.setPen(QColor(WHITE));
    draw_text_at(p, size_ / 2.0, size_ / 2.0, letter_, Anchor::Center);
    if (shows_focus_ring()) {
        // The chip's own outline is a blue close to the ring's: a band of the background inside
        // the ring keeps it apart, so it stands out as the other controls' rings do.
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor(bg_), 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(0, 0, size_, size_).adjusted(2.5, 2.5, -2.5, -2.5));
        p.restore();
        draw_focus_ring(p, QRectF(0, 0, size_, size_), size_ / 2.0);
    }
}

void AccountChip::_set_hover(bool hover) {
    hover_ = hover;
    _paint();
}

void AccountChip::enterEvent(QEnterEvent*) {
    _set_hover(true);
}
void AccountChip::leaveEvent(QEvent*) {
    _set_hover(false);
}

bool AccountChip::activates(const QKeyEvent* event) const {
    return !is_open() && DrawnControl::activates(event);
}

void AccountChip::act() {
    if (is_open()) return close_popup();
    by_key_ = !clicked_by_pointer();
    open_popup();
    by_key_ = false;
}

void AccountChip::_open_menu() {
    _before_open();
    auto* popup = new PopupWindow(this, 14);
    const QPoint at = mapToGlobal(QPoint(0, 0));
    const int x = at.x() + width() - POPUP_WIDTH, y = at.y() + height() + 8;
    auto* row = new PopupRow(popup->card->body, QStringLiteral("Log out"), 12, 9);
    row->on_press = [this] { _pick_logout(); };
    popup->card->body->layout()->addWidget(row);
    // Opened by a key, the one row is current at once, as a menu opened from the keyboard has it;
    // opened by the pointer, it is current only under the pointer (or after Up or Down).
    auto current = std::make_shared<bool>(false);
    auto mark = [row, current](bool on) {
        *current = on;
        row->set_current(on);
    };
    row->on_enter = [current] { *current = true; };
    if (by_key_) mark(true);
    popup->on_key = [this, mark, current](int key) {
        switch (key) {
            case Qt::Key_Up:
            case Qt::Key_Down:
                mark(true);
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                if (*current) _pick_logout();
                return true;
            default:
                return false;
        }
    };
    // The row in full inside the card's inset of 10 above and below.
    const int inset = RoundedCard::inset_for(14);
    popup->setGeometry(x, y, POPUP_WIDTH, row->sizeHint().height() + 2 * inset);
    popup->on_escape = [this] {
        close_popup();
        // The keyboard goes on from the chip, also after the popup was opened by the pointer.
        if (!hasFocus()) setFocus(Qt::OtherFocusReason);
    };
    popup->show();
    popup->raise();

    _opened(popup, GRACE_MS, "_mirelune_acct_bound");
}

void AccountChip::_click_away(QWidget* pressed) {
    _close_unless_near(pressed, this);
}

void AccountChip::_pick_logout() {
    close_popup();
    if (on_logout_) on_logout_();
}

}  // namespace ui_chrome
