#pragma once
// The few socket calls the stall server needs, the same on POSIX and Windows
// (stall_socket_posix.cpp, stall_socket_win.cpp), so one server serves the tests of both builds.

#include <cstddef>
#include <cstdint>

namespace mirelune_test::net {

using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

// A listening TCP socket on 127.0.0.1 and a free port; kNoSocket on failure.
Socket listen_loopback(int& port);
Socket accept_one(Socket listener);
// > 0: readable (or closed), 0: not within `ms`, < 0: error.
int wait_readable(Socket s, int ms);
// Bytes received, 0 at the peer's end, < 0 on error.
long receive(Socket s, char* buffer, std::size_t size);
// Bytes sent, < 0 on error (never a signal).
long send_some(Socket s, const char* data, std::size_t size);
void close_socket(Socket s);

}  // namespace mirelune_test::net
