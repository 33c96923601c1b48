#pragma once
// Download of the account's script files into the script cache.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "mirelune_auth/context.h"

namespace mirelune_auth {

struct SyncResult {
    SyncResult() = default;
    SyncResult(bool ok_, std::string error_) : ok(ok_), error(std::move(error_)) {}
    bool ok = false;
    std::string error;          // empty on success, never empty on failure
    int status = 0;             // a failed request's status (0: no reply, or no request failed)
    std::string retry_after;    // that reply's Retry-After, as sent
    std::size_t requests = 0;   // requests sent
    std::size_t fetched = 0;    // files whose content was fetched by the changed-rows request
    std::size_t unchanged = 0;  // listed files already in the cache as the server has them
    bool full = false;          // the whole table was read
};

struct SyncOptions {
    // Ask for each row's content_sha256 first and fetch only what the cache lacks; the whole
    // table when most rows changed, or when the server has no such column.
    bool only_changed = true;
    // Write nothing unless a session is saved (a launcher's download: a logout in another
    // process stands). Without it, a session saved when the download began must still be.
    bool require_session = false;
};

// Brings the cache up to the account's rows with the user's token (60 s per wait): the rows'
// digests first ("select=path,content_sha256"), then the content of changed rows only, so the
// files written are those a whole read ("select=path,content") would write, byte for byte.
// Rows whose path would leave the cache are skipped; a file-system error stops the download with
// its text. Files the cache holds as the server has them (by a manifest beside the cache of what
// was written, checked against the bytes on disk) are not fetched again.
SyncResult sync_script_files(const std::string& access_token,
                             const Context& ctx = default_context());
SyncResult sync_script_files(const std::string& access_token, const SyncOptions& options,
                             const Context& ctx = default_context());

// The download as a value: what a launcher calls to bring the cache up to the account's rows
// (sync_script_files unless a test or a benchmark passes its own).
using Download = std::function<SyncResult(const std::string& access_token,
                                          const SyncOptions& options, const Context& ctx)>;
Download default_download();

// Writes the rows of an already fetched whole-table reply. With a `generation`
// (session_generation() when the download began), nothing is written when a logout or sign-in
// has come since: the result is then (false, "The download was stopped by a logout."). The
// writes hold the session state lock, so a logout waits for them and never sees them after.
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
std::optional<std::filesystem::path> script_destination(
    const std::filesystem::path& cache_root, const std::string& row_path,
    const NameRules& rules = native_name_rules());

// Temporary files of the download are ".mlp-" + 16 hex digits + ".tmp" in the destination's
// folder; this removes those of `folder` whose writer no longer runs, and those last written at
// least `min_age` ago.
void remove_stale_download_temporaries(const std::filesystem::path& folder,
                                       std::chrono::seconds min_age);

namespace detail {

// Called between the steps of each file's write ("written": the new file complete on disk beside
// the old one; "renamed": in place), so a test can stop the process exactly there.
using DownloadStepHook = void (*)(const char* step);
void set_download_step_hook(DownloadStepHook hook);

}  // namespace detail

}  // namespace mirelune_auth
