#pragma once
// What every drawn control shares: adopting the parent's background, plain coloured frames, a
// canvas that shows a cached image, and text placed at a point by an anchor.

#include <QAbstractButton>
#include <QAccessible>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>

class QFocusEvent;
class QKeyEvent;
class QLabel;
class QMouseEvent;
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

// What every drawn control is to the pointer, the keyboard and assistive tools: one
// QAbstractButton, so that a click, the activation keys, the checked state of the checks and
// radios and the accessible role and actions come from one place. The button paints nothing of
// its own and keeps a plain widget's looks: each control's paintEvent (or its parts) draws the
// face, and the base undoes what QAbstractButton sets up for a styled button (background role,
// size policy, focus policy).
//
// A click fires on the pointer's press (the primary button), not on its release, and takes no
// focus: the controls are Tab stops, and one that the focus reached by Tab or Shift+Tab shows a
// ring. The button is never held down, so it has no pressed look.
class DrawnControl : public QAbstractButton {
    Q_OBJECT
  public:
    explicit DrawnControl(QWidget* parent);

    // Presses the control as a key or an assistive tool does: a click, while it is operable.
    void press();
    virtual QAccessible::Role accessible_role() const { return QAccessible::Button; }
    // A field's value as read out (the dropdown's choice); empty for the others.
    virtual QString accessible_value() const { return {}; }
    // A control shown disabled, though the widget itself takes events.
    virtual bool operable() const { return true; }
    // The former names of isCheckable() and isChecked().
    bool checkable() const { return isCheckable(); }
    bool checked() const { return isChecked(); }

    bool shows_focus_ring() const { return key_focus_; }

  protected:
    // What a click does, however it came (the pointer, a key, an assistive tool, click()). A
    // check or a radio changes its variable in nextCheckState() instead.
    virtual void act() {}
    // While act() runs: the click came from the pointer (not from a key or a tool).
    bool clicked_by_pointer() const { return by_pointer_; }
    // The keys that press the control: Space, Return or Enter (see is_activation_key).
    virtual bool activates(const QKeyEvent* event) const;
    // A press of the primary button on `part` (a child that shows the face) presses the control;
    // a control pressed through parts takes no press on itself, between them.
    void press_through(QWidget* part);

    bool hitButton(const QPoint& pos) const override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // A plain widget's: QAbstractButton clicks on the release (and keeps Space's), ours came
    // with the press.
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // The ring shows or goes: repaints where it is drawn (the widget itself unless overridden).
    virtual void show_focus_ring() { update(); }
    void set_focus_ring(bool shown);
    // Tells assistive tools that the value has changed (a checked state announces itself).
    void announce_value();

  private:
    void click_by_pointer();

    bool key_focus_ = false;   // the focus came by Tab or Shift+Tab
    bool by_pointer_ = false;  // the click under way came from the pointer
    QList<QWidget*> parts_;    // children pressed through (press_through)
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
