// Feeds arbitrary bytes to the page-call frame reader; a frame it accepts,
// written back from its parts, must read to the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/shell/page_bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = velmora::shell::parse_page_call(text);
  if (!call) return 0;
  nlohmann::json frame = nlohmann::json::object();
  if (call->id) {
    auto id = velmora::json::parse_text(*call->id);
    if (!id || !id->is_number()) std::abort();
    frame["id"] = std::move(*id);
  }
  if (call->cmd) frame["cmd"] = *call->cmd;
  frame["args"] = call->args;
  auto written = velmora::json::encode_compact(frame);
  if (!written) std::abort();
  auto again = velmora::shell::parse_page_call(*written);
  if (!again || again->id != call->id || again->cmd != call->cmd || again->args != call->args) std::abort();
  return 0;
}
