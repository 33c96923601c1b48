/*
 * Builds and styles the window's labels and gives ElidedLabel and LinkLabel their behaviour. The
 * make_ functions create a label, then set its font and colour through styled and
 * set_label_colour. ElidedLabel decides with cut() whether it is narrower than its whole text; if
 * so it paints the cut text and shows the whole text as a tooltip itself, otherwise it behaves as
 * a plain label. LinkLabel runs on_click on a left press or an activation key, and draws its
 * underline only when the focus came by keyboard.
 */
#include "launcher_ship/labels.h"

#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QToolTip>

#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/widget_base.h"

namespace launcher_ship {

void set_label_colour(QLabel* label, const char* fg) {
    // Only the WindowText role of the label's own palette changes; the others stay as inherited.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(fg));
    label->setPalette(pal);
}

LinkLabel* make_link(QWidget* parent, const QString& text, std::function<void()> click) {
    auto* l = new LinkLabel(text, parent);
    l->setFont(ui_chrome::ui_font(9, true));
    set_label_colour(l, ui_chrome::ACCENT);
    l->setCursor(Qt::PointingHandCursor);
    l->on_click = std::move(click);
    return l;
}

QString ElidedLabel::shown_text() const {
    // cut() compares the widget width with the text's hint, but eliding fits contentsRect, which
    // excludes the margins, so the "…" text always fits the drawn area.
    return cut() ? fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width())
                 : text();
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    // With room for the whole text, QLabel paints as usual.
    if (!cut()) return PlainLabel::paintEvent(event);
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    // The label's own font, colour and alignment are used, so the cut text matches how the uncut
    // text looks.
    p.drawText(contentsRect(), static_cast<int>(alignment()), shown_text());
}

bool ElidedLabel::event(QEvent* event) {
    // A tooltip set by the caller takes precedence and goes through normal handling.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (cut())
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        else
            QToolTip::hideText();
        // Marked handled so QLabel's own tooltip handling does not also run.
        return true;
    }
    return PlainLabel::event(event);
}

namespace {
QLabel* styled(QLabel* l, const char* fg, const QFont& font) {
    l->setFont(font);
    set_label_colour(l, fg);
    return l;
}
}  // namespace

QLabel* make_label(QWidget* parent, const QString& text, const char* fg, const QFont& font) {
    return styled(new PlainLabel(text, parent), fg, font);
}

QLabel* make_elided_label(QWidget* parent, const QString& text, const char* fg, const QFont& font) {
    return styled(new ElidedLabel(text, parent), fg, font);
}

QLabel* make_wrapped_label(QWidget* parent, const QString& text, const char* fg, const QFont& font,
                           int wrap) {
    return styled(new WrappedLabel(text, parent, wrap), fg, font);
}

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : PlainLabel(text, parent) {
    // TabFocus: Tab reaches it, but a click does not focus it.
    setFocusPolicy(Qt::TabFocus);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    // on_click may be empty; the press is still passed to QLabel either way.
    if (event->button() == Qt::LeftButton && on_click) on_click();
    QLabel::mousePressEvent(event);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    if (ui_chrome::is_activation_key(event)) {
        // Activation keys are consumed here and never reach QLabel, even when on_click is empty.
        if (on_click) on_click();
        return;
    }
    QLabel::keyPressEvent(event);
}

void LinkLabel::focusInEvent(QFocusEvent* event) {
    // Whether the focus came by key decides the underline; update repaints so it appears at once.
    key_focus_ = ui_chrome::came_by_key(event);
    update();
    QLabel::focusInEvent(event);
}

void LinkLabel::focusOutEvent(QFocusEvent* event) {
    // Any focus loss hides the underline, whatever brought the focus.
    key_focus_ = false;
    update();
    QLabel::focusOutEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    // The text is painted first; the underline is drawn over it only for keyboard focus.
    if (!key_focus_) return;
    QPainter p(this);
    ui_chrome::draw_focus_underline(p, *this);
}

}  // namespace launcher_ship
