/*
 * Clears memory that held secrets with explicit_bzero, which compilers do not optimize away.
 */
#include "velmora/auth/secret_bytes.hpp"

#include <string.h>

namespace velmora::auth::detail {

void wipe_bytes(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

}  // namespace velmora::auth::detail
