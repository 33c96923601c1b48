#include "launcher_ship/tab_order.h"

#include <QWidget>

#include "launcher_ship/launcher.h"
#include "ui_chrome/toggles.h"

namespace launcher_ship {

namespace {

// The newest of that name: a replaced part may still wait for its deletion.
QWidget* newest(const QWidget* window, const char* name) {
    const QList<QWidget*> found = window->findChildren<QWidget*>(QString::fromLatin1(name));
    return found.isEmpty() ? nullptr : found.last();
}

// The Tab stops inside `root`, in order of creation, which is their order on screen. Every
// radio counts: the one that is its group's stop changes with the choice, and each must already
// stand at its place when it becomes the stop.
void add_stops_inside(QList<QWidget*>& stops, const QWidget* root) {
    if (!root) return;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (qobject_cast<ui_chrome::RoundRadio*>(w) || (w->focusPolicy() & Qt::TabFocus))
            stops << w;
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

QList<QWidget*> settings_panel_tab_stops(const QWidget* body) {
    QList<QWidget*> stops;
    add_stops_inside(stops, body);
    return stops;
}

QList<QWidget*> log_pane_tab_stops(const QWidget* window) {
    QList<QWidget*> stops;
    if (!window) return stops;
    for (const char* name : {"open_logs_link", "find_link", "save_link", "clear_link"})
        if (QWidget* w = newest(window, name)) stops << w;
    add_stops_inside(stops, newest(window, "find_bar"));
    for (const char* name : {"log", "new_lines_pill"})
        if (QWidget* w = newest(window, name)) stops << w;
    return stops;
}

void chain_tab_stops(QWidget* window, const QList<QWidget*>& stops) {
    if (!window || stops.isEmpty()) return;
    place_after(window, stops.first());
    for (qsizetype i = 1; i < stops.size(); ++i) place_after(stops[i - 1], stops[i]);
}

void order_window_tabs(QWidget* window) {
    if (auto* launcher = qobject_cast<Launcher*>(window))
        chain_tab_stops(window, launcher->tab_stops());
}

}  // namespace launcher_ship
