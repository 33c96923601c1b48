// The HTTP exchange over libcurl. The per-wait limit is measured here, not left to curl's
// low-speed check: that one averages over a window that counts the uploaded body, so it fired
// seconds late for a POST and early for a slow but steady reply.
#include "mirelune_auth/transport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include <curl/curl.h>

namespace mirelune_auth::detail {

namespace {

using Clock = std::chrono::steady_clock;

struct Progress {
    Clock::time_point last_activity = Clock::now();
    curl_off_t uploaded = 0, downloaded = 0;
    bool sending = false;  // connected; the request is on its way
    std::string body;
    std::string location;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* p = static_cast<Progress*>(user);
    p->body.append(data, size * count);
    p->last_activity = Clock::now();
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* p = static_cast<Progress*>(user);
    p->last_activity = Clock::now();
    const std::string_view line(data, size * count);
    // Status lines start a new header block (e.g. after "100 Continue"): forget the old one.
    if (line.rfind("HTTP/", 0) == 0) p->location.clear();
    constexpr std::string_view name = "location:";
    if (line.size() > name.size()) {
        std::string lower(line.substr(0, name.size()));
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == name) {
            std::string_view value = line.substr(name.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                                      value.back() == '\t'))
                value.remove_suffix(1);
            p->location = std::string(value);
        }
    }
    return size * count;
}

// Any movement of the upload or the download restarts the wait.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* p = static_cast<Progress*>(user);
    if (dlnow != p->downloaded || ulnow != p->uploaded) {
        p->downloaded = dlnow;
        p->uploaded = ulnow;
        p->last_activity = Clock::now();
    }
    return 0;
}

HttpReply failure(std::string text) {
    HttpReply r;
    r.error = text.empty() ? std::string("Unknown failure of the HTTP client.") : std::move(text);
    return r;
}

}  // namespace

HttpReply http_exchange(const HttpExchange& request) {
    static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global_init != CURLE_OK) return failure(curl_easy_strerror(global_init));

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> m(curl_multi_init(), curl_multi_cleanup);
    if (!h || !m) return failure("Could not start the HTTP client.");

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    list = curl_slist_append(list, "Expect:");  // no 100-continue round trip for small bodies
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list_guard(list, curl_slist_free_all);

    const auto limit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(request.timeout, 0.001)));
    const long timeout_ms = std::max(1L, static_cast<long>(std::ceil(request.timeout * 1000.0)));

    Progress progress;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &progress);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &progress);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    const std::string& method = request.method;
    const char* body = request.body ? request.body->data() : "";
    const auto body_size = static_cast<curl_off_t>(request.body ? request.body->size() : 0);
    if (method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (request.body) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, body);
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
        }
    }

    if (curl_multi_add_handle(m.get(), c) != CURLM_OK) return failure("Could not start the HTTP client.");
    struct Detach {
        CURLM* m;
        CURL* c;
        ~Detach() { curl_multi_remove_handle(m, c); }
    } detach{m.get(), c};

    // Driven by hand so that the wait is checked to the millisecond, not once a second as
    // curl's own progress callback would allow.
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(m.get(), &running) != CURLM_OK) return failure("The HTTP client failed.");
        int queued = 0;
        bool done = false;
        while (CURLMsg* msg = curl_multi_info_read(m.get(), &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        const auto now = Clock::now();
        if (!progress.sending) {
            // The connect (with the TLS handshake) has its own limit in curl; the wait for
            // the server starts once the request can go out.
            curl_off_t pretransfer = 0;
            if (curl_easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0) {
                progress.sending = true;
                progress.last_activity = now;
            }
        } else if (now - progress.last_activity >= limit) {
            return failure(timeout_text(request.timeout));
        }
        auto wait = progress.sending ? limit - (now - progress.last_activity) : std::chrono::milliseconds(50);
        wait = std::clamp<Clock::duration>(wait, std::chrono::milliseconds(1), std::chrono::milliseconds(200));
        const int wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        if (curl_multi_poll(m.get(), nullptr, 0, wait_ms, nullptr) != CURLM_OK) return failure("The HTTP client failed.");
    }
    if (result != CURLE_OK) return failure(error_buffer[0] ? error_buffer : curl_easy_strerror(result));

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    HttpReply reply;
    reply.status = static_cast<int>(status);
    reply.location = std::move(progress.location);
    reply.body = std::move(progress.body);
    return reply;
}

}  // namespace mirelune_auth::detail
