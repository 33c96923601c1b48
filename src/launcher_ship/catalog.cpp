/*
 * Holds the fixed table of script file names and their dropdown labels, and builds from it the
 * entry list that the rest of the launcher reads. all_catalog_files reads that list, so it stays
 * empty until reload_catalogs has run.
 */
#include "launcher_ship/catalog.h"

namespace launcher_ship {

const std::vector<std::pair<QString, QString>> BOT_LABELS = {
    {QStringLiteral("agility.py"), QStringLiteral("Agility")},
    {QStringLiteral("blackjack.py"), QStringLiteral("Blackjack")},
    {QStringLiteral("cooking.py"), QStringLiteral("Cooking")},
    {QStringLiteral("Falconeer.py"), QStringLiteral("Falconry")},
    {QStringLiteral("fish_trout_salmon.py"), QStringLiteral("Fishing")},
    {QStringLiteral("aio_fighter.py"), QStringLiteral("AIO Fighter")},
    {QStringLiteral("gemstone_crab.py"), QStringLiteral("Gemstone Crab")},
    {QStringLiteral("herblore.py"), QStringLiteral("Herblore")},
    {QStringLiteral("motherlode_mine.py"), QStringLiteral("Motherlode Mine")},
    {QStringLiteral("pickpocket_knights.py"), QStringLiteral("Pickpocket Knights")},
    {QStringLiteral("pickpocket_vyres.py"), QStringLiteral("Pickpocket Vyres")},
    {QStringLiteral("woodcutting_maple.py"), QStringLiteral("Woodcutting")},
};

// Empty at start; only reload_catalogs fills it.
std::vector<CatalogEntry> BOT_ITEMS;

void reload_catalogs() {
    // Clearing first means a repeated reload gives each entry once instead of appending a second
    // copy.
    BOT_ITEMS.clear();
    BOT_ITEMS.reserve(BOT_LABELS.size());
    // Entries keep BOT_LABELS order, so the dropdown shows them in table order.
    for (const auto& [file, label] : BOT_LABELS) BOT_ITEMS.push_back(CatalogEntry{file, label});
}

QStringList all_catalog_files() {
    QStringList files;
    for (const CatalogEntry& e : BOT_ITEMS) files << e.file;
    return files;
}

}  // namespace launcher_ship
