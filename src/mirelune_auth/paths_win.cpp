#include "mirelune_auth/paths.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utime.h>
#include <wchar.h>

namespace fs = std::filesystem;

namespace mirelune_auth::detail {

fs::path system_home_folder() {
    if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile && *profile) return fs::path(profile);
    const wchar_t* drive = _wgetenv(L"HOMEDRIVE");
    const wchar_t* hpath = _wgetenv(L"HOMEPATH");
    if (drive && hpath) return fs::path(std::wstring(drive) + hpath);
    return fs::path(L"C:\\");
}

fs::path settings_parent(const std::optional<fs::path>& appdata_override, const fs::path& home) {
    fs::path appdata;
    if (appdata_override) {
        appdata = *appdata_override;
    } else if (const wchar_t* env = _wgetenv(L"APPDATA"); env && *env) {
        appdata = fs::path(env);
    }
    if (appdata.empty()) appdata = home / "AppData" / "Roaming";
    return appdata;
}

void copy_file_times(const fs::path& from, const fs::path& to) {
    struct _stat64 st {};
    if (_wstat64(from.c_str(), &st) == 0) {
        struct __utimbuf64 times {st.st_atime, st.st_mtime};
        _wutime64(to.c_str(), &times);
    }
}

bool is_py_name(const fs::path& name) {
    const std::wstring n = name.wstring();
    if (n.size() < 3) return false;
    return _wcsicmp(n.c_str() + n.size() - 3, L".py") == 0;
}

}  // namespace mirelune_auth::detail
