#pragma once
// Where the account client gets its configuration and folders from.
//
// Every public function of mirelune_auth takes a `const Context&` as its last parameter,
// defaulting to `default_context()`: the compiled-in configuration, the real home folder (and
// APPDATA on Windows) and the folder of the running executable as the resource directory.
// Tests and tools build their own:
//
//     mirelune_auth::Context ctx;
//     ctx.config = {"http://127.0.0.1:" + std::to_string(port), key, "demo@mirelune.test"};
//     ctx.settings_dir_override = tmp / "settings";   // session.json and scripts/ go here
//     mirelune_auth::login("demo@mirelune.test", "demo-password", ctx);
//
// A Context is a plain value; copying it is cheap and no function keeps a reference to it.

#include <filesystem>
#include <functional>
#include <optional>

#include "mirelune_config/config.h"

namespace mirelune_auth {

// One variable of the environment as a path (UTF-16 on Windows, bytes elsewhere), or nothing
// when it is unset.
using EnvironmentLookup = std::function<std::optional<std::filesystem::path>(const char* name)>;

struct Context {
    // Account server address, publishable key and the address behind the "test" aliases.
    mirelune_config::Config config = mirelune_config::compiled();
    // When not empty: the settings directory itself (the folder holding "session.json").
    std::filesystem::path settings_dir_override;
    // When not empty: the home folder used to find the settings directory (ignored when
    // settings_dir_override is set).
    std::filesystem::path home_override;
    // Windows only: when set, stands for the APPDATA variable (an empty value acts like an
    // unset one, as for the variable itself). Unset means the process environment.
    std::optional<std::filesystem::path> appdata_override;
    // Where HOME (USERPROFILE, HOMEDRIVE, HOMEPATH and APPDATA on Windows) are read. Empty means
    // the process environment.
    EnvironmentLookup environment;
    // When not empty: the folder of the shipped resource files (its "data" folder is the
    // second source of seed_runtime_data). Empty means the running executable's folder.
    std::filesystem::path resource_dir;
};

// The process default: compiled configuration, real home folder, executable's folder.
const Context& default_context();

}  // namespace mirelune_auth
