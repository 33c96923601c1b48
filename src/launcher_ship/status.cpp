#include "launcher_ship/status.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <chrono>
#include <curl/curl.h>
#include <mutex>
#include <string>
#include <system_error>

#include "launcher_ship/runner.h"
#include "launcher_ship/startup.h"
#include "mirelune_auth/request.h"
#include "ui_chrome/palette.h"

namespace launcher_ship {

namespace fs = std::filesystem;

TokenSources default_token_sources() {
    TokenSources s;
    s.env = [](const char* name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
        return qEnvironmentVariable(name);
    };
    s.home = text_path(QDir::homePath());
    std::error_code ec;
    s.cwd = fs::current_path(ec);
    return s;
}

namespace {

const char* const TOKEN_FILE = "osrs-control-token.txt";

// A token goes into a request header: one with a control character inside (a CR or LF would
// start a header of its own) is no token.
bool header_safe(const QString& token) {
    for (QChar c : token)
        if (c.category() == QChar::Other_Control) return false;
    return true;
}

// The trimmed text of a token file; nothing when it is missing, unreadable, not UTF-8 or blank.
std::optional<QString> read_token_file(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    QFile f(path_text(file));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError()) return std::nullopt;
    QString token = text.trimmed();
    if (token.isEmpty() || !header_safe(token)) return std::nullopt;
    return token;
}

}  // namespace

std::optional<QString> find_token(const TokenSources& src) {
    if (std::optional<QString> v = src.env("OSRS_CONTROL_TOKEN"); v && !v->isEmpty()) {
        QString token = v->trimmed();
        // set to white space (or to a text unfit for a header): no token, no files
        if (token.isEmpty() || !header_safe(token)) return std::nullopt;
        return token;
    }
    if (auto t = read_token_file(src.home / ".runelite" / TOKEN_FILE)) return t;
    fs::path temp = src.cwd;
    if (auto v = src.env("TEMP")) {
        if (!v->isEmpty()) temp = text_path(*v);
    } else if (auto w = src.env("TMP")) {
        if (!w->isEmpty()) temp = text_path(*w);
    }
    return read_token_file(temp / TOKEN_FILE);
}

std::optional<QString> find_token() { return find_token(default_token_sources()); }

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
    std::string body;
    Clock::time_point last_data;
    curl_off_t last_seen = 0;
    double timeout_s = 2.5;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->body.append(data, size * n);
    t->last_data = Clock::now();
    return size * n;
}

// Aborts the transfer when no data has arrived for the time-out: a time-out per wait, not for
// the whole request (libcurl's own low-speed limit counts in whole seconds).
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const Clock::time_point now = Clock::now();
    if (dlnow != t->last_seen) {
        t->last_seen = dlnow;
        t->last_data = now;
        return 0;
    }
    const double idle = std::chrono::duration<double>(now - t->last_data).count();
    return idle > t->timeout_s ? 1 : 0;
}

void curl_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<nlohmann::json> api_get(const QString& path, double timeout_s, const QString& base,
                                      const TokenSources& sources) {
    const std::optional<QString> token = find_token(sources);
    if (!token) return std::nullopt;
    curl_init_once();
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;

    const std::string url = (base + path).toStdString();
    const std::string auth = "Authorization: Bearer " + token->toStdString();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, auth.c_str());
    headers = curl_slist_append(headers, "Accept: application/json");

    Transfer t;
    t.timeout_s = timeout_s;
    t.last_data = Clock::now();
    const long timeout_ms = static_cast<long>(timeout_s * 1000);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // the service is on the loopback address
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (rc != CURLE_OK || status < 200 || status >= 300) return std::nullopt;
    // Invalid UTF-8, invalid JSON and deep nesting are no reply (the reply is copied and
    // handed between threads; nothing recursive should meet a hostile depth).
    std::optional<nlohmann::json> reply = mirelune_auth::parse_outside_json(t.body);
    if (!reply || !reply->is_object()) return std::nullopt;
    return reply;
}

std::optional<nlohmann::json> api_get(const QString& path, double timeout_s) {
    return api_get(path, timeout_s, API, default_token_sources());
}

bool json_truthy(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return false;
        case nlohmann::json::value_t::boolean: return v.get<bool>();
        case nlohmann::json::value_t::number_integer: return v.get<std::int64_t>() != 0;
        case nlohmann::json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
        case nlohmann::json::value_t::number_float: return v.get<double>() != 0.0;
        case nlohmann::json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object: return !v.empty();
        default: return true;
    }
}

StatusDisplay status_display(bool have_token, const std::optional<nlohmann::json>& health) {
    using namespace ui_chrome;
    if (!have_token) return {QStringLiteral("No session"), BAD};
    if (!health || !health->is_object() || health->empty()) return {QStringLiteral("Offline"), BAD};
    if (auto it = health->find("loggedIn"); it != health->end() && json_truthy(*it))
        return {QStringLiteral("In game"), OK};
    // A gameState that is not a text counts as absent.
    auto gs = health->find("gameState");
    if (gs == health->end() || !gs->is_string()) return {QStringLiteral("Not logged in"), RUN};
    return {QString::fromStdString(gs->get<std::string>()), RUN};
}

}  // namespace launcher_ship
