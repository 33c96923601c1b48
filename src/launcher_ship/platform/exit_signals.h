#pragma once
// The signals that end a program from outside (SIGTERM, SIGINT, SIGHUP), turned into bytes on a
// pipe that the event loop watches, so the launcher stops its run before it goes. The handler
// only writes the signal's number to the pipe: nothing else is safe inside a handler. On Windows
// there is nothing to watch: a window program gets no such signal, and when it ends however it
// ends, its runs' job objects kill what they hold.

namespace launcher_ship::platform {

// Installs the handlers (once; later calls give the same pipe). The read end to watch, or -1
// where there is none.
int watch_exit_signals();
// The number of a signal that has arrived, read from `fd` without waiting; 0 when none is waiting.
int take_exit_signal(int fd);
// Ends the process as `signal` ends a program that does not handle it, so its parent sees the
// signal as the cause.
[[noreturn]] void end_by_signal(int signal);

}  // namespace launcher_ship::platform
