// The runner: starting the selected script, carrying its output into the log, stopping it, and
// what closing the window does while it runs.
//
// The child is a QProcess with stdout and stderr merged. Its output is read on the UI thread as
// it arrives (readyRead), split into lines and put on out_q; the 80 ms drain appends what the
// queue holds in one batch. QProcess stands in for the reader thread: it reads the pipe
// whenever the event loop is free and keeps reading while the drain sleeps, and only it can
// spawn the child portably with CREATE_NO_WINDOW and Windows argument quoting.
#if defined(__GNUC__) && !defined(__clang__)
// GCC's -O2 flow analysis takes the inactive QString of an output item that holds an end-of-run
// for uninitialised when the item is moved (a false positive of -Wmaybe-uninitialized).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <memory>
#include <system_error>
#include <type_traits>

#include "launcher_ship/dialogs.h"
#include "launcher_ship/labels.h"
#include "launcher_ship/account_context.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/options.h"
#include "launcher_ship/platform.h"
#include "launcher_ship/runner.h"
#include "launcher_ship/runner_lines.h"
#include "mirelune_auth/paths.h"
#include "ui_chrome/account_chip.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/variables.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace launcher_ship {

namespace fs = std::filesystem;
using namespace ui_chrome;

namespace {

bool alive(const QProcess* p) { return p && p->state() != QProcess::NotRunning; }

void set_label(QLabel* label, const QString& text, const char* colour) {
    if (!label) return;
    label->setText(text);
    set_label_colour(label, colour);
}

// The exit code as the log shows it: Windows' unsigned 32-bit exit status; elsewhere the code,
// or minus the signal number for a process ended by a signal.
std::int64_t exit_code_of(const QProcess* p, QProcess::ExitStatus status) {
#ifdef Q_OS_WIN
    (void)status;
    return static_cast<std::uint32_t>(p->exitCode());
#else
    return status == QProcess::CrashExit ? -static_cast<std::int64_t>(p->exitCode()) : p->exitCode();
#endif
}

}  // namespace

std::optional<QString> Launcher::_selected_file() const {
    if (!script_var) return std::nullopt;
    return selected_file(listed_scripts, script_var->get());
}

std::optional<fs::path> Launcher::_selected_path() const {
    const std::optional<QString> file = _selected_file();
    if (!file) return std::nullopt;
    return bots_dir() / text_path(*file);
}

void Launcher::start_selected() {
    // 1. An account must be signed in.
    if (!_account) {
        dialogs().info(this, QStringLiteral("Log in"), QStringLiteral("Log in to start a script."));
        return;
    }
    // 2. A script must be selected.
    const std::optional<fs::path> path = _selected_path();
    if (!path) {
        dialogs().info(this, QStringLiteral("Select a script"), QStringLiteral("Pick a script first."));
        return;
    }
    // 3. A missing file is fetched first (the account flow's step).
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec) && !_fetch_missing_script(path_text(*path))) return;
    // 4. One script at a time.
    if (alive(proc)) {
        dialogs().warning(this, QStringLiteral("Already running"),
                          QStringLiteral("%1 is already running. Stop it first.").arg(running_name));
        return;
    }
    // 5. The interpreter.
    const std::optional<fs::path> python = python_for_scripts();
    if (!python) {
        dialogs().error(this, QStringLiteral("Could not start"), PYTHON_NOT_FOUND);
        return;
    }
    // 6-7. Command line: "-u", the script, its options.
    const QString file_name = path_text(path->filename());
    QStringList args{QStringLiteral("-u"), path_text(*path)};
    args += option_arguments(file_name, course_var ? course_var->get() : QString(),
                             safety_var ? safety_var->get() : QString(),
                             pot_style_var ? pot_style_var->get() : QString());
    // 8. Environment.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    // 9. The "$ " line goes in before the attempt, so it stays when the start fails.
    _append(QStringLiteral("$ ") + file_name + QLatin1Char('\n'));

    // 10. Start.
    auto* p = new QProcess(this);
    p->setProgram(path_text(*python));
    p->setArguments(args);
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(path_text(mirelune_auth::script_cache_dir(account_context())));
    p->setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_WIN
    p->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
        a->flags |= static_cast<DWORD>(platform::no_window_creation_flag());
    });
#endif
    p->start(QIODevice::ReadOnly);  // the launcher never writes to the child
    if (!p->waitForStarted(-1)) {
        const QString why = p->errorString();
        delete p;
        dialogs().error(this, QStringLiteral("Could not start"), why);
        return;
    }

    // 11-13. The run state.
    const std::uint64_t run = ++_last_run;
    if (proc && proc != p) proc->deleteLater();  // the ended run whose item is not drained yet
    proc = p;
    _proc_run = run;
    running_name = path_text(path->stem());
    set_label(run_lbl, QStringLiteral("Running  \u00b7  %1").arg(running_name), RUN);
    if (run_btn) run_btn->set_running(true);

    // 14. The reader: each line onto out_q; after the exit, the exit line and the end-of-run
    // item, which only the queue's own kind can express. It touches no widget and no run state.
    auto splitter = std::make_shared<LineSplitter>();
    std::shared_ptr<OutputQueue> q = out_q;
    auto read_all = [p, splitter, q] {
        const QByteArray bytes = p->readAll();
        if (bytes.isEmpty()) return;
        std::vector<QString> lines;
        splitter->feed(bytes.constData(), static_cast<std::size_t>(bytes.size()), lines);
        for (QString& l : lines) q->put(TextItem{std::move(l)});
    };
    connect(p, &QProcess::readyReadStandardOutput, p, read_all);
    connect(p, &QProcess::finished, p,
            [p, splitter, q, run, read_all](int, QProcess::ExitStatus status) {
                read_all();  // whatever arrived with the exit
                if (std::optional<QString> rest = splitter->finish()) q->put(TextItem{*rest});
                q->put(TextItem{exit_line(exit_code_of(p, status))});
                q->put(EndOfRun{run});
            });
}

void Launcher::stop_running() {
    QProcess* p = proc;
    if (!alive(p)) {
        set_label(run_lbl, QStringLiteral("Idle"), MUTED);
        if (run_btn) run_btn->set_running(false);
        return;
    }
    _append(QStringLiteral("\n[stopping %1]\n").arg(running_name));
    // The interpreter alone is asked to end; on Windows by TerminateProcess with exit code 1
    // (QProcess's own terminate would send WM_CLOSE, which a console child never sees).
    if (!platform::terminate_process(p->processId(), 1)) p->terminate();
    if (run_btn) run_btn->set_running(false);
    QTimer::singleShot(1500, this, [this, guard = QPointer<QProcess>(p)] { _kill_if_needed(guard); });
}

void Launcher::_kill_if_needed(QPointer<QProcess> process) {
    // Only the process that was asked to stop (gone once its run was drained); a later run has
    // a process of its own and is never touched.
    if (process && alive(process)) process->kill();
}

void Launcher::_drain_output() {
    QStringList texts;
    auto flush = [&] {
        if (!texts.isEmpty()) _append_batch(texts);
        texts.clear();
    };
    while (std::optional<OutputItem> item = out_q->get_nowait()) {
        if (auto* t = std::get_if<TextItem>(&*item)) {
            texts.push_back(std::move(t->text));
            continue;
        }
        const auto& end = std::get<EndOfRun>(*item);
        flush();
        if (proc && end.run == _proc_run) {
            set_label(run_lbl, QStringLiteral("Idle"), MUTED);
            proc->deleteLater();
            proc = nullptr;
            _proc_run = 0;
            running_name.clear();
            if (run_btn) run_btn->set_running(false);
        }
        // An item of an older run (a new one has started since) is ignored.
    }
    flush();
    QTimer::singleShot(80, this, &Launcher::_drain_output);
}

void Launcher::_append(const QString& text) { _append_batch(QStringList{text}); }

void Launcher::_append_batch(const QStringList& texts) {
    if (!log || texts.isEmpty()) return;
    QTextDocument* doc = log->document();
    // Appending one text at a time and trimming after each removes, in all, a number of whole
    // leading lines of (log + texts): the same result here in one edit.
    const TrimPlan plan = plan_appends(doc->blockCount(), texts);
    const qsizetype old_full = doc->blockCount() - 1;  // lines of the log that end in a LF
    QString joined;
    qsizetype total = 0;
    for (const QString& t : texts) total += t.size();
    joined.reserve(total);
    for (const QString& t : texts) joined += t;

    QTextCharFormat muted;  // typed text is MUTED too (the log's current format)
    muted.setForeground(QColor(MUTED));
    QTextCursor c(doc);
    c.beginEditBlock();
    if (plan.drop_lines <= old_full) {
        if (plan.drop_lines > 0) {
            c.movePosition(QTextCursor::Start);
            c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor,
                           static_cast<int>(plan.drop_lines));
            c.removeSelectedText();
        }
        c.movePosition(QTextCursor::End);
        c.insertText(joined, muted);
    } else {
        // Every old line goes: keep the tail of (the unfinished last line + the texts).
        QString tail = doc->lastBlock().text() + joined;
        qsizetype pos = 0;
        for (std::int64_t i = old_full; i < plan.drop_lines; ++i)
            pos = tail.indexOf(QLatin1Char('\n'), pos) + 1;
        c.select(QTextCursor::Document);
        c.removeSelectedText();
        c.insertText(tail.mid(pos), muted);
    }
    c.endEditBlock();
    // The end stays in view whatever the user scrolled to.
    if (QScrollBar* sb = log->verticalScrollBar()) sb->setValue(sb->maximum());
}

void Launcher::_on_close() {
    if (alive(proc)) {
        if (!dialogs().yes_no(this, QStringLiteral("Quit"),
                              QStringLiteral("%1 is running. Stop and close?").arg(running_name)))
            return;
        stop_running();
    }
    if (RoundDropdown::_open) RoundDropdown::_open->_close();
    if (AccountChip::_open) AccountChip::_open->_close();
    // Destroying the window ends the event loop; main then returns 0. The stopped script is not
    // waited for, and its pending forced kill goes with the window.
    deleteLater();
}

}  // namespace launcher_ship
