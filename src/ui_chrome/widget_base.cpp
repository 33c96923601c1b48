#include "ui_chrome/widget_base.h"

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QStyle>
#include <algorithm>

#include "ui_chrome/palette.h"

namespace ui_chrome {
namespace {

// A drawn control as assistive tools see it; QAccessibleWidget gives the name (the accessible
// name), the description (the tooltip), the geometry and the focus and visibility states.
class DrawnAccessible : public QAccessibleWidget {
public:
    explicit DrawnAccessible(DrawnControl* control)
        : QAccessibleWidget(control, control->accessible_role()) {}

    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        const DrawnControl* c = control();
        if (!c->operable()) {
            st.disabled = true;
            st.focusable = false;
        }
        if (c->checkable()) {
            st.checkable = true;
            st.checked = c->checked();
        }
        if (c->accessible_role() == QAccessible::ComboBox ||
            c->accessible_role() == QAccessible::ButtonMenu)
            st.hasPopup = true;
        return st;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return control()->accessible_value();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (control()->operable()) names.prepend(press_action());
        return names;
    }

    void doAction(const QString& action) override {
        if (action == press_action() && control()->operable()) return control()->press();
        QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == press_action()) return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    DrawnControl* control() const { return static_cast<DrawnControl*>(widget()); }
    // A check toggles, a field shows its list, the others are pressed.
    QString press_action() const {
        const DrawnControl* c = control();
        if (c->checkable()) return toggleAction();
        if (c->accessible_role() == QAccessible::ComboBox ||
            c->accessible_role() == QAccessible::ButtonMenu)
            return showMenuAction();
        return pressAction();
    }
};

QAccessibleInterface* drawn_accessible(const QString&, QObject* object) {
    // Asked once per class up the hierarchy; the first answer is kept for the object.
    if (auto* control = qobject_cast<DrawnControl*>(object)) return new DrawnAccessible(control);
    return nullptr;
}

}  // namespace

DrawnControl::DrawnControl(QWidget* parent) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(&drawn_accessible);
        return true;
    }();
    (void)installed;
}

void DrawnControl::focusInEvent(QFocusEvent* event) { set_focus_ring(came_by_key(event)); }
void DrawnControl::focusOutEvent(QFocusEvent*) { set_focus_ring(false); }

void DrawnControl::set_focus_ring(bool shown) {
    key_focus_ = shown;
    show_focus_ring();
}

void DrawnControl::announce_checked() {
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void DrawnControl::announce_value() {
    QAccessibleValueChangeEvent event(this, accessible_value());
    QAccessible::updateAccessibility(&event);
}

QString background_of(const QWidget* parent, const char* fallback) {
    if (parent && parent->autoFillBackground())
        return parent->palette().color(QPalette::Window).name();
    return QString::fromLatin1(fallback);
}

void set_background(QWidget* w, const QString& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, QColor(colour));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

QWidget* make_frame(QWidget* parent, const char* colour) {
    auto* frame = new QWidget(parent);
    set_background(frame, QString::fromLatin1(colour));
    return frame;
}

void draw_text_at(QPainter& p, double x, double y, const QString& text, Anchor anchor) {
    // The text's line box (ascent + descent) is centred on y, as a canvas anchors text.
    const QFontMetricsF fm(p.font());
    const double w = fm.horizontalAdvance(text);
    double left = x;
    if (anchor == Anchor::Center) left = x - w / 2.0;
    if (anchor == Anchor::East) left = x - w;
    const double baseline = y - fm.height() / 2.0 + fm.ascent();
    p.drawText(QPointF(left, baseline), text);
}

ImageCanvas::ImageCanvas(QWidget* parent, const QString& bg) : QWidget(parent) {
    set_background(this, bg);
    setFocusPolicy(Qt::NoFocus);
}

void ImageCanvas::show_image(const QPixmap& image) {
    pixmap = image;
    update();
}

void ImageCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!pixmap.isNull()) p.drawPixmap(0, 0, pixmap);
    if (overlay) overlay(p);
}

bool is_activation_key(const QKeyEvent* event) {
    const int key = event->key();
    return (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool came_by_key(const QFocusEvent* event) {
    return event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
}

void draw_focus_ring(QPainter& p, const QRectF& box, double radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(ACCENT), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
    p.restore();
}

void draw_focus_underline(QPainter& p, const QLabel& label) {
    // Under the text, not the whole label: a label laid out wider keeps its text at one side.
    const QRect text = QStyle::alignedRect(label.layoutDirection(), label.alignment(),
                                           label.fontMetrics().size(Qt::TextSingleLine, label.text()),
                                           label.contentsRect());
    const double y = std::min<double>(text.bottom() + 1.0, label.height() - 0.75);
    p.save();
    p.setPen(QPen(QColor(ACCENT), 1.5));
    p.drawLine(QPointF(text.left(), y), QPointF(text.right() + 1.0, y));
    p.restore();
}

}  // namespace ui_chrome
