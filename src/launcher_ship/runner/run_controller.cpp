#include "launcher_ship/runner/run_controller.h"

#include <QTimer>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher_ship/platform/free_memory.h"
#include "launcher_ship/runner/output_lines.h"

namespace launcher_ship {

namespace {

// The reader's pause after a read that emptied the pipe.
constexpr int READ_PAUSE_MS = 2;

// The reader hands an unfinished line on in pieces of at least this many characters.
constexpr qsizetype PARTIAL_PIECE = 64 * 1024;

}  // namespace

RunController::RunController(std::chrono::milliseconds kill_grace, QObject* parent)
    : QObject(parent), kill_grace_(kill_grace) {}

RunController::~RunController() {
    // A reader waiting on a full queue goes on (dropping what it reads) once the window is gone.
    queue_->close();
}

RunState RunController::state() const {
    if (!proc_ || proc_->has_exited()) return RunState::idle;
    return stop_asked_ ? RunState::stopping : RunState::running;
}

RunState RunController::drained_state() const {
    if (!proc_) return RunState::idle;
    return stop_asked_ ? RunState::stopping : RunState::running;
}

std::optional<QString> RunController::start(const platform::ChildCommand& cmd, const QString& name,
                                            std::optional<RunLogPlan> log) {
    std::string why;
    std::shared_ptr<ChildProcess> p = ChildProcess::start(cmd, why);
    if (!p) return QString::fromUtf8(why.data(), static_cast<qsizetype>(why.size()));

    // An ended run whose item is not drained yet is simply replaced: its end-of-run item names
    // an older serial.
    const std::uint64_t run = ++last_run_;
    proc_ = p;
    proc_run_ = run;
    stop_asked_ = false;
    running_name_ = name;
    emit started(name);

    // The reader: a detached thread, so it never keeps the launcher alive at exit.
    try {
        std::thread(&RunController::read_output, p, queue_, run, std::move(log),
                    QDateTime::currentDateTime())
            .detach();
    } catch (const std::system_error&) {
        // No thread, so nothing would read the pipe: end the child; its run ends here.
        p->kill();
        queue_->put(TextItem{exit_line(p->wait())});
        queue_->put(EndOfRun{run});
    }
    return std::nullopt;
}

void RunController::read_output(std::shared_ptr<ChildProcess> process,
                                std::shared_ptr<OutputQueue> q, std::uint64_t run,
                                std::optional<RunLogPlan> log, QDateTime started) {
    // The run's file: a run whose file cannot be written still runs, and the log says why once.
    std::unique_ptr<RunLog> file;
    const auto file_failed = [&](const QString& why) {
        file.reset();
        q->put(TextItem{QStringLiteral("[no log file for this run: %1]\n").arg(why)});
    };
    if (log) {
        QString why;
        file = RunLog::open(*log, started, why);
        if (!file) file_failed(why);
    }
    LineSplitter splitter;
    std::vector<char> buf(256 * 1024);
    for (;;) {
        const std::size_t n = process->read(buf.data(), buf.size());
        if (n == 0) break;  // end of the stream
        // A read's lines go as one item, each line still an append of its own.
        StyledText read;
        splitter.feed(buf.data(), n, read);
        if (std::optional<StyledText> piece = splitter.take_partial(PARTIAL_PIECE))
            append_styled(read.text, read.runs, piece->text, piece->runs, 0, piece->text.size());
        if (file)
            if (std::optional<QString> why = file->write(read.text, QTime::currentTime()))
                file_failed(*why);
        // Waits while the queue is full: the pipe fills and the script waits on its writes.
        if (!read.text.isEmpty())
            q->put(TextItem{std::move(read.text), true, std::move(read.runs)});
        // An unbuffered child writes line by line; waking for each write costs it more than the
        // writing. A short pause lets the pipe gather a batch (a line still reaches the queue
        // long before the next drain).
        if (n < buf.size()) std::this_thread::sleep_for(std::chrono::milliseconds(READ_PAUSE_MS));
    }
    if (std::optional<StyledText> rest = splitter.finish()) {
        if (file)
            if (std::optional<QString> why = file->write(rest->text, QTime::currentTime()))
                file_failed(*why);
        q->put(TextItem{std::move(rest->text), false, std::move(rest->runs)});
    }
    const std::int64_t code = process->wait();
    if (file)
        if (std::optional<QString> why = file->write_exit(code, QTime::currentTime()))
            file_failed(*why);
    q->put(TextItem{exit_line(code)});
    // Its own kind, so no text the script prints can end the run.
    q->put(EndOfRun{run});
    // A process the script started may still hold the pipe: what it writes is not this run's
    // output any more, but it must not block on a full pipe either.
    process->discard_rest();
}

bool RunController::stop() {
    const std::shared_ptr<ChildProcess> p = proc_;
    if (!p || p->has_exited()) return false;
    append(QStringLiteral("\n[stopping %1]\n").arg(running_name_));
    // The interpreter alone is asked to end: SIGTERM, on Windows TerminateProcess with code 1.
    p->terminate();
    stop_asked_ = true;
    emit stop_requested();
    // The timer belongs to the controller, so it goes with the window; closing ends the stopped
    // runs itself.
    stopped_.push_back(p);
    QTimer::singleShot(kill_grace_, this, [this, p] { kill_if_needed(p); });
    return true;
}

void RunController::kill_if_needed(const std::shared_ptr<ChildProcess>& process) {
    // Whatever is left of the stopped run's tree, the interpreter or what it started; a later
    // run has a tree of its own.
    process->kill();
    std::erase_if(stopped_, [&](const std::weak_ptr<ChildProcess>& w) {
        const std::shared_ptr<ChildProcess> s = w.lock();
        return !s || s == process;
    });
}

void RunController::kill_stopped() {
    // The launcher does not wait for a stopped run, and its timed kill goes with the window.
    for (const std::weak_ptr<ChildProcess>& stopped : stopped_)
        if (const std::shared_ptr<ChildProcess> p = stopped.lock()) p->kill();
    stopped_.clear();
}

void RunController::finish_stopped() {
    const auto until = std::chrono::steady_clock::now() + kill_grace_;
    auto all_exited = [this] {
        for (const std::weak_ptr<ChildProcess>& stopped : stopped_)
            if (const std::shared_ptr<ChildProcess> p = stopped.lock(); p && !p->has_exited())
                return false;
        return true;
    };
    while (!all_exited() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill_stopped();
}

void RunController::append(const QString& text) {
    // Behind output still queued, so the launcher's own lines ("[stopping …]", "$ …") come after
    // what the script had printed before them.
    if (!queue_->empty()) {
        queue_->put_now(TextItem{text});
        return;
    }
    std::deque<OutputItem> items{TextItem{text}};
    put(items, false);
}

bool RunController::put(std::deque<OutputItem>& items, bool timed) {
    const auto end = [this](std::uint64_t run) { end_of_run(run); };
    if (sink_) return sink_(items, timed, end);
    // Nothing to show the text in yet; the runs still end.
    for (const OutputItem& i : items)
        if (const auto* e = std::get_if<EndOfRun>(&i)) end_of_run(e->run);
    items.clear();
    return false;
}

bool RunController::drain_once() {
    // Everything queued when the drain starts; what arrives meanwhile waits for the next turn.
    bool was_full = false;
    std::deque<OutputItem> items = queue_->take_all(&was_full);
    if (!items.empty() && put(items, true)) {
        queue_->put_front(std::move(items));
        return true;
    }
    return was_full;
}

void RunController::start_draining() {
    QTimer::singleShot(80, this, &RunController::drain_turn);
}

void RunController::drain_turn() {
    // A reader held back by a full queue, or text left over: the next turn comes at once, so
    // the drain keeps up with the script while each turn stays short.
    const bool more = drain_once();
    QTimer::singleShot(more ? 0 : 80, this, &RunController::drain_turn);
}

void RunController::end_of_run(std::uint64_t run) {
    // An item of an older run (a new one has started since) is ignored.
    if (!proc_ || run != proc_run_) return;
    proc_.reset();
    proc_run_ = 0;
    stop_asked_ = false;
    running_name_.clear();
    emit ended();
    // What the run's output took on its way (the queue, trimmed text) goes back to the system.
    give_back_free_memory();
}

}  // namespace launcher_ship
