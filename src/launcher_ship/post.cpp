#include "launcher_ship/post.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <deque>
#include <mutex>

namespace launcher_ship::detail {

namespace {

struct Pending {
    std::mutex lock;
    std::deque<std::function<void()>> calls;
};

// Never destroyed: a detached thread may still post while the program ends.
Pending& pending() {
    static Pending* p = new Pending;
    return *p;
}

// Runs what is queued, oldest first, each outside the lock (a call may post another).
void run_pending() {
    Pending& p = pending();
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> hold(p.lock);
            if (p.calls.empty()) return;
            call = std::move(p.calls.front());
            p.calls.pop_front();
        }
        call();
    }
}

}  // namespace

void post_call(std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;  // the program is ending
    {
        std::lock_guard<std::mutex> hold(pending().lock);
        pending().calls.push_back(std::move(call));
    }
    // The wake-up carries nothing: what it runs was published under the lock above.
    QMetaObject::invokeMethod(
        app, [] { run_pending(); }, Qt::QueuedConnection);
}

}  // namespace launcher_ship::detail
