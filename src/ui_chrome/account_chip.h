#pragma once
// AccountChip: a round avatar with one letter; a press opens a popup with "Log out". At most one
// chip popup is open at a time. It is a Tab stop (a click does not focus it): Space or Enter
// opens the popup with its first row current, Up and Down move the current row, Enter picks it,
// Escape closes the popup and leaves the focus on the chip.

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>

#include "ui_chrome/popup.h"

namespace ui_chrome {

// The first character of `text` (one code point, both halves of a surrogate pair); empty for "".
QString first_character(const QString& text);

class AccountChip : public QWidget, public PopupOwner<AccountChip> {
    Q_OBJECT
public:
    AccountChip(QWidget* parent, QString letter, std::function<void()> on_logout = {},
                int size = 34);
    ~AccountChip() override;

    static constexpr int POPUP_WIDTH = 168;
    static constexpr int GRACE_MS = 180;

    // The letter shown (upper-cased, "?" for none) and the background adopted from the parent.
    const QString& letter() const { return _letter; }
    const QString& background() const { return _bg; }

    QSize sizeHint() const override { return {_size, _size}; }
    // The focus came by Tab: the ring shows.
    bool shows_focus_ring() const { return _key_focus; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class PopupOwner<AccountChip>;

    QString _letter;
    std::function<void()> _on_logout;
    int _size;
    QString _bg;
    bool _hover = false;
    std::map<bool, QPixmap> _photos;  // keyed by the hover state
    bool _key_focus = false;  // the focus came by Tab: the ring shows
    bool _by_key = false;     // the popup being opened was asked for by a key

    void _paint();
    void _set_hover(bool hover);
    void _open_menu();
    void _click_away(QWidget* pressed);
    void _pick_logout();
};

}  // namespace ui_chrome
