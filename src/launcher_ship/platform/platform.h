#pragma once
// The operating system's own calls, each a plain function: their bodies are platform_win.cpp and
// platform_posix.cpp (where the Windows-only calls do nothing or report "not available"), what
// both share is platform.cpp. No Qt here, so the Windows build can be made and tested without it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace launcher_ship::platform {

// A native window handle (HWND on Windows), as the toolkit's winId() gives it.
using NativeHandle = std::uintptr_t;

// Declares the process per-monitor DPI aware, falling back to system awareness (Windows only).
void enable_dpi_awareness();

// The handle of a top-level window's frame: GetParent of the toolkit's native window, or that
// window itself when it has no parent. Elsewhere the handle comes back unchanged.
NativeHandle frame_handle(NativeHandle native);

// The answer of GetDpiForWindow. `available` is false when the function cannot be reached;
// `dpi` is 0 when the system gave no answer. Elsewhere: available, dpi 0.
struct DpiAnswer {
    bool available = true;
    int dpi = 0;
};
DpiAnswer dpi_for_window(NativeHandle frame);

// The dark title bar and the window's border, caption and caption-text colours (colour
// references: red in the low byte). Failures are ignored; no-op elsewhere.
void set_title_bar_colours(NativeHandle frame, std::uint32_t border, std::uint32_t caption,
                           std::uint32_t text);

// Registers a font file for this process only (FR_PRIVATE). No-op elsewhere.
void add_private_font(const std::filesystem::path& file);

// Opens the user's default browser at `url` without waiting for the browser: the shell's "open"
// on Windows, xdg-open elsewhere (which honours BROWSER). Only http and https addresses are
// opened, so the call can never start a program or open a file. False when no browser could be
// started: the opener failed, or no program is registered for web addresses (xdg-open says so
// within a few seconds; one still going then counts as started).
bool open_browser(const std::string& url);
// The same with xdg-open running in `env` ("NAME=value" entries, the whole environment) instead
// of the launcher's own; the shell's "open" on Windows has no environment of its own to take.
bool open_browser(const std::string& url, const std::vector<std::string>& env);

// Whether `url` starts with "http://" or "https://" (letter case ignored): the addresses that
// open_browser hands on.
bool is_web_address(const std::string& url);

}  // namespace launcher_ship::platform
