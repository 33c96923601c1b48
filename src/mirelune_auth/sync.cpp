#include "mirelune_auth/sync.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "mirelune_auth/crypto.h"
#include "mirelune_auth/links.h"
#include "mirelune_auth/paths.h"
#include "mirelune_auth/request.h"
#include "mirelune_auth/secure_file.h"
#include "mirelune_auth/session.h"
#include "mirelune_auth/text.h"
#include "mirelune_auth/transport.h"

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
        parts.push_back(
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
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

std::atomic<detail::DownloadStepHook> g_step_hook{nullptr};

void step(const char* name) {
    if (const detail::DownloadStepHook hook = g_step_hook.load()) hook(name);
}

constexpr std::string_view kTempPrefix = ".mlp-";
constexpr std::string_view kTempSuffix = ".tmp";

// ".mlp-<pid>-<16 hex>.tmp": the writer's process id, then a random part. Returns the pid, or
// nullopt when the name is not one of ours.
std::optional<unsigned long> download_temporary_writer(const std::string& name) {
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return std::nullopt;
    const std::string_view mid = std::string_view(name).substr(
        kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
    const size_t dash = mid.find('-');
    if (dash == std::string_view::npos || mid.size() - dash - 1 != 16) return std::nullopt;
    const unsigned long pid = detail::pid_in_name(mid.substr(0, dash));
    if (pid == 0) return std::nullopt;
    return pid;
}

// The content as UTF-8, in the platform's text mode (LF written as CR LF on Windows), in a
// temporary file of a short name of its own beside its destination (so a name at the file
// system's length limit still works). It is renamed over the destination only once its data is
// on disk (Writer::finish), so a script started while a download rewrites it, a full disk, a
// crash or a kill never finds it half-written or missing: the old file or the new one.
std::string write_temporary(const fs::path& dest, const std::string& content, fs::path& part) {
    std::error_code ec;
    if (fs::is_directory(dest, ec)) return errno_text(EISDIR, dest);
    // A name already taken (left by a writer that was killed, or by a forked copy of this process
    // with the same seed) is no failure: take another.
    FILE* f = nullptr;
    for (int attempt = 0; attempt < 16 && !f; ++attempt) {
        part = dest.parent_path() /
               (std::string(kTempPrefix) + std::to_string(detail::current_process_id()) + "-" +
                random_hex16() + std::string(kTempSuffix));
        f = detail::open_file(part, "wx");
        if (!f && errno != EEXIST) break;
    }
    if (!f) return errno_text(errno, dest);
    const size_t written = content.empty() ? 0 : std::fwrite(content.data(), 1, content.size(), f);
    int write_errno = errno;
    bool ok = written == content.size();
    if (ok && std::fflush(f) != 0) {  // a full disk shows here for buffered writes
        ok = false;
        write_errno = errno;
    }
    const bool closed = std::fclose(f) == 0;
    const int close_errno = errno;
    if (!ok || !closed) {
        fs::remove(part, ec);
        return errno_text(!ok ? write_errno : close_errno, dest);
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
                                          const std::string& row_path, FolderCache& cache,
                                          const NameRules& rules) {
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
        const bool ok =
            parent_real && (*parent_real == root_real || strictly_below(root_real, *parent_real));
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

void detail::set_download_step_hook(DownloadStepHook hook) {
    g_step_hook = hook;
}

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
        if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3")
            return false;  // ¹ ² ³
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
        const bool writer_gone =
            *writer != detail::current_process_id() && !detail::process_alive(*writer);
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

namespace {

// What the download wrote where, beside the cache (a row may name any path inside it):
// {"files": {"bots/a.py": {"sha256": <of the content>, "file": <of the bytes on disk>}}}.
// A file whose bytes no longer match (deleted or edited here) is written again.
struct ManifestEntry {
    std::string content_sha;
    std::string file_sha;
};
using Manifest = std::map<std::string, ManifestEntry>;

constexpr std::size_t kMaxManifestBytes = std::size_t{8} << 20;
// The address of one request for changed rows stays under this (proxies and the service's
// gateway refuse longer ones).
constexpr std::size_t kMaxAddress = 6000;

fs::path manifest_path(const Context& ctx) {
    return script_cache_dir(ctx).parent_path() / "scripts-manifest.json";
}

bool is_sha_hex(const std::string& s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string sha_hex(std::string_view bytes) {
    detail::Sha256Digest d{};
    if (!detail::sha256(bytes, d)) return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char c : d) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::optional<std::string> read_bytes(const fs::path& path, std::size_t limit) {
    return detail::read_whole_file(path, "rb", limit);
}

Manifest load_manifest(const Context& ctx) {
    Manifest m;
    const std::optional<std::string> text = read_bytes(manifest_path(ctx), kMaxManifestBytes);
    if (!text) return m;
    const std::optional<json> parsed = parse_outside_json(*text);
    if (!parsed || !parsed->is_object()) return m;
    auto files = parsed->find("files");
    if (files == parsed->end() || !files->is_object()) return m;
    for (const auto& [key, entry] : files->items()) {
        if (!entry.is_object()) continue;
        const std::string content = entry.value("sha256", std::string());
        const std::string file = entry.value("file", std::string());
        if (is_sha_hex(content) && is_sha_hex(file)) m[key] = {content, file};
    }
    return m;
}

void save_manifest(const Manifest& m, const Context& ctx) {
    json files = json::object();
    for (const auto& [key, entry] : m)
        files[key] = {{"sha256", entry.content_sha}, {"file", entry.file_sha}};
    std::mutex unshared;  // the caller holds the session state lock
    detail::remove_stale_temporaries(manifest_path(ctx), detail::kStaleTemporaryAge);
    // Losing it costs one full download, nothing more: an error is not worth a word.
    detail::write_owner_only_atomically(manifest_path(ctx), json{{"files", files}}.dump(), unshared,
                                        [] { return true; });
}

std::string manifest_key(const fs::path& root, const fs::path& dest) {
    return path_utf8(dest.lexically_relative(root));
}

// Holds the session state over a download's writes, and says whether they may happen: no
// logout or sign-in here since it began, and the saved session it began with (if there was
// one) still saved, so a logout in another launcher stands.
struct WriteGuard {
    std::optional<std::uint64_t> generation;
    std::optional<std::string> user_id;  // the saved session's account when the download began
};

bool guard_allows(const WriteGuard& guard, const detail::SessionStateLock& lock,
                  const Context& ctx) {
    if (guard.generation && *guard.generation != lock.generation()) return false;
    if (guard.user_id) {
        const std::optional<Session> saved = detail::load_session_locked(ctx);
        if (!saved || saved->user_id != *guard.user_id) return false;
    }
    return true;
}

const char* const kStoppedByLogout = "The download was stopped by a logout.";

struct Writer {
    explicit Writer(const Context& c) : ctx(c) {}
    ~Writer() { discard(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    const Context& ctx;
    fs::path root;
    fs::path root_real;
    FolderCache cache;
    NameRules rules = native_name_rules();
    Manifest manifest;
    std::size_t written = 0;
    struct Pending {
        fs::path part, dest;
        const std::string* content;  // the row's, alive until finish()
        std::string content_sha, file_sha;
    };
    std::vector<Pending> pending;  // written beside their destinations, not yet renamed

    void discard() {
        std::error_code ignored;
        for (const Pending& p : pending)
            if (!p.part.empty()) fs::remove(p.part, ignored);
        pending.clear();
    }
    // Puts the pending files in place in row order (the later of two rows for one file wins):
    // their data on disk first, several files at a time (one flush after another costs a journal
    // commit each), then one rename over each old file. An error text, or empty.
    std::string finish() {
        std::vector<std::string> errors(pending.size());
        const std::size_t threads = std::min<std::size_t>(8, (pending.size() + 15) / 16);
        const auto flush_slice = [&](std::size_t first, std::size_t stride) {
            for (std::size_t i = first; i < pending.size(); i += stride) {
                Pending& p = pending[i];
                errors[i] = detail::flush_path_to_disk(p.part, p.dest);
                // The manifest's digests, while the disk works.
                p.content_sha = sha_hex(*p.content);
                const std::string on_disk = detail::text_mode_bytes(*p.content);
                p.file_sha = on_disk == *p.content ? p.content_sha : sha_hex(on_disk);
            }
        };
        if (threads <= 1) {
            flush_slice(0, 1);
        } else {
            std::vector<std::thread> pool;
            for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(flush_slice, t, threads);
            for (std::thread& t : pool) t.join();
        }
        std::string failure;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            Pending& p = pending[i];
            if (!errors[i].empty()) {
                failure = errors[i];
                break;
            }
            step("written");
            bool refused = false;
            const std::string rename_error = detail::rename_over(p.part, p.dest, refused);
            if (refused) continue;  // a name the file system refuses: the row is skipped
            if (!rename_error.empty()) {
                failure = rename_error + ": '" + path_utf8(p.dest) + "'";
                break;
            }
            p.part.clear();
            step("renamed");
            ++written;
            const std::string key = manifest_key(root, p.dest);
            if (is_sha_hex(p.content_sha) && is_sha_hex(p.file_sha))
                manifest[key] = {p.content_sha, p.file_sha};
            else
                manifest.erase(key);
        }
        discard();
        return failure;
    }
};

// Prepares the cache's "bots" folder and the resolved root. An error text, or empty.
std::string open_writer(Writer& w) {
    w.root = script_cache_dir(w.ctx);
    std::error_code ec;
    fs::create_directories(w.root / "bots", ec);
    if (ec) return ec.message() + ": '" + path_utf8(w.root / "bots") + "'";
    const std::optional<fs::path> resolved_root = detail::resolved_path(w.root);
    if (!resolved_root) return "The script folder cannot be resolved: '" + path_utf8(w.root) + "'";
    w.root_real = *resolved_root;
    // Leftovers of a download killed mid-write, old enough that no download of ours still
    // writes them.
    remove_stale_download_temporaries(w.root / "bots", detail::kStaleTemporaryAge);
    w.cache.made.insert(w.root / "bots");
    return {};
}

// Writes one row's content beside its destination, for Writer::finish to put in place; an
// error text, or empty.
std::string write_row(Writer& w, const fs::path& dest, const std::string& content) {
    std::error_code ec;
    if (w.cache.made.insert(dest.parent_path()).second) {
        fs::create_directories(dest.parent_path(), ec);
        if (ec) {
            w.cache.made.erase(dest.parent_path());
            return ec.message() + ": '" + path_utf8(dest.parent_path()) + "'";
        }
        remove_stale_download_temporaries(dest.parent_path(), detail::kStaleTemporaryAge);
    }
    fs::path part;
    if (std::string err = write_temporary(dest, content, part); !err.empty()) return err;
    w.pending.push_back({part, dest, &content, {}, {}});
    return {};
}

// Puts what was written in place; a row's error stands before one of putting in place (files
// prepared before a failing row still go in, as a row-by-row write would have left them).
std::string finish_rows(Writer& w, const std::string& row_error) {
    const std::string err = w.finish();
    return row_error.empty() ? err : row_error;
}

// Today's whole-table write: every row in order, the last of two rows for one file winning.
SyncResult write_all_rows(Writer& w, const json& rows) {
    for (const json& row : rows) {
        if (!row.is_object()) continue;
        std::string path;
        if (auto p = row.find("path"); p != row.end() && p->is_string())
            path = p->get<std::string>();
        auto content = row.find("content");
        if (path.empty() || content == row.end() || !content->is_string()) continue;
        const std::optional<fs::path> dest =
            destination_below(w.root, w.root_real, path, w.cache, w.rules);
        if (!dest) continue;
        if (std::string err = write_row(w, *dest, content->get_ref<const std::string&>());
            !err.empty())
            return {false, finish_rows(w, err)};
    }
    if (std::string err = finish_rows(w, {}); !err.empty()) return {false, err};
    if (w.written == 0 && !rows.empty()) return {false, "Could not save scripts."};
    return {true, ""};
}

SyncResult write_guarded(const json& rows, const Context& ctx, const WriteGuard& guard) {
    if (!rows.is_array()) return {false, "Could not download scripts."};
    try {
        detail::SessionStateLock lock(ctx);
        if (!guard_allows(guard, lock, ctx)) return {false, kStoppedByLogout};
        Writer w(ctx);
        if (std::string err = open_writer(w); !err.empty()) return {false, err};
        w.manifest = load_manifest(ctx);
        SyncResult r = write_all_rows(w, rows);
        save_manifest(w.manifest, ctx);
        return r;
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

// The server's PostgREST quoting of one item of an in.(...) list: always double-quoted, with
// backslash and double quote escaped, so commas and parentheses in a path stay inside it.
std::string in_list_item(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Every byte but the unreserved ones percent-encoded, for a query value.
std::string percent_encode(const std::string& value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

SyncResult reply_failure(const Response& r) {
    SyncResult out{false, _auth_error(r.payload)};
    out.status = r.status;
    out.retry_after = r.retry_after;
    return out;
}

bool is_2xx(int status) {
    return status >= 200 && status <= 299;
}

// Servers whose table has no content_sha256 column (an older deployment): the whole table is
// read from them, until the next sign-in or logout in this process.
std::mutex g_full_lock;
std::map<std::string, std::uint64_t> g_full_only;

bool full_only(const std::string& base, std::uint64_t generation) {
    std::lock_guard<std::mutex> l(g_full_lock);
    auto it = g_full_only.find(base);
    return it != g_full_only.end() && it->second == generation;
}

void mark_full_only(const std::string& base, std::uint64_t generation) {
    std::lock_guard<std::mutex> l(g_full_lock);
    g_full_only[base] = generation;
}

// One listed row as the change list gives it.
struct Listed {
    std::size_t index = 0;
    std::string path;
    std::string sha;  // empty: not given as a digest, so its content is fetched
    fs::path dest;
};

}  // namespace

SyncResult write_script_rows(const json& rows, const Context& ctx,
                             std::optional<std::uint64_t> generation) {
    return write_guarded(rows, ctx, WriteGuard{generation, std::nullopt});
}

SyncResult sync_script_files(const std::string& access_token, const Context& ctx) {
    return sync_script_files(access_token, SyncOptions{}, ctx);
}

Download default_download() {
    return [](const std::string& access_token, const SyncOptions& options, const Context& ctx) {
        return sync_script_files(access_token, options, ctx);
    };
}

SyncResult sync_script_files(const std::string& access_token, const SyncOptions& options,
                             const Context& ctx) {
    if (access_token.empty() || !configured(ctx)) return {false, NOT_CONFIGURED};
    SyncResult result;
    try {
        WriteGuard guard;
        {
            detail::SessionStateLock lock(ctx);
            guard.generation = lock.generation();
            const std::optional<Session> saved = detail::load_session_locked(ctx);
            if (saved)
                guard.user_id = saved->user_id;
            else if (options.require_session)
                return {false, kStoppedByLogout};
        }
        const Headers headers = _headers(access_token, ctx);
        const auto get = [&](const std::string& query) {
            Response r = _request("GET", endpoint("/rest/v1/script_files?" + query, ctx), headers,
                                  std::nullopt, 60.0);
            result.requests += 1;
            return r;
        };
        const auto full_read = [&]() -> SyncResult {
            const Response r = get("select=path,content");
            if (!is_2xx(r.status)) return reply_failure(r);
            SyncResult w = write_guarded(r.payload, ctx, guard);
            w.full = true;
            return w;
        };
        const std::string base = endpoint("", ctx);
        const auto counted = [&](SyncResult r) {
            r.requests = result.requests;
            return r;
        };
        if (!options.only_changed || full_only(base, *guard.generation))
            return counted(full_read());

        const Response list = get("select=path,content_sha256");
        if (!is_2xx(list.status)) {
            // A deployment without the column answers 400 (42703): read the whole table, as
            // before it had one. Auth failures, limits and outages are the caller's to handle.
            if (list.status >= 400 && list.status <= 499 && list.status != 401 &&
                list.status != 403 && list.status != 429) {
                mark_full_only(base, *guard.generation);
                return counted(full_read());
            }
            return counted(reply_failure(list));
        }
        if (!list.payload.is_array()) return {false, "Could not download scripts."};

        // Plan against the cache as it stands, under the lock that also guards the writes.
        std::vector<Listed> finals;  // the last row for each destination, in row order
        bool whole = false;
        {
            detail::SessionStateLock lock(ctx);
            if (!guard_allows(guard, lock, ctx)) return {false, kStoppedByLogout};
            Writer w(ctx);
            if (std::string err = open_writer(w); !err.empty()) return {false, err};
            std::map<fs::path, Listed> last;
            const json& rows = list.payload;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const json& row = rows[i];
                if (!row.is_object()) continue;
                std::string path;
                if (auto p = row.find("path"); p != row.end() && p->is_string())
                    path = p->get<std::string>();
                auto sha = row.find("content_sha256");
                // The digest of a null content is null: the row a whole read would skip.
                if (path.empty() || sha == row.end() || sha->is_null()) continue;
                const std::optional<fs::path> dest =
                    destination_below(w.root, w.root_real, path, w.cache, w.rules);
                if (!dest) continue;
                Listed l{i, path, sha->is_string() ? sha->get<std::string>() : std::string(),
                         *dest};
                if (!is_sha_hex(l.sha)) l.sha.clear();
                last[*dest] = std::move(l);
            }
            for (auto& [dest, l] : last) finals.push_back(std::move(l));
            std::sort(finals.begin(), finals.end(),
                      [](const Listed& a, const Listed& b) { return a.index < b.index; });
            if (finals.empty()) {
                if (!rows.empty()) return {false, "Could not save scripts."};
                return {true, ""};
            }
            w.manifest = load_manifest(ctx);
            std::vector<Listed> changed;
            Manifest kept;
            for (Listed& l : finals) {
                const std::string key = manifest_key(w.root, l.dest);
                auto m = w.manifest.find(key);
                bool same = false;
                if (m != w.manifest.end() && !l.sha.empty() && m->second.content_sha == l.sha) {
                    const std::optional<std::string> bytes =
                        read_bytes(l.dest, detail::kMaxReplyBody);
                    same = bytes && sha_hex(*bytes) == m->second.file_sha;
                }
                if (same)
                    kept[key] = m->second;
                else
                    changed.push_back(l);
            }
            finals = std::move(changed);
            result.unchanged = kept.size();
            // Entries of files the list no longer names go; their files stay, as with a whole read.
            if (kept.size() != w.manifest.size() && finals.empty()) save_manifest(kept, ctx);
            if (finals.empty()) {
                result.ok = true;
                return result;
            }
            // Most rows changed (the first download, say): one whole read is cheaper.
            whole = finals.size() > kept.size();
        }
        if (whole) return counted(full_read());

        // The content of the changed rows only, a few addresses' worth at a time.
        std::map<std::string, std::vector<std::string>> contents;  // by path, in reply order
        const std::string head = "select=path,content&path=in.";
        const std::size_t room =
            kMaxAddress - std::min(kMaxAddress / 2, endpoint("/rest/v1/script_files?", ctx).size());
        std::vector<std::string> items;
        std::set<std::string> asked;
        for (const Listed& l : finals)
            if (asked.insert(l.path).second) items.push_back(percent_encode(in_list_item(l.path)));
        for (std::size_t at = 0; at < items.size();) {
            std::string list_value;
            std::size_t used = head.size() + 6;  // "(" and ")" encoded
            const std::size_t from = at;
            while (at < items.size() && (at == from || used + items[at].size() + 3 <= room)) {
                if (at > from) list_value += "%2C";
                list_value += items[at];
                used += items[at].size() + 3;
                ++at;
            }
            const Response part = get(head + "%28" + list_value + "%29");
            if (!is_2xx(part.status)) return counted(reply_failure(part));
            if (!part.payload.is_array()) return {false, "Could not download scripts."};
            for (const json& row : part.payload) {
                if (!row.is_object()) continue;
                auto p = row.find("path");
                auto c = row.find("content");
                if (p == row.end() || !p->is_string() || c == row.end() || !c->is_string())
                    continue;
                contents[p->get<std::string>()].push_back(c->get<std::string>());
            }
        }

        detail::SessionStateLock lock(ctx);
        if (!guard_allows(guard, lock, ctx)) return {false, kStoppedByLogout};
        Writer w(ctx);
        if (std::string err = open_writer(w); !err.empty()) return {false, err};
        w.manifest = load_manifest(ctx);
        result.ok = true;
        for (const Listed& l : finals) {
            auto found = contents.find(l.path);
            if (found == contents.end() || found->second.empty()) continue;  // gone since the list
            // Two rows of one path: the one the list described, else the later (the next tick
            // sees the difference).
            const std::string* content = &found->second.back();
            for (const std::string& c : found->second)
                if (!l.sha.empty() && sha_hex(c) == l.sha) content = &c;
            if (std::string err = write_row(w, l.dest, *content); !err.empty()) {
                result = {false, err};
                break;
            }
            ++result.fetched;
        }
        if (std::string err = finish_rows(w, result.ok ? std::string() : result.error);
            !err.empty())
            result = {false, err};
        save_manifest(w.manifest, ctx);
        return result;
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

}  // namespace mirelune_auth
