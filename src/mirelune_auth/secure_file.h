#pragma once
// Owner-only files replaced atomically: the new content goes to a temporary file created
// owner-only in the target's folder, and only a complete file is renamed over the target.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mirelune_auth::detail {

// Writes `content` (line feeds become CR LF on Windows, as the platform's text mode does) to a
// fresh owner-only temporary file beside `target`; then, holding `commit_lock`, asks
// `may_commit` and renames the temporary file over `target` when it says yes (else removes
// it). Whoever deletes `target` under the same lock thus never sees it come back from a write
// that was decided before. Returns an empty text on success or a declined commit, else the
// error's text.
std::string write_owner_only_atomically(const std::filesystem::path& target,
                                        const std::string& content, std::mutex& commit_lock,
                                        const std::function<bool()>& may_commit);

// How long a temporary file of a writer that may still run is left alone: far longer than any
// write takes. A file whose writer is gone may go at once.
constexpr std::chrono::seconds kStaleTemporaryAge = std::chrono::minutes(2);

// Removes the temporary files that write_owner_only_atomically() leaves beside `target` when
// killed mid-write: those whose writer no longer runs, and those last written at least
// `min_age` ago.
void remove_stale_temporaries(const std::filesystem::path& target, std::chrono::seconds min_age);

// Makes an existing file readable and writable by its owner only.
void restrict_to_owner(const std::filesystem::path& file);

// Platform bodies (secure_file_posix.cpp, secure_file_win.cpp).
// Creates `path` (failing if it exists) owner-only, writes `bytes` and flushes them to disk.
// Returns an empty text or the error's text naming `shown_as` (the file the user knows of).
std::string write_new_file(const std::filesystem::path& path, const std::string& bytes,
                           const std::filesystem::path& shown_as);
// Renames `from` over `to`, replacing it. Empty on success, else the system's text for the
// error; `name_refused` is then set when the file system refuses the name `to` itself (too
// long, or not a name it takes).
std::string rename_over(const std::filesystem::path& from, const std::filesystem::path& to,
                        bool& name_refused);
// std::fopen of `path` in the system's own encoding of it (the wide call on Windows, where the
// narrow one would take the ANSI code page). `mode` as for fopen.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);
// The whole file, opened with `mode` ("r": the platform's text mode, "rb": bytes); none when it
// cannot be read or holds more than `limit` bytes. Plain stdio: an iostream would set up the C++
// locale and all its facets, 0.3 MiB of a start-up that needs none.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, const char* mode,
                                           std::size_t limit);

// Pushes a closed file's data to the disk; empty, or the system's text naming `shown_as`.
std::string flush_path_to_disk(const std::filesystem::path& path,
                               const std::filesystem::path& shown_as);
// The platform's text mode: LF becomes CR LF on Windows, nothing changes elsewhere.
std::string text_mode_bytes(const std::string& content);
unsigned long current_process_id();
// Whether a process with this id runs now (ours counts). A leftover temporary file whose writer
// is gone can go at once; one whose writer may still run is left alone.
bool process_alive(unsigned long pid);
// The writer's process id in the temporary names we make; 0 when `digits` is none.
unsigned long pid_in_name(std::string_view digits);

}  // namespace mirelune_auth::detail
