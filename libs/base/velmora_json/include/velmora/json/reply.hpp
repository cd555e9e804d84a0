#pragma once

// Command replies and event payloads. A reply is a success body (compact JSON
// text; "null" for a body without a value) or a rejection carrying the
// handler's error text unchanged. A value that cannot be encoded becomes the
// rejection "JSON error: <encoding error>"; an event payload that cannot be
// encoded is refused with the same text and nothing is sent.

#include <string>
#include <type_traits>
#include <utility>

#include "velmora/core/error.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::json {

struct Reply {
  bool ok = false;
  std::string text;  // the JSON body when ok, else the rejection text

  static Reply success(std::string body) { return Reply{true, std::move(body)}; }
  static Reply rejection(std::string message) { return Reply{false, std::move(message)}; }

  // The reply as one JSON value: the body itself, or the rejection as a JSON string.
  std::string json_value() const;

  friend bool operator==(const Reply&, const Reply&) = default;
};

inline constexpr std::string_view k_json_error_prefix = "JSON error: ";

template <class T>
Reply encode_command_reply(const Result<T>& outcome) {
  if (!outcome) return Reply::rejection(outcome.error().message);
  if constexpr (std::is_void_v<T>) {
    return Reply::success("null");
  } else {
    auto body = encode_compact(*outcome);
    if (!body) return Reply::rejection(std::string(k_json_error_prefix) + body.error().message);
    return Reply::success(std::move(*body));
  }
}

template <class T>
Result<std::string> encode_event_payload(const T& payload) {
  auto text = encode_compact(payload);
  if (!text) return fail(std::string(k_json_error_prefix) + text.error().message);
  return text;
}

inline Result<std::string> encode_event_payload() { return std::string("null"); }

}  // namespace velmora::json
