#pragma once
// Background threads hand results to the UI thread through here: the call runs on the UI event
// loop as soon as it is idle (a 0 ms timer's worth of delay) and is dropped when `guard` has
// been destroyed by then. Threads capture values only; `guard` is the one widget they name.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <utility>

namespace launcher_ship {

template <typename T, typename Fn>
void post_to_ui(const QPointer<T>& guard, Fn fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;  // the program is ending
    QMetaObject::invokeMethod(
        app,
        [guard, fn = std::move(fn)]() mutable {
            if (guard) fn();
        },
        Qt::QueuedConnection);
}

}  // namespace launcher_ship
