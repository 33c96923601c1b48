#pragma once
// What a window under test works against, as values: the settings folder and the token's places
// inside a temporary home, the token itself, a download that needs no server, no browser and
// what each run's environment adds. And signing a window in without the account server: the
// session is saved and applied as a sign-in applies it, its first tick running that download.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launcher_ship/account/account_flow.h"
#include "launcher_ship/environment.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/status/control_service.h"
#include "mirelune_auth/session.h"
#include "mirelune_auth/sync.h"

namespace test_support {

// The OSRS_CONTROL_TOKEN a window's status sees, changed while the window runs (its poll
// threads read it). Unset: the token files are read.
class TokenValue {
  public:
    explicit TokenValue(std::optional<QString> value) : value_(std::move(value)) {}
    void set(std::optional<QString> value) {
        std::lock_guard<std::mutex> hold(lock_);
        value_ = std::move(value);
    }
    std::optional<QString> get() const {
        std::lock_guard<std::mutex> hold(lock_);
        return value_;
    }

  private:
    mutable std::mutex lock_;
    std::optional<QString> value_;
};

// The token's places: `token` as the variable (no other variable set), the files under `home`.
inline launcher_ship::TokenSources token_sources(std::shared_ptr<const TokenValue> token,
                                                 const std::filesystem::path& home) {
    launcher_ship::TokenSources s;
    s.env = [token](const char* name) -> std::optional<QString> {
        if (std::strcmp(name, "OSRS_CONTROL_TOKEN") == 0) return token->get();
        return std::nullopt;
    };
    s.home = home;
    s.cwd = home;
    return s;
}

// The run's environment additions, changed between starts.
using RunEnvironment = std::vector<std::pair<std::string, std::string>>;

// A download that writes nothing and succeeds: the catalog's scripts count as the account's.
inline mirelune_auth::Download no_download() {
    return
        [](const std::string&, const mirelune_auth::SyncOptions&, const mirelune_auth::Context&) {
            return mirelune_auth::SyncResult{true, {}};
        };
}

// A window's environment over `root` and a temporary `home`: the settings folder home/settings,
// the token `token`, the control service at `api`, no_download, the browser that opens nothing.
inline launcher_ship::LauncherEnvironment window_environment(
    const std::filesystem::path& home, const std::filesystem::path& root,
    std::shared_ptr<const TokenValue> token,
    const QString& api = QStringLiteral("http://127.0.0.1:9")) {
    launcher_ship::LauncherEnvironment env = launcher_ship::LauncherEnvironment::from_startup();
    env.root = root;
    env.control_api = api;
    env.account.settings_dir_override = home / "settings";
    env.token_sources = token_sources(std::move(token), home);
    env.download = no_download();
    env.browser = [](const std::string&) { return true; };
    env.save_folder = QString::fromStdU16String(home.u16string());
    return env;
}

// `session` with an end an hour away.
inline mirelune_auth::Session lasting(mirelune_auth::Session session) {
    const std::int64_t now = mirelune_auth::unix_now();
    session.received_at = now;
    session.expires_in = 3600;
    session.expires_at = now + 3600;
    return session;
}

// Signed in as `session` (saved, as a sign-in saves it); the applied record, once its first tick
// has ended and the catalog is listed (null when the tick did not end within 10 s).
inline std::shared_ptr<const mirelune_auth::Session> sign_in(
    launcher_ship::Launcher& w, const mirelune_auth::Session& session) {
    const auto applied = std::make_shared<const mirelune_auth::Session>(lasting(session));
    if (!mirelune_auth::save_session(*applied, w.environment().account).empty()) return nullptr;
    w.account().apply(applied);
    QElapsedTimer waited;
    waited.start();
    while (w.account().tick_running()) {
        if (waited.elapsed() > 10000) return nullptr;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return w.account().session();
}

}  // namespace test_support
