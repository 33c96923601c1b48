#pragma once
// The borderless popup card that the dropdown and the account chip open just below themselves,
// and the click-away watch both rely on.

#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace ui_chrome {

class RoundedCard;

// An undecorated top-level window that neither grabs the mouse nor takes the focus. Escape
// typed while it is shown, in it or in its owner's window (which keeps the focus), calls
// `on_escape` and goes no further; so does any other key that `on_key` takes (returns true for).
class PopupWindow : public QWidget {
  public:
    PopupWindow(QWidget* owner, int radius);
    RoundedCard* card = nullptr;
    std::function<void()> on_escape;
    std::function<bool(int key)> on_key;

  protected:
    bool event(QEvent* event) override;

  private:
    QPointer<QWidget> owner_window_;
};

// A row of a popup: PANEL, ROW_HOVER under the pointer or while it is the row the keys act on;
// a primary press calls `on_press`, the pointer coming onto it `on_enter`.
class PopupRow : public QLabel {
  public:
    PopupRow(QWidget* parent, const QString& text, int padx, int pady);
    std::function<void()> on_press;
    std::function<void()> on_enter;
    void set_current(bool current);

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// Calls `handler` with the pressed widget for every primary-button press in `window` (a
// top-level window). It watches from the application, so the press still reaches its target.
// Attached at most once per window and marker (a dynamic property set on the window).
void watch_presses(QWidget* window, const char* marker, std::function<void(QWidget*)> handler);

// Whether `widget` is `root` or lies inside it.
bool inside(const QWidget* widget, const QWidget* root);

// What the two pickers share: the one open popup per class, a press on the control toggling
// it, the close that clears the holder, the grace time after opening and the click-away rule.
// Self is the control (a QWidget, a friend of this class) and provides _open_menu() and
// _click_away(pressed).
template <class Self>
class PopupOwner {
  public:
    // The control of this class whose popup is open, if any.
    static Self* open_instance() { return open_; }
    // This control's popup, while it is open.
    bool is_open() const { return !popup_.isNull(); }
    QWidget* popup() const { return popup_; }
    // Within the grace time after opening, when a press elsewhere does not close the popup.
    bool in_grace() const { return ignore_away_; }

    // Opens the popup, as a press on the control does when it is closed.
    void open_popup() { self()->_open_menu(); }
    // Closes this control's popup, if any, and clears the holder when it names this one.
    void close_popup() {
        if (popup_) {
            // Later, as the close may come from a press inside the popup itself.
            popup_->hide();
            popup_->deleteLater();
        }
        popup_ = nullptr;
        if (open_ == self()) open_ = nullptr;
    }
    // What a press on the control does: closes an open popup, else opens it.
    void toggle_popup() {
        if (popup_)
            close_popup();
        else
            open_popup();
    }

  protected:
    // First steps of opening: another control's popup closes, the layout is brought up to date.
    void _before_open() {
        if (open_ && open_ != self()) open_->close_popup();
        if (QLayout* layout = self()->window()->layout()) layout->activate();
    }
    // Last steps: the holder, the grace time, and the click-away watch on the control's
    // top-level window (once per window, under `marker`).
    void _opened(QWidget* popup, int grace_ms, const char* marker) {
        popup_ = popup;
        open_ = self();
        ignore_away_ = true;
        Self* me = self();
        QTimer::singleShot(grace_ms, me, [me] { me->ignore_away_ = false; });
        watch_presses(me->window(), marker, [](QWidget* pressed) {
            if (open_) open_->_click_away(pressed);
        });
    }
    // A press elsewhere closes the popup, except during the grace time and on `own` (whose own
    // press toggles) or the popup itself.
    void _close_unless_near(QWidget* pressed, const QWidget* own) {
        if (ignore_away_ || !popup_) return;
        if (inside(pressed, own) || inside(pressed, popup_)) return;
        close_popup();
    }
    // The holder must never name a control that is gone.
    void _forget_if_open() {
        if (open_ == self()) open_ = nullptr;
    }

  private:
    static inline Self* open_ = nullptr;
    QPointer<QWidget> popup_;
    bool ignore_away_ = false;

    Self* self() { return static_cast<Self*>(this); }
};

}  // namespace ui_chrome
