/*
 * Keeps each run's output in a file of its own: the name comes from the script and the start time,
 * the first line is the command line, then each line gets the time it arrived until the size cap,
 * where a cut line closes the file. open makes the folder, prunes older logs so the new file fits
 * within the folder's limits, and creates the file without overwriting another; write and
 * write_exit both go through put, which counts the bytes and marks the log done on a short write.
 * Once done_ is set by a cut, a failed write or the exit line, every later write does nothing.
 */
#include "launcher_ship/runner/run_log.h"

#include <QDir>
#include <algorithm>
#include <system_error>
#include <vector>

#include "launcher_ship/runner/script_paths.h"

namespace fs = std::filesystem;

namespace launcher_ship {

namespace {

constexpr char CUT_LINE[] = "[log file cut at 50 MB]\n";

// "HH:mm:ss " with its trailing space; the digits and colons are plain ASCII, so Latin-1 holds
// them.
QByteArray stamp(const QTime& t) {
    return t.toString(QStringLiteral("HH:mm:ss ")).toLatin1();
}

}  // namespace

QString run_log_name(const QString& script, const QDateTime& start) {
    // dot > 0 keeps a leading dot in the stem: "agility.py" gives "agility", ".hidden" stays
    // ".hidden".
    const qsizetype dot = script.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? script.left(dot) : script;
    return stem + QLatin1Char('-') + start.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
           QStringLiteral(".log");
}

QString run_log_header(const QString& script, const QStringList& options) {
    QString line = QStringLiteral("$ ") + script;
    for (const QString& o : options) {
        // Empty options, or ones with spaces or quotes, are quoted with inner quotes escaped: say
        // "hi" becomes "say \"hi\"".
        const bool quote =
            o.isEmpty() || o.contains(QLatin1Char(' ')) || o.contains(QLatin1Char('"'));
        line += QLatin1Char(' ') +
                (quote ? QLatin1Char('"') +
                             QString(o).replace(QLatin1Char('"'), QStringLiteral("\\\"")) +
                             QLatin1Char('"')
                       : o);
    }
    // An option is the user's own text: no line break of its own in the header.
    for (QChar& c : line)
        if (c.unicode() < 0x20) c = QLatin1Char(' ');
    return line + QLatin1Char('\n');
}

void prune_run_logs(const fs::path& folder, int keep, std::int64_t max_bytes) {
    struct Entry {
        fs::path path;
        fs::file_time_type time;
        std::int64_t size;
    };
    std::vector<Entry> logs;
    std::error_code ec;
    // The listing stops at the first iteration error; `e` skips only the entries whose type, time
    // or size cannot be read.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (it->path().extension() != ".log" || !it->is_regular_file(e)) continue;
        const auto time = it->last_write_time(e);
        const auto size = static_cast<std::int64_t>(it->file_size(e));
        if (!e) logs.push_back({it->path(), time, size});
    }
    // Newest first (the name's time breaks a tie within the same second).
    std::sort(logs.begin(), logs.end(), [](const Entry& a, const Entry& b) {
        return a.time != b.time ? a.time > b.time : a.path > b.path;
    });
    std::int64_t total = 0;
    int kept = 0;
    for (const Entry& e : logs) {
        // Files are kept greedily in newest-first order: one that would pass max_bytes is removed,
        // yet a smaller, older one after it may still be kept; removal errors are ignored.
        if (kept < keep && total + e.size <= max_bytes) {
            ++kept;
            total += e.size;
            continue;
        }
        std::error_code e2;
        fs::remove(e.path, e2);
    }
}

std::unique_ptr<RunLog> RunLog::open(const RunLogPlan& plan, const QDateTime& start, QString& why,
                                     std::int64_t max_bytes) {
    std::error_code ec;
    fs::create_directories(plan.folder, ec);
    if (ec) {
        why = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path_text(plan.folder)),
                                           QString::fromLocal8Bit(ec.message().c_str()));
        return nullptr;
    }
    // Room for this run: the others within what is left.
    prune_run_logs(plan.folder, RUN_LOGS_KEPT - 1, RUN_LOGS_MAX_BYTES - max_bytes);
    std::unique_ptr<RunLog> log(new RunLog(max_bytes));
    const QString name = run_log_name(plan.script, start);
    const QString base = path_text(plan.folder) + QLatin1Char('/');
    // Two runs within one second: the later one gets a number.
    for (int n = 1; n < 100; ++n) {
        QString file = name;
        // NewOnly refuses an existing file, so n = 2 tries "...-09-2.log", inserted before ".log";
        // an open that fails on a missing file is another error and ends the tries.
        if (n > 1) file.insert(file.size() - 4, QStringLiteral("-%1").arg(n));
        log->file_.setFileName(base + file);
        // Unbuffered, so each put reaches the file at once.
        if (log->file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            break;
        if (!log->file_.exists()) break;
    }
    if (!log->file_.isOpen()) {
        why = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(log->file_.fileName()),
                                           log->file_.errorString());
        return nullptr;
    }
    if (std::optional<QString> failed =
            log->put(run_log_header(plan.script, plan.options).toUtf8())) {
        why = *failed;
        return nullptr;
    }
    return log;
}

std::optional<QString> RunLog::put(const QByteArray& bytes) {
    // A short write leaves written_ unchanged and ends the file.
    if (file_.write(bytes) != bytes.size()) {
        done_ = true;
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file_.fileName()),
                                            file_.errorString());
    }
    written_ += bytes.size();
    return std::nullopt;
}

std::optional<QString> RunLog::write(QStringView text, const QTime& arrived) {
    if (done_ || text.isEmpty()) return std::nullopt;
    const QByteArray time = stamp(arrived);
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 4 + time.size());
    qsizetype from = 0;
    bool cut = false;
    while (from < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', from);
        const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
        // The cut line must still fit after this line.
        const qsizetype need = (line_start_ ? time.size() : 0) + (end - from);
        if (written_ + out.size() + need + 1 + time.size() + qsizetype(sizeof CUT_LINE) >
            max_bytes_) {
            cut = true;
            break;
        }
        if (line_start_) out += time;
        out.append(bytes.constData() + from, end - from);
        // line_start_ carries across calls, so an unfinished line continued in the next read gets
        // no second stamp.
        line_start_ = lf >= 0;
        from = end;
    }
    if (cut) {
        // A cut in the middle of a line still puts the cut line on a line of its own.
        if (!line_start_) out += '\n';
        out += time + CUT_LINE;
    }
    std::optional<QString> failed = put(out);
    // The file ends at the cut even when that last put succeeded.
    if (cut) done_ = true;
    return failed;
}

std::optional<QString> RunLog::write_exit(std::int64_t code, const QTime& arrived) {
    if (done_) return std::nullopt;
    QByteArray out;
    // Ends an unfinished last line first, so the exit line stands alone.
    if (!line_start_) out += '\n';
    out += stamp(arrived) + QStringLiteral("[exit %1]\n").arg(code).toUtf8();
    line_start_ = true;
    std::optional<QString> failed = put(out);
    done_ = true;
    return failed;
}

}  // namespace launcher_ship
