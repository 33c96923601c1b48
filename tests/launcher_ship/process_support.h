#pragma once
// What the run tests ask of a process they started (POSIX): is it gone, and the helper's pid.

#include <signal.h>
#include <QString>
#include <fstream>
#include <string>

namespace test_support {

// The process is gone: no such process, or a zombie nobody has reaped yet (a container's init
// may not reap the orphans it inherits).
inline bool gone(qint64 pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t paren = line.rfind(')');
    return paren == std::string::npos || line.substr(paren + 2, 1) == "Z";
}

// The pid of "helper {pid}" in the text, or -1.
inline qint64 helper_pid(const QString& text) {
    const qsizetype at = text.indexOf("helper ");
    if (at < 0) return -1;
    return text.mid(at + 7, text.indexOf('\n', at) - at - 7).toLongLong();
}

}  // namespace test_support
