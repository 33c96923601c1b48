#include "launcher_ship/launcher.h"

namespace launcher_ship {

void Launcher::_poll_status() {}

}  // namespace launcher_ship
