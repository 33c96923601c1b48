#include "mirelune_auth/google.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "mirelune_auth/crypto.h"
#include "mirelune_auth/loopback_socket.h"
#include "mirelune_auth/request.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace mirelune_auth {

namespace {

using detail::accept_connection;
using detail::accept_failed_transiently;
using detail::close_socket;
using detail::kNoSocket;
using detail::poll_sockets;
using detail::PollEntry;
using detail::recv_some;
using detail::send_some;
using detail::set_nonblocking;
using detail::shutdown_sending;
using detail::socket_t;
using detail::would_block;

// ---- base64url and the PKCE pair -------------------------------------------------------------

std::string base64url(const unsigned char* data, size_t size) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((size * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 2 < size; i += 3) {
        const unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (size - i == 1) {
        const unsigned v = unsigned(data[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (size - i == 2) {
        const unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

// >0 ready (or an error condition to be read), 0 nothing yet, <0 failure.
int wait_io(socket_t s, bool for_writing, int timeout_ms) {
    PollEntry p;
    p.socket = s;
    p.want_write = for_writing;
    return poll_sockets(&p, 1, timeout_ms);
}

// ---- the one-request listener ----------------------------------------------------------------

// The serving thread never blocks longer than this, so it notices a finished wait promptly.
constexpr int kTickMs = 20;
// A connection that sends or takes nothing for this long is dropped.
constexpr auto kReadTimeout = std::chrono::seconds(15);
// Connections open at once while no request has come. A browser may open a few ahead of its
// request; past this the one quiet longest makes room, so a flood cannot shut the browser out.
constexpr size_t kMaxOpen = 16;
// How long a refused request's connection is drained after its answer, so that closing with
// unread input does not reset the connection before the client has read the answer.
constexpr auto kLinger = std::chrono::seconds(1);
// A request head larger than this is not a browser's redirect.
constexpr size_t kMaxHead = 16 * 1024;

const std::string kPage =
    "<html><body style='font-family:sans-serif;padding:40px'><p>You can close this window and "
    "return to "
    "MireluneBOT.</p></body></html>";

// Shared between the waiting thread and the serving thread.
struct Flow {
    std::mutex lock;
    std::condition_variable changed;
    OAuthCallback result;           // filled before `signalled` is raised, read only after it
    bool signalled = false;         // the browser's GET was answered
    bool closed = false;            // the serving thread has closed every socket and ended
    bool cancelled = false;         // the user ended the wait
    std::atomic<bool> stop{false};  // the wait is over: close everything now
};

struct Listener {
    socket_t socket = kNoSocket;
    int port = 0;
};

Listener open_listener(int port) {
    Listener l;
    l.socket = detail::listen_on_loopback(port, l.port);
    return l;
}

class Connection {
  public:
    Connection(socket_t s, const Flow& flow) : s_(s), flow_(flow) {}

    bool send_all(const std::string& data) {
        size_t sent = 0;
        auto last = Clock::now();
        while (sent < data.size() && !flow_.stop.load()) {
            if (Clock::now() - last > kReadTimeout) return false;
            const auto n = send_some(s_, data.data() + sent, data.size() - sent);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                last = Clock::now();
                continue;
            }
            if (n < 0 && would_block()) {
                if (wait_io(s_, true, kTickMs) < 0) return false;
                continue;
            }
            return false;
        }
        return sent == data.size();
    }

    // Ends our side and gives the browser a moment to read the reply before the socket goes
    // (closing with unread input would reset the connection and could lose the page).
    void finish() {
        shutdown_sending(s_);
        char buf[512];
        const auto deadline = Clock::now() + kLinger;
        while (Clock::now() < deadline && !flow_.stop.load()) {
            const int ready = wait_io(s_, false, kTickMs);
            if (ready < 0) break;
            if (ready == 0) continue;
            const auto n = recv_some(s_, buf, sizeof(buf));
            if (n == 0 || (n < 0 && !would_block())) break;
        }
    }

  private:
    socket_t s_;
    const Flow& flow_;
};

std::string reply(const std::string& status_line, const std::string& content_type,
                  const std::string& body, const std::string& extra_headers = "") {
    return "HTTP/1.0 " + status_line + "\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" +
           body;
}

// What a request head is answered with: a refusal (the whole reply), or, for a GET, the
// callback's result from its query.
struct Verdict {
    std::string refusal;
    OAuthCallback result;
};

Verdict judge(const std::string& head, bool too_long) {
    if (too_long)
        return {reply("431 Request Header Fields Too Large", "text/plain; charset=utf-8",
                      "Request header fields too large\n"),
                {}};
    std::string line = head.substr(0, head.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words;
    for (size_t start = 0; start <= line.size();) {
        const size_t space = line.find(' ', start);
        const size_t end = space == std::string::npos ? line.size() : space;
        if (end > start) words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    if (words.size() != 3 || words[2].rfind("HTTP/", 0) != 0)
        return {reply("400 Bad Request", "text/plain; charset=utf-8", "Bad request\n"), {}};
    if (words[0] != "GET")
        return {reply("405 Method Not Allowed", "text/plain; charset=utf-8", "Method not allowed\n",
                      "Allow: GET\r\n"),
                {}};

    Verdict v;
    std::optional<std::string> error, description;
    for (const auto& [name, value] : _decode_query(words[1])) {
        if (name == "code") v.result.code = value;
        if (name == "error") error = value;
        if (name == "error_description") description = value;
    }
    if (error) {
        v.result.error = description ? *description : *error;
        for (char& c : v.result.error)
            if (c == '+') c = ' ';
    }
    return v;
}

// A connection accepted while the redirect has not come yet.
struct Pending {
    socket_t socket;
    std::string head;
    Clock::time_point last;  // accepted, data last arrived, or refused
    bool refused = false;    // answered with a refusal; only drained until it hangs up
};

bool head_complete(const std::string& head) {
    return head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
}

// Accepts connections and reads them all until one brings the browser's GET; that connection
// is returned with the callback's result, every other one is closed. Nothing else uses up the
// sign-in: a connection that hangs up or stays quiet (a port probe, a browser's speculative
// connection) is dropped, and a request that is not a GET, not HTTP or too long is refused on
// the spot and its connection drained for a moment so the refusal is not lost to a reset.
// kNoSocket when the wait ended first.
socket_t await_request(socket_t listener, const Flow& flow, OAuthCallback& result) {
    std::vector<Pending> open;
    std::vector<PollEntry> entries;
    socket_t chosen = kNoSocket;
    char buf[2048];
    const auto drop = [](Pending& p) {
        close_socket(p.socket);
        p.socket = kNoSocket;
    };
    while (chosen == kNoSocket && !flow.stop.load()) {
        entries.assign(open.size() + 1, PollEntry{});
        entries[0].socket = listener;
        for (size_t i = 0; i < open.size(); ++i) entries[i + 1].socket = open[i].socket;
        if (poll_sockets(entries.data(), entries.size(), kTickMs) < 0) break;
        const auto now = Clock::now();

        for (size_t i = 0; i < open.size() && chosen == kNoSocket; ++i) {
            Pending& p = open[i];
            const auto quiet_limit = p.refused ? kLinger : kReadTimeout;
            if (!entries[i + 1].woken) {
                if (now - p.last > quiet_limit) drop(p);
                continue;
            }
            const auto n = recv_some(p.socket, buf, sizeof(buf));
            if (n < 0 && would_block()) continue;
            if (n <= 0) {
                drop(p);  // hung up (before its request, or after its refusal)
                continue;
            }
            if (p.refused) {
                if (now - p.last > quiet_limit) drop(p);
                continue;
            }
            p.head.append(buf, static_cast<size_t>(n));
            p.last = now;
            const bool complete = head_complete(p.head);
            const bool too_long = !complete && p.head.size() > kMaxHead;
            if (!complete && !too_long) continue;
            Verdict v = judge(p.head, too_long);
            p.head.clear();
            p.head.shrink_to_fit();
            if (v.refusal.empty()) {
                chosen = p.socket;
                result = std::move(v.result);
                p.socket = kNoSocket;
                continue;
            }
            // A few hundred bytes on a connection that has sent nothing back: the send buffer
            // takes them whole, so this never waits.
            p.refused = true;
            const auto sent = send_some(p.socket, v.refusal.data(), v.refusal.size());
            if (sent < 0 || static_cast<size_t>(sent) != v.refusal.size()) {
                drop(p);
                continue;
            }
            shutdown_sending(p.socket);
        }
        std::erase_if(open, [](const Pending& p) { return p.socket == kNoSocket; });
        if (chosen != kNoSocket || !entries[0].readable) continue;

        const socket_t s = accept_connection(listener);
        if (s == kNoSocket) {
            if (accept_failed_transiently()) continue;
            break;
        }
        if (!set_nonblocking(s)) {
            close_socket(s);
            continue;
        }
        if (open.size() >= kMaxOpen) {
            auto quietest = std::min_element(
                open.begin(), open.end(),
                [](const Pending& a, const Pending& b) { return a.last < b.last; });
            close_socket(quietest->socket);
            open.erase(quietest);
        }
        open.push_back({s, {}, now});
    }
    for (const Pending& p : open) close_socket(p.socket);
    return chosen;
}

// The serving thread: the one redirect, answered with the page, then every socket closed.
void serve_one(socket_t listener, std::shared_ptr<Flow> flow) {
    OAuthCallback result;
    const socket_t conn = await_request(listener, *flow, result);
    close_socket(listener);  // no second request is served; later ones are refused
    if (conn != kNoSocket) {
        {
            std::lock_guard<std::mutex> guard(flow->lock);
            flow->result = std::move(result);
        }
        // The page is the same whatever the redirect brought. A browser that hung up before
        // reading it still delivered its redirect, so the signal goes up either way.
        Connection c(conn, *flow);
        if (c.send_all(reply("200 OK", "text/html; charset=utf-8", kPage))) c.finish();
        close_socket(conn);
    }
    std::lock_guard<std::mutex> guard(flow->lock);
    flow->signalled = flow->signalled || conn != kNoSocket;
    flow->closed = true;
    flow->changed.notify_all();
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;  // a stray "%" stays as it is
        }
    }
    return utf8_replace_invalid(out);
}

bool is_success(const Response& r) {
    if (r.status < 200 || r.status > 299 || !r.payload.is_object()) return false;
    auto it = r.payload.find("access_token");
    return it != r.payload.end() && json_truthy(*it);
}

Response exchange(const std::string& grant_type, const json& body, const Context& ctx) {
    return _request("POST",
                    endpoint("/auth/v1/token?" + form_encode({{"grant_type", grant_type}}), ctx),
                    _headers("", ctx), body);
}

}  // namespace

std::string _pkce_challenge(const std::string& verifier) {
    detail::Sha256Digest digest;
    if (!detail::sha256(verifier, digest)) throw std::runtime_error("SHA-256 is not available.");
    return base64url(digest.data(), digest.size());
}

PkcePair _pkce_pair() {
    unsigned char bytes[32];
    if (!detail::secure_random(bytes, sizeof(bytes)))
        throw std::runtime_error("The secure random source failed.");
    PkcePair pair;
    pair.verifier = base64url(bytes, sizeof(bytes));
    pair.challenge = _pkce_challenge(pair.verifier);
    return pair;
}

std::vector<std::pair<std::string, std::string>> _decode_query(const std::string& target) {
    std::vector<std::pair<std::string, std::string>> out;
    const size_t question = target.find('?');
    if (question == std::string::npos) return out;
    std::string_view query(target);
    query = query.substr(question + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const size_t eq = field.find('=');
        if (eq == std::string_view::npos || eq + 1 == field.size()) continue;  // no value: dropped
        std::string name = form_decode(field.substr(0, eq));
        bool seen = false;
        for (const auto& kv : out) seen = seen || kv.first == name;
        if (!seen) out.emplace_back(std::move(name), form_decode(field.substr(eq + 1)));
    }
    return out;
}

void GoogleCancel::cancel() {
    std::function<void()> stop;
    {
        std::lock_guard<std::mutex> guard(lock_);
        cancelled_ = true;
        stop = std::move(stop_);
    }
    if (stop) stop();
}

bool GoogleCancel::cancelled() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cancelled_;
}

void GoogleCancel::_on_cancel(std::function<void()> stop) {
    std::unique_lock<std::mutex> guard(lock_);
    if (cancelled_ && stop) {
        guard.unlock();
        stop();
        return;
    }
    stop_ = std::move(stop);
}

OAuthCallback _wait_for_oauth_code(const std::string& challenge, const BrowserOpener& open_browser,
                                   const Context& ctx, std::chrono::milliseconds wait, int port,
                                   const std::shared_ptr<GoogleCancel>& cancel) {
    const std::string busy =
        "Port " + std::to_string(port) + " is in use. Close the other app and try again.";
    if (cancel && cancel->cancelled()) return {"", ""};
    const Listener listener = open_listener(port);
    if (listener.socket == kNoSocket) return {"", busy};
    auto flow = std::make_shared<Flow>();
    try {
        std::thread(serve_one, listener.socket, flow).detach();
    } catch (const std::exception&) {
        close_socket(listener.socket);
        return {"", busy};
    }

    const std::string redirect =
        listener.port == GOOGLE_REDIRECT_PORT
            ? GOOGLE_REDIRECT
            : "http://127.0.0.1:" + std::to_string(listener.port) + "/callback";
    const std::string url =
        endpoint("/auth/v1/authorize?" + form_encode({{"provider", "google"},
                                                      {"redirect_to", redirect},
                                                      {"code_challenge", challenge},
                                                      {"code_challenge_method", "S256"}}),
                 ctx);
    // Cancelling stops the serving thread and returns once it has closed the listener.
    if (cancel)
        cancel->_on_cancel([flow] {
            std::unique_lock<std::mutex> lock(flow->lock);
            flow->cancelled = true;
            flow->stop = true;
            flow->changed.notify_all();
            flow->changed.wait_for(lock, std::chrono::seconds(2), [&] { return flow->closed; });
        });
    try {
        if (open_browser && !flow->stop) open_browser(url);
    } catch (...) {
        // Whether a browser came up is not ours to know; the wait decides.
    }

    std::unique_lock<std::mutex> lock(flow->lock);
    const bool signalled = flow->changed.wait_for(lock, wait, [&] {
        return flow->signalled || flow->cancelled;
    }) && flow->signalled;
    // Either way the serving thread closes its sockets within a tick; waiting for that here
    // means the port is free for the next sign-in as soon as we return.
    flow->stop = true;
    flow->changed.wait_for(lock, std::chrono::seconds(2), [&] { return flow->closed; });
    const bool cancelled = flow->cancelled;
    lock.unlock();
    if (cancel) cancel->_on_cancel({});
    if (cancelled && !signalled) return {"", ""};
    if (!signalled) return {"", "Google sign-in timed out."};
    if (!flow->result.error.empty()) return {"", flow->result.error};
    return {flow->result.code, ""};
}

namespace {

// The reply of a server that does not know the grant type at all, in the current form
// ("error_code") or the legacy one ("error").
bool refuses_grant(const Response& r) {
    if (r.status != 400 || !r.payload.is_object()) return false;
    for (const char* key : {"error_code", "error"}) {
        auto it = r.payload.find(key);
        if (it != r.payload.end() && it->is_string() && *it == "unsupported_grant_type")
            return true;
    }
    return false;
}

}  // namespace

LoginResult login_with_google(const BrowserOpener& open_browser, const Context& ctx,
                              std::chrono::milliseconds wait,
                              std::shared_ptr<GoogleCancel> cancel) {
    try {
        if (!configured(ctx)) return {false, NOT_CONFIGURED, std::nullopt};
        const PkcePair pkce = _pkce_pair();
        const OAuthCallback callback = _wait_for_oauth_code(pkce.challenge, open_browser, ctx, wait,
                                                            GOOGLE_REDIRECT_PORT, cancel);
        if (!callback.error.empty()) return {false, callback.error, std::nullopt};
        if (callback.code.empty()) return {false, "Google sign-in was cancelled.", std::nullopt};
        // Keys in this order: "auth_code", "code_verifier" (a json object keeps its keys sorted,
        // which is that order).
        const json body = {{"auth_code", callback.code}, {"code_verifier", pkce.verifier}};
        const Response first = exchange("pkce", body, ctx);
        Response r = first;
        if (!is_success(r)) r = exchange("authorization_code", body, ctx);
        // The hosted service does not know the fallback grant; its refusal says nothing about
        // why the code was not taken, the pkce reply does.
        if (!is_success(r))
            return {false, failure_text(refuses_grant(r) ? first : r), std::nullopt};
        return _finish_session(r.payload, ctx);
    } catch (const std::exception& e) {
        const std::string what = e.what();
        return {false, what.empty() ? "Google sign-in failed." : what, std::nullopt};
    }
}

}  // namespace mirelune_auth
