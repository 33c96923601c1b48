#include "mirelune_auth/paths.h"
#include "mirelune_auth/secure_file.h"
#include "mirelune_auth/session.h"
#include "mirelune_auth/sync.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <sys/types.h>
#include <sys/utime.h>
#include <sys/stat.h>
#include <wchar.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace mirelune_auth {

const Context& default_context() {
    static const Context ctx{};
    return ctx;
}

namespace {

fs::path home_folder(const Context& ctx) {
    if (!ctx.home_override.empty()) return ctx.home_override;
#ifdef _WIN32
    if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile && *profile) return fs::path(profile);
    const wchar_t* drive = _wgetenv(L"HOMEDRIVE");
    const wchar_t* hpath = _wgetenv(L"HOMEPATH");
    if (drive && hpath) return fs::path(std::wstring(drive) + hpath);
    return fs::path(L"C:\\");
#else
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/");
#endif
}

}  // namespace

fs::path settings_dir(const Context& ctx) {
    if (!ctx.settings_dir_override.empty()) return ctx.settings_dir_override;
#ifdef _WIN32
    fs::path appdata;
    if (ctx.appdata_override) {
        appdata = *ctx.appdata_override;
    } else if (const wchar_t* env = _wgetenv(L"APPDATA"); env && *env) {
        appdata = fs::path(env);
    }
    if (appdata.empty()) appdata = home_folder(ctx) / "AppData" / "Roaming";
    return appdata / "MireluneBOT";
#else
    return home_folder(ctx) / ".config" / "MireluneBOT";
#endif
}

fs::path session_path(const Context& ctx) { return settings_dir(ctx) / "session.json"; }

fs::path script_cache_dir(const Context& ctx) { return session_path(ctx).parent_path() / "scripts"; }

fs::path executable_dir() {
#ifdef _WIN32
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return fs::current_path();
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf).parent_path();
        }
        buf.resize(buf.size() * 2);
    }
#else
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return fs::current_path(ec);
    return exe.parent_path();
#endif
}

namespace {

// Content, then permission bits and access/modification times of the source.
void copy_with_metadata(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return;
    fs::permissions(to, fs::status(from, ec).permissions(), fs::perm_options::replace, ec);
#ifdef _WIN32
    struct _stat64 st {};
    if (_wstat64(from.c_str(), &st) == 0) {
        struct __utimbuf64 times {st.st_atime, st.st_mtime};
        _wutime64(to.c_str(), &times);
    }
#else
    struct stat st {};
    if (::stat(from.c_str(), &st) == 0) {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, to.c_str(), times, 0);
    }
#endif
}

}  // namespace

void seed_runtime_data(const std::optional<fs::path>& data_folder, const Context& ctx) {
    std::error_code ec;
    const fs::path target = script_cache_dir(ctx) / "data";
    fs::create_directories(target, ec);

    std::vector<fs::path> candidates;
    if (data_folder) candidates.push_back(*data_folder);
    candidates.push_back((ctx.resource_dir.empty() ? executable_dir() : ctx.resource_dir) / "data");

    for (const fs::path& source : candidates) {
        if (!fs::is_directory(source, ec)) continue;
        for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            // is_regular_file follows links, so a link to a regular file counts as one.
            if (!it->is_regular_file(entry_ec)) continue;
            copy_with_metadata(it->path(), target / it->path().filename());
        }
        return;  // only the first existing source counts, even when it is empty
    }
}

namespace {

bool matches_py(const fs::path& name) {
#ifdef _WIN32
    std::wstring n = name.wstring();
    if (n.size() < 3) return false;
    return _wcsicmp(n.c_str() + n.size() - 3, L".py") == 0;
#else
    const std::string n = name.string();
    return n.size() >= 3 && n.compare(n.size() - 3, 3, ".py") == 0;
#endif
}

}  // namespace

void clear_script_cache(const Context& ctx) {
    // A download still under way for the account being logged out writes nothing more.
    detail::end_generation();
    std::error_code ec;
    const fs::path bots = script_cache_dir(ctx) / "bots";
    if (!fs::is_directory(bots, ec)) return;
    // As for the session file: a download still writing in another process keeps its files.
    remove_stale_download_temporaries(bots, detail::kStaleTemporaryAge);
    for (fs::directory_iterator it(bots, ec), end; !ec && it != end; it.increment(ec)) {
        if (!matches_py(it->path().filename())) continue;
        std::error_code entry_ec;
        // A folder is not deleted (fs::remove would take an empty one); a link is, not its target.
        if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) continue;
        fs::remove(it->path(), entry_ec);
    }
}

}  // namespace mirelune_auth
