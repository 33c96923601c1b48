// The child-process calls on POSIX systems: posix_spawn with one pipe for both output streams.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "launcher_ship/platform/child_process.h"

extern char** environ;

namespace launcher_ship::platform {

namespace {
std::string system_message(int code) { return std::generic_category().message(code); }
}  // namespace

std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

void set_environment_variable(std::vector<std::string>& env, const std::string& name,
                              const std::string& value) {
    for (std::string& e : env) {
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
            e = name + "=" + value;
            return;
        }
    }
    env.push_back(name + "=" + value);
}

bool spawn_child(const ChildCommand& cmd, ChildHandles& out, std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {  // no other child started meanwhile inherits it
        error = system_message(errno);
        return false;
    }
#ifdef F_SETPIPE_SZ
    // A large buffer lets a flooding child write on while the reader is busy; the system's limit
    // may refuse it, which only leaves the default.
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
#endif
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    int rc = 0;
    auto step = [&rc](int r) {
        if (rc == 0) rc = r;
    };
    step(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
    step(posix_spawn_file_actions_adddup2(&actions, fds[1], 1));
    step(posix_spawn_file_actions_adddup2(&actions, fds[1], 2));
    // Nothing else of the launcher (libcurl's sockets, files it opened) reaches the script.
    step(posix_spawn_file_actions_addclosefrom_np(&actions, 3));
    if (!cmd.cwd.empty()) step(posix_spawn_file_actions_addchdir_np(&actions, cmd.cwd.c_str()));
    // The child starts with no blocked signals and default handlers, whatever the launcher set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    step(posix_spawnattr_setsigmask(&attr, &none));
    step(posix_spawnattr_setsigdefault(&attr, &all));
    // A group of its own (its id is the child's), which whatever it starts joins: the forced
    // kill reaches them all, and a terminal's signals meant for the launcher do not.
    step(posix_spawnattr_setpgroup(&attr, 0));
    step(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));

    std::string program = cmd.program.string();
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), cmd.args.begin(), cmd.args.end());
    std::vector<char*> argv, envp;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = cmd.env;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    // glibc reports a failed chdir or exec as posix_spawn's own result.
    pid_t pid = -1;
    if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);  // the child holds its own; the end of the stream needs ours gone
    if (rc != 0) {
        close(fds[0]);
        error = system_message(rc);
        return false;
    }
    out.pid = pid;
    out.process = 0;
    out.pipe = fds[0];
    // Without a pidfd (an older kernel) the reader looks for the exit every 50 ms instead.
    out.exit_fd = -1;
#ifdef SYS_pidfd_open
    out.exit_fd = static_cast<std::intptr_t>(syscall(SYS_pidfd_open, pid, 0));
    if (out.exit_fd < 0) out.exit_fd = -1;
#endif
    return true;
}

ChildEvent wait_child_output(const ChildHandles& h) {
    if (h.pipe < 0) return ChildEvent::exited;
    pollfd fds[2] = {{static_cast<int>(h.pipe), POLLIN, 0}, {static_cast<int>(h.exit_fd), POLLIN, 0}};
    const nfds_t count = h.exit_fd >= 0 ? 2 : 1;
    for (;;) {
        const int r = poll(fds, count, h.exit_fd >= 0 ? -1 : 50);
        if (r < 0 && errno == EINTR) continue;
        // An error, data, or the end of the stream: the read says which.
        if (r < 0 || fds[0].revents != 0) return ChildEvent::output;
        return ChildEvent::exited;
    }
}

std::size_t child_pipe_pending(const ChildHandles& h) {
    int n = 0;
    if (h.pipe < 0 || ioctl(static_cast<int>(h.pipe), FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

std::size_t read_child_pipe(const ChildHandles& h, char* buf, std::size_t size) {
    if (h.pipe < 0) return 0;
    for (;;) {
        const ssize_t n = read(static_cast<int>(h.pipe), buf, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return 0;
    }
}

std::optional<std::int64_t> child_exit(const ChildHandles& h, bool block) {
    if (h.pid <= 0) return -1;
    siginfo_t info;
    std::memset(&info, 0, sizeof(info));
    int r;
    do {
        r = waitid(P_PID, static_cast<id_t>(h.pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (r != 0 && errno == EINTR);
    if (r != 0) return -1;  // an error (no such child) counts as gone
    if (info.si_pid == 0) return std::nullopt;
    if (info.si_code == CLD_EXITED) return static_cast<std::int64_t>(info.si_status);
    return -static_cast<std::int64_t>(info.si_status);  // killed or dumped: the signal
}

void reap_child(ChildHandles& h) {
    if (h.pid <= 0) return;
    int status = 0;
    while (waitpid(static_cast<pid_t>(h.pid), &status, 0) < 0 && errno == EINTR) {
    }
    h.pid = -1;  // the id, and the group's, may now belong to other processes
}

void terminate_child(const ChildHandles& h) {
    if (h.pid > 0) ::kill(static_cast<pid_t>(h.pid), SIGTERM);
}

void kill_child_tree(const ChildHandles& h) {
    // Unreaped, the child holds its id, so the group can be no other's.
    if (h.pid > 0) ::kill(-static_cast<pid_t>(h.pid), SIGKILL);
}

void keep_child_tree(const ChildHandles&) {}

void close_child_pipe(ChildHandles& h) {
    if (h.pipe >= 0) close(static_cast<int>(h.pipe));
    h.pipe = -1;
}

void release_child(ChildHandles& h) {
    close_child_pipe(h);
    if (h.exit_fd >= 0) close(static_cast<int>(h.exit_fd));
    h.exit_fd = -1;
}

}  // namespace launcher_ship::platform
