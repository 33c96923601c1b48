#pragma once
// A mark that this program is running, which its installer and uninstaller look for before they
// replace or remove its files (Windows only; a no-op elsewhere).

namespace launcher_ship::platform {

// The name of the mark: a mutex in the session's namespace. The NSIS scripts
// (cmake/NSIS.template.in) open the same name.
inline constexpr const wchar_t* RUNNING_MARK_NAME = L"Local\\MireluneBOT.Running";

// Creates the named mutex and holds it until the process ends, so the system closes it even
// after a crash. Failures are ignored: the mark only helps the installer ask first.
void mark_running();

}  // namespace launcher_ship::platform
