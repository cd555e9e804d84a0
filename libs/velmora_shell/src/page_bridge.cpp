#include "velmora/shell/page_bridge.hpp"

namespace velmora::shell {

std::string reply_object(const PageReply& reply) {
  if (reply.ok) return "{\"ok\":" + reply.text + "}";
  return "{\"err\":" + nlohmann::json(reply.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

}  // namespace velmora::shell
