#include "launcher_ship/platform/free_memory.h"

namespace launcher_ship {

// The Windows heap decommits large freed blocks by itself.
void give_back_free_memory() {}

}  // namespace launcher_ship
