#include "mirelune_auth/sync.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <random>
#include <string_view>
#include <vector>

#include "mirelune_auth/links.h"
#include "mirelune_auth/paths.h"
#include "mirelune_auth/request.h"
#include "mirelune_auth/secure_file.h"
#include "mirelune_auth/session.h"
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

std::string random_hex16() {
    static std::atomic<std::uint64_t> counter{0};
    static const std::uint64_t seed = [] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }();
    // splitmix64 of a per-process seed and a counter: distinct names, cheap to make.
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    static const char* hex = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, z >>= 4) out[static_cast<size_t>(i)] = hex[z & 15];
    return out;
}

constexpr std::string_view kTempPrefix = ".mlp-";
constexpr std::string_view kTempSuffix = ".tmp";

// ".mlp-<pid>-<16 hex>.tmp": the writer's process id, then a random part. Returns the pid, or
// nullopt when the name is not one of ours.
std::optional<unsigned long> download_temporary_writer(const std::string& name) {
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return std::nullopt;
    const std::string_view mid =
        std::string_view(name).substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
    const size_t dash = mid.find('-');
    if (dash == std::string_view::npos || mid.size() - dash - 1 != 16) return std::nullopt;
    const unsigned long pid = detail::pid_in_name(mid.substr(0, dash));
    if (pid == 0) return std::nullopt;
    return pid;
}

// The content as UTF-8, in the platform's text mode (LF written as CR LF on Windows). The file
// is written beside its destination under a short name of its own (so a name at the file
// system's length limit still works) and renamed into place, so a script started while a
// download rewrites it (or a full disk, or a crash) never finds it half-written. `commit` moves
// it into place and may decline; then the temporary file goes and `declined` is set.
// A name the file system itself refuses sets `refused` and is no failure: the row is skipped.
std::string write_text_file(const fs::path& dest, const std::string& content,
                            const std::function<bool(const std::function<void()>&)>& commit, bool& declined,
                            bool& refused) {
    std::error_code ec;
    if (fs::is_directory(dest, ec)) return errno_text(EISDIR, dest);
    // A name already taken (left by a writer that was killed, or by a forked copy of this process
    // with the same seed) is no failure: take another.
    fs::path part;
    FILE* f = nullptr;
    for (int attempt = 0; attempt < 16 && !f; ++attempt) {
        part = dest.parent_path() / (std::string(kTempPrefix) + std::to_string(detail::current_process_id()) + "-" +
                                     random_hex16() + std::string(kTempSuffix));
        f = detail::open_file(part, "wx");
        if (!f && errno != EEXIST) break;
    }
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
    std::string rename_error;
    declined = !commit([&] {
#ifndef _WIN32
        // ext4 flushes the data of a file renamed over another at once (auto_da_alloc), which
        // made rewriting 500 cached scripts several times slower; the old file goes first
        // instead. The destination is then briefly absent, never half-written.
        fs::remove(dest, ec);
#endif
        rename_error = detail::rename_over(part, dest, refused);
    });
    if (declined || !rename_error.empty()) {
        std::error_code ignored;
        fs::remove(part, ignored);
        return declined || refused ? std::string() : rename_error + ": '" + path_utf8(dest) + "'";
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
                                          const std::string& row_path, FolderCache& cache, const NameRules& rules) {
    std::string path = row_path;
    for (char& c : path)
        if (c == '\\') c = '/';
    path.erase(0, path.find_first_not_of('/'));
    if (path.empty()) return std::nullopt;

    const std::vector<std::string> parts = split_components(path);
    fs::path dest = cache_root;
    bool any = false;
    for (const std::string& part : parts) {
        if (part.empty() || part == ".") continue;
        if (!path_component_ok(part, rules)) return std::nullopt;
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
    const fs::path parent = dest.parent_path();
    auto known = cache.below_root.find(parent);
    if (known == cache.below_root.end()) {
        const std::optional<fs::path> parent_real = detail::resolved_path(parent);
        const bool ok = parent_real && (*parent_real == root_real || strictly_below(root_real, *parent_real));
        known = cache.below_root.emplace(parent, ok).first;
    }
    if (!known->second || detail::link_below(cache_root, dest)) return std::nullopt;
    // The file itself may be a link somewhere else; writing would follow it.
    if (detail::is_link(dest)) {
        const std::optional<fs::path> dest_real = detail::resolved_path(dest);
        if (!dest_real || !strictly_below(root_real, *dest_real)) return std::nullopt;
    }
    return dest;
}

}  // namespace

NameRules native_name_rules() {
#ifdef _WIN32
    return {true};
#else
    return {false};
#endif
}

bool path_component_ok(const std::string& part, const NameRules& rules) {
    if (part.empty() || part == "." || part == "..") return false;
    for (char ch : part) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '/') return false;
    }
    if (!rules.windows) return true;
    // "C:" names a drive and "name:stream" an alternate data stream; the others are refused by
    // the file system itself, and a trailing dot or space is silently dropped by it.
    if (part.find_first_of("<>:\"|?*\\") != std::string::npos) return false;
    if (part.back() == '.' || part.back() == ' ') return false;
    // Device names stay devices with any extension ("nul.txt"), in any case: the reserved names
    // Windows documents (COM and LPT with 0 to 9 and the superscript digits 1, 2, 3) and the
    // console's own.
    std::string stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == device) return false;
    if (stem.starts_with("COM") || stem.starts_with("LPT")) {
        const std::string_view digit = std::string_view(stem).substr(3);
        if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return false;
        if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return false;  // ¹ ² ³
    }
    return true;
}

void remove_stale_download_temporaries(const fs::path& folder, std::chrono::seconds min_age) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code item;
        const auto writer = download_temporary_writer(path_utf8(it->path().filename()));
        if (!writer || !it->is_regular_file(item)) continue;
        const bool writer_gone = *writer != detail::current_process_id() && !detail::process_alive(*writer);
        const auto written = it->last_write_time(item);
        if (!item && (writer_gone || now - written >= min_age)) fs::remove(it->path(), item);
    }
}

std::optional<fs::path> script_destination(const fs::path& cache_root, const std::string& row_path,
                                           const NameRules& rules) {
    const std::optional<fs::path> root_real = detail::resolved_path(cache_root);
    if (!root_real) return std::nullopt;
    FolderCache cache;
    return destination_below(cache_root, *root_real, row_path, cache, rules);
}

SyncResult write_script_rows(const json& rows, const Context& ctx, std::optional<std::uint64_t> generation) {
    if (!rows.is_array()) return {false, "Could not download scripts."};
    try {
        const fs::path root = script_cache_dir(ctx);
        std::error_code ec;
        fs::create_directories(root / "bots", ec);
        if (ec) return {false, ec.message() + ": '" + path_utf8(root / "bots") + "'"};

        const std::optional<fs::path> resolved_root = detail::resolved_path(root);
        if (!resolved_root) return {false, "The script folder cannot be resolved: '" + path_utf8(root) + "'"};
        const fs::path& root_real = *resolved_root;
        FolderCache cache;
        size_t written = 0;
        std::vector<fs::path> wrote;
        const auto commit = [&](const std::function<void()>& move) {
            if (!generation) {
                move();
                return true;
            }
            return detail::commit_in_generation(*generation, move);
        };
        // A logout came in: what this download wrote must not outlive it.
        const auto stopped = [&] {
            std::error_code ignored;
            for (const fs::path& p : wrote) fs::remove(p, ignored);
            return SyncResult{false, "The download was stopped by a logout."};
        };
        const NameRules rules = native_name_rules();
        // Leftovers of a download killed mid-write, old enough that no download of ours still
        // writes them.
        constexpr auto kStale = detail::kStaleTemporaryAge;
        remove_stale_download_temporaries(root / "bots", kStale);
        cache.made.insert(root / "bots");
        for (const json& row : rows) {
            if (!row.is_object()) continue;
            std::string path;
            if (auto p = row.find("path"); p != row.end() && p->is_string()) path = p->get<std::string>();
            auto content = row.find("content");
            if (path.empty() || content == row.end() || !content->is_string()) continue;
            const std::optional<fs::path> dest = destination_below(root, root_real, path, cache, rules);
            if (!dest) continue;
            if (cache.made.insert(dest->parent_path()).second) {
                fs::create_directories(dest->parent_path(), ec);
                if (ec) {
                    cache.made.erase(dest->parent_path());
                    return {false, ec.message() + ": '" + path_utf8(dest->parent_path()) + "'"};
                }
                remove_stale_download_temporaries(dest->parent_path(), kStale);
            }
            bool declined = false, refused = false;
            if (std::string err =
                    write_text_file(*dest, content->get_ref<const std::string&>(), commit, declined, refused);
                !err.empty())
                return {false, err};
            if (declined) return stopped();
            if (refused) continue;
            wrote.push_back(*dest);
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
    const std::uint64_t generation = session_generation();
    const Response r = _request("GET", endpoint("/rest/v1/script_files?select=path,content", ctx),
                                _headers(access_token, ctx), std::nullopt, 60.0);
    if (r.status < 200 || r.status > 299) return {false, _auth_error(r.payload)};
    return write_script_rows(r.payload, ctx, generation);
}

}  // namespace mirelune_auth
