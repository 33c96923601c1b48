#pragma once
// Links in the file system the way the platform sees them: symbolic links on POSIX; on Windows
// every reparse point, junctions and symbolic links alike (the mingw runtime's std::filesystem
// sees neither). Bodies in links_posix.cpp and links_win.cpp.

#include <filesystem>
#include <optional>

namespace mirelune_auth::detail {

// `path` with every link followed, as far as it exists, and the rest appended as written
// (weakly canonical); none when it cannot be resolved (a link to itself, a dangling link).
std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path);

// Whether `path` itself (not what it names) is a link.
bool is_link(const std::filesystem::path& path);

// Whether a component of `inner` below `root` (`inner` itself included) is a link that a
// resolved path cannot be trusted to show: always false on POSIX, where resolved_path() sees
// every link; on Windows any existing reparse point there, since wine reports the final path of
// a handle as it was opened.
bool link_below(const std::filesystem::path& root, const std::filesystem::path& inner);

}  // namespace mirelune_auth::detail
