#include "mirelune_auth/request.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include <curl/curl.h>

namespace mirelune_auth {

using nlohmann::json;

bool configured(const Context& ctx) {
    return !trim(ctx.config.supabase_url).empty() && !trim(ctx.config.supabase_anon_key).empty();
}

Headers _headers(const std::string& access_token, const Context& ctx) {
    const std::string key = trim(ctx.config.supabase_anon_key);
    const std::string bearer = access_token.empty() ? key : access_token;
    return {{"apikey", key},
            {"Authorization", "Bearer " + bearer},
            {"Content-Type", "application/json"},
            {"Accept", "application/json"}};
}

std::string endpoint(const std::string& path_and_query, const Context& ctx) {
    std::string base = ctx.config.supabase_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path_and_query;
}

std::string form_encode(const Params& params) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const auto& [key, value] : params) {
        if (!out.empty()) out += '&';
        for (const std::string* part : {&key, &value}) {
            for (unsigned char c : *part) {
                if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                    out += static_cast<char>(c);
                } else if (c == ' ') {
                    out += '+';
                } else {
                    out += '%';
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
            }
            if (part == &key) out += '=';
        }
    }
    return out;
}

bool json_truthy(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return false;
        case json::value_t::boolean: return v.get<bool>();
        case json::value_t::number_integer: return v.get<std::int64_t>() != 0;
        case json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
        case json::value_t::number_float: return v.get<double>() != 0.0;
        case json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case json::value_t::array:
        case json::value_t::object:
        case json::value_t::binary: return !v.empty();
        default: return false;
    }
}

namespace {

// The server's text as one line the user can be shown: UTF-8 repaired, every run of control
// characters (line breaks, tabs, NUL) one space, trimmed.
std::string one_line(const std::string& text) {
    const std::string utf8 = utf8_replace_invalid(text);
    std::string out;
    out.reserve(utf8.size());
    bool gap = false;
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out += c;
    }
    return trim(out);
}

}  // namespace

std::string _auth_error(const json& payload) {
    if (payload.is_object()) {
        for (const char* key : {"msg", "error_description", "error", "message"}) {
            auto it = payload.find(key);
            if (it == payload.end() || !json_truthy(*it)) continue;
            std::string line =
                one_line(it->is_string() ? it->get<std::string>() : it->dump(-1, ' ', false, json::error_handler_t::replace));
            if (!line.empty()) return line;
        }
    }
    return "Could not reach the account server.";
}

namespace {

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(u, curl_url_cleanup);
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    Origin o;
    const std::pair<CURLUPart, std::string*> parts[] = {
        {CURLUPART_SCHEME, &o.scheme}, {CURLUPART_HOST, &o.host}, {CURLUPART_PORT, &o.port}};
    for (const auto& [part, out] : parts) {
        char* value = nullptr;
        if (curl_url_get(u, part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
        *out = value;
        curl_free(value);
    }
    for (std::string* s : {&o.scheme, &o.host})
        std::transform(s->begin(), s->end(), s->begin(), [](unsigned char c) { return std::tolower(c); });
    return o;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

bool names_credential(const std::string& header) {
    std::string lower(header);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "authorization" || lower == "apikey" || lower == "cookie";
}

Response reply_outcome(int status, std::string&& raw) {
    if (raw.empty()) return {status, json::object()};
    std::string text = is_valid_utf8(raw) ? std::move(raw) : utf8_replace_invalid(raw);
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return {status, json{{"msg", std::move(text)}}};
    return {status, std::move(parsed)};
}

Response no_reply(const std::string& text) { return {0, json{{"msg", utf8_replace_invalid(text)}}}; }

constexpr int kMaxRedirects = 20;

Response request_impl(const std::string& method_in, const std::string& url_in, Headers headers,
                      const std::optional<json>& body, double timeout) {
    static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global_init != CURLE_OK) return no_reply(curl_easy_strerror(global_init));

    const std::optional<Origin> first_origin = origin_of(url_in);
    std::string url = url_in;
    std::string method = method_in;
    std::optional<std::string> payload;
    if (body) payload = body->dump(-1, ' ', false, json::error_handler_t::replace);

    const long timeout_ms = std::max(1L, static_cast<long>(std::ceil(timeout * 1000.0)));
    const long idle_s = std::max(1L, static_cast<long>(std::ceil(timeout)));

    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
        if (!h) return no_reply("Could not start the HTTP client.");
        curl_slist* list = nullptr;
        for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
        list = curl_slist_append(list, "Expect:");  // no 100-continue round trip for small bodies
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list_guard(list, curl_slist_free_all);

        std::string received;
        char error_buffer[CURL_ERROR_SIZE] = {0};
        CURL* c = h.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, with credentials checked
#if LIBCURL_VERSION_NUM >= 0x075500
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
        curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
        // A stall of `timeout` seconds with no data either way ends the request.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, idle_s);
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
        if (method == "GET") {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        } else if (method == "POST") {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload ? payload->data() : "");
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(payload ? payload->size() : 0));
        } else {
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (payload) {
                curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload->data());
                curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload->size()));
            }
        }

        const CURLcode rc = curl_easy_perform(c);
        if (rc != CURLE_OK) return no_reply(error_buffer[0] ? error_buffer : curl_easy_strerror(rc));

        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        const bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
                              location && *location;
        if (!redirect) return reply_outcome(static_cast<int>(status), std::move(received));

        url = location;
        // Browsers' rule: 303 always, and 301/302 after a POST, continue as a GET without a body.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            payload.reset();
        }
        // Credentials belong to the account server: never hand them to another origin.
        const std::optional<Origin> next = origin_of(url);
        if (!first_origin || !next || !(*next == *first_origin)) {
            headers.erase(std::remove_if(headers.begin(), headers.end(),
                                         [](const auto& hv) { return names_credential(hv.first); }),
                          headers.end());
        }
    }
    return no_reply("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
}

}  // namespace

Response _request(const std::string& method, const std::string& url, const Headers& headers,
                  const std::optional<json>& body, double timeout) {
    try {
        return request_impl(method, url, headers, body, timeout);
    } catch (const std::exception& e) {
        return no_reply(e.what());
    } catch (...) {
        return no_reply("Unexpected failure of the HTTP client.");
    }
}

}  // namespace mirelune_auth
