#include "launcher_ship/child_process.h"

namespace launcher_ship {

namespace platform {

std::string windows_command_line(const std::vector<std::string>& args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i > 0) line += ' ';
        if (i == 0) {
            // The program is read up to the next quote, without escapes; a Windows path holds
            // no quote.
            line += '"';
            line += a;
            line += '"';
            continue;
        }
        if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += a;
            continue;
        }
        // Backslashes are literal unless a quote follows: then each is doubled, and one more
        // escapes a quote of the argument. Before the closing quote they are doubled too.
        line += '"';
        std::size_t backslashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                line.append(2 * backslashes + 1, '\\');
            } else {
                line.append(backslashes, '\\');
            }
            line += c;
            backslashes = 0;
        }
        line.append(2 * backslashes, '\\');
        line += '"';
    }
    return line;
}

}  // namespace platform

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
