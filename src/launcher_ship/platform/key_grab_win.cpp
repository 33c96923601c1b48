// The stop key on Windows: RegisterHotKey with no window, so WM_HOTKEY arrives in the UI
// thread's message queue, where the toolkit's event dispatcher hands it to native event filters.
#include "launcher_ship/platform/key_grab.h"

#include "mirelune_os/win32.h"

namespace launcher_ship::platform {

namespace {
// An application hot key id lies in 0x0000..0xBFFF.
constexpr int STOP_KEY_ID = 0x4d42;
}  // namespace

StopKeyGrab::StopKeyGrab(void* display) : display_(display) {
    // MOD_NOREPEAT: holding the keys down stops once, not once per auto-repeat.
    if (RegisterHotKey(nullptr, STOP_KEY_ID, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, VK_F12)) {
        state_ = KeyGrabState::held;
    } else {
        state_ = GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED ? KeyGrabState::taken
                                                                   : KeyGrabState::unavailable;
    }
}

StopKeyGrab::~StopKeyGrab() {
    if (state_ == KeyGrabState::held) UnregisterHotKey(nullptr, STOP_KEY_ID);
}

bool StopKeyGrab::is_press(const void* native_event) const {
    if (state_ != KeyGrabState::held || !native_event) return false;
    const MSG* msg = static_cast<const MSG*>(native_event);
    return msg->hwnd == nullptr && msg->message == WM_HOTKEY && msg->wParam == STOP_KEY_ID;
}

bool StopKeyGrab::is_key_event(const void* native_event) const {
    return is_press(native_event);
}

void* toolkit_display() {
    return nullptr;
}

}  // namespace launcher_ship::platform
