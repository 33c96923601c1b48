#pragma once
// The one owner of the user's choices: what the choices file held at start-up with this
// launcher's changes since, written shortly after a change. Every launcher of a settings folder
// writes under one lock and re-reads the file first, changing only what it changed itself, so
// two launchers keep each other's choices. A write that fails is said once and tried again.

#include <QObject>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "launcher_ship/settings/choices_file.h"

namespace launcher_ship {

// The log's lines about the choices file.
inline constexpr const char* CHOICES_NOT_SAVED = "Could not save your choices: %1";
inline constexpr const char* CHOICES_NOT_READ =
    "Could not read your choices (%1); the defaults are used. The old file is kept as %2";
inline constexpr const char* CHOICES_NOT_READ_NOR_KEPT =
    "Could not read your choices (%1); the defaults are used. The old file could not be kept: %2";

class ChoicesStore : public QObject {
    Q_OBJECT
  public:
    static constexpr int kDelayMs = 300;        // a burst of changes is one write
    static constexpr int kRetryMs = 60 * 1000;  // a failed write is tried again

    // Reads `file` now. One that cannot be read is copied beside it as "settings.json.bad"
    // first, and the notice saying so is sent once the event loop runs.
    explicit ChoicesStore(std::filesystem::path file, QObject* parent = nullptr,
                          int retry_ms = kRetryMs);
    // Writes what is pending; nobody is left to tell how it went.
    ~ChoicesStore() override;

    const Choices& choices() const { return choices_; }
    // The stored values of `script`'s settings, with the shared safety level for a script that
    // takes it.
    std::map<QString, QString> options_for(const QString& script) const;

    void set_script(const QString& file);
    // Setting name to stored value; "safety" sets the level every script that takes it shares.
    void set_options(const QString& script, const std::map<QString, QString>& values);
    void set_timer(const TimerChoice& timer);

    // Writes what is pending at once (at close).
    void flush();
    bool pending() const;
    const std::filesystem::path& file() const { return file_; }
    // The last write's error text; empty after a good one.
    const std::string& last_error() const { return last_error_; }

  signals:
    // After each write, with its error text (empty when it went well).
    void written(const QString& error);
    // A line for the user's log: the file could not be read, or a write failed (said once until
    // a write succeeds again).
    void notice(const QString& line);

  private:
    // What this launcher changed since its last good write; only this goes into the file.
    struct Changes {
        std::optional<QString> script;
        std::map<QString, std::map<QString, QString>> options;
        std::optional<QString> safety;
        std::optional<int> stop_after, spread, breaks;
    };
    void changed();
    std::string write(const Changes& changes);
    // Keeps an unusable file as settings.json.bad; empty text or the error's.
    std::string keep_bad();
    // The file's size and time, to know whether the file now unusable is the one already kept.
    std::optional<std::pair<std::uintmax_t, std::filesystem::file_time_type>> stamp() const;

    std::filesystem::path file_;
    Choices choices_;
    std::optional<Changes> changes_;
    QTimer delay_, retry_;
    std::string last_error_;
    bool failure_said_ = false;
    std::optional<std::pair<std::uintmax_t, std::filesystem::file_time_type>> kept_;
};

// settings.json.bad beside `file`.
std::filesystem::path bad_choices_path(const std::filesystem::path& file);

}  // namespace launcher_ship
