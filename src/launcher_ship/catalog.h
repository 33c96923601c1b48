#pragma once
// The fixed script catalog: file names in the script cache's "bots" folder and their labels.

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace launcher_ship {

struct CatalogEntry {
    QString file;   // e.g. "agility.py"
    QString label;  // what the dropdown shows
    bool operator==(const CatalogEntry&) const = default;
};

// File name to label, in dropdown order.
extern const std::vector<std::pair<QString, QString>> BOT_LABELS;
// The catalog entries in BOT_LABELS order; rebuilt by reload_catalogs.
extern std::vector<CatalogEntry> BOT_ITEMS;

void reload_catalogs();

// Every file name of BOT_ITEMS, in its order.
QStringList all_catalog_files();

}  // namespace launcher_ship
