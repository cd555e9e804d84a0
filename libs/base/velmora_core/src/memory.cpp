#include "velmora/core/memory.hpp"

#include <malloc.h>

namespace velmora::core {

void keep_freed_memory() {
  // Blocks up to 32 MiB come from the heap, and up to 128 MiB of free heap
  // top is kept; beyond that memory is returned as before.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
  // One heap for every thread: a reply is built on whichever runtime thread
  // runs its command, and with a heap per thread each one would fault in its
  // own pages for it rather than take those the last reply freed.
  ::mallopt(M_ARENA_MAX, 1);
}

}  // namespace velmora::core
