#pragma once
// ScrollPane: a content area `body` that scrolls by pixels inside a clipping canvas, with a
// RoundScrollbar beside it. While the application has focus, the wheel anywhere in the pane's
// top-level window scrolls it (over a text area that area, by lines; over a popup nothing). A
// control in it that takes the keyboard's focus is scrolled into view.

#include <QPointer>
#include <QWidget>

class QAbstractScrollArea;

namespace ui_chrome {

class RoundScrollbar;

class ScrollPane : public QWidget {
    Q_OBJECT
  public:
    explicit ScrollPane(QWidget* parent);
    ~ScrollPane() override;

    // The content; callers give it their own layout. It spans the pane's width and keeps the
    // height its layout asks for.
    QWidget* body = nullptr;
    RoundScrollbar* scroll = nullptr;

    // Moves the view so that `fraction` of the content lies above the top.
    void moveto(double fraction);
    double top_fraction() const;
    // Scrolls the least that shows `widget` (inside the content) whole, with a small margin. The
    // pane does so by itself for every control that takes the keyboard's focus.
    void ensure_visible(QWidget* widget);

    // The clip area the content scrolls in.
    QWidget* canvas = nullptr;

    // The view's offset in pixels and the content's height.
    int offset() const { return offset_; }
    int content_height() const { return region_h_; }
    // Whether the pane handles the wheel in its top-level window.
    bool wheel_bound() const { return wheel_bound_; }

    // The pixels a wheel turn of `delta` (angleDelta().y(), 120 a notch) scrolls the content
    // (positive: down), at least one for any turn; and the lines of text for that many pixels.
    static int wheel_pixels(int delta);
    static int text_lines(int pixels);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static constexpr int _WHEEL_PX = 64;
    static constexpr int _FOCUS_MARGIN = 8;

    // View state: the content's height and the view's offset in pixels.
    int offset_ = 0;
    int region_h_ = 0;
    bool wheel_bound_ = false;
    QPointer<QWidget> bound_window_;

    void _scroll_units(int pixels);
    void _report();
    void _on_body();
    void _on_canvas();
    void _sync_body();
    void _attach_wheel();
    void _detach_wheel();
    // Scrolls for a wheel of `pixels` over `under`; true when the pane consumed it.
    bool _apply_wheel(QWidget* under, int pixels);
    bool _window_focused() const;
    static QAbstractScrollArea* _text_under(QWidget* under);
};

}  // namespace ui_chrome
