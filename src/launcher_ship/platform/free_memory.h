#pragma once
// Handing memory the program has freed back to the system, after the log let go of a lot of it.

namespace launcher_ship {

// Returns free pages of the heap to the system where the allocator keeps them otherwise.
void give_back_free_memory();

}  // namespace launcher_ship
