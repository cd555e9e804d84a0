#pragma once

#include <string>
#include <string_view>

namespace velmora::core {

// A random (version 4, RFC 9562) UUID in lower-case hyphenated text form,
// such as "0f8fad5b-d9cb-469f-a165-70867728950e".
std::string new_uuid_v4();

// Whether `text` is a UUID in hyphenated form (8-4-4-4-12 hex digits, either
// letter case); the version is not checked.
bool is_uuid(std::string_view text) noexcept;

}  // namespace velmora::core
