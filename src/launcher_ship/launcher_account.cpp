#include "launcher_ship/launcher.h"

namespace launcher_ship {

void Launcher::_setup_account() {}
void Launcher::_refresh_account() {}

}  // namespace launcher_ship
