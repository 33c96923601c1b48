#pragma once
// Background threads hand results to the UI thread through here: the call runs on the UI event
// loop as soon as it is idle (a 0 ms timer's worth of delay) and is dropped when `guard` has
// been destroyed by then. Threads capture values only; `guard` is the one widget they name.

#include <QPointer>
#include <functional>
#include <utility>

namespace launcher_ship {

namespace detail {
// Queues `call` for the UI thread; calls run in the order they were queued. The hand-off is
// under a mutex of ours, not only Qt's event queue, so ThreadSanitizer sees what it publishes.
void post_call(std::function<void()> call);
}  // namespace detail

template <typename T, typename Fn>
void post_to_ui(const QPointer<T>& guard, Fn fn) {
    detail::post_call([guard, fn = std::move(fn)]() mutable {
        if (guard) fn();
    });
}

}  // namespace launcher_ship
