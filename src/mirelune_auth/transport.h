#pragma once
// One HTTP exchange, the part of a request that differs by platform (libcurl elsewhere,
// WinHTTP on Windows). The request rules (headers, redirects, what a reply means) live in
// request.cpp and are the same on every platform.
//
// Contract of http_exchange():
// - sends `method` to `url` (http or https, certificates verified) with exactly `headers`, in
//   order, and `body` when given; opens its own connection and closes it;
// - asks for gzip where the platform can inflate it (Accept-Encoding is the transport's to
//   send; callers pass none) and hands back the inflated body; a body it cannot inflate
//   (corrupt, or in a coding the platform does not undo) is no complete reply:
//   reply_unreadable_text();
// - follows no redirect: a 3xx comes back as it is, with its Location header verbatim;
// - `timeout` (seconds) bounds the connect and each wait for the server: the time since the
//   request was sent, or since reply data last arrived, never the whole transfer;
// - returns the status, Location, Retry-After and the whole body, or `error` (not empty, the
//   platform's text) when no complete reply came; never throws. A reply that ends before its
//   declared end (Content-Length, or the last chunk) is no complete reply:
//   reply_cut_short_text(). A body over kMaxReplyBody, counted after inflating, is not read on:
//   reply_too_large_text().

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirelune_auth::detail {

struct HttpExchange {
    std::string method;  // "GET", "POST", ...
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    double timeout = 20.0;
    bool direct = false;  // a service on this machine: never through a proxy
};

struct HttpReply {
    std::string error;  // not empty: no reply; the other fields mean nothing
    int status = 0;
    std::string location;     // the Location header as sent, empty when absent
    std::string retry_after;  // the Retry-After header as sent, empty when absent
    std::string body;
};

HttpReply http_exchange(const HttpExchange& request);

// Far above any real script list; what an outside server may make us hold.
constexpr std::size_t kMaxReplyBody = std::size_t{64} << 20;

// The text of a wait that ran out, the same on every platform.
std::string timeout_text(double timeout);
std::string reply_cut_short_text();
std::string reply_too_large_text();
std::string reply_unreadable_text();

}  // namespace mirelune_auth::detail
