#pragma once

#include <string>

namespace velmora::core {

// The system's own message for an errno value followed by the number, as in
// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

}  // namespace velmora::core
