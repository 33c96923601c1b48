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
#include "ui_chrome/widget_base.h"

namespace ui_chrome {

// The first character of `text` (one code point, both halves of a surrogate pair); empty for "".
QString first_character(const QString& text);

class AccountChip : public DrawnControl, public PopupOwner<AccountChip> {
    Q_OBJECT
  public:
    AccountChip(QWidget* parent, QString letter, std::function<void()> on_logout = {},
                int size = 34);
    ~AccountChip() override;

    static constexpr int POPUP_WIDTH = 168;
    static constexpr int GRACE_MS = 180;

    // The letter shown (upper-cased, "?" for none) and the background adopted from the parent.
    const QString& letter() const { return letter_; }
    const QString& background() const { return bg_; }

    QSize sizeHint() const override { return {size_, size_}; }

    QAccessible::Role accessible_role() const override { return QAccessible::ButtonMenu; }

  protected:
    // Opens the popup, its row current unless the pointer opened it, or closes it when open.
    void act() override;
    // While the popup is open its own keys reach it first (PopupWindow::on_key).
    bool activates(const QKeyEvent* event) const override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    friend class PopupOwner<AccountChip>;

    QString letter_;
    std::function<void()> on_logout_;
    int size_;
    QString bg_;
    bool hover_ = false;
    std::map<bool, QPixmap> photos_;  // keyed by the hover state
    bool by_key_ = false;             // the popup being opened was asked for by a key

    void _paint();
    void _set_hover(bool hover);
    void _open_menu();
    void _click_away(QWidget* pressed);
    void _pick_logout();
};

}  // namespace ui_chrome
