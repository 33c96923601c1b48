/*
 * Implements the stall server's socket calls with POSIX sockets and poll, returning kNoSocket or
 * the system call's own result on failure.
 */
#include "stall_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mirelune_test::net {

Socket listen_loopback(int& port) {
    // Close-on-exec keeps this socket out of programs the test process starts.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The address is zeroed, so port 0 lets the system pick a free port, which getsockname then
    // reads back.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

Socket accept_one(Socket listener) {
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? kNoSocket : fd;
}

int wait_readable(Socket s, int ms) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    // poll reports a hang-up even when not asked for it, so a closed peer also counts as readable.
    return ::poll(&p, 1, ms);
}

long receive(Socket s, char* buffer, std::size_t size) {
    return ::recv(static_cast<int>(s), buffer, size, 0);
}

long send_some(Socket s, const char* data, std::size_t size) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE signal.
    return ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
}

void close_socket(Socket s) {
    ::close(static_cast<int>(s));
}

}  // namespace mirelune_test::net
