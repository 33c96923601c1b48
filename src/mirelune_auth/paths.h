#pragma once
// The settings directory, the session file's place and the script cache.

#include <filesystem>
#include <optional>

#include "mirelune_auth/context.h"

namespace mirelune_auth {

// "MireluneBOT" under APPDATA on Windows (or home\AppData\Roaming when APPDATA is unset or
// empty), under the home folder's ".config" elsewhere. Only computes.
std::filesystem::path settings_dir(const Context& ctx = default_context());

// settings_dir() / "session.json". Only computes.
std::filesystem::path session_path(const Context& ctx = default_context());

// The script cache root: "scripts" beside the session file. Only computes.
std::filesystem::path script_cache_dir(const Context& ctx = default_context());

// Copies the regular files directly inside the first existing source folder (data_folder when
// given, else the resource directory's "data") into the cache's "data" folder, with their times
// and permission bits. Creates that folder in any case. Never fails; errors are swallowed.
void seed_runtime_data(const std::optional<std::filesystem::path>& data_folder = std::nullopt,
                       const Context& ctx = default_context());

// Deletes the "*.py" entries directly inside the cache's "bots" folder (case-insensitively on
// Windows); anything that cannot be deleted is skipped.
void clear_script_cache(const Context& ctx = default_context());
// The same, telling why a cached script could not be deleted (the first such one; empty when
// all went). A folder named like a script is no failure.
std::string remove_cached_scripts(const Context& ctx = default_context());

namespace detail {

// Platform bodies (paths_posix.cpp, paths_win.cpp).
// A variable of the process environment, as EnvironmentLookup gives it.
std::optional<std::filesystem::path> process_environment(const char* name);
// The user's home folder from `env` (USERPROFILE, HOMEDRIVE and HOMEPATH on Windows; HOME, then
// the password database, elsewhere).
std::filesystem::path system_home_folder(const EnvironmentLookup& env);
// The folder that holds the settings directory: APPDATA (or `appdata_override`) from `env` on
// Windows, else home\AppData\Roaming; home/.config elsewhere.
std::filesystem::path settings_parent(const std::optional<std::filesystem::path>& appdata_override,
                                      const std::filesystem::path& home,
                                      const EnvironmentLookup& env);
// Gives `to` the access and modification times of `from`; failures are ignored.
void copy_file_times(const std::filesystem::path& from, const std::filesystem::path& to);
// Whether a file name ends in ".py" (in any case on Windows, as its file system matches names).
bool is_py_name(const std::filesystem::path& name);

}  // namespace detail

}  // namespace mirelune_auth
