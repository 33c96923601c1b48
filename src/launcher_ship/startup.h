#pragma once
// Start-up values of the launcher, set once while the program loads and read-only afterwards,
// and the pure rules behind them (kept as functions of their inputs so tests can vary them).

#include <QString>
#include <QStringList>
#include <filesystem>
#include <vector>

namespace launcher_ship {

namespace fs = std::filesystem;

extern fs::path ROOT;           // application root: the executable's folder, or its "scripts"
extern fs::path RESOURCE_DIR;   // where logo.png and fonts/ ship
extern QString API;             // the game client's control service
extern fs::path LOGO_PATH;
extern QString FONT_UI;
extern QString FONT_MONO;

// The log's families in the order tried: FONT_MONO, then faces every Windows has (Windows 10
// lacks Cascadia Mono), then, elsewhere, the system's generic monospace.
QStringList mono_families();

// Sets the values above and the module tables, in their start-up order. Call once, first thing
// in main (before the toolkit exists). Safe to call again (tests).
void init_module();

// The executable's folder (absolute, links resolved), or its "scripts" sub-folder when it has one.
fs::path _app_root(const fs::path& executable);
fs::path _app_root();
// The folder of the shipped resource files: the executable's own folder (not resolved).
fs::path _resource_dir(const fs::path& executable);
fs::path _resource_dir();
// "logo.png" in the resource folder when it is a file there, else "logo.png" in the root.
fs::path logo_path_for(const fs::path& resource_dir, const fs::path& root);

// Font files to register: every "Sora*.ttf" (any case) of resource_dir/fonts, then root/fonts.
std::vector<fs::path> sora_font_files(const fs::path& resource_dir, const fs::path& root);
// Registers the UI font files for this process (Windows only) and returns the family, "Sora".
QString _register_sora(const fs::path& resource_dir, const fs::path& root);

// Declares the process DPI aware (Windows only).
void _enable_win_dpi();

// The window size for a display DPI.
struct WindowSize {
    int width, height, min_width, min_height;
    bool operator==(const WindowSize&) const = default;
};
WindowSize window_size_for_dpi(int dpi);

}  // namespace launcher_ship
