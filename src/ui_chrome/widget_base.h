#pragma once
// What every drawn control shares: adopting the parent's background, plain coloured frames, a
// canvas that shows a cached image, and text placed at a point by an anchor.

#include <QAccessible>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>

class QFocusEvent;
class QKeyEvent;
class QLabel;
class QPainter;

namespace ui_chrome {

// The parent's background: its palette Window colour when it paints one (autoFillBackground),
// else `fallback`.
QString background_of(const QWidget* parent, const char* fallback);

// A plain frame that paints `colour` behind its children.
QWidget* make_frame(QWidget* parent, const char* colour);
// Makes `w` paint `colour` (autoFillBackground with that palette Window colour).
void set_background(QWidget* w, const QString& colour);

// Where a text's point lies on its box: the middle of the left edge, the centre, the middle of
// the right edge.
enum class Anchor { West, Center, East };
void draw_text_at(QPainter& p, double x, double y, const QString& text, Anchor anchor);

// Keyboard use of the button-like controls: they are Tab stops (a click does not take the
// focus), Space, Return or Enter act as a click (no modifier may be held), and one that the
// focus reached by Tab or Shift+Tab shows a ring in ACCENT.
bool is_activation_key(const QKeyEvent* event);
bool came_by_key(const QFocusEvent* event);
void draw_focus_ring(QPainter& p, const QRectF& box, double radius);
// The same sign for a text control (a link, a radio's or a check's label): a line in ACCENT
// under the label's text, painted on the label.
void draw_focus_underline(QPainter& p, const QLabel& label);

// What every drawn control is to the keyboard and to assistive tools. A drawn face says nothing
// to a screen reader by itself: the control tells what it is (a button, a check, a field with a
// value), its state and what a press does, and this base makes of that an accessible interface
// (installed with the first control). It also keeps the one focus state all of them draw: the
// focus came by Tab or Shift+Tab, so the ring shows.
class DrawnControl : public QWidget {
    Q_OBJECT
public:
    explicit DrawnControl(QWidget* parent);

    // What a press does (a click, the activation key, an assistive tool's press action).
    virtual void press() = 0;
    virtual QAccessible::Role accessible_role() const { return QAccessible::Button; }
    // A check's or a radio's on-state; the others are not checkable.
    virtual bool checkable() const { return false; }
    virtual bool checked() const { return false; }
    // A field's value as read out (the dropdown's choice); empty for the others.
    virtual QString accessible_value() const { return {}; }
    // A control shown disabled, though the widget itself takes events.
    virtual bool operable() const { return true; }

    bool shows_focus_ring() const { return key_focus_; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // The ring shows or goes: repaints where it is drawn (the widget itself unless overridden).
    virtual void show_focus_ring() { update(); }
    void set_focus_ring(bool shown);
    // Tells assistive tools that the checked state or the value has changed.
    void announce_checked();
    void announce_value();

private:
    bool key_focus_ = false;
};

// A canvas: its background colour, then `pixmap` at (0, 0), then whatever `overlay` draws.
class ImageCanvas : public QWidget {
public:
    ImageCanvas(QWidget* parent, const QString& bg);
    void show_image(const QPixmap& image);

    QPixmap pixmap;
    std::function<void(QPainter&)> overlay;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui_chrome
