#pragma once
// Shared by the local stand-ins (account server, game-client service).

#include <httplib.h>

namespace mirelune_tools {

// A second server on the same port must fail to bind, not share it: httplib's own options set
// SO_REUSEPORT on Linux, with which the kernel splits the connections between two servers of
// different data (for the account server, of different signing keys too). SO_REUSEADDR alone
// still lets a restart bind through TIME_WAIT. httplib's Windows default is already exclusive.
inline void own_the_port(httplib::Server& server) {
#ifndef _WIN32
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
#else
    (void)server;
#endif
}

}  // namespace mirelune_tools
