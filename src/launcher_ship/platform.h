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

// The running executable's path as the system reports it (absolute; not resolved further).
std::filesystem::path executable_path();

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

// ---- child processes whose standard output and standard error share one pipe
// The child as the system knows it. Used through ChildProcess (child_process.h), which keeps the
// calls on one child in a safe order.
struct ChildHandles {
    std::int64_t pid = -1;
    std::uintptr_t process = 0;  // the process HANDLE on Windows; unused elsewhere
    std::intptr_t pipe = -1;     // read end: a file descriptor, or a HANDLE on Windows
};
struct ChildCommand {
    std::filesystem::path program;
    std::vector<std::string> args;  // after the program, UTF-8
    std::vector<std::string> env;   // the child's whole environment, "NAME=value", UTF-8
    std::filesystem::path cwd;      // empty: the launcher's own
};
// The launcher's own environment as "NAME=value" entries (bytes as they are; UTF-8 on Windows).
std::vector<std::string> current_environment();
// Sets NAME in env, replacing an entry of that name (letter case ignored on Windows).
void set_environment_variable(std::vector<std::string>& env, const std::string& name,
                              const std::string& value);
// Starts the child: stdout and stderr into one new pipe, stdin from the null device, on Windows
// no console window (CREATE_NO_WINDOW). False, with the system's error text, when refused.
bool spawn_child(const ChildCommand& cmd, ChildHandles& out, std::string& error);
// Blocking read from the child's pipe; 0 at the end of the stream.
std::size_t read_child_pipe(const ChildHandles& h, char* buf, std::size_t size);
// Whether the child has exited, waiting for that when `block`. The child is not reaped, so its
// id cannot pass to another process meanwhile.
bool child_exited(const ChildHandles& h, bool block);
// The exit code of an exited child, which is reaped: on Windows the unsigned 32-bit status,
// elsewhere the code, or minus the signal number of a signal death.
std::int64_t reap_child(ChildHandles& h);
// Asks the child to end: SIGTERM; on Windows TerminateProcess with exit code 1.
void terminate_child(const ChildHandles& h);
// Ends the child by force: SIGKILL; on Windows TerminateProcess with exit code 1.
void kill_child(const ChildHandles& h);
// Closes the pipe's read end, and (Windows) the process handle; each at most once.
void close_child_pipe(ChildHandles& h);
void release_child(ChildHandles& h);
// The command line of `args` (program first) quoted by the C runtime's rules, as CreateProcess
// takes it; on every system, so the rules can be checked anywhere.
std::string windows_command_line(const std::vector<std::string>& args);

// Opens the user's default browser at `url` without waiting for it: the shell's "open" on
// Windows, xdg-open elsewhere (which honours BROWSER). Only http and https addresses are
// opened, so the call can never start a program or open a file; failures are ignored.
void open_browser(const std::string& url);

// Whether `url` starts with "http://" or "https://" (letter case ignored): the addresses that
// open_browser hands on.
bool is_web_address(const std::string& url);

}  // namespace launcher_ship::platform
