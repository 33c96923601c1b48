#pragma once
// What every drawn control shares: adopting the parent's background, plain coloured frames, a
// canvas that shows a cached image, and text placed at a point by an anchor.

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
