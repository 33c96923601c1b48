#pragma once
// Where the running program lies, asked of the system (GetModuleFileNameW on Windows,
// /proc/self/exe elsewhere): the one place that knows how. Bodies in executable_win.cpp and
// executable_posix.cpp.

#include <filesystem>

namespace mirelune_os {

// The running executable's path as the system reports it (absolute; not resolved further);
// empty when the system cannot tell.
std::filesystem::path executable_path();

}  // namespace mirelune_os
