#pragma once

#include <string_view>

namespace velmora::ssh {

// Whether received output ends in a command prompt: the last line that is
// not blank, without its trailing white space, is 1 to 120 bytes and ends in
// '#', '$', '%' or '>'.
bool looks_like_prompt(std::string_view bytes);

}  // namespace velmora::ssh
