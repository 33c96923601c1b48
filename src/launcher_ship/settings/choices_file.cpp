/*
 * Reads and writes the launcher's settings JSON. read_choices checks the file's type and size
 * before parsing, then takes the remembered script, the shared safety level, each script's string
 * options and the timer, checking each. Keys and values it does not use go into Choices::rest, and
 * choices_file_text merges them back around the known fields. honoured clamps the timer on both
 * the read and the write path. save_choices creates the folder, clears old temporaries and writes
 * atomically under a process-wide lock. Failures come back as a state with a reason or as error
 * text, and std::exceptions are caught at each entry point.
 */
#include "launcher_ship/settings/choices_file.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <system_error>

#include "mirelune_auth/paths.h"
#include "mirelune_auth/request.h"
#include "mirelune_auth/secure_file.h"
#include "mirelune_auth/text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace launcher_ship {

namespace {

// Two writers of this process never rename over each other's half-made state; the last wins.
std::mutex g_write_lock;

bool has_control(const QString& text) {
    // Other_Control covers characters such as tab, CR and LF, so a name or value holding a line
    // break is refused.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

bool option_key_ok(const QString& key) {
    // A key must not be empty, while an empty value is accepted.
    return !key.isEmpty() && key.size() <= kMaxNameLength && !has_control(key);
}

bool option_value_ok(const QString& value) {
    return value.size() <= kMaxValueLength && !has_control(value);
}

std::string utf8(const QString& text) {
    // Qt's std::string conversions are UTF-8 in both directions.
    return text.toStdString();
}
QString from_utf8(const std::string& text) {
    return QString::fromStdString(text);
}

// The file's bytes when it is a regular file within the size bound; else why not. The size is
// checked before reading and the read stops past the bound, so a file that grows meanwhile is
// refused too.
ChoicesRead::State read_bounded(const fs::path& file, std::string& text, std::string& reason) {
    std::error_code ec;
    // A single status call separates a missing file, which is no error and carries no reason, from
    // one that is there but cannot be used.
    const fs::file_status status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found) return ChoicesRead::State::missing;
    // The generic reason is set first, so each later early return that does not set its own reason
    // carries this one.
    reason = "it cannot be read";
    if (ec) return ChoicesRead::State::unusable;
    if (!fs::is_regular_file(status)) {
        reason = "it is not a file";
        return ChoicesRead::State::unusable;
    }
    const std::uintmax_t size = fs::file_size(file, ec);
    const std::string too_large =
        "it is larger than " + std::to_string(kMaxChoicesFileBytes >> 20) + " MB";
    if (ec) return ChoicesRead::State::unusable;
    if (size > kMaxChoicesFileBytes) {
        reason = too_large;
        return ChoicesRead::State::unusable;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return ChoicesRead::State::unusable;
    // The buffer is one byte longer than the bound, so a read that fills it shows the file grew
    // past the limit after its size was checked.
    text.assign(static_cast<std::size_t>(kMaxChoicesFileBytes) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return ChoicesRead::State::unusable;
    // A short read at end of file sets eof but not bad, so gcount gives the bytes actually read.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxChoicesFileBytes) {
        reason = too_large;
        return ChoicesRead::State::unusable;
    }
    reason.clear();
    return ChoicesRead::State::read;
}

// A whole number from a JSON number (30 and 30.0 alike); none for anything else.
std::optional<long long> whole_number(const json& v) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        // Unsigned values above one billion are refused before the cast, so they cannot wrap to a
        // negative number.
        return n > 1'000'000'000ULL ? std::nullopt
                                    : std::optional<long long>(static_cast<long long>(n));
    }
    // Signed integers come back as they are; the caller's range check bounds them.
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // For example 30.0 gives 30, while 30.5, NaN and infinity give nothing.
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e9) return std::nullopt;
        return static_cast<long long>(d);
    }
    return std::nullopt;
}

int minutes_or_off(const json& v) {
    const std::optional<long long> n = whole_number(v);
    // Anything that is not a whole number from 0 to kMaxTimerMinutes reads as 0, which is off: -5
    // does, and so does the string "30".
    if (!n || *n < 0 || *n > kMaxTimerMinutes) return 0;
    return static_cast<int>(*n);
}

// Takes the options this launcher uses into `out`; keeps the other keys of a well-named entry
// in `kept`. Badly named entries, entries that are no object and over-long or control-laden
// texts are dropped.
void read_options(const json& options, Choices& out, json& kept) {
    if (!options.is_object()) return;
    for (auto entry = options.begin(); entry != options.end(); ++entry) {
        const QString script = from_utf8(entry.key());
        // A badly named or non-object entry is dropped entirely, going neither into `out` nor into
        // `kept`, so the next write leaves it out.
        if (!plain_file_name(script) || !entry->is_object()) continue;
        for (auto item = entry->begin(); item != entry->end(); ++item) {
            // Non-string values are kept as they are and written back; string options that fail
            // the checks are dropped.
            if (!item->is_string()) {
                kept[entry.key()][item.key()] = *item;
                continue;
            }
            const QString key = from_utf8(item.key());
            const QString value = from_utf8(item->get<std::string>());
            if (option_key_ok(key) && option_value_ok(value)) out.options[script][key] = value;
        }
    }
}

void read_timer(const json& timer, Choices& out, json& kept) {
    if (!timer.is_object()) return;
    for (auto item = timer.begin(); item != timer.end(); ++item) {
        // Only the three known keys are read and regenerated on write; any other timer key is kept
        // as it is.
        if (item.key() == "stop_after_minutes")
            out.timer.stop_after_minutes = minutes_or_off(*item);
        else if (item.key() == "spread_minutes")
            out.timer.spread_minutes = minutes_or_off(*item);
        else if (item.key() == "break_minutes")
            out.timer.break_minutes = minutes_or_off(*item);
        else
            kept[item.key()] = *item;
    }
    // Clamping here also resets a spread that is not among SPREAD_OFFERED to 0.
    out.timer = honoured(out.timer);
}

}  // namespace

TimerChoice honoured(TimerChoice t) {
    // A limit or break outside 0 to kMaxTimerMinutes becomes 0, which is off.
    const auto day = [](int m) { return m >= 0 && m <= kMaxTimerMinutes ? m : 0; };
    t.stop_after_minutes = day(t.stop_after_minutes);
    t.break_minutes = day(t.break_minutes);
    // The spread must equal an offered value exactly; any other value, such as a hand-edited one,
    // becomes none.
    if (std::find(SPREAD_OFFERED.begin(), SPREAD_OFFERED.end(), t.spread_minutes) ==
        SPREAD_OFFERED.end())
        t.spread_minutes = 0;
    return t;
}

fs::path choices_path(const mirelune_auth::Context& ctx) {
    return mirelune_auth::settings_dir(ctx) / "settings.json";
}

bool plain_file_name(const QString& name) {
    if (name.isEmpty() || name.size() > kMaxNameLength || has_control(name)) return false;
    // Any ".." is refused, even inside a name such as "a..b.py".
    if (name.contains(QLatin1String(".."))) return false;
    // A name holding a separator or a wildcard, such as "dir/x.py", is refused.
    for (QChar c : QStringLiteral("/\\:*?\"<>|"))
        if (name.contains(c)) return false;
    // A trailing dot or space is refused as well.
    return !name.endsWith(QLatin1Char('.')) && !name.endsWith(QLatin1Char(' '));
}

namespace {

// An older file keeps a level under each script that takes one: the one the user saw last (the
// remembered script's) serves both, and the per-script copies go with the next rewrite.
void take_per_script_level(Choices& c) {
    const QString& key = SAFETY_SETTING.key;
    const QStringList takers = scripts_taking_safety_level();
    std::optional<QString> found;
    QStringList from = takers;
    // The remembered script goes first, so its level wins; it may appear twice in the list, which
    // is harmless because only the first level found is taken.
    if (c.script && takes_safety_level(*c.script)) from.prepend(*c.script);
    for (const QString& script : from) {
        const auto entry = c.options.find(script);
        if (entry == c.options.end()) continue;
        if (const auto level = entry->second.find(key); level != entry->second.end() && !found)
            found = level->second;
    }
    // A level stored at the top of the file takes precedence over any per-script copy.
    if (!c.safety) c.safety = found;
    // Every taker's copy is erased and entries left empty are removed, so the next write keeps the
    // level only at the top.
    for (const QString& script : takers) {
        const auto entry = c.options.find(script);
        if (entry == c.options.end()) continue;
        entry->second.erase(key);
        if (entry->second.empty()) c.options.erase(entry);
    }
}

}  // namespace

ChoicesRead read_choices(const fs::path& file) {
    ChoicesRead out;
    try {
        std::string text;
        out.state = read_bounded(file, text, out.reason);
        // A missing or unusable file returns at once with default choices.
        if (out.state != ChoicesRead::State::read) return out;
        // The state stays unusable until the whole parse succeeds, so every early return below
        // reports failure.
        out.state = ChoicesRead::State::unusable;
        const std::optional<json> parsed = mirelune_auth::parse_outside_json(text);
        if (!parsed) {
            out.reason = "it is not valid JSON";
            return out;
        }
        if (!parsed->is_object()) {
            out.reason = "it is not a JSON object";
            return out;
        }
        // The shared level is kept at the top under its setting's key.
        const std::string level_key = utf8(SAFETY_SETTING.key);
        Choices c;
        json kept_options = json::object(), kept_timer = json::object();
        for (auto item = parsed->begin(); item != parsed->end(); ++item) {
            if (item.key() == "script") {
                if (!item->is_string()) continue;
                const QString name = from_utf8(item->get<std::string>());
                // A script name that is not a plain file name is ignored and not kept in rest, so
                // the next write drops it.
                if (plain_file_name(name)) c.script = name;
            } else if (item.key() == level_key) {
                if (!item->is_string()) continue;
                const QString value = from_utf8(item->get<std::string>());
                if (option_value_ok(value)) c.safety = value;
            } else if (item.key() == "options") {
                read_options(*item, c, kept_options);
            } else if (item.key() == "timer") {
                read_timer(*item, c, kept_timer);
            } else {
                // Unknown top-level keys are kept whole and written back unchanged.
                c.rest[item.key()] = *item;
            }
        }
        // Non-string option values and unknown timer keys rejoin rest, where the writer merges
        // them back in.
        if (!kept_options.empty()) c.rest["options"] = std::move(kept_options);
        if (!kept_timer.empty()) c.rest["timer"] = std::move(kept_timer);
        // This runs after every key is read, so a level stored at the top is already known.
        take_per_script_level(c);
        out.choices = std::move(c);
        out.state = ChoicesRead::State::read;
        out.reason.clear();
    } catch (const std::exception&) {
        // Any std::exception during reading or parsing gives an unusable file with default
        // choices.
        out = ChoicesRead{ChoicesRead::State::unusable, {}, "it cannot be read"};
    }
    return out;
}

Choices load_choices(const fs::path& file) {
    // A missing or unusable file gives the default Choices.
    return read_choices(file).choices;
}

std::string choices_file_text(const Choices& c) {
    try {
        json doc = c.rest.is_object() ? c.rest : json::object();
        // The script and the level are erased from the kept keys first, so a choice that was
        // cleared or refused is not written back from rest.
        doc.erase("script");
        if (c.script && plain_file_name(*c.script)) doc["script"] = utf8(*c.script);
        const std::string level_key = utf8(SAFETY_SETTING.key);
        doc.erase(level_key);
        if (c.safety && option_value_ok(*c.safety)) doc[level_key] = utf8(*c.safety);

        // Options merge into the kept non-string values; the string options in `c` are written
        // over them.
        json options =
            doc.contains("options") && doc["options"].is_object() ? doc["options"] : json::object();
        for (const auto& [script, entries] : c.options) {
            if (!plain_file_name(script)) continue;
            json& entry = options[utf8(script)];
            if (!entry.is_object()) entry = json::object();
            for (const auto& [key, value] : entries)
                if (option_key_ok(key) && option_value_ok(value)) entry[utf8(key)] = utf8(value);
        }
        doc["options"] = std::move(options);

        json timer =
            doc.contains("timer") && doc["timer"].is_object() ? doc["timer"] : json::object();
        // The timer is clamped again because the caller may hold any value.
        const TimerChoice t = honoured(c.timer);
        timer["stop_after_minutes"] = t.stop_after_minutes;
        timer["spread_minutes"] = t.spread_minutes;
        timer["break_minutes"] = t.break_minutes;
        doc["timer"] = std::move(timer);
        // Indent 2, non-ASCII written as it is, and invalid UTF-8 replaced rather than thrown, so
        // dump does not fail on bad bytes.
        return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    } catch (const std::exception&) {
        // On failure an empty object is returned, and that is what save_choices would write.
        return "{}\n";
    }
}

std::string save_choices(const fs::path& file, const Choices& choices) {
    try {
        std::error_code ec;
        if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
        if (ec) return ec.message() + ": '" + mirelune_auth::path_utf8(file.parent_path()) + "'";
        // Left by a write that was killed halfway; old enough that no writer of ours still runs.
        mirelune_auth::detail::remove_stale_temporaries(file,
                                                        mirelune_auth::detail::kStaleTemporaryAge);
        std::string err = mirelune_auth::detail::write_owner_only_atomically(
            file, choices_file_text(choices), g_write_lock, [] { return true; });
        if (!err.empty()) return err;
        mirelune_auth::detail::restrict_to_owner(file);
        return {};
    } catch (const std::exception& e) {
        // An empty string means success; anything else is the error's text.
        return e.what();
    }
}

}  // namespace launcher_ship
