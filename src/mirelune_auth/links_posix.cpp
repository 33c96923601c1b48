/*
 * On POSIX, resolved_path is weakly_canonical and links are symlinks, so link_below has nothing to
 * report.
 */
#include "mirelune_auth/links.h"

#include <system_error>

namespace fs = std::filesystem;

namespace mirelune_auth::detail {

std::optional<fs::path> resolved_path(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    return real;
}

bool is_link(const fs::path& path) {
    std::error_code ec;
    // On error the status is not a symlink, so the answer is false.
    return fs::is_symlink(fs::symlink_status(path, ec));
}

bool link_below(const fs::path&, const fs::path&) {
    return false;
}

}  // namespace mirelune_auth::detail
