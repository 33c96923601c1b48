// The exit signals through a self-pipe.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "launcher_ship/platform/exit_signals.h"

namespace launcher_ship::platform {

namespace {

constexpr int EXIT_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};  // written once before the handlers exist

void on_exit_signal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Non-blocking: with the pipe full, enough signals are waiting already.
    ssize_t ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

int watch_exit_signals() {
    if (g_pipe[0] >= 0) return g_pipe[0];
    int fds[2];
    // Not inherited by the children: each starts with the system's default handlers anyway.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    g_pipe[0] = fds[0];
    g_pipe[1] = fds[1];
    struct sigaction act;
    std::memset(&act, 0, sizeof(act));
    act.sa_handler = on_exit_signal;
    act.sa_flags = SA_RESTART;
    sigemptyset(&act.sa_mask);
    for (int s : EXIT_SIGNALS) sigaction(s, &act, nullptr);
    return g_pipe[0];
}

int take_exit_signal(int fd) {
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = read(fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

void end_by_signal(int signal) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    // A signal whose default is not to end the program: the shell's convention for its status.
    std::_Exit(128 + signal);
}

}  // namespace launcher_ship::platform
