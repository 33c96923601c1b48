// The loopback listener of the Google sign-in, over a real socket: the input is what the
// "browser" sends. The listener answers with one of its replies, and what it reports is either
// the query's code, the query's error, or a time-out; never anything that is not UTF-8.
// Also the query decoder on its own, on the same bytes as a request target.
#include <poll.h>

#include <chrono>
#include <string>

#include "fuzz_support.h"
#include "mirelune_auth/google.h"
#include "mirelune_auth/request.h"

using namespace mirelune_auth;

namespace {

int connect_to(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return s;
    if (s >= 0) close(s);
    return -1;
}

// Sends `request`, ends our side, and returns what came back (bounded by a few seconds).
std::string exchange(int port, const std::string& request) {
    const int s = connect_to(port);
    if (s < 0) return {};
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(s, SHUT_WR);
    std::string reply;
    char buf[4096];
    pollfd p{s, POLLIN, 0};
    while (poll(&p, 1, 5000) > 0) {
        const ssize_t n = recv(s, buf, sizeof(buf), 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    close(s);
    return reply;
}

int port_of(const std::string& url) {
    const std::string key = "redirect_to=http%3A%2F%2F127.0.0.1%3A";
    const size_t at = url.find(key);
    if (at == std::string::npos) return -1;
    return std::atoi(url.c_str() + at + key.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    for (const auto& [name, value] : _decode_query(input)) {
        FUZZ_CHECK(is_valid_utf8(name) && is_valid_utf8(value) && !value.empty());
    }

    Context ctx;
    ctx.config = {"http://127.0.0.1:9", "fuzz-key", "fuzz@mirelune.test"};
    std::string reply;
    const auto browser = [&](const std::string& url) {
        const int port = port_of(url);
        FUZZ_CHECK(port > 0);
        reply = exchange(port, input);
        // A listener that did not take the first connection as its request waits for a real one.
        exchange(port, "GET /callback?code=sentinel HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    };
    const OAuthCallback got =
        _wait_for_oauth_code("challenge", browser, ctx, std::chrono::seconds(5), 0);
    FUZZ_CHECK(is_valid_utf8(got.code) && is_valid_utf8(got.error));
    FUZZ_CHECK(got.code.empty() || got.error.empty());
    FUZZ_CHECK(got.error != "Google sign-in timed out.");

    if (!reply.empty()) {
        const bool known =
            reply.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 || reply.rfind("HTTP/1.0 400 ", 0) == 0 ||
            reply.rfind("HTTP/1.0 405 ", 0) == 0 || reply.rfind("HTTP/1.0 431 ", 0) == 0;
        FUZZ_CHECK(known);
    }
    // When the input itself was served as the redirect, the code is the query's.
    if (reply.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 && got.error.empty() && got.code != "sentinel") {
        // The target is the second word of the request line; runs of spaces separate words.
        const size_t line_end = input.find('\n');
        const std::string line = input.substr(0, line_end);
        const size_t from = line.find_first_not_of(' ', line.find(' '));
        const std::string target =
            from == std::string::npos ? "" : line.substr(from, line.find(' ', from) - from);
        std::string code;
        for (const auto& [name, value] : _decode_query(target))
            if (name == "code") code = value;
        FUZZ_CHECK(got.code == code);
    }
    return 0;
}
