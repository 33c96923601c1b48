// The runner: starting the selected script, carrying its output into the log, stopping it, and
// what closing the window does while it runs.
//
// Each run has a reader thread of its own that reads the child's pipe, splits lines onto out_q
// and, after the exit, puts the exit line and the end-of-run item; the UI thread only drains the
// queue every 80 ms. The queue is bounded: a script that prints faster than the log takes it
// waits on its pipe, as it would in a terminal.

#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher_ship/platform/child_process.h"
#include "launcher_ship/dialogs.h"
#include "launcher_ship/platform/free_memory.h"
#include "launcher_ship/labels.h"
#include "launcher_ship/account/account_context.h"
#include "launcher_ship/launcher.h"
#include "launcher_ship/log/find_bar.h"
#include "launcher_ship/log/log_document.h"
#include "launcher_ship/settings/script_options.h"
#include "launcher_ship/platform/platform.h"
#include "launcher_ship/runner/script_paths.h"
#include "launcher_ship/runner/output_lines.h"
#include "mirelune_auth/paths.h"
#include "ui_chrome/account_chip.h"
#include "ui_chrome/buttons.h"
#include "ui_chrome/dropdown.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/variables.h"

namespace launcher_ship {

namespace fs = std::filesystem;
using namespace ui_chrome;

namespace {

bool alive(const std::shared_ptr<ChildProcess>& p) { return p && !p->has_exited(); }

void set_label(QLabel* label, const QString& text, const char* colour) {
    if (!label) return;
    label->setText(text);
    set_label_colour(label, colour);
}

// The reader's pause after a read that emptied the pipe.
constexpr int READ_PAUSE_MS = 2;

// The time a drain spends putting text into the log per turn of the event loop, and the pieces
// it puts text in by (each a few ms at most).
constexpr qint64 TURN_MS = 25;
constexpr qsizetype INSERT_PIECE = 32 * 1024;

// The reader hands an unfinished line on in pieces of at least this many characters.
constexpr qsizetype PARTIAL_PIECE = 64 * 1024;

std::string utf8(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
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
    // 8. Environment: the launcher's own, with the two variables set.
    platform::ChildCommand cmd;
    cmd.env = platform::current_environment();
    platform::set_environment_variable(cmd.env, "PYTHONUNBUFFERED", "1");
    platform::set_environment_variable(cmd.env, "PYTHONIOENCODING", "utf-8");
    // 9. The "$ " line goes in before the attempt, so it stays when the start fails.
    _append(QStringLiteral("$ ") + file_name + QLatin1Char('\n'));

    // 10. Start: stdout and stderr into one pipe, no console window on Windows.
    cmd.program = *python;
    for (const QString& a : args) cmd.args.push_back(utf8(a));
    cmd.cwd = mirelune_auth::script_cache_dir(account_context());
    std::string why;
    std::shared_ptr<ChildProcess> p = ChildProcess::start(cmd, why);
    if (!p) {
        dialogs().error(this, QStringLiteral("Could not start"), QString::fromUtf8(why.data(), static_cast<qsizetype>(why.size())));
        return;
    }

    // 11-13. The run state. An ended run whose item is not drained yet is simply replaced: its
    // end-of-run item names an older serial.
    const std::uint64_t run = ++_last_run;
    proc = p;
    _proc_run = run;
    running_name = path_text(path->stem());
    set_label(run_lbl, QStringLiteral("Running  \u00b7  %1").arg(running_name), RUN);
    if (run_btn) run_btn->set_running(true);

    // 14. The reader: a detached thread, so it never keeps the launcher alive at exit.
    try {
        std::thread(&Launcher::_reader, p, out_q, run).detach();
    } catch (const std::system_error&) {
        // No thread, so nothing would read the pipe: end the child; its run ends here.
        p->kill();
        out_q->put(TextItem{exit_line(p->wait())});
        out_q->put(EndOfRun{run});
    }
}

void Launcher::_reader(std::shared_ptr<ChildProcess> process, std::shared_ptr<OutputQueue> q,
                       std::uint64_t run) {
    LineSplitter splitter;
    std::vector<char> buf(256 * 1024);
    std::vector<QString> lines;
    for (;;) {
        const std::size_t n = process->read(buf.data(), buf.size());
        if (n == 0) break;  // end of the stream
        splitter.feed(buf.data(), n, lines);
        // A read's lines go as one item, each line still an append of its own.
        qsizetype total = 0;
        for (const QString& l : lines) total += l.size();
        QString joined;
        joined.reserve(total);
        for (const QString& l : lines) joined += l;
        lines.clear();
        if (std::optional<QString> piece = splitter.take_partial(PARTIAL_PIECE)) joined += *piece;
        // Waits while the queue is full: the pipe fills and the script waits on its writes.
        if (!joined.isEmpty()) q->put(TextItem{std::move(joined), true});
        // An unbuffered child writes line by line; waking for each write costs it more than the
        // writing. A short pause lets the pipe gather a batch (a line still reaches the queue
        // long before the next drain).
        if (n < buf.size()) std::this_thread::sleep_for(std::chrono::milliseconds(READ_PAUSE_MS));
    }
    if (std::optional<QString> rest = splitter.finish()) q->put(TextItem{std::move(*rest)});
    q->put(TextItem{exit_line(process->wait())});
    // Its own kind, so no text the script prints can end the run.
    q->put(EndOfRun{run});
    // A process the script started may still hold the pipe: what it writes is not this run's
    // output any more, but it must not block on a full pipe either.
    process->discard_rest();
}

void Launcher::stop_running() {
    const std::shared_ptr<ChildProcess> p = proc;
    if (!alive(p)) {
        set_label(run_lbl, QStringLiteral("Idle"), MUTED);
        if (run_btn) run_btn->set_running(false);
        return;
    }
    _append(QStringLiteral("\n[stopping %1]\n").arg(running_name));
    // The interpreter alone is asked to end: SIGTERM, on Windows TerminateProcess with code 1.
    p->terminate();
    if (run_btn) run_btn->set_running(false);
    // The timer belongs to the window, so it goes with it; closing ends the stopped runs itself.
    _stopped.push_back(p);
    QTimer::singleShot(1500, this, [this, p] { _kill_if_needed(p); });
}

void Launcher::_kill_if_needed(std::shared_ptr<ChildProcess> process) {
    // Whatever is left of the stopped run's tree, the interpreter or what it started; a later
    // run has a tree of its own.
    process->kill();
    std::erase_if(_stopped, [&](const std::weak_ptr<ChildProcess>& w) {
        const std::shared_ptr<ChildProcess> s = w.lock();
        return !s || s == process;
    });
}

void Launcher::_drain_output() {
    // Everything queued when the drain starts; what arrives meanwhile waits for the next turn.
    bool was_full = false;
    const bool more = _put_in_log(out_q->take_all(&was_full), true);
    // A reader held back by a full queue, or text left over: the next turn comes at once, so
    // the drain keeps up with the script while each turn stays short.
    QTimer::singleShot(more || was_full ? 0 : 80, this, &Launcher::_drain_output);
}

void Launcher::_end_of_run(std::uint64_t run) {
    // An item of an older run (a new one has started since) is ignored.
    if (!proc || run != _proc_run) return;
    set_label(run_lbl, QStringLiteral("Idle"), MUTED);
    proc.reset();
    _proc_run = 0;
    running_name.clear();
    if (run_btn) run_btn->set_running(false);
    // What the run's output took on its way (the queue, trimmed text) goes back to the system.
    give_back_free_memory();
}

void Launcher::_append(const QString& text) {
    // Behind output still queued, so the launcher's own lines ("[stopping …]", "$ …") come after
    // what the script had printed before them.
    if (!out_q->empty()) {
        out_q->put_now(TextItem{text});
        return;
    }
    _append_batch(QStringList{text});
}

void Launcher::_append_batch(const QStringList& texts) {
    std::deque<OutputItem> items;
    for (const QString& t : texts) items.push_back(TextItem{t});
    _put_in_log(std::move(items), false);
}

bool Launcher::_put_in_log(std::deque<OutputItem> items, bool timed) {
    if (items.empty()) return false;
    if (!log) {  // nothing to show the text in yet; the runs still end
        for (const OutputItem& i : items)
            if (const auto* e = std::get_if<EndOfRun>(&i)) _end_of_run(e->run);
        return false;
    }
    QTextDocument* doc = log->document();
    // The log is written by the program; an undo history would keep every trimmed line.
    if (doc->isUndoRedoEnabled()) doc->setUndoRedoEnabled(false);

    // Appending the texts one at a time, trimming after each, removes in all a number of whole
    // leading lines of (log + texts). Planned first, so what the trim would remove never goes in
    // and the turn's time goes to what stays.
    std::deque<std::int64_t> sizes = log_line_sizes(doc);
    const auto old_lines = static_cast<std::int64_t>(sizes.size());
    TrimModel model(std::move(sizes));
    for (const OutputItem& i : items)
        if (const auto* t = std::get_if<TextItem>(&i)) t->per_line ? model.append_lines(t->text) : model.append(t->text);
    const std::int64_t old_full = old_lines - 1;  // lines of the log that end in a LF
    // Every old line goes, the unfinished last one too, once the trim reaches into the texts;
    // then `skip` line feeds of the texts.
    const bool into_texts = model.dropped() > old_full;
    std::int64_t skip = into_texts ? model.dropped() - old_full : 0;
    for (OutputItem& i : items) {
        auto* t = std::get_if<TextItem>(&i);
        if (skip == 0) break;
        if (!t) continue;
        qsizetype pos = 0;
        for (; skip > 0; --skip) {
            const qsizetype lf = t->text.indexOf(QLatin1Char('\n'), pos);
            if (lf < 0) break;
            pos = lf + 1;
        }
        t->text.remove(0, skip > 0 ? t->text.size() : pos);
    }

    // While the find bar is open the view holds still, so the user can read what was found.
    const bool hold = _log_find && _log_find->is_open();
    LogView view;
    if (hold) view = keep_view(log);
    const int chars_before = doc->characterCount();
    log_remove_lines(doc, into_texts ? old_lines : model.dropped());
    if (hold) forget_removed(view, chars_before - doc->characterCount());

    QTextCharFormat muted;  // typed text is MUTED too (the log's current format)
    muted.setForeground(QColor(MUTED));
    QString batch;
    auto flush = [&] {
        if (!batch.isEmpty()) log_insert(doc, batch, muted);
        batch.clear();
    };
    // Text goes in a piece at a time; a timed turn ends once it has taken TURN_MS, so one huge
    // line never holds the window, and the rest goes back to the head of the queue.
    QElapsedTimer clock;
    clock.start();
    while (!items.empty()) {
        if (auto* t = std::get_if<TextItem>(&items.front())) {
            const qsizetype room = INSERT_PIECE - batch.size();
            if (t->text.size() <= room) {
                batch += t->text;
                items.pop_front();
                continue;
            }
            qsizetype cut = room;
            if (cut > 0 && t->text[cut - 1].isHighSurrogate()) --cut;
            batch += QStringView(t->text).left(cut);
            t->text.remove(0, cut);
            flush();
            if (timed && clock.elapsed() >= TURN_MS) break;
            continue;
        }
        flush();
        _end_of_run(std::get<EndOfRun>(items.front()).run);
        items.pop_front();
    }
    flush();

    if (_log_find) _log_find->catch_up();
    if (hold) {
        restore_view(log, view);
        _log_find->paint_highlights();
    } else if (QScrollBar* sb = log->verticalScrollBar()) {
        sb->setValue(sb->maximum());  // the end stays in view whatever the user scrolled to
    }
    if (items.empty()) return false;
    out_q->put_front(std::move(items));
    return true;
}

void Launcher::_on_close() {
    if (alive(proc)) {
        if (!dialogs().yes_no(this, QStringLiteral("Quit"),
                              QStringLiteral("%1 is running. Stop and close?").arg(running_name)))
            return;
        stop_running();
    }
    // The launcher does not wait for a stopped run, and its timed kill goes with the window: what
    // is left of every stopped run ends now (on Windows closing the job would do the same).
    for (const std::weak_ptr<ChildProcess>& stopped : _stopped)
        if (const std::shared_ptr<ChildProcess> p = stopped.lock()) p->kill();
    _stopped.clear();
    if (RoundDropdown::open_instance()) RoundDropdown::open_instance()->close_popup();
    if (AccountChip::open_instance()) AccountChip::open_instance()->close_popup();
    // Destroying the window ends the event loop; main then returns 0. The stopped script is not
    // waited for, and its pending forced kill goes with the window.
    deleteLater();
}

}  // namespace launcher_ship
