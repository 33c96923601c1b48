#include "launcher_ship/platform/child_process.h"

#include <algorithm>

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

std::shared_ptr<ChildProcess> ChildProcess::start(const platform::ChildCommand& cmd,
                                                  std::string& error) {
    std::shared_ptr<ChildProcess> p(new ChildProcess());
    if (!platform::spawn_child(cmd, p->h_, error)) return nullptr;
    p->pid_ = p->h_.pid;
    return p;
}

ChildProcess::~ChildProcess() {
    // The child is left to run: the launcher never waits for a stopped script. An unreaped POSIX
    // child only happens when no reader ever ran, or a stop's forced kill never came.
    platform::release_child(h_);
}

std::size_t ChildProcess::read(char* buf, std::size_t size) {
    for (;;) {
        if (stream_ended_) return 0;
        if (drained_) {
            if (left_ == 0) return 0;
            const std::size_t n = platform::read_child_pipe(h_, buf, std::min(size, left_));
            if (n == 0) {
                stream_ended_ = true;
                platform::close_child_pipe(h_);
                return 0;
            }
            left_ -= n;
            return n;
        }
        // Asked before each read, so a process that keeps the pipe busy cannot hide the exit.
        // Whatever the child wrote before it exited is in the pipe by now.
        if (platform::child_exit(h_, false)) {
            drained_ = true;
            left_ = platform::child_pipe_pending(h_);
            continue;
        }
        if (platform::wait_child_output(h_) == platform::ChildEvent::exited) continue;
        const std::size_t n = platform::read_child_pipe(h_, buf, size);
        if (n > 0) return n;
        stream_ended_ = true;
        platform::close_child_pipe(h_);
    }
}

std::int64_t ChildProcess::wait() {
    // Blocks without reaping: the id, and the group named by it, stay this child's.
    const std::int64_t code = platform::child_exit(h_, true).value_or(-1);
    std::lock_guard<std::mutex> lock(mu_);
    exited_ = true;
    if (!stopping_ || killed_) {
        if (!stopping_) platform::keep_child_tree(h_);  // it ended by itself: its helpers stay
        platform::reap_child(h_);
        reaped_ = true;
    }
    return code;
}

void ChildProcess::discard_rest() {
    std::vector<char> sink(64 * 1024);
    while (!stream_ended_ && platform::read_child_pipe(h_, sink.data(), sink.size()) > 0) {
    }
    stream_ended_ = true;
    platform::close_child_pipe(h_);
}

bool ChildProcess::has_exited() {
    std::lock_guard<std::mutex> lock(mu_);
    return exited_ || reaped_ || platform::child_exit(h_, false).has_value();
}

void ChildProcess::terminate() {
    std::lock_guard<std::mutex> lock(mu_);
    if (exited_ || reaped_) return;
    stopping_ = true;
    platform::terminate_child(h_);
}

void ChildProcess::kill() {
    std::lock_guard<std::mutex> lock(mu_);
    if (reaped_) return;
    platform::kill_child_tree(h_);
    killed_ = true;
    if (exited_) {
        platform::reap_child(h_);
        reaped_ = true;
    }
}

}  // namespace launcher_ship
