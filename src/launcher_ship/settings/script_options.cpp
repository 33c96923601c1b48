#include "launcher_ship/settings/script_options.h"

#include <algorithm>

namespace launcher_ship {

// The dashes in the boost hints are en dashes; the apostrophes are plain ones.
const std::vector<OptionEntry> AGILITY_COURSES = {
    {QStringLiteral("Canifis Rooftop"),
     QStringLiteral("canifis"),
     {QStringLiteral(
         "Level 40. Start north of Canifis bank by the tall tree. Priest in Peril required.")}},
    {QStringLiteral("Seers' Village Rooftop"),
     QStringLiteral("seers"),
     {QStringLiteral("Level 60. Start at the SE outer wall of Seers' Village bank.")}},
};

const std::vector<OptionEntry> GEMSTONE_SAFETY = {
    {QStringLiteral("Safety"),
     QStringLiteral("safety"),
     {QStringLiteral(
          "Looks like a focused player. Natural AFK, rare tab checks, short reaction delay."),
      QStringLiteral("Best XP of the three. Fine for most accounts.")}},
    {QStringLiteral("Safety+"),
     QStringLiteral("safety+"),
     {QStringLiteral(
          "More hesitation and wider timing. Fewer interface clicks, phone-like pauses."),
      QStringLiteral("Lower action density. Better for accounts you care about.")}},
    {QStringLiteral("Safety++"),
     QStringLiteral("safety++"),
     {QStringLiteral(
          "Plays like someone half-watching. Long reactions, long breaks, almost no tab spam."),
      QStringLiteral("Lowest action density. Use on mains you do not want to risk.")}},
};

const std::vector<OptionEntry> GEMSTONE_POT_STYLES = {
    {QStringLiteral("Keep stats high"),
     QStringLiteral("keep-high"),
     {QStringLiteral("Sip after the boost has dropped 20\u201340%.")}},
    {QStringLiteral("Balanced"),
     QStringLiteral("balanced"),
     {QStringLiteral("Sip after the boost has dropped 70\u201390%.")}},
    {QStringLiteral("Let pots wear off"),
     QStringLiteral("run-out"),
     {QStringLiteral("Wait until the boost is gone, then drink.")}},
};

const QStringList AGILITY_HOW_TO = {
    QStringLiteral("Stand at the start of the selected course."),
    QStringLiteral("Bring food. The bot eats when HP is low after a failed obstacle."),
    QStringLiteral("Marks of grace on the rooftop are picked up automatically."),
    QStringLiteral("Status should read In game, then press the green Run button."),
    QStringLiteral("Scroll down for Safety."),
};

const QStringList GEMSTONE_HOW_TO = {
    QStringLiteral("Start standing at a Gemstone Crab (any of the three sites)."),
    QStringLiteral("The bot automatically detects combat pots in your inventory and drinks them "
                   "using Boost timing below."),
    QStringLiteral(
        "When the crab dies it crawls through the cave to the next site. Stay in the crab area."),
    QStringLiteral("Status should read In game, then press the green Run button."),
    QStringLiteral("Scroll down for bot settings."),
};

using Kind = SettingDescriptor::Kind;

namespace {

SettingDescriptor radio(const char* key, const char* caption,
                        const std::vector<OptionEntry>& values, const char* default_label,
                        const char* option, int gap_above = 6, int block_below = 12) {
    SettingDescriptor d;
    d.kind = Kind::radio;
    d.key = QString::fromLatin1(key);
    d.caption = QString::fromLatin1(caption);
    d.values = &values;
    d.default_label = QString::fromLatin1(default_label);
    d.option = QString::fromLatin1(option);
    d.gap_above = gap_above;
    d.block_below = block_below;
    return d;
}

SettingDescriptor check(const char* key, const char* title, const char* hint,
                        bool default_checked) {
    SettingDescriptor d;
    d.kind = Kind::check;
    d.key = QString::fromLatin1(key);
    d.caption = QString::fromLatin1(title);
    d.hint = QString::fromLatin1(hint);
    d.default_checked = default_checked;
    return d;
}

}  // namespace

const SettingDescriptor COURSE_SETTING =
    radio("course", "COURSE", AGILITY_COURSES, "Canifis Rooftop", "--course");
const SettingDescriptor SAFETY_SETTING =
    radio("safety", "SAFETY", GEMSTONE_SAFETY, "Safety", "--safety");
// The crab's last section sits a little closer, and so do its choices.
const SettingDescriptor POT_STYLE_SETTING =
    radio("pot_style", "BOOST TIMING", GEMSTONE_POT_STYLES, "Balanced", "--pot-style", 4, 10);

const SettingDescriptor PHONE_BREAKS_SETTING =
    check("phone_breaks", "Phone breaks", "Short AFK pauses while mining / skilling.", true);
const SettingDescriptor IDLE_BREAKS_SETTING =
    check("idle_breaks", "Idle breaks", "Longer rest windows during a session.", true);
const SettingDescriptor RELOG_SETTING =
    check("relog", "Login / logout", "Hop worlds or re-log on a schedule.", false);

const std::vector<ScriptSettings> SCRIPT_SETTINGS = {
    {QStringLiteral("agility.py"),
     QStringLiteral("Pick the rooftop course, then start at its first obstacle."),
     AGILITY_HOW_TO,
     {&COURSE_SETTING, &SAFETY_SETTING}},
    {QStringLiteral("gemstone_crab.py"),
     QStringLiteral("Start at Gemstone Crab. Scroll down for Safety and Boost timing."),
     GEMSTONE_HOW_TO,
     {&SAFETY_SETTING, &POT_STYLE_SETTING}},
};

const ScriptSettings GENERAL_SETTINGS = {
    QString(),
    QStringLiteral("Saved per script when that script supports them."),
    {},
    {&PHONE_BREAKS_SETTING, &IDLE_BREAKS_SETTING, &RELOG_SETTING}};

const ScriptSettings& script_settings(const QString& file_name) {
    for (const ScriptSettings& s : SCRIPT_SETTINGS)
        if (s.file == file_name) return s;
    return GENERAL_SETTINGS;
}

std::vector<const SettingDescriptor*> all_settings() {
    std::vector<const SettingDescriptor*> out = GENERAL_SETTINGS.settings;
    for (const ScriptSettings& s : SCRIPT_SETTINGS)
        for (const SettingDescriptor* d : s.settings)
            if (std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
    return out;
}

std::optional<QString> label_for_value(const std::vector<OptionEntry>& table,
                                       const QString& value) {
    for (const OptionEntry& e : table)
        if (e.value == value) return e.label;
    return std::nullopt;
}

std::optional<QString> value_for_label(const std::vector<OptionEntry>& table,
                                       const QString& label) {
    for (const OptionEntry& e : table)
        if (e.label == label) return e.value;
    return std::nullopt;
}

QString option_value(const SettingDescriptor& setting, const QString& label) {
    if (std::optional<QString> v = value_for_label(*setting.values, label)) return *v;
    return value_for_label(*setting.values, setting.default_label).value_or(QString());
}

QStringList option_arguments(const QString& file_name, const std::map<QString, QString>& labels) {
    QStringList args;
    for (const SettingDescriptor* d : script_settings(file_name).settings) {
        if (d->kind != Kind::radio) continue;
        const auto held = labels.find(d->key);
        args << d->option
             << option_value(*d, held != labels.end() ? held->second : d->default_label);
    }
    return args;
}

bool takes_safety_level(const QString& file_name) {
    const std::vector<const SettingDescriptor*>& s = script_settings(file_name).settings;
    return std::find(s.begin(), s.end(), &SAFETY_SETTING) != s.end();
}

QStringList scripts_taking_safety_level() {
    QStringList out;
    for (const ScriptSettings& s : SCRIPT_SETTINGS)
        if (takes_safety_level(s.file)) out << s.file;
    return out;
}

QString settings_hint_for(const QString& file_name) {
    return script_settings(file_name).hint;
}

}  // namespace launcher_ship
