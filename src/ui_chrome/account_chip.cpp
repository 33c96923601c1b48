#include "ui_chrome/account_chip.h"

#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "ui_chrome/card.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/popup.h"
#include "ui_chrome/render.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {
namespace {
QString first_letter(const QString& letter) {
    const QString upper = letter.toUpper();
    if (upper.isEmpty()) return QStringLiteral("?");
    // One character, whole even when it lies outside the basic plane.
    return upper.left(upper.at(0).isHighSurrogate() && upper.size() > 1 ? 2 : 1);
}
}  // namespace

AccountChip* AccountChip::_open = nullptr;

AccountChip::AccountChip(QWidget* parent, QString letter, std::function<void()> on_logout, int size)
    : QWidget(parent),
      _letter(first_letter(letter)),
      _on_logout(std::move(on_logout)),
      _size(size),
      _bg(background_of(parent, BG)) {
    set_background(this, _bg);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(_size, _size);
    _paint();
}

AccountChip::~AccountChip() {
    if (_open == this) _open = nullptr;
}

void AccountChip::_paint() {
    if (!_photos.count(_hover))
        _photos.emplace(_hover, _photo(account_chip_image(_size, _bg.toStdString(), _hover), this));
    update();
}

void AccountChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, _photos.at(_hover));
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(ui_font(11, true));
    p.setPen(QColor("#ffffff"));
    draw_text_at(p, _size / 2.0, _size / 2.0, _letter, Anchor::Center);
}

void AccountChip::_set_hover(bool hover) {
    _hover = hover;
    _paint();
}

void AccountChip::enterEvent(QEnterEvent*) { _set_hover(true); }
void AccountChip::leaveEvent(QEvent*) { _set_hover(false); }

void AccountChip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) _toggle();
}

void AccountChip::_toggle() {
    if (_popup)
        _close();
    else
        _open_menu();
}

void AccountChip::_close() {
    if (_popup) {
        _popup->hide();
        _popup->deleteLater();
    }
    _popup = nullptr;
    if (_open == this) _open = nullptr;
}

void AccountChip::_open_menu() {
    if (_open && _open != this) _open->_close();
    if (QLayout* layout = window()->layout()) layout->activate();

    auto* popup = new PopupWindow(this, 14);
    const QPoint at = mapToGlobal(QPoint(0, 0));
    const int x = at.x() + width() - POPUP_WIDTH, y = at.y() + height() + 8;
    auto* row = new PopupRow(popup->card->body, QStringLiteral("Log out"), 12, 9);
    row->on_press = [this] { _pick_logout(); };
    popup->card->body->layout()->addWidget(row);
    // The row in full inside the card's inset of 10 above and below.
    const int inset = RoundedCard::inset_for(14);
    popup->setGeometry(x, y, POPUP_WIDTH, row->sizeHint().height() + 2 * inset);
    popup->on_escape = [this] { _close(); };
    popup->show();
    popup->raise();

    _popup = popup;
    _open = this;
    _ignore_away = true;
    QTimer::singleShot(GRACE_MS, this, [this] { _ignore_away = false; });
    watch_presses(window(), "_mirelune_acct_bound", [](QWidget* pressed) {
        if (_open) _open->_click_away(pressed);
    });
}

void AccountChip::_click_away(QWidget* pressed) {
    if (_ignore_away || !_popup) return;
    if (inside(pressed, this)) return;
    if (inside(pressed, _popup)) return;
    _close();
}

void AccountChip::_pick_logout() {
    _close();
    if (_on_logout) _on_logout();
}

}  // namespace ui_chrome
