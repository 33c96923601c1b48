/*
 * Reads the /proc/self/exe link; any error gives an empty path.
 */
#include "mirelune_os/executable.h"

#include <system_error>

namespace mirelune_os {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return p;
    return {};
}

}  // namespace mirelune_os
