#include "launcher_ship/launcher.h"

namespace launcher_ship {

void Launcher::_drain_output() {}

void Launcher::_on_close() {
    // Destroying the window ends the event loop; main then returns 0.
    deleteLater();
}

}  // namespace launcher_ship
