#pragma once
// One started child whose standard output and standard error share a pipe, with the tree of
// processes it starts. The run's reader thread reads and waits; the UI thread asks whether it has
// exited, terminates and kills. The exit is recorded under a lock before the child is reaped, and
// a stopped child stays unreaped until its forced kill, so neither request can ever reach another
// process (or process group) that later gets the same id.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace launcher_ship {

namespace platform {

// The child as the system knows it. Used through ChildProcess below, which keeps the calls on
// one child in a safe order. The bodies are child_process_posix.cpp and child_process_win.cpp.
struct ChildHandles {
    std::int64_t pid = -1;       // on POSIX also the id of the run's process group
    std::uintptr_t process = 0;  // the process HANDLE on Windows; unused elsewhere
    std::uintptr_t job = 0;      // the run's job object HANDLE on Windows; unused elsewhere
    std::intptr_t pipe = -1;     // read end: a file descriptor, or a HANDLE on Windows
    std::intptr_t exit_fd = -1;  // POSIX: a pidfd, readable once the child has exited (-1: none)
    // POSIX: the run's guard, a process in the run's group that kills the group when its line
    // ends (the launcher gone, however) unless a byte on the line has let it go first.
    std::int64_t guard_pid = -1;
    std::intptr_t guard = -1;  // the line's write end
};
struct ChildCommand {
    std::filesystem::path program;
    std::vector<std::string> args;  // after the program, UTF-8
    std::vector<std::string> env;   // the child's whole environment, "NAME=value", UTF-8
    std::filesystem::path cwd;      // empty: the launcher's own
};
// The launcher's own environment as "NAME=value" entries (bytes as they are; UTF-8 on Windows).
std::vector<std::string> current_environment();
// Sets NAME in env, replacing an entry of that name (letter case ignored on Windows).
void set_environment_variable(std::vector<std::string>& env, const std::string& name,
                              const std::string& value);
// Starts the child: stdout and stderr into one new pipe, stdin from the null device, on Windows
// no console window (CREATE_NO_WINDOW). The child inherits nothing else of the launcher, and it
// and whatever it starts form a tree of their own: a new process group on POSIX, a job object on
// Windows (assigned before the child runs). False, with the system's error text, when refused.
// The tree ends with the launcher when the launcher ends without stopping it (a kill, a crash):
// on Linux the child's parent-death signal and the group's guard, on Windows the job's kill on
// close. The parent-death signal follows the calling thread, so call this from one that lives
// as long as the process (the UI thread).
bool spawn_child(const ChildCommand& cmd, ChildHandles& out, std::string& error);
// What ended a wait for the child.
enum class ChildEvent { output, exited };
// Blocks until the pipe holds data or has ended (output), or the child may have exited: the
// caller asks child_exit, since a wait can also end early.
ChildEvent wait_child_output(const ChildHandles& h);
// Bytes the pipe holds now, without waiting.
std::size_t child_pipe_pending(const ChildHandles& h);
// Blocking read from the child's pipe; 0 at the end of the stream.
std::size_t read_child_pipe(const ChildHandles& h, char* buf, std::size_t size);
// The exit code once the child has exited, waiting for that when `block`; nothing while it runs.
// The child is not reaped, so its id (and its process group's) cannot pass to another process
// meanwhile. On Windows the unsigned 32-bit status, elsewhere the code, or minus the signal
// number of a signal death.
std::optional<std::int64_t> child_exit(const ChildHandles& h, bool block);
// Releases the id of an exited child (POSIX); afterwards nothing may be sent to its id or group.
void reap_child(ChildHandles& h);
// Asks the interpreter alone to end: SIGTERM; on Windows TerminateProcess with exit code 1.
void terminate_child(const ChildHandles& h);
// Ends the child and everything left of its tree by force: SIGKILL to the process group; on
// Windows TerminateJobObject with exit code 1 (the child alone when it has no job).
void kill_child_tree(const ChildHandles& h);
// The tree outlives the launcher: on Windows the job no longer ends its processes when its last
// handle closes; on POSIX the group's guard is let go.
void keep_child_tree(ChildHandles& h);
// Closes the pipe's read end, and the other handles; each at most once.
void close_child_pipe(ChildHandles& h);
void release_child(ChildHandles& h);
// The command line of `args` (program first) quoted by the C runtime's rules, as CreateProcess
// takes it; on every system, so the rules can be checked anywhere.
std::string windows_command_line(const std::vector<std::string>& args);

}  // namespace platform

class ChildProcess {
  public:
    // Starts the child; nothing, with the system's error text in `error`, when it is refused.
    static std::shared_ptr<ChildProcess> start(const platform::ChildCommand& cmd,
                                               std::string& error);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    std::int64_t pid() const { return pid_; }

    // The reader's side (one thread).
    // Blocking; 0 once the run's output is over: at the end of the stream, or once the child has
    // exited and what the pipe held then is read (a process it started may hold the pipe open).
    std::size_t read(char* buf, std::size_t size);
    // Blocks until the child has exited; its exit code. The child is reaped unless a stop is
    // under way, whose forced kill still needs its group.
    std::int64_t wait();
    // After the run: reads and drops what processes the child left behind still write, until
    // the stream ends, so they never block on a full pipe; then closes it.
    void discard_rest();

    // Any thread.
    bool has_exited();
    // The stop request to the child alone; errors ignored; nothing once it has exited.
    void terminate();
    // Ends what is left of the child's tree, the child too. Nothing once the child has been
    // reaped (it ended by itself, not stopped): its id may belong to another process by then.
    void kill();

  private:
    ChildProcess() = default;

    std::mutex mu_;
    platform::ChildHandles h_;
    std::int64_t pid_ = -1;
    bool exited_ = false;  // wait() has seen the exit
    bool reaped_ = false;
    bool stopping_ = false;  // terminate() was asked before the exit
    bool killed_ = false;
    // the reader's own state
    bool drained_ = false;  // exited: only `left_` more bytes are the child's
    std::size_t left_ = 0;
    bool stream_ended_ = false;
};

}  // namespace launcher_ship
