#pragma once
// The user's choices (selected script, each script's options, the shared safety level, the run
// timer) in settings.json beside the session file. ChoicesStore (choices_store.h) owns them.

#include <QString>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher_ship/settings/script_options.h"
#include "mirelune_auth/context.h"

namespace launcher_ship {

// The values the timer's menus offer. A file may hold others: see honoured().
inline constexpr std::array<int, 7> STOP_AFTER_OFFERED = {0, 15, 30, 60, 120, 240, 480};
inline constexpr std::array<int, 3> SPREAD_OFFERED = {0, 5, 15};
inline constexpr std::array<int, 5> BREAK_OFFERED = {0, 5, 15, 30, 60};
// A hand-edited stop-after or break length is honoured up to a day.
inline constexpr int kMaxTimerMinutes = 1440;

struct TimerChoice {
    int stop_after_minutes = 0;  // 0: off
    int spread_minutes = 0;
    int break_minutes = 0;  // 0: off
    friend bool operator==(const TimerChoice&, const TimerChoice&) = default;
};

// What a timer means: stop-after and break are a whole number of minutes from 0 to
// kMaxTimerMinutes, else off; the spread is one of SPREAD_OFFERED, else 0.
TimerChoice honoured(TimerChoice timer);

// Bounds on what the file may name; anything longer is ignored.
inline constexpr int kMaxNameLength = 128;   // a script's file name, an option's key
inline constexpr int kMaxValueLength = 128;  // an option's stored value
inline constexpr std::uintmax_t kMaxChoicesFileBytes = 1 << 20;

struct Choices {
    std::optional<QString> script;  // the selected script's file name, e.g. "agility.py"
    // Per script file name, option key -> stored value (OptionEntry::value, e.g. "seers").
    // Not "safety": that is one level for every script that has it (below).
    std::map<QString, std::map<QString, QString>> options;
    // The stored value of the safety level ("safety+"), shared by the scripts that take one.
    std::optional<QString> safety;
    TimerChoice timer;
    // What the file held that this launcher does not use (other top-level keys, other keys of
    // an options entry or of "timer"), written back as read so a newer launcher's keys survive.
    nlohmann::json rest = nlohmann::json::object();
    friend bool operator==(const Choices&, const Choices&) = default;
};

// settings_dir(ctx) / "settings.json". Only computes.
std::filesystem::path choices_path(
    const mirelune_auth::Context& ctx = mirelune_auth::default_context());

// A name fit to be a script's file name here: non-empty, bounded, no path separator, no "..",
// no control character, not ending in a dot or a space (Windows would drop those).
bool plain_file_name(const QString& name);

// What reading the file gave: its choices, or the defaults and why it could not be used.
struct ChoicesRead {
    enum class State { missing, read, unusable };
    State state = State::missing;
    Choices choices;     // the defaults unless read
    std::string reason;  // when unusable: why, for the user ("it is not valid JSON")
};

// The choices in `file`. A missing, unreadable, oversized, too deeply nested or broken file
// gives the defaults (unusable, but for a missing one); an entry of the wrong type or out of
// bounds is ignored on its own. A file of a version that kept a level per script gives the
// level of the remembered script, else agility's, else the crab's. Never throws.
ChoicesRead read_choices(const std::filesystem::path& file);
Choices load_choices(const std::filesystem::path& file);

// The file's text for `choices` (timer values as honoured()). Never throws.
std::string choices_file_text(const Choices& choices);

// Writes `choices` to `file` atomically and owner-only, creating its folder. Empty text on
// success, else the error's text. Never throws.
std::string save_choices(const std::filesystem::path& file, const Choices& choices);

}  // namespace launcher_ship
