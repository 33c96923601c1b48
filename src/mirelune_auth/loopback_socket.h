#pragma once
// The few socket calls the sign-in's loopback listener makes, the same on every platform: the
// bodies are loopback_socket_posix.cpp (BSD sockets) and loopback_socket_win.cpp (Winsock).
// Every socket made here is non-inheritable, so a browser started meanwhile cannot hold a port.

#include <cstddef>
#include <cstdint>

namespace mirelune_auth::detail {

#ifdef _WIN32
using socket_t = std::uintptr_t;  // SOCKET
#else
using socket_t = int;
#endif
// INVALID_SOCKET on Windows, -1 elsewhere.
inline constexpr socket_t kNoSocket = static_cast<socket_t>(-1);

// A non-blocking listener on 127.0.0.1:`port` (0: any free port) that no other program can bind
// over; `bound_port` is the port it got. kNoSocket when the port is taken or sockets fail.
socket_t listen_on_loopback(int port, int& bound_port);

// The next queued connection of `listener`; kNoSocket when there is none or on failure, which
// accept_failed_transiently() then tells apart.
socket_t accept_connection(socket_t listener);
// After accept_connection() failed: nothing was waiting, or a client gave up while queued,
// neither of which is a failure of the listener.
bool accept_failed_transiently();

bool set_nonblocking(socket_t s);
void close_socket(socket_t s);
// Ends our sending side; the peer reads the end of the stream.
void shutdown_sending(socket_t s);

// send() and recv() of a non-blocking socket: the bytes moved, 0 when the peer hung up (recv),
// < 0 on error, when would_block() tells whether it only means "not yet". Sending to a peer
// that hung up is an error, never a signal.
long send_some(socket_t s, const char* data, std::size_t size);
long recv_some(socket_t s, char* data, std::size_t size);
bool would_block();

struct PollEntry {
    socket_t socket = kNoSocket;
    bool want_write = false;  // wait for room to send instead of for input
    bool readable = false;    // out: input (for a listener: a connection) is waiting
    bool woken = false;       // out: anything to look at, an error or a hang-up included
};
// Waits up to `timeout_ms` for any entry; the number woken, 0 on time-out or an interrupted
// wait, < 0 on failure.
int poll_sockets(PollEntry* entries, std::size_t count, int timeout_ms);

}  // namespace mirelune_auth::detail
