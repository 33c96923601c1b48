// The running mark on Windows: a named mutex the process never releases nor closes.
#include "launcher_ship/platform/running_mark.h"

#include "mirelune_os/win32.h"

namespace launcher_ship::platform {

void mark_running() {
    // Not owned and not inheritable: only its existence counts, and a script's process must not
    // keep it alive after the launcher has ended. A second launcher opens the same object.
    static const HANDLE mark = CreateMutexW(nullptr, FALSE, RUNNING_MARK_NAME);
    (void)mark;
}

}  // namespace launcher_ship::platform
