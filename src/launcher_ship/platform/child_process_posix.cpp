// The child-process calls on POSIX systems: fork and exec with one pipe for both output streams.
// Not posix_spawn: the child must ask for its parent-death signal, which only code of its own
// between fork and exec can do.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "launcher_ship/platform/child_process.h"

extern char** environ;

namespace launcher_ship::platform {

namespace {
std::string system_message(int code) {
    return std::generic_category().message(code);
}
}  // namespace

std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

void set_environment_variable(std::vector<std::string>& env, const std::string& name,
                              const std::string& value) {
    for (std::string& e : env) {
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
            e[name.size()] == '=') {
            e = name + "=" + value;
            return;
        }
    }
    env.push_back(name + "=" + value);
}

namespace {

// What runs between fork and exec, in the child of a launcher that may have other threads:
// system calls only, no allocation, no lock.

// Every signal back to its default action and none blocked: whatever the launcher set stays
// with the launcher (its exit-signal handler writes to a pipe of the launcher's).
void default_signals() {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Closes every descriptor from `from` up, except `keep` (-1: none).
void close_from(int from, int keep, int max_fd) {
    auto range = [max_fd](int lo, int hi) {
        if (lo > hi) return;
#ifdef SYS_close_range
        if (syscall(SYS_close_range, static_cast<unsigned>(lo), static_cast<unsigned>(hi), 0u) == 0)
            return;
#endif
        for (int fd = lo; fd <= hi && fd < max_fd; ++fd) close(fd);
    };
    if (keep >= from) {
        range(from, keep - 1);
        range(keep + 1, std::numeric_limits<int>::max());
    } else {
        range(from, std::numeric_limits<int>::max());
    }
}

[[noreturn]] void child_failed(int report, int code) {
    ssize_t ignored = write(report, &code, sizeof(code));
    (void)ignored;
    _exit(127);
}

struct ChildStart {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* cwd;  // null: the launcher's own
    int out;          // the output pipe's write end
    int report;       // the exec's errno goes here; closed by a successful exec
    int go;  // a byte once the run's guard stands; the end of the stream: the launcher is gone
    pid_t launcher;
    int max_fd;
};

[[noreturn]] void run_interpreter(const ChildStart& c) {
    default_signals();
    // A group of its own (its id is the child's), which whatever it starts joins: the forced
    // kill reaches them all, and a terminal's signals meant for the launcher do not.
    setpgid(0, 0);
    // Ended by the kernel when the launcher goes without stopping it (SIGKILL, a crash). The
    // launcher may have gone before the request took hold: then its pid is no longer the parent.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != c.launcher) _exit(127);
    // Nothing of the script runs before its guard stands.
    char byte = 0;
    ssize_t n;
    do {
        n = read(c.go, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) _exit(127);
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) child_failed(c.report, errno);
    if (dup2(null_fd, 0) < 0 || dup2(c.out, 1) < 0 || dup2(c.out, 2) < 0)
        child_failed(c.report, errno);
    if (c.cwd && chdir(c.cwd) != 0) child_failed(c.report, errno);
    // Nothing else of the launcher (libcurl's sockets, files it opened) reaches the script.
    close_from(3, c.report, c.max_fd);
    execve(c.program, c.argv, c.envp);
    child_failed(c.report, errno);
}

// The run's guard: a member of the run's group that waits on its line from the launcher. The line
// ends when the launcher does, however it ends; the guard then kills its own group, which no other
// group can be while the guard is in it. A byte on the line lets the group live on (a script that
// ended by itself leaves its helpers).
[[noreturn]] void run_guard(pid_t group, int line, int max_fd) {
    default_signals();
    // A script that signals its own group must not end the guard while the launcher needs it.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_IGN);
    if (setpgid(0, group) != 0 || getpgrp() != group) _exit(0);
    close_from(0, line, max_fd);
    char byte = 0;
    for (;;) {
        const ssize_t n = read(line, &byte, 1);
        if (n > 0) _exit(0);
        if (n == 0 || errno != EINTR) break;
    }
    kill(0, SIGKILL);
    _exit(0);
}

// fork with every signal blocked in between, so no handler of the launcher's runs in the child.
pid_t fork_quiet() {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = fork();
    if (pid != 0) pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

bool spawn_child(const ChildCommand& cmd, ChildHandles& out, std::string& error) {
    int fds[2], report[2], go[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {  // no other child started meanwhile inherits it
        error = system_message(errno);
        return false;
    }
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = system_message(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pipe2(go, O_CLOEXEC) != 0) {
        error = system_message(errno);
        for (int fd : {fds[0], fds[1], report[0], report[1]}) close(fd);
        return false;
    }
#ifdef F_SETPIPE_SZ
    // A large buffer lets a flooding child write on while the reader is busy; the system's limit
    // may refuse it, which only leaves the default.
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
#endif
    // Everything the child needs is made before the fork: after it, the child may not allocate.
    std::string program = cmd.program.string();
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), cmd.args.begin(), cmd.args.end());
    std::vector<char*> argv, envp;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = cmd.env;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string cwd = cmd.cwd.string();
    const long open_max = sysconf(_SC_OPEN_MAX);
    const int max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;
    const ChildStart start{
        program.c_str(), argv.data(), envp.data(), cmd.cwd.empty() ? nullptr : cwd.c_str(),
        fds[1],          report[1],   go[0],       getpid(),
        max_fd};

    const pid_t pid = fork_quiet();
    if (pid == 0) run_interpreter(start);
    const int fork_errno = errno;
    close(fds[1]);  // the child holds its own; the end of the stream needs ours gone
    close(report[1]);
    close(go[0]);
    if (pid < 0) {
        for (int fd : {fds[0], report[0], go[1]}) close(fd);
        error = system_message(fork_errno);
        return false;
    }
    // The child sets its group too; whichever comes first makes it, before the guard joins it.
    setpgid(pid, pid);

    // The guard; without one (no pipe, no fork) the interpreter still ends with the launcher.
    int line[2] = {-1, -1};
    pid_t guard = -1;
    // A socket, not a pipe: a byte sent to a guard already gone (killed with its group) must
    // not raise SIGPIPE in the launcher.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) == 0) {
        guard = fork_quiet();
        if (guard == 0) run_guard(pid, line[0], max_fd);
        close_fd(line[0]);
        if (guard < 0) close_fd(line[1]);
    }
    char byte = 1;
    ssize_t ignored = write(go[1], &byte, 1);
    (void)ignored;
    close(go[1]);

    // The report pipe ends at the exec; an errno on it is the reason the program did not start.
    int child_errno = 0;
    ssize_t n;
    do {
        n = read(report[0], &child_errno, sizeof(child_errno));
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof(child_errno))) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        close_fd(line[1]);  // the guard kills its group, which holds nothing else now
        if (guard > 0)
            while (waitpid(guard, &status, 0) < 0 && errno == EINTR) {
            }
        close(fds[0]);
        error = system_message(child_errno);
        return false;
    }
    out.pid = pid;
    out.process = 0;
    out.pipe = fds[0];
    out.guard_pid = guard;
    out.guard = line[1];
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
    pollfd fds[2] = {{static_cast<int>(h.pipe), POLLIN, 0},
                     {static_cast<int>(h.exit_fd), POLLIN, 0}};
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
        r = waitid(P_PID, static_cast<id_t>(h.pid), &info,
                   WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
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
    // The guard has been let go or killed with its group by now: it is gone or about to be.
    if (h.guard_pid > 0)
        while (waitpid(static_cast<pid_t>(h.guard_pid), &status, 0) < 0 && errno == EINTR) {
        }
    h.guard_pid = -1;
}

void terminate_child(const ChildHandles& h) {
    if (h.pid > 0) ::kill(static_cast<pid_t>(h.pid), SIGTERM);
}

void kill_child_tree(const ChildHandles& h) {
    // Unreaped, the child holds its id, so the group can be no other's.
    if (h.pid > 0) ::kill(-static_cast<pid_t>(h.pid), SIGKILL);
}

void keep_child_tree(ChildHandles& h) {
    // A byte lets the guard go without killing; the line closed without one would kill.
    if (h.guard < 0) return;
    const char byte = 0;
    ssize_t n;
    do {
        n = send(static_cast<int>(h.guard), &byte, 1, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    close(static_cast<int>(h.guard));
    h.guard = -1;
}

void close_child_pipe(ChildHandles& h) {
    if (h.pipe >= 0) close(static_cast<int>(h.pipe));
    h.pipe = -1;
}

void release_child(ChildHandles& h) {
    close_child_pipe(h);
    if (h.exit_fd >= 0) close(static_cast<int>(h.exit_fd));
    h.exit_fd = -1;
    // A run not let go by now ends with its guard's line.
    if (h.guard >= 0) close(static_cast<int>(h.guard));
    h.guard = -1;
}

}  // namespace launcher_ship::platform
