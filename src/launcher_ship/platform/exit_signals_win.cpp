// A window program on Windows gets no exit signals; its runs end with it through their job
// objects (kill on close).
#include <cstdlib>

#include "launcher_ship/platform/exit_signals.h"

namespace launcher_ship::platform {

int watch_exit_signals() {
    return -1;
}

int take_exit_signal(int) {
    return 0;
}

void end_by_signal(int signal) {
    std::_Exit(128 + signal);
}

}  // namespace launcher_ship::platform
