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

constexpr const char* ROW_HOVER = "#163056";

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
}

void PopupWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && on_escape) {
        on_escape();
        return;
    }
    QWidget::keyPressEvent(event);
}

PopupRow::PopupRow(QWidget* parent, const QString& text, int padx, int pady) : QLabel(text, parent) {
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

void PopupRow::enterEvent(QEnterEvent*) { set_background(this, ROW_HOVER); }
void PopupRow::leaveEvent(QEvent*) { set_background(this, PANEL); }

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
