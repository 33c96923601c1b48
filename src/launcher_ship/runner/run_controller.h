#pragma once
// A script's run without the window: the child process, its reader thread, the output queue
// between them, stopping with the forced kill after the grace time, and the run state that
// every part of the window asks, the run timer too.
//
// Each run has a reader thread of its own that reads the child's pipe, splits lines onto the
// queue and, after the exit, puts the exit line and the end-of-run item; the UI thread only
// drains the queue every 80 ms into the sink. The queue is bounded: a script that prints faster
// than the log takes it waits on its pipe, as it would in a terminal.

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "launcher_ship/platform/child_process.h"
#include "launcher_ship/runner/output_queue.h"
#include "launcher_ship/runner/run_log.h"

namespace launcher_ship {

enum class RunState {
    idle,      // nothing runs (or the last run's process has exited)
    running,   // a script runs
    stopping,  // asked to stop; its process has not exited yet
};

class RunController : public QObject {
    Q_OBJECT
  public:
    // Takes items in order, calling `end_run` for each end-of-run item at its place among them.
    // A `timed` call may stop after a few tens of ms, leaving the rest in `items` (true then).
    using Sink = std::function<bool(std::deque<OutputItem>& items, bool timed,
                                    const std::function<void(std::uint64_t)>& end_run)>;

    // `kill_grace`: from a stop's terminate request to the forced kill.
    explicit RunController(std::chrono::milliseconds kill_grace = std::chrono::milliseconds(1500),
                           QObject* parent = nullptr);
    ~RunController() override;

    // Until a sink is set, items are dropped and the runs they end still end.
    void set_sink(Sink sink) { sink_ = std::move(sink); }
    // Drains now and then every 80 ms (sooner while the queue is full).
    void start_draining();

    // The process's state: idle as soon as it has exited, so a new start may replace a run whose
    // end is not drained yet.
    RunState state() const;
    // The run's state as its drained output tells it: a run goes from its start until its
    // end-of-run item is drained (ended), though its process may have exited before.
    RunState drained_state() const;
    const QString& running_name() const { return running_name_; }
    // The running process, for the tests' cleanup and the process-tree checks.
    std::shared_ptr<ChildProcess> process() const { return proc_; }
    // Serial of the run started last; each start takes the next one.
    std::uint64_t last_run() const { return last_run_; }

    // Starts `cmd` as the run called `name`; the error text when it cannot start (nothing else
    // changes then). The caller checks that nothing runs. With `log`, the run's output also goes
    // to a file of its own (see run_log.h).
    std::optional<QString> start(const platform::ChildCommand& cmd, const QString& name,
                                 std::optional<RunLogPlan> log = std::nullopt);
    // Asks the running interpreter to end and kills what is left of its tree the grace time later.
    // The
    // "[stopping …]" line goes through `append` first. False when nothing runs.
    bool stop();
    // At close: what is left of every stopped run ends now, not at its timed kill.
    void kill_stopped();
    // At the launcher's end by a signal: waits up to the stop's grace time for the stopped
    // runs' interpreters to exit (the event loop does not turn meanwhile), then kills what is
    // left of them, as their timed kill would.
    void finish_stopped();

    // One launcher line for the log, behind the output still queued.
    void append(const QString& text);
    // Takes what is queued into the sink; the next turn is scheduled by start_draining's loop.
    bool drain_once();

  signals:
    void started(const QString& name);
    void stop_requested();
    void ended();

  private:
    static void read_output(std::shared_ptr<ChildProcess> process, std::shared_ptr<OutputQueue> q,
                            std::uint64_t run, std::optional<RunLogPlan> log, QDateTime started);
    void drain_turn();
    void end_of_run(std::uint64_t run);
    void kill_if_needed(const std::shared_ptr<ChildProcess>& process);
    bool put(std::deque<OutputItem>& items, bool timed);

    const std::chrono::milliseconds kill_grace_;
    Sink sink_;
    std::shared_ptr<ChildProcess> proc_;
    QString running_name_;
    bool stop_asked_ = false;
    std::shared_ptr<OutputQueue> queue_ = std::make_shared<OutputQueue>();
    std::vector<std::weak_ptr<ChildProcess>> stopped_;  // stopped runs whose forced kill is pending
    std::uint64_t proc_run_ = 0;  // serial of proc_'s run; end-of-run items name it
    std::uint64_t last_run_ = 0;  // serial of the run started last
};

}  // namespace launcher_ship
