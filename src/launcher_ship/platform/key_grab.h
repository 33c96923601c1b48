#pragma once
// The emergency stop key, Ctrl+Shift+F12, held for the whole desktop so that it works while the
// game has the focus. On Windows a thread hot key (RegisterHotKey), on X11 a passive grab of the
// key on the root windows. No Qt here, so the Windows body also compiles with a Windows cross
// compiler; the toolkit hands the native events in (stop_key.h).

#include <cstdint>
#include <vector>

namespace launcher_ship::platform {

enum class KeyGrabState {
    held,        // the key is ours
    taken,       // another program holds it
    unavailable  // no desktop to grab it on (no X server, another windowing system)
};

class StopKeyGrab {
  public:
    // `display`: the toolkit's xcb connection on X11 (nullptr: unavailable); unused on Windows,
    // where the key belongs to the calling thread, which must be the UI thread.
    explicit StopKeyGrab(void* display);
    ~StopKeyGrab();
    StopKeyGrab(const StopKeyGrab&) = delete;
    StopKeyGrab& operator=(const StopKeyGrab&) = delete;

    KeyGrabState state() const { return state_; }
    // Whether a native event, as the toolkit's native event filter gets it (an MSG on Windows,
    // an xcb_generic_event_t on X11), is a press of the key.
    bool is_press(const void* native_event) const;
    // Whether it is any event of the key (press or release), which the grab consumes.
    bool is_key_event(const void* native_event) const;

  private:
    void* display_ = nullptr;
    KeyGrabState state_ = KeyGrabState::unavailable;
    std::vector<std::uint32_t> roots_;           // X11: the root windows grabbed on
    std::vector<std::uint16_t> held_modifiers_;  // X11: each grabbed modifier set
    std::uint8_t keycode_ = 0;                   // X11: the key code of F12
};

// The toolkit's connection to the X server, or nullptr (not X11). On Windows always nullptr.
void* toolkit_display();

}  // namespace launcher_ship::platform
