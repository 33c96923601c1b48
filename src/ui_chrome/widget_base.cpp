#include "ui_chrome/widget_base.h"

#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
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
// name), the description (the tooltip), the geometry and the focus and visibility states, the
// button its checked state. Qt's own button interface is not used: its press is an animated
// click that lands 100 ms later, and it names no role but a push button's, a check's or a radio's.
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
        if (c->isCheckable()) {
            st.checkable = true;
            st.checked = c->isChecked();
        }
        if (has_popup()) st.hasPopup = true;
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
        if (action == press_action()) return control()->press();
        QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == press_action()) return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

  private:
    DrawnControl* control() const { return static_cast<DrawnControl*>(widget()); }
    bool has_popup() const {
        const QAccessible::Role role = control()->accessible_role();
        return role == QAccessible::ComboBox || role == QAccessible::ButtonMenu;
    }
    // A check toggles, a field shows its list, the others are pressed.
    QString press_action() const {
        if (control()->isCheckable()) return toggleAction();
        if (has_popup()) return showMenuAction();
        return pressAction();
    }
};

QAccessibleInterface* drawn_accessible(const QString&, QObject* object) {
    // Asked once per class up the hierarchy, ours before Qt's own: the first answer is kept.
    if (auto* control = qobject_cast<DrawnControl*>(object)) return new DrawnAccessible(control);
    return nullptr;
}

bool is_primary_press(const QEvent* event) {
    return event->type() == QEvent::MouseButtonPress &&
           static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
}

}  // namespace

DrawnControl::DrawnControl(QWidget* parent) : QAbstractButton(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(&drawn_accessible);
        return true;
    }();
    (void)installed;
    // A plain widget's roles (QAbstractButton paints, and lets its children paint, in the
    // Button roles), size policy and focus policy: a Tab stop that a click does not focus.
    setBackgroundRole(QPalette::NoRole);
    setForegroundRole(QPalette::NoRole);
    setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred));
    setAttribute(Qt::WA_WState_OwnSizePolicy, false);
    setFocusPolicy(Qt::TabFocus);
    // Every click, also one from outside through click(), does what the control does.
    connect(this, &QAbstractButton::clicked, this, &DrawnControl::act);
}

void DrawnControl::press() {
    if (operable()) click();
}

void DrawnControl::click_by_pointer() {
    by_pointer_ = true;
    press();
    by_pointer_ = false;
}

bool DrawnControl::activates(const QKeyEvent* event) const {
    return is_activation_key(event);
}

void DrawnControl::press_through(QWidget* part) {
    parts_.append(part);
    part->installEventFilter(this);
}

bool DrawnControl::hitButton(const QPoint& pos) const {
    return parts_.isEmpty() && QAbstractButton::hitButton(pos);
}

bool DrawnControl::event(QEvent* event) {
    // A disabled QAbstractButton keeps the pointer's events to itself; a drawn control passes
    // them on to its parent as any disabled widget does.
    if (!isEnabled()) return QWidget::event(event);
    return QAbstractButton::event(event);
}

bool DrawnControl::eventFilter(QObject* watched, QEvent* event) {
    if (is_primary_press(event) && parts_.contains(watched)) {
        click_by_pointer();
        return true;
    }
    return QAbstractButton::eventFilter(watched, event);
}

void DrawnControl::mousePressEvent(QMouseEvent* event) {
    // The click is the press: nothing waits for the release, and no press holds the button down.
    if (!operable() || !hitButton(event->position().toPoint()))
        return QWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) click_by_pointer();
}

void DrawnControl::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
}

void DrawnControl::keyPressEvent(QKeyEvent* event) {
    // Other keys go on to the parent: QAbstractButton's arrows would move the focus.
    if (operable() && activates(event)) return press();
    QWidget::keyPressEvent(event);
}

void DrawnControl::keyReleaseEvent(QKeyEvent* event) {
    QWidget::keyReleaseEvent(event);
}

void DrawnControl::focusInEvent(QFocusEvent* event) {
    set_focus_ring(came_by_key(event));
}
void DrawnControl::focusOutEvent(QFocusEvent*) {
    set_focus_ring(false);
}

void DrawnControl::set_focus_ring(bool shown) {
    key_focus_ = shown;
    show_focus_ring();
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
    const QRect text = QStyle::alignedRect(
        label.layoutDirection(), label.alignment(),
        label.fontMetrics().size(Qt::TextSingleLine, label.text()), label.contentsRect());
    const double y = std::min<double>(text.bottom() + 1.0, label.height() - 0.75);
    p.save();
    p.setPen(QPen(QColor(ACCENT), 1.5));
    p.drawLine(QPointF(text.left(), y), QPointF(text.right() + 1.0, y));
    p.restore();
}

}  // namespace ui_chrome
