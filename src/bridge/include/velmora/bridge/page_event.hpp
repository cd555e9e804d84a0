#pragma once

// A page event as the event table declares it (velmora/app/page_event_table.hpp):
// its name, fixed or with one id part, the area that emits it and, in the
// type, its payload. Events::emit takes only these, so a misspelt event or a
// payload of another type does not compile.
//
//   inline constexpr PageEvent<NetworkStateChanged> network_state_changed{"network:state-changed", "network"};
//   inline constexpr PageEventPattern<ChatDoneEvent> chat_completed{"chat:", ":completed", "chat"};
//   events.emit(network_state_changed, NetworkStateChanged{state});
//   events.emit(chat_completed.of(chat_id), done);

#include <string>
#include <string_view>

namespace velmora::bridge {

// The payload of an event that carries none: null.
struct NoPayload {};

// One object's event, its name made once.
template <class Payload>
struct NamedEvent {
  using payload_type = Payload;
  std::string name;
};

// An event with a fixed name.
template <class Payload>
struct PageEvent {
  using payload_type = Payload;
  std::string_view name;
  std::string_view area;  // the slice of the program that emits it

  std::string pattern() const { return std::string(name); }
};

// An event named after one object: `before` + id + `after`.
template <class Payload>
struct PageEventPattern {
  using payload_type = Payload;
  std::string_view before;
  std::string_view after;
  std::string_view area;

  NamedEvent<Payload> of(std::string_view id) const {
    std::string name;
    name.reserve(before.size() + id.size() + after.size());
    name.append(before).append(id).append(after);
    return {std::move(name)};
  }
  // "chat:{id}:completed"
  std::string pattern() const { return std::string(before) + "{id}" + std::string(after); }
};

}  // namespace velmora::bridge
