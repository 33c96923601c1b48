/*
 * The path helpers on Windows. Environment values are read as wide strings, and the home folder
 * comes from USERPROFILE, or else HOMEDRIVE joined with HOMEPATH. Settings go under APPDATA. File
 * times are copied through the 64-bit CRT calls, and ".py" is matched without regard to case.
 */
#include "mirelune_auth/paths.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utime.h>
#include <wchar.h>
#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace mirelune_auth::detail {

std::optional<fs::path> process_environment(const char* name) {
    // The names are ASCII; the value is read wide, so no code page stands between.
    std::wstring wide;
    // Each byte is widened unchanged, which keeps an ASCII name exactly as it is.
    for (const char* c = name; *c; ++c)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    const wchar_t* value = _wgetenv(wide.c_str());
    if (!value) return std::nullopt;
    return fs::path(value);
}

fs::path system_home_folder(const EnvironmentLookup& env) {
    if (const std::optional<fs::path> profile = env("USERPROFILE"); profile && !profile->empty())
        return *profile;
    const std::optional<fs::path> drive = env("HOMEDRIVE");
    const std::optional<fs::path> hpath = env("HOMEPATH");
    // The two values are joined as text, not with '/', because HOMEPATH begins with a backslash:
    // "C:" and "\Users\x" give "C:\Users\x". When either one is unset, the fallback below is used.
    if (drive && hpath) return fs::path(drive->native() + hpath->native());
    return fs::path(L"C:\\");
}

fs::path settings_parent(const std::optional<fs::path>& appdata_override, const fs::path& home,
                         const EnvironmentLookup& env) {
    fs::path appdata;
    // An override takes precedence over the environment even when it is empty; an empty result
    // then falls back to home\AppData\Roaming below.
    if (appdata_override) {
        appdata = *appdata_override;
    } else if (const std::optional<fs::path> value = env("APPDATA"); value && !value->empty()) {
        appdata = *value;
    }
    if (appdata.empty()) appdata = home / "AppData" / "Roaming";
    return appdata;
}

void copy_file_times(const fs::path& from, const fs::path& to) {
    struct _stat64 st {};
    if (_wstat64(from.c_str(), &st) == 0) {
        struct __utimbuf64 times {
            // Only whole seconds are copied, because _stat64 and __utimbuf64 hold no fractions of
            // a second.
            st.st_atime, st.st_mtime
        };
        _wutime64(to.c_str(), &times);
    }
}

bool is_py_name(const fs::path& name) {
    const std::wstring n = name.wstring();
    if (n.size() < 3) return false;
    // The last three wide characters are compared without regard to case, so "RUN.PY" and "run.Py"
    // both match.
    return _wcsicmp(n.c_str() + n.size() - 3, L".py") == 0;
}

}  // namespace mirelune_auth::detail
