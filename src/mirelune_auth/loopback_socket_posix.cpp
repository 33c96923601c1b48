#include "mirelune_auth/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <vector>

namespace mirelune_auth::detail {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // a browser that hung up must not raise SIGPIPE
#else
constexpr int kSendFlags = 0;
#endif

socket_t new_listener_socket() {
    // Close-on-exec: the browser we start must not inherit the listener and keep the port.
#ifdef SOCK_CLOEXEC
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    const socket_t s = socket(AF_INET, SOCK_STREAM, 0);
    // Without SOCK_CLOEXEC the flag is set in a second step, and a failure of fcntl here is
    // ignored.
    if (s >= 0) fcntl(s, F_SETFD, FD_CLOEXEC);
    return s;
#endif
}

bool claim_address(socket_t s) {
    // A connection of the previous sign-in still in TIME_WAIT must not block the next one.
    int on = 1;
    return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
}

}  // namespace

socket_t listen_on_loopback(int port, int& bound_port) {
    const socket_t s = new_listener_socket();
    if (s == kNoSocket) return kNoSocket;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // 127.0.0.1 only, never all interfaces
    socklen_t len = sizeof(addr);
    // The steps run in order and stop at the first failure, which closes the socket. getsockname()
    // comes last so that, for port 0, the port the system chose is read back into addr: a request
    // for 0 that is bound as 54321 gives bound_port 54321. The listen() backlog asks for 4 pending
    // connections.
    if (!claim_address(s) || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(s, 4) != 0 || !set_nonblocking(s) ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close_socket(s);
        return kNoSocket;
    }
    bound_port = ntohs(addr.sin_port);
    return s;
}

socket_t accept_connection(socket_t listener) {
#ifdef __linux__
    // accept4 marks the new socket close-on-exec in the same call; other systems set the flag
    // afterwards with fcntl.
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
    const socket_t s = accept(listener, nullptr, nullptr);
    if (s >= 0) fcntl(s, F_SETFD, FD_CLOEXEC);
    return s;
#endif
}

bool accept_failed_transiently() {
    // ECONNABORTED means a queued client went away before it was accepted, and EINTR means a
    // signal cut the call short; neither one ends the listener.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
}

bool set_nonblocking(socket_t s) {
    const int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

void close_socket(socket_t s) {
    ::close(s);
}

void shutdown_sending(socket_t s) {
    shutdown(s, SHUT_WR);
}

long send_some(socket_t s, const char* data, std::size_t size) {
    return send(s, data, size, kSendFlags);
}

long recv_some(socket_t s, char* data, std::size_t size) {
    return recv(s, data, size, 0);
}

bool would_block() {
    // EINTR counts as "not yet", so the caller simply retries, as it does for a full buffer.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

int poll_sockets(PollEntry* entries, std::size_t count, int timeout_ms) {
    std::vector<pollfd> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        fds[i].fd = entries[i].socket;
        fds[i].events = entries[i].want_write ? POLLOUT : POLLIN;
    }
    const int r = poll(fds.data(), static_cast<nfds_t>(count), timeout_ms);
    // An interrupted poll returns 0, the same as a time-out, so the caller waits again; the
    // entries' out fields are left untouched in that case.
    if (r < 0) return errno == EINTR ? 0 : -1;
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].readable = (fds[i].revents & POLLIN) != 0;
        // poll reports POLLERR, POLLHUP and POLLNVAL even though they were not asked for, so woken
        // also catches errors and hang-ups that readable misses.
        entries[i].woken = fds[i].revents != 0;
    }
    return r;
}

}  // namespace mirelune_auth::detail
