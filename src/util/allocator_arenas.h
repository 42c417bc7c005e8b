// How many memory pools (arenas) the C allocator keeps. glibc gives each thread that allocates
// while another holds a pool a pool of its own, up to eight per core, and memory freed into a pool
// mostly stays resident. The core runs a reader and a run thread per card and a worker pool, all
// allocating little: after twenty agents streamed for ten seconds and every run had ended, the core
// stayed 40-60 MB above its idle size, nearly all of it in fifteen pools; with two pools, 20-30 MB
// (a third to a half of it the ended sessions' kept output).
#pragma once

namespace zarn {

inline constexpr int kAllocatorArenas = 2;

// Limits the allocator to kAllocatorArenas pools, unless MALLOC_ARENA_MAX in the environment
// already chose. Call before any thread starts. Failure changes nothing and is not reported.
void limit_allocator_arenas();

}  // namespace zarn
