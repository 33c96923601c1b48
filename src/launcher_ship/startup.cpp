/*
 * Holds the launcher's start-up globals and derives them from the executable's location: the
 * application root, the resource folder, the logo path and the UI and log font families.
 * init_module fills them in a fixed order because later steps read earlier ones. The path, font
 * and window-size rules take their inputs as parameters, and the overloads without parameters pass
 * them the running executable's path.
 */
#include "launcher_ship/startup.h"

#include <algorithm>
#include <system_error>

#include "launcher_ship/catalog.h"
#include "launcher_ship/platform/platform.h"
#include "mirelune_os/executable.h"
#include "ui_chrome/fonts.h"

namespace launcher_ship {

fs::path ROOT;
fs::path RESOURCE_DIR;
QString API;
fs::path LOGO_PATH;
QString FONT_UI;
QString FONT_MONO;

fs::path _app_root(const fs::path& executable) {
    std::error_code ec;
    // Both calls share ec; if either fails, the throwing fs::absolute is used instead, which gives
    // an absolute path with links left unresolved.
    fs::path exe = fs::weakly_canonical(fs::absolute(executable, ec), ec);
    if (ec) exe = fs::absolute(executable);
    const fs::path dir = exe.parent_path();
    // For example, an executable in dir with a dir/scripts folder gives dir/scripts as the root;
    // an error during the check counts as no folder.
    if (fs::is_directory(dir / "scripts", ec)) return dir / "scripts";
    return dir;
}

fs::path _app_root() {
    return _app_root(mirelune_os::executable_path());
}

fs::path _resource_dir(const fs::path& executable) {
    std::error_code ec;
    fs::path abs = fs::absolute(executable, ec);
    // Falls back to the path as given when fs::absolute fails, so a relative executable path then
    // gives a relative folder.
    return (ec ? executable : abs).parent_path();
}

fs::path _resource_dir() {
    return _resource_dir(mirelune_os::executable_path());
}

fs::path logo_path_for(const fs::path& resource_dir, const fs::path& root) {
    std::error_code ec;
    const fs::path shipped = resource_dir / "logo.png";
    if (fs::is_regular_file(shipped, ec)) return shipped;
    // The root's path is returned without checking that a file exists there.
    return root / "logo.png";
}

std::vector<fs::path> sora_font_files(const fs::path& resource_dir, const fs::path& root) {
    std::vector<fs::path> files;
    for (const fs::path& dir : {resource_dir / "fonts", root / "fonts"}) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        // An error while opening or stepping ends that folder's scan and keeps the files already
        // found; within a folder the order is that of directory iteration, which the standard
        // leaves unspecified.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const QString name = QString::fromStdU16String(it->path().filename().u16string());
            if (name.startsWith(QLatin1String("sora"), Qt::CaseInsensitive) &&
                name.endsWith(QLatin1String(".ttf"), Qt::CaseInsensitive))
                files.push_back(it->path());
        }
    }
    return files;
}

QString _register_sora(const fs::path& resource_dir, const fs::path& root) {
    const std::vector<fs::path> files = sora_font_files(resource_dir, root);
    // Only Windows registers them here: add_private_font does nothing elsewhere.
    for (const fs::path& f : files) platform::add_private_font(f);
    // The toolkit gets the same faces under a family of their own. Under "Sora" it would mix
    // them with an installed Sora family (Linux: fontconfig's, all weights, whose files give
    // the toolkit odd weights), and a weight could come from the system's files.
    std::vector<QString> paths;
    for (const fs::path& f : files) paths.push_back(QString::fromStdU16String(f.u16string()));
    // A count above zero means the toolkit took at least one file, so drawing uses the private
    // family name.
    if (ui_chrome::register_private_family(paths, QStringLiteral("Sora"),
                                           QString::fromLatin1(SHIPPED_UI_FAMILY)) > 0)
        return QString::fromLatin1(SHIPPED_UI_FAMILY);
    return QStringLiteral("Sora");
}

void use_shipped_ui_font() {
    FONT_UI = _register_sora(RESOURCE_DIR, ROOT);
    ui_chrome::set_font_ui(FONT_UI);
}

void _enable_win_dpi() {
    platform::enable_dpi_awareness();
}

WindowSize window_size_for_dpi(int dpi) {
    // Computed in double and truncated: at 96 dpi 1100 x 0.92 is 1011.99..., so 1011.
    const double scale = std::max(1.15, dpi / 96.0) * 0.8;
    return WindowSize{static_cast<int>(1100 * scale), static_cast<int>(760 * scale),
                      static_cast<int>(800 * scale), static_cast<int>(540 * scale)};
}

QStringList mono_families() {
    // Reads FONT_MONO, so it needs init_module first. On Windows the list is Cascadia Mono,
    // Consolas, Courier New; elsewhere FONT_MONO is already Consolas, so the list is Consolas,
    // Courier New, monospace.
    QStringList families{FONT_MONO};
    for (const char* fallback : {"Consolas", "Courier New"})
        if (!families.contains(QLatin1String(fallback))) families << QString::fromLatin1(fallback);
#ifndef _WIN32
    families << QStringLiteral("monospace");
#endif
    return families;
}

void init_module() {
    const fs::path exe = mirelune_os::executable_path();
    // ROOT is set before reload_catalogs runs, and RESOURCE_DIR is set before LOGO_PATH and the UI
    // font, which both read it and ROOT.
    ROOT = _app_root(exe);
    API = QStringLiteral("http://127.0.0.1:5055");
    reload_catalogs();
    RESOURCE_DIR = _resource_dir(exe);
    LOGO_PATH = logo_path_for(RESOURCE_DIR, ROOT);
    use_shipped_ui_font();
#ifdef _WIN32
    FONT_MONO = QStringLiteral("Cascadia Mono");
#else
    FONT_MONO = QStringLiteral("Consolas");
#endif
}

}  // namespace launcher_ship
