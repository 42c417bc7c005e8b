/*
 * Caps glibc's malloc arenas through mallopt unless MALLOC_ARENA_MAX is set.
 */
#include "util/allocator_arenas.h"

#include <malloc.h>

#include <cstdlib>

namespace zarn {

void limit_allocator_arenas() {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  mallopt(M_ARENA_MAX, kAllocatorArenas);
}

}  // namespace zarn
