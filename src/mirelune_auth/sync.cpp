#include "mirelune_auth/sync.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "mirelune_auth/paths.h"
#include "mirelune_auth/request.h"
#include "mirelune_auth/text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace mirelune_auth {

namespace {

// `inner` lies strictly below `root`, component by component (both already normal).
bool strictly_below(const fs::path& root, const fs::path& inner) {
    auto r = root.begin(), i = inner.begin();
    for (; r != root.end(); ++r, ++i) {
        if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
        if (i == inner.end() || *r != *i) return false;
    }
    return i != inner.end();
}

std::vector<std::string> split_components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

std::string errno_text(int err, const fs::path& p) {
    return std::error_code(err, std::generic_category()).message() + ": '" + path_utf8(p) + "'";
}

// The content as UTF-8, in the platform's text mode (LF written as CR LF on Windows). The file
// is written beside its destination and renamed into place, so a script started while a download
// rewrites it (or a full disk, or a crash) never finds it half-written.
std::string write_text_file(const fs::path& dest, const std::string& content) {
    std::error_code ec;
    if (fs::is_directory(dest, ec)) return errno_text(EISDIR, dest);
    static std::atomic<unsigned> serial{0};
    fs::path part = dest;
    part += ".part" + std::to_string(serial.fetch_add(1)) + "-" +
            std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) % 100000);
#ifdef _WIN32
    FILE* f = _wfopen(part.c_str(), L"w");
#else
    FILE* f = std::fopen(part.c_str(), "w");
#endif
    if (!f) return errno_text(errno, dest);
    const size_t written = content.empty() ? 0 : std::fwrite(content.data(), 1, content.size(), f);
    const int write_errno = errno;
    const bool ok = written == content.size();
    const bool closed = std::fclose(f) == 0;
    const int close_errno = errno;
    if (!ok || !closed) {
        fs::remove(part, ec);
        return errno_text(!ok ? write_errno : close_errno, dest);
    }
#ifndef _WIN32
    // ext4 flushes the data of a file renamed over another at once (auto_da_alloc), which made
    // rewriting 500 cached scripts several times slower; the old file goes first instead. The
    // destination is then briefly absent, never half-written.
    fs::remove(dest, ec);
#endif
    fs::rename(part, dest, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        return ec.message() + ": '" + path_utf8(dest) + "'";
    }
    return {};
}

}  // namespace

namespace {

// Folders already resolved (and made) during one download, so that 500 rows in "bots" cost one
// resolution of "bots", not 500.
struct FolderCache {
    std::map<fs::path, bool> below_root;
    std::set<fs::path> made;
};

std::optional<fs::path> destination_below(const fs::path& cache_root, const fs::path& root_real,
                                          const std::string& row_path, FolderCache& cache) {
    std::string path = row_path;
    for (char& c : path)
        if (c == '\\') c = '/';
    path.erase(0, path.find_first_not_of('/'));
    if (path.empty()) return std::nullopt;

    const std::vector<std::string> parts = split_components(path);
    fs::path dest = cache_root;
    bool any = false;
    for (const std::string& part : parts) {
        if (part == "..") return std::nullopt;
        if (part.empty() || part == ".") continue;
#ifdef _WIN32
        // "C:" names a drive and "name:stream" an alternate data stream; neither is a plain file.
        if (part.find(':') != std::string::npos) return std::nullopt;
#endif
        const fs::path component = path_from_utf8(part);
        if (component.has_root_path() || component.has_root_name()) return std::nullopt;
        dest /= component;
        any = true;
    }
    if (!any) return std::nullopt;

    // Lexically below the root, and still below it once links and the platform's own name
    // rules (trailing dots and spaces on Windows) have had their say.
    const fs::path root_normal = cache_root.lexically_normal();
    if (!strictly_below(root_normal, dest.lexically_normal())) return std::nullopt;
    std::error_code ec;
    const fs::path parent = dest.parent_path();
    auto known = cache.below_root.find(parent);
    if (known == cache.below_root.end()) {
        const fs::path parent_real = fs::weakly_canonical(parent, ec);
        const bool ok = !ec && (parent_real == root_real || strictly_below(root_real, parent_real));
        known = cache.below_root.emplace(parent, ok).first;
    }
    if (!known->second) return std::nullopt;
    // The file itself may be a link somewhere else; writing would follow it.
    if (fs::is_symlink(fs::symlink_status(dest, ec))) {
        const fs::path dest_real = fs::weakly_canonical(dest, ec);
        if (ec || !strictly_below(root_real, dest_real)) return std::nullopt;
    }
    return dest;
}

}  // namespace

std::optional<fs::path> script_destination(const fs::path& cache_root, const std::string& row_path) {
    std::error_code ec;
    const fs::path root_real = fs::weakly_canonical(cache_root, ec);
    if (ec) return std::nullopt;
    FolderCache cache;
    return destination_below(cache_root, root_real, row_path, cache);
}

SyncResult write_script_rows(const json& rows, const Context& ctx) {
    if (!rows.is_array()) return {false, "Could not download scripts."};
    try {
        const fs::path root = script_cache_dir(ctx);
        std::error_code ec;
        fs::create_directories(root / "bots", ec);
        if (ec) return {false, ec.message() + ": '" + path_utf8(root / "bots") + "'"};

        const fs::path root_real = fs::weakly_canonical(root, ec);
        if (ec) return {false, ec.message() + ": '" + path_utf8(root) + "'"};
        FolderCache cache;
        cache.made.insert(root / "bots");
        size_t written = 0;
        for (const json& row : rows) {
            if (!row.is_object()) continue;
            std::string path;
            if (auto p = row.find("path"); p != row.end() && p->is_string()) path = p->get<std::string>();
            auto content = row.find("content");
            if (path.empty() || content == row.end() || !content->is_string()) continue;
            const std::optional<fs::path> dest = destination_below(root, root_real, path, cache);
            if (!dest) continue;
            if (cache.made.insert(dest->parent_path()).second) {
                fs::create_directories(dest->parent_path(), ec);
                if (ec) {
                    cache.made.erase(dest->parent_path());
                    return {false, ec.message() + ": '" + path_utf8(dest->parent_path()) + "'"};
                }
            }
            if (std::string err = write_text_file(*dest, content->get_ref<const std::string&>()); !err.empty())
                return {false, err};
            ++written;
        }
        if (written == 0 && !rows.empty()) return {false, "Could not save scripts."};
        return {true, ""};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

SyncResult sync_script_files(const std::string& access_token, const Context& ctx) {
    if (access_token.empty() || !configured(ctx)) return {false, "Account server is not configured."};
    const Response r = _request("GET", endpoint("/rest/v1/script_files?select=path,content", ctx),
                                _headers(access_token, ctx), std::nullopt, 60.0);
    if (r.status < 200 || r.status > 299) return {false, _auth_error(r.payload)};
    return write_script_rows(r.payload, ctx);
}

}  // namespace mirelune_auth
