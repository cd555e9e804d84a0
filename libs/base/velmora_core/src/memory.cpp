#include "velmora/core/memory.hpp"

#include <malloc.h>

namespace velmora::core {

void keep_freed_memory() {
  // Blocks up to 32 MiB come from the heap, and up to 128 MiB of free heap
  // top is kept; beyond that memory is returned as before.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

}  // namespace velmora::core
