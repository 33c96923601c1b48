#pragma once
// Download of the account's script files into the script cache.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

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

// Writes the rows of an already fetched reply (the second half of sync_script_files).
SyncResult write_script_rows(const nlohmann::json& rows, const Context& ctx = default_context());

// Where a row's "path" lands below `cache_root`, or none when the row must be skipped
// (empty, a ".." component, a drive or stream name on Windows, or anything else that would not
// lie below the root).
std::optional<std::filesystem::path> script_destination(const std::filesystem::path& cache_root,
                                                        const std::string& row_path);

}  // namespace mirelune_auth
