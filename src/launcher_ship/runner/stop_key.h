#pragma once
// The emergency stop key in the toolkit: holds the desktop-wide grab (platform/key_grab.h) for as
// long as it lives and calls `on_press` on the UI thread for each press of the key.

#include <QAbstractNativeEventFilter>
#include <functional>
#include <memory>

#include "launcher_ship/platform/key_grab.h"

namespace launcher_ship {

class StopKey : public QAbstractNativeEventFilter {
  public:
    explicit StopKey(std::function<void()> on_press);
    ~StopKey() override;

    platform::KeyGrabState state() const { return grab_->state(); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    std::function<void()> on_press_;
    std::unique_ptr<platform::StopKeyGrab> grab_;
};

// What the log says once when another program holds the key.
// How the window names the key (the play/stop button's tooltip).
inline constexpr const char* STOP_KEY_NAME = "Ctrl+Shift+F12";
inline constexpr const char* STOP_KEY_TAKEN =
    "Stop key Ctrl+Shift+F12 is taken by another program.";

}  // namespace launcher_ship
