#include "launcher_ship/tab_order.h"

#include <QList>
#include <QWidget>

#include "ui_chrome/toggles.h"

namespace launcher_ship {

namespace {

// The newest of that name: a replaced part may still wait for its deletion.
QWidget* newest(QWidget* window, const char* name) {
    const QList<QWidget*> found = window->findChildren<QWidget*>(QString::fromLatin1(name));
    return found.isEmpty() ? nullptr : found.last();
}

// The Tab stops inside `root`, in order of creation, which is their order on screen. Every
// radio counts: the one that is its group's stop changes with the choice, and each must already
// stand at its place when it becomes the stop.
void add_stops_inside(QList<QWidget*>& stops, QWidget* root) {
    if (!root) return;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (qobject_cast<ui_chrome::RoundRadio*>(w) || (w->focusPolicy() & Qt::TabFocus)) stops << w;
}

// QWidget::setTabOrder ignores a widget without a focus policy: a radio that is not its
// group's stop is given one for the time of the call.
void place_after(QWidget* first, QWidget* second) {
    const Qt::FocusPolicy a = first->focusPolicy(), b = second->focusPolicy();
    if (a == Qt::NoFocus) first->setFocusPolicy(Qt::TabFocus);
    if (b == Qt::NoFocus) second->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(first, second);
    first->setFocusPolicy(a);
    second->setFocusPolicy(b);
}

}  // namespace

void order_window_tabs(QWidget* window) {
    if (!window) return;
    QList<QWidget*> stops;
    for (const char* name : {"account_chip", "refresh_link", "script_box", "run_button", "timer_pill"})
        if (QWidget* w = newest(window, name)) stops << w;
    add_stops_inside(stops, newest(window, "settings_body"));
    for (const char* name : {"open_logs_link", "find_link", "save_link", "clear_link"})
        if (QWidget* w = newest(window, name)) stops << w;
    add_stops_inside(stops, newest(window, "find_bar"));
    for (const char* name : {"log", "new_lines_pill"})
        if (QWidget* w = newest(window, name)) stops << w;
    if (stops.isEmpty()) return;
    // The first Tab from the window itself (its focus at start-up) goes to the first stop.
    place_after(window, stops.first());
    for (qsizetype i = 1; i < stops.size(); ++i) place_after(stops[i - 1], stops[i]);
}

}  // namespace launcher_ship
