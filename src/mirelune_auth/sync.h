#pragma once
// Download of the account's script files into the script cache.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "mirelune_auth/context.h"

namespace mirelune_auth {

struct SyncResult {
    bool ok = false;
    std::string error;  // empty on success, never empty on failure
};

// Fetches "/rest/v1/script_files?select=path,content" with the user's token (60 s per wait)
// and writes each row below script_cache_dir(). Rows whose path would leave the cache are
// skipped; a file-system error stops the download with its text.
SyncResult sync_script_files(const std::string& access_token, const Context& ctx = default_context());

// Writes the rows of an already fetched reply (the second half of sync_script_files). With a
// `generation` (session_generation() when the download began), each file is only moved into
// place while no logout or sign-in has come since; once one has, nothing more is written, what
// this call wrote is removed and the result is (false, "The download was stopped by a logout.").
SyncResult write_script_rows(const nlohmann::json& rows, const Context& ctx = default_context(),
                             std::optional<std::uint64_t> generation = std::nullopt);

// The file-name rules a path component must meet. Windows refuses more than POSIX does, and
// the rules are a value so that both tables can be checked on any system.
struct NameRules {
    bool windows = false;  // reserved device names, trailing dot or space, <>:"|?* refused
};
NameRules native_name_rules();

// Whether one component of a row's path may name a file or folder: not empty, "." or "..",
// no control character (NUL included), and the platform's own rules.
bool path_component_ok(const std::string& component, const NameRules& rules);

// Where a row's "path" lands below `cache_root`, or none when the row must be skipped
// (empty, a component path_component_ok() refuses, or anything else that would not lie below
// the root).
std::optional<std::filesystem::path> script_destination(const std::filesystem::path& cache_root,
                                                        const std::string& row_path,
                                                        const NameRules& rules = native_name_rules());

// Temporary files of the download are ".mlp-" + 16 hex digits + ".tmp" in the destination's
// folder; this removes those of `folder` whose writer no longer runs, and those last written at
// least `min_age` ago.
void remove_stale_download_temporaries(const std::filesystem::path& folder, std::chrono::seconds min_age);

}  // namespace mirelune_auth
