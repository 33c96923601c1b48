#include "mirelune_auth/loopback_socket.h"

#ifndef _WIN32_WINNT
// Set only when the build gives no target Windows version, so that winsock2.h declares WSAPoll.
#define _WIN32_WINNT 0x0601  // WSAPoll
#endif
#include "mirelune_os/win32.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

namespace mirelune_auth::detail {

namespace {

bool start_sockets() {
    // A function-local static runs WSAStartup once and thread-safely, on the first call. Every
    // later call reuses that result, success or failure, so a failed start is never retried.
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

SOCKET new_listener_socket() {
    // Not inheritable: a browser started while we listen must not keep the port.
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool claim_address(SOCKET s) {
    // Windows' SO_REUSEADDR would let another program bind the same port over ours; exclusive
    // use keeps the redirect for us alone.
    BOOL on = TRUE;
    return setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                      sizeof(on)) == 0;
}

}  // namespace

socket_t listen_on_loopback(int port, int& bound_port) {
    if (!start_sockets()) return kNoSocket;
    const SOCKET s = new_listener_socket();
    if (s == INVALID_SOCKET) return kNoSocket;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // 127.0.0.1 only, never all interfaces
    int len = sizeof(addr);
    // Same order as on POSIX: any failing step closes the socket. getsockname() then reads back
    // the port that was chosen for port 0. On Winsock the length argument is an int rather than a
    // socklen_t.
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
    return accept(listener, nullptr, nullptr);
}

bool accept_failed_transiently() {
    const int e = WSAGetLastError();
    // WSAECONNRESET here means a queued connection was reset before it could be accepted, so the
    // listener itself is still usable.
    return e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAECONNRESET;
}

bool set_nonblocking(socket_t s) {
    // FIONBIO with a nonzero value puts the socket into non-blocking mode.
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

void close_socket(socket_t s) {
    closesocket(s);
}

void shutdown_sending(socket_t s) {
    shutdown(s, SD_SEND);
}

long send_some(socket_t s, const char* data, std::size_t size) {
    // Winsock takes an int length, so size has to fit in an int.
    return send(s, data, static_cast<int>(size), 0);
}

long recv_some(socket_t s, char* data, std::size_t size) {
    return recv(s, data, static_cast<int>(size), 0);
}

bool would_block() {
    const int e = WSAGetLastError();
    // Winsock has no separate EAGAIN: WSAEWOULDBLOCK alone means "not yet", and WSAEINTR is
    // treated the same way.
    return e == WSAEWOULDBLOCK || e == WSAEINTR;
}

int poll_sockets(PollEntry* entries, std::size_t count, int timeout_ms) {
    std::vector<WSAPOLLFD> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        fds[i].fd = entries[i].socket;
        fds[i].events = entries[i].want_write ? POLLOUT : POLLIN;
    }
    const int r = WSAPoll(fds.data(), static_cast<ULONG>(count), timeout_ms);
    // An interrupted wait returns 0, the same as a time-out, and leaves the entries' out fields
    // untouched.
    if (r == SOCKET_ERROR) return WSAGetLastError() == WSAEINTR ? 0 : -1;
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].readable = (fds[i].revents & POLLIN) != 0;
        // As with poll, POLLERR, POLLHUP and POLLNVAL appear in revents unrequested, so woken also
        // reports failures and hang-ups.
        entries[i].woken = fds[i].revents != 0;
    }
    return r;
}

}  // namespace mirelune_auth::detail
