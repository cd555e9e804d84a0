#pragma once

// The local model URL rules live with the model providers; the settings code
// uses the same ones.

#include "velmora/llm/url_rules.hpp"

namespace velmora::config {

using llm::is_loopback_url;
using llm::validate_endpoint_url;
using llm::validate_ollama_base_url;

}  // namespace velmora::config
