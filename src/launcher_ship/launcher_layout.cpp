#include "launcher_ship/launcher.h"

namespace launcher_ship {

void Launcher::_build() {}

}  // namespace launcher_ship
