/*
 * Implements the stall server's socket calls with Winsock. NOMINMAX keeps the Windows headers from
 * defining min and max macros, which would break std::min below.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "stall_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

namespace mirelune_test::net {

namespace {

SOCKET raw(Socket s) {
    return static_cast<SOCKET>(s);
}

// Winsock takes int lengths, so larger sizes are capped at INT_MAX; callers already loop over
// partial transfers.
int clamp_size(std::size_t size) {
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

}  // namespace

Socket listen_loopback(int& port) {
    // Winsock is started once for the process, on the first listen, and never cleaned up. If
    // startup fails, every later listen fails too.
    static const bool started = [] {
        WSADATA wsa;
        return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    }();
    if (!started) return kNoSocket;
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET) return kNoSocket;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    // The zeroed address gives port 0, so the system picks a free port, which getsockname then
    // reads back.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::closesocket(fd);
        return kNoSocket;
    }
    port = ntohs(addr.sin_port);
    return static_cast<Socket>(fd);
}

Socket accept_one(Socket listener) {
    const SOCKET fd = ::accept(raw(listener), nullptr, nullptr);
    return fd == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(fd);
}

int wait_readable(Socket s, int ms) {
    WSAPOLLFD p{raw(s), POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, ms);
}

long receive(Socket s, char* buffer, std::size_t size) {
    return ::recv(raw(s), buffer, clamp_size(size), 0);
}

long send_some(Socket s, const char* data, std::size_t size) {
    return ::send(raw(s), data, clamp_size(size), 0);
}

void close_socket(Socket s) {
    ::closesocket(raw(s));
}

}  // namespace mirelune_test::net
