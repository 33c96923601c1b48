/*
 * Finds the portable interpreter by probing fixed places beside the executable and the scripts'
 * root, and maps a dropdown label to its listed file. Paths go to and from the toolkit's text
 * through UTF-16, so no character is lost either way.
 */
#include "launcher_ship/runner/script_paths.h"

#include <system_error>

#include "mirelune_os/executable.h"

namespace launcher_ship {

namespace fs = std::filesystem;

std::optional<fs::path> python_for_scripts(const fs::path& exe_dir, const fs::path& root) {
    const fs::path candidates[] = {
        exe_dir / "runtime" / "python.exe",
        root.parent_path() / "runtime" / "python.exe",
        root / "runtime" / "python.exe",
    };
    for (const fs::path& c : candidates) {
        // Each probe gets a fresh error code, so a place that cannot be examined counts as absent
        // and the search goes on.
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return c;
    }
    return std::nullopt;
}

std::optional<fs::path> python_for_scripts(const fs::path& root) {
    std::error_code ec;
    const fs::path exe = mirelune_os::executable_path();
    fs::path dir = fs::weakly_canonical(fs::absolute(exe, ec), ec).parent_path();
    // When the path cannot be made absolute or resolved, the raw executable path's folder is used
    // instead.
    if (dir.empty()) dir = exe.parent_path();
    return python_for_scripts(dir, root);
}

std::optional<QString> selected_file(const std::vector<CatalogEntry>& listed, const QString& text) {
    for (const CatalogEntry& e : listed)
        if (e.label == text) return e.file;
    return std::nullopt;
}

QString path_text(const fs::path& p) {
    return QString::fromStdU16String(p.u16string());
}
fs::path text_path(const QString& s) {
    return fs::path(s.toStdU16String());
}

}  // namespace launcher_ship
