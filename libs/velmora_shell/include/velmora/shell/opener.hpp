#pragma once

#include <string>

namespace velmora::shell {

// Opens a URL (or a folder) with the user's default handler for it; false
// when no handler took it.
bool open_with_default_handler(const std::string& uri);

}  // namespace velmora::shell
