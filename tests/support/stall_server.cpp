/*
 * Runs a loopback HTTP server for client tests. The constructor binds a free port and starts an
 * acceptor thread, which gives each connection its own thread running serve. serve reads one whole
 * request, records it under mutex_, then answers as options_.mode says, sometimes with a gzip body
 * built by GzipWriter without zlib. Every wait polls the shared stop_ flag, so the destructor can
 * set it, then join the acceptor and then every connection thread.
 */
#include "stall_server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace mirelune_test {

namespace {

// Polls in 50 ms slices so a stop is noticed within about 50 ms. Returns true once data or a
// closed peer is readable, and false on a poll error or when stop is set.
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
    // Checks every 5 ms, so the pause may run up to about 5 ms past d. The result is false only
    // when the server stopped, and callers take that as a reason to quit.
    const auto end = std::chrono::steady_clock::now() + d;
    while (!stop && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !stop;
}

// send_some may send only part of the buffer, so this loops until all of it is out; zero counts as
// failure, like an error.
bool send_all(net::Socket fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const long n = net::send_some(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Waits one interval before each byte, the first included, so n bytes take about n intervals; for
// example, 40 head bytes at 500 ms take 20 s.
bool trickle(net::Socket fd, const std::string& bytes, std::chrono::milliseconds interval,
             const std::atomic<bool>& stop) {
    for (char c : bytes) {
        if (!pause_for(interval, stop) || !send_all(fd, std::string(1, c))) return false;
    }
    return true;
}

// The reason phrase is always "Status" and every reply asks to close the connection.
// length_or_chunked is the last header, so the closing blank line follows it.
std::string head(int status, const std::string& type, const std::string& length_or_chunked,
                 const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: " + type +
                       "\r\nConnection: close\r\n";
    for (const auto& [name, value] : extra) text += name + ": " + value + "\r\n";
    return text + length_or_chunked + "\r\n\r\n";
}

std::string length(std::int64_t n) {
    return "Content-Length: " + std::to_string(n);
}

// gzip (RFC 1952) of `body`, `count` bytes of `fill` and `tail`, written without zlib so the
// server builds the same with mingw: one deflate block of the fixed Huffman codes (RFC 1951,
// 3.2.6), the fill run as one literal and then matches of length 258 at distance 1.
class GzipWriter {
  public:
    // out_ is restarted here but crc_ and the bit buffer are not, so each writer serves one call;
    // serve always uses a fresh GzipWriter.
    std::string finish(StallServer::Gzip form, const std::string& body, char fill,
                       std::int64_t count, const std::string& tail) {
        out_ = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
        // The first header bit marks the last block and the next two bits are the block type,
        // least significant first.
        if (form == StallServer::Gzip::bad_block) {
            bits(1, 1);  // last block
            bits(3, 2);  // block type 3: reserved, refused by every inflater
            flush();
            out_ += std::string(8, '\0');
            return out_;
        }
        bits(1, 1);
        bits(1, 2);  // fixed Huffman codes
        literals(body);
        // Example with count 1000: one literal of fill leaves 999, three matches of 258 take 774,
        // and 225 more literals follow.
        if (count > 0) {
            literal(static_cast<unsigned char>(fill));
            std::int64_t left = count - 1;
            for (; left >= 258; left -= 258) {
                // In the fixed code, lengths 280 to 287 take eight bits counting up from 0xC0, so
                // 285 is 0xC5; neither this code nor distance code 0 carries extra bits.
                code(0xC5, 8);  // length code 285: 258 bytes
                code(0, 5);     // distance code 0: 1 byte back
            }
            for (; left > 0; --left) literal(static_cast<unsigned char>(fill));
            // The run bypasses literals(), so its CRC is added here, between body's and tail's,
            // which keeps the bytes in stream order.
            crc_run(static_cast<unsigned char>(fill), count);
        }
        literals(tail);
        code(0, 7);  // end of block (256)
        flush();
        if (form == StallServer::Gzip::truncated) return out_;
        // The register is inverted at the end as CRC-32 requires; bad_crc then flips its lowest
        // bit.
        const std::uint32_t crc = ~crc_ ^ (form == StallServer::Gzip::bad_crc ? 1u : 0u);
        // The trailer keeps the length modulo 2^32, which the uint32 cast gives.
        const auto size = static_cast<std::uint32_t>(
            body.size() + static_cast<std::uint64_t>(count) + tail.size());
        for (std::uint32_t v : {crc, size})
            for (int i = 0; i < 4; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out_;
    }

  private:
    // Header fields go least significant bit first; Huffman codes most significant bit first.
    void bits(std::uint32_t value, int n) {
        for (int i = 0; i < n; ++i) put((value >> i) & 1);
    }
    void code(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) put((value >> i) & 1);
    }
    void put(std::uint32_t bit) {
        // Bits fill each output byte from its lowest bit up; flush writes out a partial byte
        // padded with zeros.
        acc_ |= static_cast<unsigned char>(bit << used_);
        if (++used_ == 8) flush();
    }
    void flush() {
        if (used_ == 0) return;
        out_ += static_cast<char>(acc_);
        acc_ = 0;
        used_ = 0;
    }
    void literal(unsigned char c) {
        // Literals 0 to 143 are eight-bit codes counting from 0x30, and 144 to 255 are nine-bit
        // codes from 0x190; for example, a space (32) is 0x50 in eight bits.
        if (c < 144)
            code(0x30 + c, 8);
        else
            code(0x190 + (c - 144), 9);
    }
    void literals(const std::string& text) {
        for (char c : text) {
            literal(static_cast<unsigned char>(c));
            crc_byte(static_cast<unsigned char>(c));
        }
    }
    void crc_byte(unsigned char c) {
        crc_ ^= c;
        // One bit step of the reflected CRC-32: 0u - (crc_ & 1u) is all ones when the low bit is
        // set and zero otherwise, and it selects whether the polynomial is xored in.
        for (int k = 0; k < 8; ++k) crc_ = (crc_ >> 1) ^ (0xEDB88320u & (0u - (crc_ & 1u)));
    }
    void crc_run(unsigned char c, std::int64_t n) {
        // A run changes the CRC by a fixed map per byte: a 256-entry table keeps 64 MiB quick.
        static std::uint32_t table[256];
        // The static's initialiser runs once, even with several serving threads, and fills table
        // before any lookup. Each entry is eight bit steps of crc_byte for one byte value.
        static const bool ready = [] {
            for (std::uint32_t i = 0; i < 256; ++i) {
                std::uint32_t v = i;
                for (int k = 0; k < 8; ++k) v = (v >> 1) ^ (0xEDB88320u & (0u - (v & 1u)));
                table[i] = v;
            }
            return true;
        }();
        (void)ready;
        for (std::int64_t i = 0; i < n; ++i) crc_ = (crc_ >> 8) ^ table[(crc_ ^ c) & 0xFF];
    }

    std::string out_;
    unsigned char acc_ = 0;
    int used_ = 0;
    std::uint32_t crc_ = 0xFFFFFFFFu;
};

}  // namespace

StallServer::StallServer(Options options) : options_(std::move(options)) {
    listen_fd_ = net::listen_loopback(port_);
    if (listen_fd_ == net::kNoSocket) throw std::runtime_error("the stall server could not listen");
    // The acceptor leaves when stop_ is set or polling the listener fails; a failed accept is
    // skipped and the loop waits again.
    acceptor_ = std::thread([this] {
        while (wait_readable(listen_fd_, stop_)) {
            const net::Socket fd = net::accept_one(listen_fd_);
            if (fd == net::kNoSocket) continue;
            // Connection threads are kept under mutex_ until the destructor joins them.
            std::lock_guard<std::mutex> lock(mutex_);
            threads_.emplace_back([this, fd] {
                serve(fd);
                net::close_socket(fd);
            });
        }
    });
}

StallServer::~StallServer() {
    // stop_ is set first, so the acceptor and every wait in serve, pause_for and the fill loop
    // return soon.
    stop_ = true;
    // The acceptor is joined before the swap, so no thread can be added to threads_ afterwards.
    // The listener is closed last because the acceptor polls it.
    acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    net::close_socket(listen_fd_);
}

// Returns a copy taken under the lock, since connection threads append while tests read.
std::vector<std::string> StallServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void StallServer::serve(net::Socket fd) {
    std::string request;
    // needed stays npos until the blank line ending the head arrives, so the loop keeps reading.
    // It then becomes the head, plus the four-byte separator, plus the Content-Length body; for
    // example, 120 + 4 + 30 = 154.
    size_t needed = std::string::npos;
    char buffer[4096];
    while (request.size() < needed) {
        if (!wait_readable(fd, stop_)) return;
        // A close or error before the request is whole ends the connection without recording it.
        const long n = net::receive(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        request.append(buffer, static_cast<size_t>(n));
        const size_t head_end = request.find("\r\n\r\n");
        if (needed == std::string::npos && head_end != std::string::npos) {
            size_t body = 0;
            std::string lower = request.substr(0, head_end);
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Matched on a lowercased copy after a line break, so any case of the name counts; 17
            // is the length of the searched text, and stoul skips the space before the number.
            // Without the header the body is zero.
            if (const size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
                body = std::stoul(lower.substr(at + 17));
            needed = head_end + 4 + body;
        }
    }
    {
        // Recorded before replying, so requests() shows it even while the reply stalls.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    const Options& o = options_;
    switch (o.mode) {
        case Mode::silent:
            break;
        case Mode::headers_then_stall:
            if (!send_all(fd, head(200, o.content_type, length(2)))) return;
            break;
        case Mode::trickle: {
            // Forced to at least 2 bytes for the brackets; body_bytes 8 gives "[", six spaces and
            // "]", matching the Content-Length.
            const std::int64_t n = std::max<std::int64_t>(o.body_bytes, 2);
            if (!send_all(fd, head(200, o.content_type, length(n)))) return;
            trickle(fd, "[" + std::string(static_cast<size_t>(n - 2), ' ') + "]", o.interval,
                    stop_);
            return;
        }
        case Mode::header_trickle:
            // The two-byte body follows only if the whole head went out before a stop or a send
            // failure.
            if (trickle(fd, head(o.status, o.content_type, length(2)), o.interval, stop_))
                send_all(fd, "[]");
            return;
        case Mode::short_body:
            // Content-Length claims 50 more bytes than are sent; returning closes the socket, so
            // the client meets an early end.
            send_all(fd, head(o.status, o.content_type,
                              length(static_cast<std::int64_t>(o.body.size()) + 50)) +
                             o.body);
            return;
        case Mode::unterminated_chunks: {
            char size[32];
            // The chunk size line is hexadecimal, so a 26-byte body gives "1a". No zero-size last
            // chunk follows.
            std::snprintf(size, sizeof size, "%zx\r\n", o.body.size());
            send_all(fd, head(o.status, o.content_type, "Transfer-Encoding: chunked") + size +
                             o.body + "\r\n");
            return;
        }
        case Mode::sized: {
            if (o.gzip != Gzip::none) {
                // The fill run is whatever body_bytes leaves after body and tail, and at least
                // zero; for example, 1000, 10 and 2 give 988.
                const auto run = std::max<std::int64_t>(
                    0, o.body_bytes - static_cast<std::int64_t>(o.body.size() + o.tail.size()));
                const std::string packed = GzipWriter().finish(o.gzip, o.body, o.fill, run, o.tail);
                auto extra = o.headers;
                extra.emplace_back("Content-Encoding", "gzip");
                send_all(fd, head(o.status, o.content_type,
                                  length(static_cast<std::int64_t>(packed.size())), extra) +
                                 packed);
                return;
            }
            if (!send_all(fd,
                          head(o.status, o.content_type, length(o.body_bytes), o.headers) + o.body))
                return;
            // Fill goes out in 64 KiB pieces, and stop_ is checked between them.
            const std::string piece(1 << 16, o.fill);
            // left is at most zero when body and tail together reach body_bytes; no fill is sent
            // then.
            auto left = o.body_bytes - static_cast<std::int64_t>(o.body.size() + o.tail.size());
            for (; left > 0 && !stop_;) {
                const auto n =
                    std::min<std::int64_t>(left, static_cast<std::int64_t>(piece.size()));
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
