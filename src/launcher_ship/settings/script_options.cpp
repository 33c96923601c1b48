#include "launcher_ship/settings/script_options.h"

namespace launcher_ship {

// The dashes in the boost hints are en dashes; the apostrophes are plain ones.
const std::vector<OptionEntry> AGILITY_COURSES = {
    {QStringLiteral("Canifis Rooftop"), QStringLiteral("canifis"),
     {QStringLiteral("Level 40. Start north of Canifis bank by the tall tree. Priest in Peril required.")}},
    {QStringLiteral("Seers' Village Rooftop"), QStringLiteral("seers"),
     {QStringLiteral("Level 60. Start at the SE outer wall of Seers' Village bank.")}},
};

const std::vector<OptionEntry> GEMSTONE_SAFETY = {
    {QStringLiteral("Safety"), QStringLiteral("safety"),
     {QStringLiteral("Looks like a focused player. Natural AFK, rare tab checks, short reaction delay."),
      QStringLiteral("Best XP of the three. Fine for most accounts.")}},
    {QStringLiteral("Safety+"), QStringLiteral("safety+"),
     {QStringLiteral("More hesitation and wider timing. Fewer interface clicks, phone-like pauses."),
      QStringLiteral("Lower action density. Better for accounts you care about.")}},
    {QStringLiteral("Safety++"), QStringLiteral("safety++"),
     {QStringLiteral("Plays like someone half-watching. Long reactions, long breaks, almost no tab spam."),
      QStringLiteral("Lowest action density. Use on mains you do not want to risk.")}},
};

const std::vector<OptionEntry> GEMSTONE_POT_STYLES = {
    {QStringLiteral("Keep stats high"), QStringLiteral("keep-high"),
     {QStringLiteral("Sip after the boost has dropped 20\u201340%.")}},
    {QStringLiteral("Balanced"), QStringLiteral("balanced"),
     {QStringLiteral("Sip after the boost has dropped 70\u201390%.")}},
    {QStringLiteral("Let pots wear off"), QStringLiteral("run-out"),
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
    QStringLiteral("The bot automatically detects combat pots in your inventory and drinks them using Boost timing below."),
    QStringLiteral("When the crab dies it crawls through the cave to the next site. Stay in the crab area."),
    QStringLiteral("Status should read In game, then press the green Run button."),
    QStringLiteral("Scroll down for bot settings."),
};

QString option_value(const std::vector<OptionEntry>& table, const QString& label,
                     const QString& fallback) {
    for (const OptionEntry& e : table)
        if (e.label == label) return e.value;
    return fallback;
}

QStringList option_arguments(const QString& file_name, const QString& course_label,
                             const QString& safety_label, const QString& pot_style_label) {
    if (file_name == QLatin1String("agility.py"))
        return {QStringLiteral("--course"),
                option_value(AGILITY_COURSES, course_label, QStringLiteral("canifis")),
                QStringLiteral("--safety"),
                option_value(GEMSTONE_SAFETY, safety_label, QStringLiteral("safety"))};
    if (file_name == QLatin1String("gemstone_crab.py"))
        return {QStringLiteral("--safety"),
                option_value(GEMSTONE_SAFETY, safety_label, QStringLiteral("safety")),
                QStringLiteral("--pot-style"),
                option_value(GEMSTONE_POT_STYLES, pot_style_label, QStringLiteral("balanced"))};
    return {};
}

bool takes_safety_level(const QString& file_name) {
    return file_name == QLatin1String("agility.py") || file_name == QLatin1String("gemstone_crab.py");
}

QString settings_hint_for(const QString& file_name) {
    if (file_name == QLatin1String("agility.py"))
        return QStringLiteral("Pick the rooftop course, then start at its first obstacle.");
    if (file_name == QLatin1String("gemstone_crab.py"))
        return QStringLiteral("Start at Gemstone Crab. Scroll down for Safety and Boost timing.");
    return QStringLiteral("Saved per script when that script supports them.");
}

}  // namespace launcher_ship
