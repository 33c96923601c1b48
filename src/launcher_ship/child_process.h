#pragma once
// One started child whose standard output and standard error share a pipe. The run's reader
// thread reads and waits; the UI thread asks whether it has exited, terminates and kills. The
// exit is recorded under a lock before the child is reaped, so a stop request can never reach
// another process that later gets the same id.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "launcher_ship/platform.h"

namespace launcher_ship {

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
