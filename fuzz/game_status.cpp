// The game client's token file and the header's status display: the token is the file's
// trimmed text or nothing, and the display follows its table for any /health reply.
//
// Input: token file bytes, a NUL-free separator line "\n--\n", then the /health reply body.
#include <QFile>

#include <algorithm>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "launcher_ship/status/control_service.h"
#include "mirelune_auth/request.h"
#include "ui_chrome/palette.h"

namespace fs = std::filesystem;
using namespace launcher_ship;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find("\n--\n");
    const std::string token_bytes = input.substr(0, cut);
    const std::string body = cut == std::string::npos ? std::string() : input.substr(cut + 4);

    const fs::path home = fuzz::scratch_dir() / "home";
    fuzz::reset_dir(home / ".runelite");
    {
        std::ofstream(home / ".runelite" / "osrs-control-token.txt", std::ios::binary)
            << token_bytes;
    }
    TokenSources src;
    src.env = [](const char*) { return std::optional<QString>(); };
    src.home = home;
    src.cwd = home / "none";
    const std::optional<QString> token = find_token(src);
    if (token) {
        FUZZ_CHECK(!token->isEmpty() && *token == token->trimmed());
        FUZZ_CHECK(token_bytes.find(token->toStdString()) != std::string::npos);
    } else {
        QString text = QString::fromUtf8(token_bytes);
        if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);  // a leading BOM is not text
        // a control character inside would go into a header: no token either
        const QString trimmed = text.trimmed();
        const bool control = std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) {
            return c.category() == QChar::Other_Control;
        });
        FUZZ_CHECK(!mirelune_auth::is_valid_utf8(token_bytes) || trimmed.isEmpty() || control);
    }

    // The reply as the poll takes it: a JSON object, or no reply.
    std::optional<nlohmann::json> health;
    std::optional<nlohmann::json> parsed = mirelune_auth::parse_outside_json(body);
    if (parsed && parsed->is_object()) health = std::move(parsed);
    const StatusDisplay shown = status_display(token.has_value(), health);
    QString want_text;
    const char* want_colour;
    if (!token) {
        want_text = "No session", want_colour = ui_chrome::BAD;
    } else if (!health || health->empty()) {
        want_text = "Offline", want_colour = ui_chrome::BAD;
    } else if (health->contains("loggedIn") && mirelune_auth::json_truthy((*health)["loggedIn"])) {
        want_text = "In game", want_colour = ui_chrome::OK;
    } else {
        want_colour = ui_chrome::RUN;
        const auto gs = health->find("gameState");
        want_text = gs != health->end() && gs->is_string()
                        ? QString::fromStdString(gs->get<std::string>())
                        : QStringLiteral("Not logged in");
    }
    FUZZ_CHECK(std::strcmp(shown.colour, want_colour) == 0);
    FUZZ_CHECK(shown.text == want_text);
    return 0;
}
