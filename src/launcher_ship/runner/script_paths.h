#pragma once
// The runner's rules that need no window: where the interpreter and the scripts are, and which
// listed script the dropdown's text names.

#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

#include "launcher_ship/catalog.h"

namespace launcher_ship {

// The failure text when no interpreter is found (it ends with a backslash).
inline const QString PYTHON_NOT_FOUND = QStringLiteral("Portable Python not found in runtime\\");

// The first existing file of: exe_dir/runtime/python.exe (exe_dir absolute, links resolved),
// parent of root/runtime/python.exe, root/runtime/python.exe. Nothing when none exists.
std::optional<std::filesystem::path> python_for_scripts(const std::filesystem::path& exe_dir,
                                                        const std::filesystem::path& root);
// The same for the running executable and `root`.
std::optional<std::filesystem::path> python_for_scripts(const std::filesystem::path& root);

// The file of the first listed entry whose label equals `text` exactly, or nothing.
std::optional<QString> selected_file(const std::vector<CatalogEntry>& listed, const QString& text);

// Path as the toolkit's text, and back.
QString path_text(const std::filesystem::path& p);
std::filesystem::path text_path(const QString& s);

}  // namespace launcher_ship
