#include "velmora/shell/page_bridge.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::shell {
namespace {

void read_milliseconds(const char* name, std::chrono::milliseconds& into) {
  const char* text = std::getenv(name);
  if (text == nullptr) return;
  const std::string_view value(text);
  std::uint32_t count = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  if (error == std::errc() && end == value.data() + value.size() && count > 0) into = std::chrono::milliseconds(count);
}

constexpr std::int64_t k_max_safe_integer = (std::int64_t{1} << 53) - 1;

std::optional<std::string> safe_integer_text(const nlohmann::json& id) {
  if (id.is_number_unsigned()) {
    const auto value = id.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(k_max_safe_integer)) return std::nullopt;
    return std::to_string(value);
  }
  if (id.is_number_integer()) {
    const auto value = id.get<std::int64_t>();
    if (value > k_max_safe_integer || value < -k_max_safe_integer) return std::nullopt;
    return std::to_string(value);
  }
  const double value = id.get<double>();
  if (!std::isfinite(value) || std::trunc(value) != value ||
      std::fabs(value) > static_cast<double>(k_max_safe_integer)) {
    return std::nullopt;
  }
  return std::to_string(static_cast<std::int64_t>(value));
}

}  // namespace

std::optional<PageCall> parse_page_call(std::string_view text) {
  auto message = json::parse_text(text);
  if (!message || !message->is_object()) return std::nullopt;
  PageCall call;
  if (const auto id = message->find("id"); id != message->end() && (id->is_number() || id->is_string())) {
    if (id->is_number()) call.id = safe_integer_text(*id);
    if (!call.id) call.unsafe_id = json::encode_compact(*id).value_or("null");
  }
  if (const auto cmd = message->find("cmd"); cmd != message->end() && cmd->is_string()) {
    call.cmd = cmd->get<std::string>();
  }
  if (const auto args = message->find("args"); args != message->end()) {
    call.args = std::move(*args);
  } else {
    call.args = nlohmann::json::object();
  }
  return call;
}

std::string unsafe_id_reply(std::string_view id_json) {
  return "{\"id\":" + std::string(id_json) +
         ",\"err\":\"malformed command call: the call id must be a whole number of at most 9007199254740991\"}";
}

std::string_view unanswerable_frame_reason(std::string_view text) {
  auto message = json::parse_text(text);
  if (!message) return "not JSON text the strict reader accepts";
  if (!message->is_object()) return "not a JSON object";
  return "no call id that is a number or a text";
}

std::string reply_object(const json::Reply& reply) {
  if (reply.ok) return "{\"ok\":" + reply.text + "}";
  return "{\"err\":" + reply.json_value() + "}";
}

PageTimes page_times_from_environment() {
  PageTimes times;
  read_milliseconds("VELMORA_PAGE_STALLED_MS", times.stalled_after);
  read_milliseconds("VELMORA_PAGE_CLOSED_MS", times.closed_after);
  return times;
}

}  // namespace velmora::shell
