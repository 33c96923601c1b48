#include "launcher_ship/tab_order.h"

#include <QWidget>

#include "launcher_ship/launcher.h"

namespace launcher_ship {

namespace {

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
