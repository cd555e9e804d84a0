/*
 * Turns the page's text frames into calls and builds the JSON text of some replies. A frame goes
 * through the strict reader first; if that refuses it, a lenient scan looks for the call id alone,
 * so that the page can still be told which call failed. The id decides what answer is possible: a
 * usable one is kept as number text, another number or a string as JSON to echo back, and anything
 * else leaves both fields unset.
 */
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
  // The whole text must be a positive 32-bit number. "250ms" stops before the suffix, and like "0"
  // or "-5" it leaves the default in place.
  if (error == std::errc() && end == value.data() + value.size() && count > 0) into = std::chrono::milliseconds(count);
}

// Up to this value, 9007199254740991, a double holds every whole number exactly, so a JavaScript
// page gets back the id it sent.
constexpr std::int64_t k_max_safe_integer = (std::int64_t{1} << 53) - 1;

// Expects a number. Unsigned is tested first because is_number_integer is true for it as well, and
// a large value would not fit the signed type.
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
  // 7.0 passes and becomes "7", while 7.5 is refused. The range check also keeps the cast below
  // within int64.
  if (!std::isfinite(value) || std::trunc(value) != value ||
      std::fabs(value) > static_cast<double>(k_max_safe_integer)) {
    return std::nullopt;
  }
  return std::to_string(static_cast<std::int64_t>(value));
}

void set_call_id(PageCall& call, const nlohmann::json& id) {
  if (!id.is_number() && !id.is_string()) return;
  if (id.is_number()) call.id = safe_integer_text(id);
  if (!call.id) call.unsafe_id = json::encode_compact(id).value_or("null");
}

// A forgiving walk over a frame the strict reader refused, for its call id
// alone: the text of the "id" member of the object at the top, or of the
// object an array at the top starts with. Other values are stepped over by
// their quotes and brackets without judging what they hold.
class FrameIdScan {
 public:
  explicit FrameIdScan(std::string_view text) : s_(text) {}

  // Returns what was found as soon as the text stops making sense: a frame cut off as
  // {"id":7,"cmd":"x still yields 7. The view points into the scanned text, and the first id wins.
  std::optional<std::string_view> id() {
    blanks();
    if (take('[')) blanks();
    if (!take('{')) return std::nullopt;
    std::optional<std::string_view> found;
    for (;;) {
      blanks();
      const std::size_t key_start = pos_;
      if (!string()) return found;
      const std::string_view key = s_.substr(key_start, pos_ - key_start);
      blanks();
      if (!take(':')) return found;
      blanks();
      const std::size_t value_start = pos_;
      if (!value()) return found;
      if (key == "\"id\"" && !found) found = s_.substr(value_start, pos_ - value_start);
      blanks();
      if (!take(',')) return found;
    }
  }

 private:
  bool take(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void blanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool string() {
    if (!take('"')) return false;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return true;
      // Steps over the escaped character, so that \" does not end the string. A backslash as last
      // byte moves pos_ past the end, hence the `<` and `>=` tests on it.
      if (c == '\\') ++pos_;
    }
    return false;
  }
  // A value: a text, a bracketed value counted to its closing bracket, or
  // the run of bytes up to the next separator.
  bool value() {
    if (pos_ >= s_.size()) return false;
    if (s_[pos_] == '"') return string();
    if (s_[pos_] == '{' || s_[pos_] == '[') {
      std::size_t depth = 0;
      while (pos_ < s_.size()) {
        const char c = s_[pos_];
        if (c == '"') {
          if (!string()) return false;
          continue;
        }
        ++pos_;
        if (c == '{' || c == '[') ++depth;
        // Both bracket kinds share one count, so [{}] runs 1, 2, 1, 0. The first byte is an
        // opening one, so the count cannot drop below zero.
        if ((c == '}' || c == ']') && --depth == 0) return true;
      }
      return false;
    }
    const std::size_t start = pos_;
    while (pos_ < s_.size() && std::string_view(",}] \t\n\r").find(s_[pos_]) == std::string_view::npos) ++pos_;
    return pos_ > start;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// A frame the strict reader refused, or that is no object, answered with
// `why` under its call id when one can be read from it.
std::optional<PageCall> refused_page_call(std::string_view text, std::string why) {
  const auto id_text = FrameIdScan(text).id();
  if (!id_text) return std::nullopt;
  // The scan does not judge the value, so the id must pass the strict reader by itself.
  auto id = json::parse_text(*id_text);
  if (!id) return std::nullopt;
  PageCall call;
  set_call_id(call, *id);
  if (!call.id && !call.unsafe_id) return std::nullopt;
  call.args = nlohmann::json::object();
  // cmd stays unset, which makes the page server reject the call with this text.
  call.refused = "malformed command call: " + std::move(why);
  return call;
}

}  // namespace

std::optional<PageCall> parse_page_call(std::string_view text) {
  // Repeated keys are refused because two "cmd" or "id" members would leave the call ambiguous.
  auto message = json::parse_text(text, {.refuse_repeated_keys = true});
  if (!message) return refused_page_call(text, std::move(message.error().message));
  if (!message->is_object()) return refused_page_call(text, "a call is one JSON object");
  PageCall call;
  if (const auto id = message->find("id"); id != message->end()) set_call_id(call, *id);
  if (const auto cmd = message->find("cmd"); cmd != message->end() && cmd->is_string()) {
    call.cmd = cmd->get<std::string>();
  }
  // args are passed on whatever their type; only a missing member becomes an empty object.
  if (const auto args = message->find("args"); args != message->end()) {
    call.args = std::move(*args);
  } else {
    call.args = nlohmann::json::object();
  }
  return call;
}

// The id is inserted without escaping, so it must already be encoded JSON.
std::string unsafe_id_reply(std::string_view id_json) {
  return "{\"id\":" + std::string(id_json) +
         ",\"err\":\"malformed command call: the call id must be a whole number of at most 9007199254740991\"}";
}

// Returns fixed phrases only, so nothing of the frame's content reaches the caller's log.
std::string_view unanswerable_frame_reason(std::string_view text) {
  auto message = json::parse_text(text);
  if (!message) return "not JSON text the strict reader accepts";
  if (!message->is_object()) return "not a JSON object";
  return "no call id that is a number or a text";
}

std::string reply_object(const json::Reply& reply) {
  // The text is inserted as it stands and must be valid JSON.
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
