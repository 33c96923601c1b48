#include "stall_server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace mirelune_test {

namespace {

bool wait_readable(net::Socket fd, const std::atomic<bool>& stop) {
    while (!stop) {
        const int r = net::wait_readable(fd, 50);
        if (r > 0) return true;
        if (r < 0) return false;
    }
    return false;
}

// Sleeps `d`, waking early when the server stops.
bool pause_for(std::chrono::milliseconds d, const std::atomic<bool>& stop) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (!stop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !stop;
}

bool send_all(net::Socket fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const long n = net::send_some(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool trickle(net::Socket fd, const std::string& bytes, std::chrono::milliseconds interval,
             const std::atomic<bool>& stop) {
    for (char c : bytes) {
        if (!pause_for(interval, stop) || !send_all(fd, std::string(1, c))) return false;
    }
    return true;
}

std::string head(int status, const std::string& type, const std::string& length_or_chunked) {
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: " + type + "\r\nConnection: close\r\n" +
           length_or_chunked + "\r\n\r\n";
}

std::string length(std::int64_t n) { return "Content-Length: " + std::to_string(n); }

}  // namespace

StallServer::StallServer(Options options) : options_(std::move(options)) {
    listen_fd_ = net::listen_loopback(port_);
    if (listen_fd_ == net::kNoSocket) throw std::runtime_error("the stall server could not listen");
    acceptor_ = std::thread([this] {
        while (wait_readable(listen_fd_, stop_)) {
            const net::Socket fd = net::accept_one(listen_fd_);
            if (fd == net::kNoSocket) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            threads_.emplace_back([this, fd] {
                serve(fd);
                net::close_socket(fd);
            });
        }
    });
}

StallServer::~StallServer() {
    stop_ = true;
    acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    net::close_socket(listen_fd_);
}

std::vector<std::string> StallServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void StallServer::serve(net::Socket fd) {
    std::string request;
    size_t needed = std::string::npos;
    char buffer[4096];
    while (request.size() < needed) {
        if (!wait_readable(fd, stop_)) return;
        const long n = net::receive(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        request.append(buffer, static_cast<size_t>(n));
        const size_t head_end = request.find("\r\n\r\n");
        if (needed == std::string::npos && head_end != std::string::npos) {
            size_t body = 0;
            std::string lower = request.substr(0, head_end);
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (const size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
                body = std::stoul(lower.substr(at + 17));
            needed = head_end + 4 + body;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    const Options& o = options_;
    switch (o.mode) {
        case Mode::silent: break;
        case Mode::headers_then_stall:
            if (!send_all(fd, head(200, o.content_type, length(2)))) return;
            break;
        case Mode::trickle: {
            const std::int64_t n = std::max<std::int64_t>(o.body_bytes, 2);
            if (!send_all(fd, head(200, o.content_type, length(n)))) return;
            trickle(fd, "[" + std::string(static_cast<size_t>(n - 2), ' ') + "]", o.interval, stop_);
            return;
        }
        case Mode::header_trickle:
            if (trickle(fd, head(o.status, o.content_type, length(2)), o.interval, stop_)) send_all(fd, "[]");
            return;
        case Mode::short_body:
            send_all(fd, head(o.status, o.content_type, length(static_cast<std::int64_t>(o.body.size()) + 50)) + o.body);
            return;
        case Mode::unterminated_chunks: {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", o.body.size());
            send_all(fd, head(o.status, o.content_type, "Transfer-Encoding: chunked") + size + o.body + "\r\n");
            return;
        }
        case Mode::sized: {
            if (!send_all(fd, head(o.status, o.content_type, length(o.body_bytes)) + o.body)) return;
            const std::string piece(1 << 16, o.fill);
            auto left = o.body_bytes - static_cast<std::int64_t>(o.body.size() + o.tail.size());
            for (; left > 0 && !stop_;) {
                const auto n = std::min<std::int64_t>(left, static_cast<std::int64_t>(piece.size()));
                if (!send_all(fd, piece.substr(0, static_cast<size_t>(n)))) return;
                left -= n;
            }
            send_all(fd, o.tail);
            return;
        }
    }
    // Hold the connection open, saying nothing, until the client gives up or the server stops.
    while (wait_readable(fd, stop_)) {
        if (net::receive(fd, buffer, sizeof buffer) <= 0) return;
    }
}

}  // namespace mirelune_test
