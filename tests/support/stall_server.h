#pragma once
// A loopback HTTP server that misbehaves on purpose, for time-out and reply-shape tests that
// run in seconds, in the native build and under wine alike:
//
//     mirelune_test::StallServer silent({mirelune_test::StallServer::Mode::silent});
//     _request("POST", silent.url() + "/auth/v1/token", headers, body, 1.0);  // gives up at 1 s
//
// Every connection's request (headers and a Content-Length body) is read in full first, so a
// time-out measured "since the request was sent" starts when the client has finished sending.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stall_socket.h"

namespace mirelune_test {

class StallServer {
  public:
    enum class Mode {
        silent,              // reads the request, then says nothing and keeps the connection open
        headers_then_stall,  // sends a 200's headers (Content-Length: 2), then nothing
        trickle,             // sends a 200's headers, then a JSON body one byte per `interval`
        header_trickle,      // sends the status line and headers one byte per `interval`, then "[]"
        short_body,          // `body`, under a Content-Length 50 bytes longer; then closes
        unterminated_chunks,  // `body` as one chunk of a chunked reply, without the last chunk;
                              // closes
        sized,                // `status`: `body`, `fill` and `tail`, `body_bytes` in all (before
                              // `gzip`), with `headers`; closes
    };
    // How a sized body travels. Every gzip form is sent with Content-Encoding: gzip whatever
    // the request accepts, as a careless server would.
    enum class Gzip {
        none,
        whole,      // a valid gzip stream; a long `fill` run inflates from a few bytes per 258
        bad_block,  // a deflate block of the reserved type: corrupt from its first byte
        bad_crc,    // whole, but the trailer's CRC-32 is wrong
        truncated,  // whole, without its trailer (Content-Length still right)
    };
    struct Options {
        Mode mode = Mode::silent;
        std::chrono::milliseconds interval{500};
        std::int64_t body_bytes = 8;  // trickle: "[" + spaces + "]", this many bytes in all (>= 2)
        int status = 200;
        std::string body{};
        std::string content_type = "application/json";
        char fill = ' ';
        std::string tail{};
        Gzip gzip = Gzip::none;
        std::vector<std::pair<std::string, std::string>> headers{};  // sized: extra reply headers
    };

    explicit StallServer(Options options);  // throws std::runtime_error
    ~StallServer();
    StallServer(const StallServer&) = delete;
    StallServer& operator=(const StallServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The raw requests received so far (head and body), in order of arrival.
    std::vector<std::string> requests() const;

  private:
    void serve(net::Socket fd);
    Options options_;
    net::Socket listen_fd_ = net::kNoSocket;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace mirelune_test
