// Feeds arbitrary bytes to the tool call reader as a model's tool input, under
// each tool name, and checks that every call read back from its JSON form is
// the same call and that results are written as valid JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velmora/agent/tool_call.hpp"

namespace {

constexpr std::string_view k_names[] = {"list_open_sessions",
                                        "read_scrollback",
                                        "propose_command",
                                        "ask_user",
                                        "propose_api_call",
                                        "query_capture",
                                        "nope"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view name = k_names[data[0] % std::size(k_names)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto input = nlohmann::json::parse(text, nullptr, false);
  if (input.is_discarded()) return 0;

  auto call = velmora::agent::tool_call_from_tool_use({"id", std::string(name), input});
  auto direct = velmora::agent::decode_tool_call_json(input);
  if (!call) {
    if (call.error().empty()) std::abort();
    return 0;
  }
  auto back = velmora::agent::decode_tool_call_json(velmora::agent::tool_call_to_json(*call));
  if (!back || !(*back == *call)) std::abort();

  // Any text the model sent must survive the result writer as valid JSON.
  const std::string some_text = input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const velmora::agent::ToolResult result = velmora::agent::ReadScrollbackResult{some_text, true, 1};
  if (nlohmann::json::parse(velmora::agent::encode_tool_result(result), nullptr, false).is_discarded()) std::abort();
  (void)direct;
  return 0;
}
