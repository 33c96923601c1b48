#pragma once
// What the window works against: the application root, the game client's control service, the
// account client's context and the way to open the browser. The window takes one at
// construction; the default is the process's start-up values (startup.h), which tests and the
// benchmarks replace by passing their own.

#include <QString>
#include <filesystem>
#include <functional>
#include <string>

#include "mirelune_auth/context.h"
#include "mirelune_auth/google.h"

namespace launcher_ship {

struct LauncherEnvironment {
    std::filesystem::path root;            // application root (the interpreter and data under it)
    QString control_api;                   // the control service's base address
    mirelune_auth::Context account;        // the account server and the settings folder
    // Opens Google's sign-in page; false when no browser could be started.
    std::function<bool(const std::string& url)> browser;

    // The start-up values: ROOT, API, the compiled configuration with the real settings folder,
    // and the system's browser.
    static LauncherEnvironment from_startup();

    // The account's script cache: the working folder of a run, bots/ holds the scripts.
    std::filesystem::path script_cache() const;
    std::filesystem::path bots_dir() const;
    // Every run's log file: the settings folder's logs/ (a logout leaves it).
    std::filesystem::path logs_dir() const;
};

}  // namespace launcher_ship
