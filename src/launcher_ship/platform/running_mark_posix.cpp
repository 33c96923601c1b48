// No installer looks for a running launcher on these systems.
#include "launcher_ship/platform/running_mark.h"

namespace launcher_ship::platform {

void mark_running() {}

}  // namespace launcher_ship::platform
