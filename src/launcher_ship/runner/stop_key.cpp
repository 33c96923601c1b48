#include "launcher_ship/runner/stop_key.h"

#include <QCoreApplication>

namespace launcher_ship {

StopKey::StopKey(std::function<void()> on_press)
    : on_press_(std::move(on_press)),
      grab_(std::make_unique<platform::StopKeyGrab>(platform::toolkit_display())) {
    if (grab_->state() == platform::KeyGrabState::held && QCoreApplication::instance())
        QCoreApplication::instance()->installNativeEventFilter(this);
}

StopKey::~StopKey() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool StopKey::nativeEventFilter(const QByteArray&, void* message, qintptr*) {
    if (!grab_->is_key_event(message)) return false;
    // The event is ours alone (the grab took it from the focused window); nothing else needs it.
    if (grab_->is_press(message) && on_press_) on_press_();
    return true;
}

}  // namespace launcher_ship
