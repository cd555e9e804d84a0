/*
 * Gives an endpoint its text key, host:port such as "h:22", and logs events that could not be
 * emitted.
 */
#include "velmora/bridge/prompts.hpp"

#include "velmora/core/log.hpp"

namespace velmora::bridge {

std::string key_text(const Endpoint& endpoint) { return endpoint.host + ":" + std::to_string(endpoint.port); }

void log_emit_failure(std::string_view event, std::string_view error) {
  VLOG_ERROR("velmora_bridge::prompts", {{"e", error}}, "failed to emit {}", event);
}

}  // namespace velmora::bridge
