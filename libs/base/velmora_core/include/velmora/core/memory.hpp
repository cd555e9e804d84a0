#pragma once

namespace velmora::core {

// Makes freed memory stay with the process, up to a bound, instead of going
// back to the system: a large reply (a device list of megabytes) is built and
// freed at each call, and fresh pages fault in one by one, which costs far
// more than the work itself. Every thread shares that memory, since the next
// reply may be built on another thread. Call once at start-up, before threads
// start.
void keep_freed_memory();

}  // namespace velmora::core
