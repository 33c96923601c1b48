#pragma once
// The game client's control service: the bearer token, one request, and what the header shows.
// No widgets here; the request runs on poll threads.

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace launcher_ship {

// Where find_token looks. Defaults: the process environment, the user's home folder (the profile
// folder on Windows) and the current directory.
struct TokenSources {
    // The value of an environment variable, or nothing when unset.
    std::function<std::optional<QString>(const char* name)> env;
    std::filesystem::path home;
    std::filesystem::path cwd;
};
TokenSources default_token_sources();

// OSRS_CONTROL_TOKEN when set and not empty (trimmed; only white space means no token and no
// file is read), else the trimmed text of ~/.runelite/osrs-control-token.txt, else that of
// osrs-control-token.txt in TEMP, TMP or the current directory. An empty result is no token;
// an unreadable file or one that is not UTF-8 is skipped.
std::optional<QString> find_token(const TokenSources& sources);
std::optional<QString> find_token();

// GET base + path with the bearer token (looked up now), `timeout_s` on connecting and on each
// wait for data. The reply when the status is a success and the body a JSON object; nothing in
// every other case, and nothing is sent without a token.
std::optional<nlohmann::json> api_get(const QString& path, double timeout_s, const QString& base,
                                      const TokenSources& sources);
std::optional<nlohmann::json> api_get(const QString& path, double timeout_s = 2.5);

// What the header shows for one poll: the first row that holds of
// no token -> "No session" BAD; no (or an empty) /health reply -> "Offline" BAD;
// loggedIn true -> "In game" OK; else the gameState text or "Not logged in" (absent or not a
// text), RUN.
struct StatusDisplay {
    QString text;
    const char* colour;
};
StatusDisplay status_display(bool have_token, const std::optional<nlohmann::json>& health);

}  // namespace launcher_ship
