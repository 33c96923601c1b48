/*
 * Fills a LauncherEnvironment from the process's start-up values and derives the account's folders
 * from its context. script_cache, bots_dir and logs_dir read the context at each call, so they
 * follow whatever context the environment holds. bots_dir lies under the script cache, while
 * logs_dir lies under the settings folder.
 */
#include "launcher_ship/environment.h"

#include "launcher_ship/platform/platform.h"
#include "launcher_ship/startup.h"
#include "mirelune_auth/paths.h"

namespace launcher_ship {

LauncherEnvironment LauncherEnvironment::from_startup() {
    LauncherEnvironment env;
    env.root = ROOT;
    env.control_api = API;
    env.account = mirelune_auth::default_context();
    // The platform call's result passes straight through as the bool.
    env.browser = [](const std::string& url) { return platform::open_browser(url); };
    env.token_sources = default_token_sources();
    env.download = mirelune_auth::default_download();
    // Fields not set here keep their declared defaults: a kill_grace of 1500 ms, no
    // run_environment and an empty save_folder.
    return env;
}

std::filesystem::path LauncherEnvironment::script_cache() const {
    return mirelune_auth::script_cache_dir(account);
}

std::filesystem::path LauncherEnvironment::bots_dir() const {
    return script_cache() / "bots";
}

std::filesystem::path LauncherEnvironment::logs_dir() const {
    return mirelune_auth::settings_dir(account) / "logs";
}

}  // namespace launcher_ship
