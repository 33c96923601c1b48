// The stop key on X11: a passive grab of Ctrl+Shift+F12 on every root window, so the X server
// sends the press to us whichever window has the focus. The grab is made once for each state of
// Caps Lock and Num Lock, which X counts as modifiers too.
#include "launcher_ship/platform/key_grab.h"

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>

namespace launcher_ship::platform {

namespace {

constexpr xcb_keysym_t KEYSYM_F12 = 0xffc9;
constexpr xcb_keysym_t KEYSYM_NUM_LOCK = 0xff7f;
constexpr std::uint16_t STOP_MODIFIERS = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
// What a press may carry besides the stop modifiers and still count (Caps Lock, Num Lock are
// found at run time; Alt and Super must not be down).
constexpr std::uint16_t DECIDING_MODIFIERS =
    XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The first key codes that give each keysym (0 when none does).
void keycodes_for(xcb_connection_t* c, xcb_keycode_t& f12, xcb_keycode_t& num_lock) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> map(
        xcb_get_keyboard_mapping_reply(
            c,
            xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(first),
                                     static_cast<std::uint8_t>(count)),
            nullptr),
        &std::free);
    if (!map) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const int per = map->keysyms_per_keycode;
    const int n = xcb_get_keyboard_mapping_keysyms_length(map.get());
    for (int i = 0; i < n; ++i) {
        const auto code = static_cast<xcb_keycode_t>(first + i / per);
        if (syms[i] == KEYSYM_F12 && !f12) f12 = code;
        if (syms[i] == KEYSYM_NUM_LOCK && !num_lock) num_lock = code;
    }
}

// The modifier bit Num Lock sets, 0 when no modifier holds it.
std::uint16_t num_lock_mask(xcb_connection_t* c, xcb_keycode_t num_lock) {
    if (!num_lock) return 0;
    Reply<xcb_get_modifier_mapping_reply_t> mods(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr), &std::free);
    if (!mods) return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
    const int per = mods->keycodes_per_modifier;
    for (int m = 0; m < 8; ++m)
        for (int k = 0; k < per; ++k)
            if (codes[m * per + k] == num_lock) return static_cast<std::uint16_t>(1u << m);
    return 0;
}

}  // namespace

StopKeyGrab::StopKeyGrab(void* display) : display_(display) {
    auto* c = static_cast<xcb_connection_t*>(display_);
    if (!c || xcb_connection_has_error(c)) return;
    xcb_keycode_t num_lock = 0;
    keycodes_for(c, keycode_, num_lock);
    if (!keycode_) return;  // no F12 on this keyboard
    const std::uint16_t num = num_lock_mask(c, num_lock);
    for (std::uint16_t extra : {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}, num,
                                static_cast<std::uint16_t>(num | XCB_MOD_MASK_LOCK)}) {
        bool seen = false;
        for (std::uint16_t m : held_modifiers_) seen = seen || m == (STOP_MODIFIERS | extra);
        if (!seen) held_modifiers_.push_back(STOP_MODIFIERS | extra);
    }
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem;
         xcb_screen_next(&it))
        roots_.push_back(it.data->root);

    // Every grab is checked: another client's grab of the same key answers BadAccess.
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint32_t root : roots_)
        for (std::uint16_t mods : held_modifiers_)
            cookies.push_back(xcb_grab_key_checked(c, 1, root, mods, keycode_, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
    bool taken = false, failed = false;
    for (xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
            (e->error_code == XCB_ACCESS ? taken : failed) = true;
            std::free(e);
        }
    }
    if (taken || failed) {
        // Half a grab is no grab: give back the combinations we did get.
        for (std::uint32_t root : roots_)
            for (std::uint16_t mods : held_modifiers_) xcb_ungrab_key(c, keycode_, root, mods);
        xcb_flush(c);
        roots_.clear();
        state_ = taken ? KeyGrabState::taken : KeyGrabState::unavailable;
        return;
    }
    state_ = KeyGrabState::held;
}

StopKeyGrab::~StopKeyGrab() {
    auto* c = static_cast<xcb_connection_t*>(display_);
    if (state_ != KeyGrabState::held || !c || xcb_connection_has_error(c)) return;
    for (std::uint32_t root : roots_)
        for (std::uint16_t mods : held_modifiers_) xcb_ungrab_key(c, keycode_, root, mods);
    xcb_flush(c);
}

bool StopKeyGrab::is_key_event(const void* native_event) const {
    if (state_ != KeyGrabState::held || !native_event) return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(native_event);
    const std::uint8_t type = ev->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    // Press and release events share one layout.
    const auto* key = static_cast<const xcb_key_press_event_t*>(native_event);
    if (key->detail != keycode_) return false;
    bool on_root = false;
    for (std::uint32_t root : roots_) on_root = on_root || key->event == root;
    return on_root && (key->state & DECIDING_MODIFIERS) == STOP_MODIFIERS;
}

bool StopKeyGrab::is_press(const void* native_event) const {
    return is_key_event(native_event) &&
           (static_cast<const xcb_generic_event_t*>(native_event)->response_type & 0x7f) ==
               XCB_KEY_PRESS;
}

void* toolkit_display() {
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? static_cast<void*>(app->connection()) : nullptr;
}

}  // namespace launcher_ship::platform
