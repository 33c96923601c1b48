#include "mirelune_auth/links.h"

#include "mirelune_os/win32.h"

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace mirelune_auth::detail {

namespace {

bool present(const fs::path& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The final path of an existing file or folder, every reparse point on the way followed.
std::optional<fs::path> final_path(const fs::path& path) {
    // No access rights needed; the backup flag lets a folder be opened too.
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED);
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED);
    }
    CloseHandle(h);
    if (n == 0 || n >= buffer.size()) return std::nullopt;
    buffer.resize(n);
    // "\\?\C:\..." for a drive, "\\?\UNC\server\share\..." for a share.
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        buffer = L"\\\\" + buffer.substr(8);
    } else if (buffer.rfind(L"\\\\?\\", 0) == 0) {
        buffer = buffer.substr(4);
    }
    return fs::path(buffer);
}

}  // namespace

std::optional<fs::path> resolved_path(const fs::path& path) {
    const fs::path whole = fs::absolute(path).lexically_normal();
    // The deepest part that exists is resolved; the rest is not there yet.
    fs::path base = whole;
    std::vector<fs::path> rest;
    while (!present(base)) {
        if (!base.has_relative_path()) return whole;
        rest.push_back(base.filename());
        base = base.parent_path();
    }
    std::optional<fs::path> real = final_path(base);
    if (!real) return std::nullopt;
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) *real /= *it;
    return real;
}

bool is_link(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool link_below(const fs::path& root, const fs::path& inner) {
    const fs::path top = root.lexically_normal();
    for (fs::path p = inner.lexically_normal(); p.has_relative_path() && p != top;
         p = p.parent_path()) {
        if (is_link(p)) return true;
        if (p.parent_path() == p) break;
    }
    return false;
}

}  // namespace mirelune_auth::detail
