#include "ui_chrome/popup.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "ui_chrome/card.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {
namespace {

// Sees every press in one top-level window before its target does, and lets it go on.
class PressWatch : public QObject {
  public:
    PressWatch(QWidget* window, std::function<void(QWidget*)> handler)
        : QObject(window), window_(window), handler_(std::move(handler)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            auto* pressed = static_cast<QWidget*>(watched);
            if (pressed->window() == window_) handler_(pressed);
        }
        return false;
    }

  private:
    QWidget* window_;
    std::function<void(QWidget*)> handler_;
};

// Escape, and the keys of `on_key`, while the popup is open. The popup never takes the focus,
// so the key goes to the focused window, the owner's, also after a click into the popup or with
// the pointer over it; where the window system sends keys to the window under the pointer, it
// comes to the popup itself.
class KeyWatch : public QObject {
  public:
    KeyWatch(PopupWindow* popup, QWidget* owner_window)
        : QObject(popup), popup_(popup), owner_window_(owner_window) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool escape = key->key() == Qt::Key_Escape;
        if (!escape &&
            (!popup_->on_key || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))))
            return false;
        const QWidget* target = static_cast<QWidget*>(watched)->window();
        if (!popup_->isVisible() || (target != popup_ && target != owner_window_)) return false;
        if (!escape) return popup_->on_key(key->key());
        if (popup_->on_escape) popup_->on_escape();
        return true;
    }

  private:
    PopupWindow* popup_;
    QPointer<QWidget> owner_window_;
};

}  // namespace

PopupWindow::PopupWindow(QWidget* owner, int radius)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    set_background(this, BG);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    card = new RoundedCard(this, radius);
    fill->addWidget(card);
    auto* rows = new QVBoxLayout(card->body);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    owner_window_ = owner ? owner->window() : nullptr;
    // The watch goes with the popup.
    qApp->installEventFilter(new KeyWatch(this, owner_window_));
}

bool PopupWindow::event(QEvent* event) {
    // A window system that activates the popup anyway (on showing it or on a click into it)
    // would take the focus from the owner's window: give it back.
    if (event->type() == QEvent::WindowActivate && owner_window_ && owner_window_->isVisible())
        owner_window_->activateWindow();
    return QWidget::event(event);
}

PopupRow::PopupRow(QWidget* parent, const QString& text, int padx, int pady)
    : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);  // the rows show catalog labels, which come with the data
    set_background(this, PANEL);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor(FG));
    setPalette(pal);
    setFont(ui_font(10, true));
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setContentsMargins(padx, pady, padx, pady);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PopupRow::set_current(bool current) {
    set_background(this, current ? ROW_HOVER : PANEL);
}

void PopupRow::enterEvent(QEnterEvent*) {
    set_background(this, ROW_HOVER);
    if (on_enter) on_enter();
}
void PopupRow::leaveEvent(QEvent*) {
    set_background(this, PANEL);
}

void PopupRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && on_press) on_press();
}

void watch_presses(QWidget* window, const char* marker, std::function<void(QWidget*)> handler) {
    if (!window || window->property(marker).toBool()) return;
    qApp->installEventFilter(new PressWatch(window, std::move(handler)));
    window->setProperty(marker, true);
}

bool inside(const QWidget* widget, const QWidget* root) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w == root) return true;
    return false;
}

}  // namespace ui_chrome
