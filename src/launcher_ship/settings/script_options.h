#pragma once
// What each script of the catalog accepts: one table per script, from which the settings panel
// is built, the choices are stored and restored, and the command-line options are made.

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

namespace launcher_ship {

struct OptionEntry {
    QString label;      // what the user sees and what the choice variable holds
    QString value;      // what goes on the command line and into the choices file
    QStringList lines;  // description, one or two lines
};

extern const std::vector<OptionEntry> AGILITY_COURSES;
extern const std::vector<OptionEntry> GEMSTONE_SAFETY;
extern const std::vector<OptionEntry> GEMSTONE_POT_STYLES;
extern const QStringList AGILITY_HOW_TO;
extern const QStringList GEMSTONE_HOW_TO;

// One setting of a script.
struct SettingDescriptor {
    enum class Kind {
        radio,  // one of `values`, chosen on the panel, stored and passed on the command line
        check,  // a box that only shows its state, marked "coming soon": never stored nor passed
    };
    Kind kind = Kind::radio;
    QString key;      // its choice variable; its name in the choices file ("course")
    QString caption;  // radio: its section's caption ("COURSE"); check: the box's title
    // radio: what may be chosen, in panel order
    const std::vector<OptionEntry>* values = nullptr;
    QString default_label;         // radio: chosen until the user chooses
    bool default_checked = false;  // check
    QString hint;                  // check: the text beside it
    QString option;                // radio: the command-line option ("--course")
    int gap_above = 6;             // radio: space above the line that opens its section
    int block_below = 12;          // radio: space below each choice
};

extern const SettingDescriptor COURSE_SETTING;
// One level for every script that has it, kept once at the top of the choices file.
extern const SettingDescriptor SAFETY_SETTING;
extern const SettingDescriptor POT_STYLE_SETTING;
// The general panel's boxes.
extern const SettingDescriptor PHONE_BREAKS_SETTING;
extern const SettingDescriptor IDLE_BREAKS_SETTING;
extern const SettingDescriptor RELOG_SETTING;

struct ScriptSettings {
    QString file;        // exact file name; empty for the general panel
    QString hint;        // the settings card's hint line
    QStringList how_to;  // the start instructions; none for the general panel
    std::vector<const SettingDescriptor*> settings;  // in panel and command-line order
};

// The scripts that take options, in catalog order.
extern const std::vector<ScriptSettings> SCRIPT_SETTINGS;
// Every other script, and none selected: three boxes that only show their state.
extern const ScriptSettings GENERAL_SETTINGS;

// The table of `file_name` (exact comparison), else the general one.
const ScriptSettings& script_settings(const QString& file_name);

// Every setting once, in order of first appearance (the general panel's first).
std::vector<const SettingDescriptor*> all_settings();

// The label of the entry whose stored value is `value`, and the reverse; none when no entry
// matches exactly (the caller keeps its default).
std::optional<QString> label_for_value(const std::vector<OptionEntry>& table, const QString& value);
std::optional<QString> value_for_label(const std::vector<OptionEntry>& table, const QString& label);

// The value of the entry labelled as the setting's variable holds; the default's when none is.
QString option_value(const SettingDescriptor& setting, const QString& label);

// The arguments appended for the script `file_name` (the last component of its path): each
// radio setting's option and value, in the table's order. `labels` is what each setting's
// variable holds, by key; a key not given counts as its default.
QStringList option_arguments(const QString& file_name, const std::map<QString, QString>& labels);

// Whether the script has the shared safety level.
bool takes_safety_level(const QString& file_name);
// The scripts that have the shared safety level, in catalog order.
QStringList scripts_taking_safety_level();

// The settings card's hint for a script (an empty name: none selected).
QString settings_hint_for(const QString& file_name);

}  // namespace launcher_ship
