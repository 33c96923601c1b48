#include "launcher_ship/environment.h"

#include "launcher_ship/platform/platform.h"
#include "launcher_ship/startup.h"
#include "mirelune_auth/paths.h"

namespace launcher_ship {

LauncherEnvironment LauncherEnvironment::from_startup() {
    return LauncherEnvironment{ROOT, API, mirelune_auth::default_context(),
                               [](const std::string& url) { return platform::open_browser(url); }};
}

std::filesystem::path LauncherEnvironment::script_cache() const {
    return mirelune_auth::script_cache_dir(account);
}

std::filesystem::path LauncherEnvironment::bots_dir() const { return script_cache() / "bots"; }

std::filesystem::path LauncherEnvironment::logs_dir() const { return mirelune_auth::settings_dir(account) / "logs"; }

}  // namespace launcher_ship
