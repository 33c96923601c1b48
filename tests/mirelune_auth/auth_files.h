#pragma once
// File helpers of the account client tests: what a folder holds, a file's permission bits, and
// a file written in one call.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace auth_test {

// The names directly in `dir`, sorted; none when it does not exist.
// The lock files every launcher of a settings folder shares; they stay there by design.
inline bool is_lock_file(const std::filesystem::path& p) {
    return p.filename() == "session.lock" || p.filename() == "refresh.lock";
}

inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(dir)) return names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (!is_lock_file(e.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Everything below `dir`, folders too, as paths relative to it, sorted.
inline std::vector<std::string> paths_below(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (!is_lock_file(e.path()))
            names.push_back(std::filesystem::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The permission bits of `p`.
inline unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// `bytes` as the whole of `p`, its folders made first.
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace auth_test
