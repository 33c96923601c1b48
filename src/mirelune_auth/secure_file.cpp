/*
 * Carries out the platform-neutral half of atomic owner-only writes. A write goes to a uniquely
 * named temporary beside the target, then is renamed over it while the caller's lock is held, and
 * only if the caller still agrees. The temporary's name carries the writer's process id, which
 * remove_stale_temporaries reads back with pid_in_name to clear what dead writers left, and to
 * clear any leftover once it is old enough. read_whole_file is a bounded reader for such files.
 */
#include "mirelune_auth/secure_file.h"
#include "mirelune_auth/text.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace mirelune_auth::detail {

namespace {

// The name joins the target's name, the process id, steady-clock ticks and a per-process counter,
// so two writes in one process at the same tick still differ; e.g. target "session" from pid 4321
// gives ".session.4321.<ticks>.0.tmp", the shape remove_stale_temporaries matches.
std::string temp_name(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return "." + path_utf8(target.filename()) + "." + std::to_string(current_process_id()) + "." +
           std::to_string(now) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
}

}  // namespace

// Empty input, more than ten characters or any non-digit gives 0; e.g. "4321" gives 4321, "43a1"
// gives 0. The caller reads 0 as an unknown writer and then goes by age alone.
unsigned long pid_in_name(std::string_view digits) {
    if (digits.empty() || digits.size() > 10) return 0;
    unsigned long pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + static_cast<unsigned long>(c - '0');
    }
    return pid;
}

void remove_stale_temporaries(const fs::path& target, std::chrono::seconds min_age) {
    // Our own naming only: "." + the target's name + "." ... ".tmp".
    const std::string prefix = "." + path_utf8(target.filename()) + ".";
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // Iteration stops at the first directory error, so an unreadable or missing folder just leaves
    // nothing done.
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = path_utf8(it->path().filename());
        // A name must hold at least one character between the prefix and ".tmp".
        if (name.size() <= prefix.size() + 4 || name.rfind(prefix, 0) != 0 ||
            !name.ends_with(".tmp"))
            continue;
        std::error_code item;
        // Only regular files go; an entry whose type cannot be read is skipped.
        if (!it->is_regular_file(item) || item) continue;
        // ".<target>.<pid>.<time>.<n>.tmp": a writer that no longer runs left it.
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        const unsigned long pid = pid_in_name(rest.substr(0, rest.find('.')));
        // Our own pid never counts as gone, since another thread here may still be writing that
        // file.
        const bool writer_gone = pid != 0 && pid != current_process_id() && !process_alive(pid);
        const auto written = it->last_write_time(item);
        // The file stays when its time could not be read, or when its writer may still run and it
        // is younger than min_age.
        if (item || (!writer_gone && now - written < min_age)) continue;
        fs::remove(it->path(), item);
    }
}

std::string write_owner_only_atomically(const fs::path& target, const std::string& content,
                                        std::mutex& commit_lock,
                                        const std::function<bool()>& may_commit) {
    const fs::path temp = target.parent_path() / temp_name(target);
    // The content is complete and flushed before the lock is taken, so the lock covers only the
    // check and the rename.
    if (std::string err = write_new_file(temp, text_mode_bytes(content), target); !err.empty()) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return err;
    }
    std::error_code ec;
    std::lock_guard<std::mutex> lock(commit_lock);
    // A declined commit returns empty text, like success: nothing failed, the write was just no
    // longer wanted.
    if (!may_commit()) {
        fs::remove(temp, ec);
        return {};
    }
    // The temporary file's owner-only DACL travels with it on Windows.
    bool name_refused = false;
    // rename_over's text names no path, so the target is appended here; the temporary is removed
    // either way.
    if (std::string err = rename_over(temp, target, name_refused); !err.empty()) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return err + ": '" + path_utf8(target) + "'";
    }
    return {};
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path, const char* mode,
                                           std::size_t limit) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(open_file(path, mode), std::fclose);
    if (!f) return std::nullopt;
    std::string bytes;
    char buffer[16384];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0;) {
        bytes.append(buffer, n);
        // Checked after each chunk, so at most limit plus one buffer is held before giving up.
        if (bytes.size() > limit) return std::nullopt;
    }
    // A read error ends the loop like end of file; ferror tells the two apart.
    if (std::ferror(f.get())) return std::nullopt;
    return bytes;
}

}  // namespace mirelune_auth::detail
