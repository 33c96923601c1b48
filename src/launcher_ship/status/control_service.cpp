#include "launcher_ship/status/control_service.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <string>
#include <system_error>

#include "launcher_ship/runner/script_paths.h"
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

std::optional<QString> find_token(const TokenSources& sources) {
    // Sources without an environment getter see every variable unset.
    TokenSources src = sources;
    if (!src.env) src.env = [](const char*) -> std::optional<QString> { return std::nullopt; };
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

std::optional<QString> find_token() {
    return find_token(default_token_sources());
}

std::optional<nlohmann::json> api_get(const QString& path, double timeout_s, const QString& base,
                                      const TokenSources& sources) {
    const std::optional<QString> token = find_token(sources);
    if (!token) return std::nullopt;
    // Invalid UTF-8, invalid JSON and deep nesting are no reply (the reply is copied and
    // handed between threads; nothing recursive should meet a hostile depth).
    return mirelune_auth::local_get_object(
        (base + path).toStdString(),
        {{"Authorization", "Bearer " + token->toStdString()}, {"Accept", "application/json"}},
        timeout_s);
}

std::optional<nlohmann::json> api_get(const QString& path, double timeout_s) {
    return api_get(path, timeout_s, API, default_token_sources());
}

StatusDisplay status_display(bool have_token, const std::optional<nlohmann::json>& health) {
    using namespace ui_chrome;
    if (!have_token) return {QStringLiteral("No session"), BAD};
    if (!health || !health->is_object() || health->empty()) return {QStringLiteral("Offline"), BAD};
    if (auto it = health->find("loggedIn"); it != health->end() && mirelune_auth::json_truthy(*it))
        return {QStringLiteral("In game"), OK};
    // A gameState that is not a text counts as absent.
    auto gs = health->find("gameState");
    if (gs == health->end() || !gs->is_string()) return {QStringLiteral("Not logged in"), RUN};
    return {QString::fromStdString(gs->get<std::string>()), RUN};
}

}  // namespace launcher_ship
