#include "launcher_ship/platform/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace launcher_ship {

void give_back_free_memory() {
#if defined(__GLIBC__)
    // glibc keeps freed memory of its arenas for reuse; a cleared log would stay resident.
    malloc_trim(0);
#endif
}

}  // namespace launcher_ship
