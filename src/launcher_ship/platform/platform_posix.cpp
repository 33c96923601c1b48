// The bodies of the platform calls on systems other than Windows, where the Windows-only calls
// do nothing.
#include "launcher_ship/platform/platform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace launcher_ship::platform {

void enable_dpi_awareness() {}
NativeHandle frame_handle(NativeHandle native) { return native; }
DpiAnswer dpi_for_window(NativeHandle) { return DpiAnswer{true, 0}; }
void set_title_bar_colours(NativeHandle, std::uint32_t, std::uint32_t, std::uint32_t) {}
void add_private_font(const std::filesystem::path&) {}

void open_browser(const std::string& url) {
    if (!is_web_address(url)) return;
    // No shell: the address is one argument. A detached waiter reaps xdg-open (it may wait for
    // the browser) so it leaves no zombie and the caller never waits.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return;
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::exception&) {
        // No thread: reap it here rather than leave a zombie.
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace launcher_ship::platform
