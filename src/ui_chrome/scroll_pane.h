#pragma once
// ScrollPane: a content area `body` that scrolls by pixels inside a clipping canvas, with a
// RoundScrollbar beside it. While the application has focus, the wheel anywhere in the pane's
// top-level window scrolls it (over a text area that area, by lines; over a popup nothing).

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

    static constexpr int _WHEEL_PX = 64;

    // View state: the clip area, the content's height and the view's offset in pixels.
    QWidget* canvas = nullptr;
    int _offset = 0;
    int _region_h = 0;
    bool _wheel_bound = false;
    QPointer<QWidget> _bound_window;

    void _scroll_units(int pixels);
    void _report();
    void _on_body();
    void _on_canvas();
    void _sync_body();
    void _attach_wheel();
    void _detach_wheel();
    static int _wheel_pixels(int delta);
    static int _text_lines(int pixels);
    // Scrolls for a wheel of `pixels` over `under`; true when the pane consumed it.
    bool _apply_wheel(QWidget* under, int pixels);
    bool _window_focused() const;
    static QAbstractScrollArea* _text_under(QWidget* under);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace ui_chrome
