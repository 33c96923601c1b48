#include "launcher_ship/settings/choices_store.h"

#include <exception>
#include <system_error>
#include <utility>

#include "launcher_ship/settings/script_options.h"
#include "mirelune_auth/file_lock.h"
#include "mirelune_auth/secure_file.h"
#include "mirelune_auth/text.h"

namespace fs = std::filesystem;

namespace launcher_ship {

namespace {

// A write takes milliseconds; a launcher that holds the lock longer is stuck, and the write is
// tried again later rather than freezing the window.
constexpr auto kLockWait = std::chrono::seconds(2);

fs::path lock_path(const fs::path& file) {
    return file.parent_path() / "settings.lock";
}

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

std::string quoted(const fs::path& path) {
    return "'" + mirelune_auth::path_utf8(path) + "'";
}

}  // namespace

fs::path bad_choices_path(const fs::path& file) {
    fs::path bad = file;
    bad += ".bad";
    return bad;
}

ChoicesStore::ChoicesStore(fs::path file, QObject* parent, int retry_ms)
    : QObject(parent), file_(std::move(file)) {
    delay_.setSingleShot(true);
    delay_.setInterval(kDelayMs);
    connect(&delay_, &QTimer::timeout, this, &ChoicesStore::flush);
    retry_.setSingleShot(true);
    retry_.setInterval(retry_ms);
    connect(&retry_, &QTimer::timeout, this, &ChoicesStore::flush);

    ChoicesRead read = read_choices(file_);
    choices_ = std::move(read.choices);
    if (read.state != ChoicesRead::State::unusable) return;
    // Kept before anything replaces it: the user may want back what they wrote by hand. Another
    // launcher that writes meanwhile waits for this copy.
    std::string err;
    {
        const auto lock = mirelune_auth::detail::FileLock::acquire(lock_path(file_), kLockWait);
        err = keep_bad();
    }
    const QString line =
        err.empty()
            ? QString::fromLatin1(CHOICES_NOT_READ)
                  .arg(text(read.reason), text(mirelune_auth::path_utf8(bad_choices_path(file_))))
            : QString::fromLatin1(CHOICES_NOT_READ_NOR_KEPT).arg(text(read.reason), text(err));
    // Sent once the window that owns this store has connected to it.
    QTimer::singleShot(0, this, [this, line] { emit notice(line); });
}

ChoicesStore::~ChoicesStore() {
    delay_.stop();
    retry_.stop();
    if (changes_) write(*changes_);
}

std::map<QString, QString> ChoicesStore::options_for(const QString& script) const {
    std::map<QString, QString> out;
    if (const auto it = choices_.options.find(script); it != choices_.options.end())
        out = it->second;
    if (takes_safety_level(script) && choices_.safety) out[SAFETY_SETTING.key] = *choices_.safety;
    return out;
}

void ChoicesStore::set_script(const QString& file) {
    if (choices_.script == file) return;
    choices_.script = file;
    changed();
    changes_->script = file;
}

void ChoicesStore::set_options(const QString& script, const std::map<QString, QString>& values) {
    for (const auto& [key, value] : values) {
        if (key == SAFETY_SETTING.key && takes_safety_level(script)) {
            if (choices_.safety == value) continue;
            choices_.safety = value;
            changed();
            changes_->safety = value;
            continue;
        }
        const auto entry = choices_.options.find(script);
        if (entry != choices_.options.end()) {
            const auto it = entry->second.find(key);
            if (it != entry->second.end() && it->second == value) continue;
        }
        choices_.options[script][key] = value;
        changed();
        changes_->options[script][key] = value;
    }
}

void ChoicesStore::set_timer(const TimerChoice& timer) {
    const TimerChoice t = honoured(timer);
    const TimerChoice was = choices_.timer;
    if (t == was) return;
    choices_.timer = t;
    changed();
    if (t.stop_after_minutes != was.stop_after_minutes) changes_->stop_after = t.stop_after_minutes;
    if (t.spread_minutes != was.spread_minutes) changes_->spread = t.spread_minutes;
    if (t.break_minutes != was.break_minutes) changes_->breaks = t.break_minutes;
}

void ChoicesStore::changed() {
    if (!changes_) changes_.emplace();
    // Not restarted by later changes: a steady stream of them still writes every kDelayMs.
    if (!delay_.isActive()) delay_.start();
}

bool ChoicesStore::pending() const {
    return changes_.has_value();
}

void ChoicesStore::flush() {
    delay_.stop();
    retry_.stop();
    if (!changes_) return;
    last_error_ = write(*changes_);
    if (last_error_.empty()) {
        changes_.reset();
        failure_said_ = false;
    } else {
        // Kept, and tried again at the next change or when the retry comes.
        retry_.start();
        if (!std::exchange(failure_said_, true))
            emit notice(QString::fromLatin1(CHOICES_NOT_SAVED).arg(text(last_error_)));
    }
    emit written(text(last_error_));
}

std::optional<std::pair<std::uintmax_t, fs::file_time_type>> ChoicesStore::stamp() const {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file_, ec);
    if (ec) return std::nullopt;
    const fs::file_time_type time = fs::last_write_time(file_, ec);
    if (ec) return std::nullopt;
    return std::pair(size, time);
}

std::string ChoicesStore::keep_bad() {
    try {
        const fs::path bad = bad_choices_path(file_);
        fs::path temp = bad;
        temp += ".tmp";
        const auto before = stamp();
        std::error_code ec;
        fs::copy_file(file_, temp, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return ec.message() + ": " + quoted(bad);
        }
        mirelune_auth::detail::restrict_to_owner(temp);
        bool name_refused = false;
        if (std::string err = mirelune_auth::detail::rename_over(temp, bad, name_refused);
            !err.empty()) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return err + ": " + quoted(bad);
        }
        kept_ = before;
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string ChoicesStore::write(const Changes& changes) {
    try {
        std::error_code ec;
        const fs::path folder = file_.parent_path();
        if (!folder.empty()) fs::create_directories(folder, ec);
        if (ec) return ec.message() + ": " + quoted(folder);
        const auto lock = mirelune_auth::detail::FileLock::acquire(lock_path(file_), kLockWait);
        if (!lock) return "another launcher holds " + quoted(lock_path(file_));

        // A file the user made read-only is theirs to keep as it is.
        const fs::file_status status = fs::status(file_, ec);
        if (!ec && fs::exists(status) &&
            (status.permissions() & fs::perms::owner_write) == fs::perms::none)
            return "the file is read-only: " + quoted(file_);

        // What the other launchers wrote stays; only this one's changes go on top.
        ChoicesRead now = read_choices(file_);
        if (now.state == ChoicesRead::State::unusable && (!kept_ || stamp() != kept_)) {
            if (std::string err = keep_bad(); !err.empty())
                return "the file that could not be read could not be kept: " + err;
            emit notice(QString::fromLatin1(CHOICES_NOT_READ)
                            .arg(text(now.reason),
                                 text(mirelune_auth::path_utf8(bad_choices_path(file_)))));
        }
        Choices merged = now.state == ChoicesRead::State::read ? std::move(now.choices) : Choices{};
        if (changes.script) merged.script = changes.script;
        for (const auto& [script, entries] : changes.options)
            for (const auto& [key, value] : entries) merged.options[script][key] = value;
        if (changes.safety) merged.safety = changes.safety;
        if (changes.stop_after) merged.timer.stop_after_minutes = *changes.stop_after;
        if (changes.spread) merged.timer.spread_minutes = *changes.spread;
        if (changes.breaks) merged.timer.break_minutes = *changes.breaks;
        return save_choices(file_, merged);
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace launcher_ship
