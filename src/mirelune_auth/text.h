#pragma once
// Internal text helpers (trim and UTF-8 repair are declared in request.h).
#include <filesystem>
#include <string>

namespace mirelune_auth {

// Unicode lower case of UTF-8 text.
std::string to_lower(const std::string& text);

// A path as UTF-8 text, and UTF-8 text as a path, on every platform.
std::string path_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(const std::string& text);

namespace detail {
// Unicode lower case of code points, in place: the system's invariant mapping on Windows
// (text_win.cpp), the C.UTF-8 locale's elsewhere (text_posix.cpp); ASCII when neither is there.
void lower_code_points(std::u32string& text);
}  // namespace detail

}  // namespace mirelune_auth
