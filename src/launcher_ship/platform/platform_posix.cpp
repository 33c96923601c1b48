// The bodies of the platform calls on systems other than Windows, where the Windows-only calls
// do nothing.
#include "launcher_ship/platform/platform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

extern char** environ;

namespace launcher_ship::platform {

void enable_dpi_awareness() {}
NativeHandle frame_handle(NativeHandle native) {
    return native;
}
DpiAnswer dpi_for_window(NativeHandle) {
    return DpiAnswer{true, 0};
}
void set_title_bar_colours(NativeHandle, std::uint32_t, std::uint32_t, std::uint32_t) {}
void add_private_font(const std::filesystem::path&) {}

namespace {

bool open_browser_in(const std::string& url, char* const* envp) {
    if (!is_web_address(url)) return false;
    // No shell: the address is one argument. A detached waiter reaps xdg-open (it may wait for
    // the browser) so it leaves no zombie; the caller waits only for a quick failure.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, envp) != 0) return false;
    auto ended = std::make_shared<std::promise<int>>();
    std::future<int> status = ended->get_future();
    auto reap = [pid] {
        int st = 0;
        pid_t got = -1;
        while ((got = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
        }
        return got == pid ? st : 0;  // not ours to reap after all: count it as started
    };
    try {
        std::thread([reap, ended] { ended->set_value(reap()); }).detach();
    } catch (const std::exception&) {
        // No thread: reap it here rather than leave a zombie.
        ended->set_value(reap());
    }
    // xdg-open finds out at once that nothing can open the address (exit 3 or 4); with a
    // browser it may stay as long as the browser does.
    if (status.wait_for(std::chrono::seconds(3)) != std::future_status::ready) return true;
    const int st = status.get();
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

bool open_browser(const std::string& url) {
    return open_browser_in(url, environ);
}

bool open_browser(const std::string& url, const std::vector<std::string>& env) {
    std::vector<std::string> entries = env;
    std::vector<char*> envp;
    envp.reserve(entries.size() + 1);
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    return open_browser_in(url, envp.data());
}

}  // namespace launcher_ship::platform
