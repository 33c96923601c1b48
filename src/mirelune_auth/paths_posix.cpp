/*
 * The path helpers on POSIX. Environment values come from getenv, the home folder from HOME or
 * else the password database, and the settings parent is home/.config. File times are copied with
 * nanosecond precision, and ".py" is matched case-sensitively.
 */
#include "mirelune_auth/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace mirelune_auth::detail {

std::optional<fs::path> process_environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return fs::path(value);
}

fs::path system_home_folder(const EnvironmentLookup& env) {
    if (const std::optional<fs::path> home = env("HOME"); home && !home->empty()) return *home;
    // If HOME is unset or empty, the password entry of the real user id is used; "/" is the result
    // when even that gives nothing.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/");
}

fs::path settings_parent(const std::optional<fs::path>&, const fs::path& home,
                         const EnvironmentLookup&) {
    // APPDATA and the environment play no part outside Windows.
    return home / ".config";
}

void copy_file_times(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::stat(from.c_str(), &st) == 0) {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, to.c_str(), times, 0);
    }
}

bool is_py_name(const fs::path& name) {
    const std::string n = name.string();
    // Case-sensitive: "run.py" matches but "RUN.PY" does not.
    return n.size() >= 3 && n.compare(n.size() - 3, 3, ".py") == 0;
}

}  // namespace mirelune_auth::detail
