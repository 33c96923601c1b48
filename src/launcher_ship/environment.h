#pragma once
// What the window works against: the application root, the game client's control service, the
// account client's context, the way to open the browser, the download, the stop's grace time and
// what a run's environment adds. The window takes one at construction; the default is the
// process's start-up values (startup.h), which tests and the benchmarks replace by passing their
// own.

#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "launcher_ship/status/control_service.h"
#include "mirelune_auth/context.h"
#include "mirelune_auth/google.h"
#include "mirelune_auth/sync.h"

namespace launcher_ship {

struct LauncherEnvironment {
    std::filesystem::path root;      // application root (the interpreter and data under it)
    QString control_api;             // the control service's base address
    mirelune_auth::Context account;  // the account server and the settings folder
    // Opens Google's sign-in page; false when no browser could be started.
    std::function<bool(const std::string& url)> browser;
    // Where the status poll looks for the control service's token.
    TokenSources token_sources;
    // Brings the account's scripts into the cache, at every tick and for a missing script.
    mirelune_auth::Download download;
    // From a stop's terminate request to the forced kill of what is left of the run.
    std::chrono::milliseconds kill_grace{1500};
    // What each run's environment sets over the launcher's own ("NAME", "value"), asked at every
    // start; the launcher's PYTHONUNBUFFERED and PYTHONIOENCODING come after it and always win.
    std::function<std::vector<std::pair<std::string, std::string>>()> run_environment;
    // Where "Save log…" offers to save; empty: the Documents folder, else the home folder.
    QString save_folder;

    // The start-up values: ROOT, API, the compiled configuration with the real settings folder,
    // the system's browser, the process's token sources and the real download.
    static LauncherEnvironment from_startup();

    // The account's script cache: the working folder of a run, bots/ holds the scripts.
    std::filesystem::path script_cache() const;
    std::filesystem::path bots_dir() const;
    // Every run's log file: the settings folder's logs/ (a logout leaves it).
    std::filesystem::path logs_dir() const;
};

}  // namespace launcher_ship
