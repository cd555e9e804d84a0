#pragma once

#include <string>
#include <string_view>

namespace velmora::agent {

// Replaces only PEM blocks, with "[REDACTED:pem-block]"; every other rule is
// left out. For stored texts whose other secrets are handled elsewhere.
std::string redact_pem_blocks(std::string_view text);

}  // namespace velmora::agent
