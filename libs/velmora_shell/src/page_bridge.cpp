/*
 * Turns a page's JSON message into a PageCall, and a reply into JSON text.
 */
#include "velmora/shell/page_bridge.hpp"

#include "velmora/json/reader.hpp"

namespace velmora::shell {

std::optional<PageCall> parse_page_call(std::string_view text) {
  auto message = json::parse_text(text);
  if (!message || !message->is_object()) return std::nullopt;
  PageCall call;
  // The id is kept as JSON text, so the number 7 becomes "7".
  if (const auto id = message->find("id"); id != message->end() && id->is_number()) call.id = id->dump();
  if (const auto cmd = message->find("cmd"); cmd != message->end() && cmd->is_string()) {
    call.cmd = cmd->get<std::string>();
  }
  if (const auto args = message->find("args"); args != message->end()) {
    call.args = std::move(*args);
  } else {
    // Only absent args become an empty object; an explicit null stays null.
    call.args = nlohmann::json::object();
  }
  return call;
}

std::string reply_object(const json::Reply& reply) {
  // The text is inserted unquoted, so it must already be JSON.
  if (reply.ok) return "{\"ok\":" + reply.text + "}";
  return "{\"err\":" + reply.json_value() + "}";
}

}  // namespace velmora::shell
