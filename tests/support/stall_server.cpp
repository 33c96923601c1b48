#include "stall_server.h"

#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mirelune_test {

namespace {

bool wait_readable(int fd, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 50);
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

bool send_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

StallServer::StallServer(Options options) : options_(options) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("bind failed");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
        while (wait_readable(listen_fd_, stop_)) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            threads_.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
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
    ::close(listen_fd_);
}

std::vector<std::string> StallServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void StallServer::serve(int fd) {
    std::string request;
    size_t needed = std::string::npos;
    char buffer[4096];
    while (request.size() < needed) {
        if (!wait_readable(fd, stop_)) return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.append(buffer, static_cast<size_t>(n));
        const size_t head_end = request.find("\r\n\r\n");
        if (needed == std::string::npos && head_end != std::string::npos) {
            size_t body = 0;
            std::string head = request.substr(0, head_end);
            for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (const size_t at = head.find("\r\ncontent-length:"); at != std::string::npos)
                body = std::stoul(head.substr(at + 17));
            needed = head_end + 4 + body;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    const int body_bytes = options_.body_bytes < 2 ? 2 : options_.body_bytes;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(options_.mode == Mode::trickle ? body_bytes : 2) + "\r\n\r\n";
    switch (options_.mode) {
        case Mode::silent: break;
        case Mode::headers_then_stall:
            if (!send_all(fd, head)) return;
            break;
        case Mode::trickle: {
            if (!send_all(fd, head)) return;
            const std::string body = "[" + std::string(static_cast<size_t>(body_bytes - 2), ' ') + "]";
            for (char c : body) {
                if (!pause_for(options_.interval, stop_) || !send_all(fd, std::string(1, c))) return;
            }
            return;
        }
    }
    // Hold the connection open, saying nothing, until the client gives up or the server stops.
    while (wait_readable(fd, stop_)) {
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
}

}  // namespace mirelune_test
