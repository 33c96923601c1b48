#pragma once
// Start-up values of the launcher, set once while the program loads and read-only afterwards,
// and the pure rules behind them (kept as functions of their inputs so tests can vary them).

#include <QString>
#include <QStringList>
#include <filesystem>
#include <vector>

namespace launcher_ship {

namespace fs = std::filesystem;

extern fs::path ROOT;          // application root: the executable's folder, or its "scripts"
extern fs::path RESOURCE_DIR;  // where logo.png and fonts/ ship
extern QString API;            // the game client's control service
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
// The family the shipped Sora faces are registered under with the toolkit.
inline constexpr const char* SHIPPED_UI_FAMILY = "Sora MireluneBOT";
// Registers the UI font files for this process (with the system on Windows; with the toolkit,
// once it exists, under SHIPPED_UI_FAMILY) and returns the family to draw with:
// SHIPPED_UI_FAMILY when the toolkit took a file, else "Sora".
QString _register_sora(const fs::path& resource_dir, const fs::path& root);
// FONT_UI (and the drawn controls' family) from the shipped files: init_module calls it, and
// start-up again once the toolkit exists.
void use_shipped_ui_font();

// Declares the process DPI aware (Windows only).
void _enable_win_dpi();

// The window size for a display DPI.
struct WindowSize {
    int width, height, min_width, min_height;
    bool operator==(const WindowSize&) const = default;
};
WindowSize window_size_for_dpi(int dpi);

}  // namespace launcher_ship
