#pragma once
// RoundScrollbar: a thin drawn vertical scrollbar speaking the scroll protocol. Its target
// reports its visible range through set(lo, hi); the bar sends it move-to and scroll requests.

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QAbstractScrollArea;

namespace ui_chrome {

// A request to the scrollbar's target: move so that `fraction` of the content lies above the
// visible top, or scroll by `units` (positive: down; a line of text, a pixel of a pane).
struct ScrollRequest {
    enum Kind { MoveTo, Scroll } kind;
    double fraction = 0;
    int units = 0;
};

class RoundScrollbar : public QWidget {
    Q_OBJECT
  public:
    RoundScrollbar(QWidget* parent, std::function<void(const ScrollRequest&)> command,
                   int width = 12);

    // The target's visible range, clamped to 0..1 with hi raised to lo.
    void set(double lo, double hi);
    // The same from texts; false (and no repaint) when one does not read as a number. A bad hi
    // leaves the new lo kept.
    bool set(const QString& lo, const QString& hi);
    double lo() const { return lo_; }
    double hi() const { return hi_; }

    static constexpr int PAD = 5;
    static constexpr int MIN_THUMB = 28;

    // The thumb's top and bottom in widget pixels; the pointer's distance from the thumb's top
    // while it drags the thumb; whether the pointer is over the bar.
    std::pair<double, double> thumb() const;
    std::optional<double> drag_offset() const { return drag_offset_; }
    bool hovered() const { return hover_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    friend void couple_text_area(QAbstractScrollArea* text, RoundScrollbar* bar);

    std::function<void(const ScrollRequest&)> command_;
    QString bg_;
    double lo_ = 0.0, hi_ = 1.0;
    bool hover_ = false;
    std::optional<double> drag_offset_;  // pointer distance from the thumb's top while dragging
    QPixmap photo_;

    int _trough() const;
    double _lo_from_top(double top) const;
    void _moveto(double lo);
    void _paint();
    void _set_hover(bool hover);
    void _leave();
    void _down(double y);
    void _move(double y);
    void _up();
    void _wheel(int delta);
};

// Couples a multi-line text area (QPlainTextEdit or QTextEdit) to a RoundScrollbar both ways:
// the bar's requests scroll it (units = lines) and it reports its visible fraction to the bar
// after every change.
void couple_text_area(QAbstractScrollArea* text, RoundScrollbar* bar);

// Scrolls a text area by `lines` lines (positive: down).
void scroll_text_lines(QAbstractScrollArea* text, int lines);

// A text area's visible range as fractions of its content.
std::pair<double, double> text_area_fractions(const QAbstractScrollArea* text);

}  // namespace ui_chrome
