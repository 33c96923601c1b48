#pragma once
// The choices of the two scripts that take options, and how they become command-line options.

#include <QString>
#include <QStringList>
#include <vector>

namespace launcher_ship {

struct OptionEntry {
    QString label;  // what the user sees and what the choice variable holds
    QString value;  // what goes on the command line
    QStringList lines;  // description, one or two lines
};

extern const std::vector<OptionEntry> AGILITY_COURSES;
extern const std::vector<OptionEntry> GEMSTONE_SAFETY;
extern const std::vector<OptionEntry> GEMSTONE_POT_STYLES;
extern const QStringList AGILITY_HOW_TO;
extern const QStringList GEMSTONE_HOW_TO;

// The value of the first entry whose label equals `label` exactly, else `fallback`.
QString option_value(const std::vector<OptionEntry>& table, const QString& label,
                     const QString& fallback);

// The arguments appended for the script `file_name` (the last component of its path) with the
// choice variables' current texts. Only "agility.py" and "gemstone_crab.py" take any.
QStringList option_arguments(const QString& file_name, const QString& course_label,
                             const QString& safety_label, const QString& pot_style_label);

// The scripts that take the safety level, which one choice serves: "agility.py", "gemstone_crab.py".
bool takes_safety_level(const QString& file_name);

// The settings card's hint for a script (an empty name: none selected).
QString settings_hint_for(const QString& file_name);

}  // namespace launcher_ship
