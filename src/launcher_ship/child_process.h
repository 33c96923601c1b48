#pragma once
// One started child whose standard output and standard error share a pipe. The run's reader
// thread reads and waits; the UI thread asks whether it has exited, terminates and kills. The
// exit is recorded under a lock before the child is reaped, so a stop request can never reach
// another process that later gets the same id.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace launcher_ship {

namespace platform {

// The child as the system knows it. Used through ChildProcess below, which keeps the calls on
// one child in a safe order. The bodies are child_process_posix.cpp and child_process_win.cpp.
struct ChildHandles {
    std::int64_t pid = -1;
    std::uintptr_t process = 0;  // the process HANDLE on Windows; unused elsewhere
    std::intptr_t pipe = -1;     // read end: a file descriptor, or a HANDLE on Windows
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
// no console window (CREATE_NO_WINDOW). False, with the system's error text, when refused.
bool spawn_child(const ChildCommand& cmd, ChildHandles& out, std::string& error);
// Blocking read from the child's pipe; 0 at the end of the stream.
std::size_t read_child_pipe(const ChildHandles& h, char* buf, std::size_t size);
// Whether the child has exited, waiting for that when `block`. The child is not reaped, so its
// id cannot pass to another process meanwhile.
bool child_exited(const ChildHandles& h, bool block);
// The exit code of an exited child, which is reaped: on Windows the unsigned 32-bit status,
// elsewhere the code, or minus the signal number of a signal death.
std::int64_t reap_child(ChildHandles& h);
// Asks the child to end: SIGTERM; on Windows TerminateProcess with exit code 1.
void terminate_child(const ChildHandles& h);
// Ends the child by force: SIGKILL; on Windows TerminateProcess with exit code 1.
void kill_child(const ChildHandles& h);
// Closes the pipe's read end, and (Windows) the process handle; each at most once.
void close_child_pipe(ChildHandles& h);
void release_child(ChildHandles& h);
// The command line of `args` (program first) quoted by the C runtime's rules, as CreateProcess
// takes it; on every system, so the rules can be checked anywhere.
std::string windows_command_line(const std::vector<std::string>& args);

}  // namespace platform


class ChildProcess {
public:
    // Starts the child; nothing, with the system's error text in `error`, when it is refused.
    static std::shared_ptr<ChildProcess> start(const platform::ChildCommand& cmd, std::string& error);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    std::int64_t pid() const { return pid_; }

    // The reader's side (one thread). Blocking; 0 at the end of the stream, which is then closed.
    std::size_t read(char* buf, std::size_t size);
    // Blocks until the child has exited; its exit code.
    std::int64_t wait();

    // Any thread.
    bool has_exited();
    void terminate();  // errors ignored; nothing once it has exited
    void kill();

private:
    ChildProcess() = default;

    std::mutex mu_;
    platform::ChildHandles h_;
    std::int64_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace launcher_ship
