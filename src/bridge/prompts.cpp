#include "velmora/bridge/prompts.hpp"

#include <spdlog/spdlog.h>

namespace velmora::bridge {

std::string key_text(const Endpoint& endpoint) { return endpoint.host + ":" + std::to_string(endpoint.port); }

void log_emit_failure(std::string_view event, std::string_view error) {
  spdlog::error("failed to emit {} e={}", event, error);
}

}  // namespace velmora::bridge
