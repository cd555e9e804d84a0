#pragma once

#include <cstdint>

namespace velmora::console::detail {

// Sets both line speeds of an open terminal to `baud` bits per second, any
// value the driver takes (termios2 with BOTHER); 0 or errno.
int set_line_speed(int fd, std::uint32_t baud);

}  // namespace velmora::console::detail
