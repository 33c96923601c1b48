// The HTTP exchange over libcurl. The per-wait limit is measured here, not left to curl's
// low-speed check: that one averages over a window that counts the uploaded body, so it fired
// seconds late for a POST and early for a slow but steady reply.
#include "mirelune_auth/transport.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

#include <curl/curl.h>

#include "mirelune_auth/crypto.h"
#include "mirelune_auth/system_library.h"

namespace mirelune_auth::detail {

namespace {

using Clock = std::chrono::steady_clock;

// The libcurl functions used here, from the library loaded on the first exchange.
struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    std::string error;  // not empty: libcurl cannot be used
};

// Loaded and set up once, by whichever thread asks first.
const Curl& curl() {
    static const Curl api = [] {
        Curl c;
        prepare_crypto();  // before libcurl's TLS sets the shared library up its own way
        static SystemLibrary lib(MIRELUNE_CURL_LIBRARY);
        const bool bound = lib.bind("curl_global_init", c.global_init) &&
                           lib.bind("curl_easy_strerror", c.easy_strerror) &&
                           lib.bind("curl_easy_init", c.easy_init) &&
                           lib.bind("curl_easy_cleanup", c.easy_cleanup) &&
                           lib.bind("curl_easy_setopt", c.easy_setopt) &&
                           lib.bind("curl_easy_getinfo", c.easy_getinfo) &&
                           lib.bind("curl_multi_init", c.multi_init) &&
                           lib.bind("curl_multi_cleanup", c.multi_cleanup) &&
                           lib.bind("curl_multi_add_handle", c.multi_add_handle) &&
                           lib.bind("curl_multi_remove_handle", c.multi_remove_handle) &&
                           lib.bind("curl_multi_perform", c.multi_perform) &&
                           lib.bind("curl_multi_info_read", c.multi_info_read) &&
                           lib.bind("curl_multi_poll", c.multi_poll) &&
                           lib.bind("curl_slist_append", c.slist_append) &&
                           lib.bind("curl_slist_free_all", c.slist_free_all);
        if (!bound) {
            c.error = lib.error();
        } else if (const CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
            c.error = c.easy_strerror(rc);
        }
        return c;
    }();
    return api;
}

struct Progress {
    Clock::time_point last_activity = Clock::now();
    curl_off_t uploaded = 0, downloaded = 0;
    bool sending = false;  // connected; the request is on its way
    bool too_large = false;
    std::string body;
    std::string location;
    std::string retry_after;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* p = static_cast<Progress*>(user);
    const size_t n = size * count;
    if (n > kMaxReplyBody - p->body.size()) {
        p->too_large = true;
        return 0;  // ends the transfer
    }
    p->body.append(data, n);
    p->last_activity = Clock::now();
    return n;
}

// The value of header line `line` when it is a `name` header (lower case, with the colon),
// without the white space around it; none for another header.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) return std::nullopt;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return std::nullopt;
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t'))
        value.remove_suffix(1);
    return value;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* p = static_cast<Progress*>(user);
    p->last_activity = Clock::now();
    const std::string_view line(data, size * count);
    // Status lines start a new header block (e.g. after "100 Continue"): forget the old one.
    if (line.rfind("HTTP/", 0) == 0) {
        p->location.clear();
        p->retry_after.clear();
    }
    if (const auto value = header_value(line, "location:")) p->location = std::string(*value);
    if (const auto value = header_value(line, "retry-after:")) p->retry_after = std::string(*value);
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
    const Curl& api = curl();
    if (!api.error.empty()) return failure(api.error);

    std::unique_ptr<CURL, decltype(api.easy_cleanup)> h(api.easy_init(), api.easy_cleanup);
    std::unique_ptr<CURLM, decltype(api.multi_cleanup)> m(api.multi_init(), api.multi_cleanup);
    if (!h || !m) return failure("Could not start the HTTP client.");

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers)
        list = api.slist_append(list, (name + ": " + value).c_str());
    list = api.slist_append(list, "Expect:");  // no 100-continue round trip for small bodies
    std::unique_ptr<curl_slist, decltype(api.slist_free_all)> list_guard(list, api.slist_free_all);

    const auto limit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(request.timeout, 0.001)));
    const long timeout_ms = std::max(1L, static_cast<long>(std::ceil(request.timeout * 1000.0)));

    Progress progress;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    CURL* c = h.get();
    api.easy_setopt(c, CURLOPT_URL, request.url.c_str());
    api.easy_setopt(c, CURLOPT_HTTPHEADER, list);
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    api.easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // Bounds what the wire may declare; on_body bounds what inflating makes of it.
    api.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBody));
    // gzip alone, the one coding WinHTTP inflates too: a server then answers both alike. curl
    // inflates in small pieces into on_body, so a small body that inflates hugely is cut there.
    api.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    api.easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    if (request.direct) api.easy_setopt(c, CURLOPT_PROXY, "");
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &progress);
    api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(c, CURLOPT_HEADERDATA, &progress);
    api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    api.easy_setopt(c, CURLOPT_XFERINFODATA, &progress);
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    const std::string& method = request.method;
    const char* body = request.body ? request.body->data() : "";
    const auto body_size = static_cast<curl_off_t>(request.body ? request.body->size() : 0);
    if (method == "GET") {
        api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        api.easy_setopt(c, CURLOPT_POST, 1L);
        api.easy_setopt(c, CURLOPT_POSTFIELDS, body);
        api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
    } else {
        api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (request.body) {
            api.easy_setopt(c, CURLOPT_POSTFIELDS, body);
            api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
        }
    }

    if (api.multi_add_handle(m.get(), c) != CURLM_OK)
        return failure("Could not start the HTTP client.");
    struct Detach {
        const Curl& api;
        CURLM* m;
        CURL* c;
        ~Detach() { api.multi_remove_handle(m, c); }
    } detach{api, m.get(), c};

    // Driven by hand so that the wait is checked to the millisecond, not once a second as
    // curl's own progress callback would allow.
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (api.multi_perform(m.get(), &running) != CURLM_OK)
            return failure("The HTTP client failed.");
        int queued = 0;
        bool done = false;
        while (CURLMsg* msg = api.multi_info_read(m.get(), &queued)) {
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
            if (api.easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK &&
                pretransfer > 0) {
                progress.sending = true;
                progress.last_activity = now;
            }
        } else if (now - progress.last_activity >= limit) {
            return failure(timeout_text(request.timeout));
        }
        auto wait = progress.sending ? limit - (now - progress.last_activity)
                                     : std::chrono::milliseconds(50);
        wait = std::clamp<Clock::duration>(wait, std::chrono::milliseconds(1),
                                           std::chrono::milliseconds(200));
        const int wait_ms =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        int ready = 0;
        if (api.multi_poll(m.get(), nullptr, 0, wait_ms, &ready) != CURLM_OK)
            return failure("The HTTP client failed.");
        // Any byte that arrives restarts the wait, also part of a header line that curl holds
        // back until the line is complete.
        if (ready > 0 && progress.sending) progress.last_activity = Clock::now();
    }
    if (progress.too_large || result == CURLE_FILESIZE_EXCEEDED)
        return failure(reply_too_large_text());
    // A header over curl's own limit (100 KB) comes back as "Out of memory".
    if (result == CURLE_OUT_OF_MEMORY) return failure(reply_too_large_text());
    if (result == CURLE_PARTIAL_FILE) return failure(reply_cut_short_text());
    // A corrupt gzip body, or one in a coding curl cannot undo.
    if (result == CURLE_BAD_CONTENT_ENCODING) return failure(reply_unreadable_text());
    if (result != CURLE_OK)
        return failure(error_buffer[0] ? error_buffer : api.easy_strerror(result));

    long status = 0;
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    HttpReply reply;
    reply.status = static_cast<int>(status);
    reply.location = std::move(progress.location);
    reply.retry_after = std::move(progress.retry_after);
    reply.body = std::move(progress.body);
    return reply;
}

}  // namespace mirelune_auth::detail
