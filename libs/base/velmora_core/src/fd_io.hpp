#pragma once

#include <string_view>

namespace velmora::core {

// Writes every byte to `fd`, going on after short writes and EINTR.
// Returns 0, or the errno of the failing write.
int write_all(int fd, std::string_view bytes);

}  // namespace velmora::core
