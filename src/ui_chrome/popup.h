#pragma once
// The borderless popup card that the dropdown and the account chip open just below themselves,
// and the click-away watch both rely on.

#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>

namespace ui_chrome {

class RoundedCard;

// An undecorated top-level window that neither grabs the mouse nor takes the focus; Escape
// pressed in it calls `on_escape`.
class PopupWindow : public QWidget {
public:
    PopupWindow(QWidget* owner, int radius);
    RoundedCard* card = nullptr;
    std::function<void()> on_escape;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A row of a popup: PANEL, "#163056" under the pointer; a primary press calls `on_press`.
class PopupRow : public QLabel {
public:
    PopupRow(QWidget* parent, const QString& text, int padx, int pady);
    std::function<void()> on_press;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// Calls `handler` with the pressed widget for every primary-button press in `window` (a
// top-level window). It watches from the application, so the press still reaches its target.
// Attached at most once per window and marker (a dynamic property set on the window).
void watch_presses(QWidget* window, const char* marker, std::function<void(QWidget*)> handler);

// Whether `widget` is `root` or lies inside it.
bool inside(const QWidget* widget, const QWidget* root);

}  // namespace ui_chrome
