#pragma once
// Every run's output kept in a file of its own in the settings folder's logs/, beyond what the
// log's trim keeps: "<script>-<yyyy-MM-dd_HH-mm-ss>.log", UTF-8, the script and its options first,
// then each line after the local time it arrived, the exit line last. Written by the run's reader
// thread as each read comes in, so the file is on disk up to the last read even when the launcher
// is killed.

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace launcher_ship {

// What a run's file needs to know at its start.
struct RunLogPlan {
    std::filesystem::path folder;  // the settings folder's logs/
    QString script;                // the script's file name, "agility.py"
    QStringList options;           // its command-line options
};

// A file holds at most this many bytes, then says it was cut; the folder keeps the newest
// RUN_LOGS_KEPT files within RUN_LOGS_MAX_BYTES.
inline constexpr std::int64_t RUN_LOG_MAX_BYTES = std::int64_t{50} << 20;
inline constexpr int RUN_LOGS_KEPT = 100;
inline constexpr std::int64_t RUN_LOGS_MAX_BYTES = std::int64_t{500} << 20;

// "agility-2026-12-17_14-05-09.log" for agility.py started then.
QString run_log_name(const QString& script, const QDateTime& start);
// The first line: the script and its options as the command line gives them.
QString run_log_header(const QString& script, const QStringList& options);
// Removes the oldest .log files of `folder` until at most `keep` are left within `max_bytes`.
void prune_run_logs(const std::filesystem::path& folder, int keep, std::int64_t max_bytes);

class RunLog {
  public:
    // Makes room in the folder (for one more file of `max_bytes`) and creates the run's file;
    // nothing and the reason in `why` when it cannot.
    static std::unique_ptr<RunLog> open(const RunLogPlan& plan, const QDateTime& start,
                                        QString& why, std::int64_t max_bytes = RUN_LOG_MAX_BYTES);

    // One read's text (lines ending in line feeds, maybe an unfinished one), each line that starts
    // in it after `arrived`'s "HH:mm:ss ", written through to the file. The reason once the file
    // could not be written (nothing more is written then).
    std::optional<QString> write(QStringView text, const QTime& arrived);
    // The exit line, last.
    std::optional<QString> write_exit(std::int64_t code, const QTime& arrived);

    QString path() const { return file_.fileName(); }

  private:
    RunLog(std::int64_t max_bytes) : max_bytes_(max_bytes) {}
    std::optional<QString> put(const QByteArray& bytes);

    QFile file_;
    const std::int64_t max_bytes_;
    std::int64_t written_ = 0;
    bool line_start_ = true;
    bool done_ = false;  // cut, or failed: nothing more goes in
};

}  // namespace launcher_ship
