#include "launcher_ship/child_process.h"

namespace launcher_ship {

std::shared_ptr<ChildProcess> ChildProcess::start(const platform::ChildCommand& cmd, std::string& error) {
    std::shared_ptr<ChildProcess> p(new ChildProcess());
    if (!platform::spawn_child(cmd, p->h_, error)) return nullptr;
    p->pid_ = p->h_.pid;
    return p;
}

ChildProcess::~ChildProcess() {
    // The child is left to run: the launcher never waits for a stopped script. An unreaped POSIX
    // child only happens when no reader ever ran.
    platform::release_child(h_);
}

std::size_t ChildProcess::read(char* buf, std::size_t size) {
    const std::size_t n = platform::read_child_pipe(h_, buf, size);
    if (n == 0) platform::close_child_pipe(h_);
    return n;
}

std::int64_t ChildProcess::wait() {
    platform::child_exited(h_, true);  // without reaping: the id stays this child's
    std::lock_guard<std::mutex> lock(mu_);
    reaped_ = true;
    return platform::reap_child(h_);
}

bool ChildProcess::has_exited() {
    std::lock_guard<std::mutex> lock(mu_);
    return reaped_ || platform::child_exited(h_, false);
}

void ChildProcess::terminate() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!reaped_) platform::terminate_child(h_);
}

void ChildProcess::kill() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!reaped_) platform::kill_child(h_);
}

}  // namespace launcher_ship
