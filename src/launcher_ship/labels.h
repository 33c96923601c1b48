#pragma once
// Plain labels of the window: a text in a colour and a font on the background of their area.

#include <QLabel>
#include <QMouseEvent>
#include <functional>

namespace launcher_ship {

// A label that shows `text` in `fg` with `font`; transparent, so it shows its area's colour.
QLabel* make_label(QWidget* parent, const QString& text, const char* fg, const QFont& font);

// Sets a label's text colour.
void set_label_colour(QLabel* label, const char* fg);

// A text that acts on a primary-button press (the "Refresh" link).
class LinkLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> on_click;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && on_click) on_click();
        QLabel::mousePressEvent(event);
    }
};

}  // namespace launcher_ship
