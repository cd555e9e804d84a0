#pragma once

// Events to the page and to backend listeners. The host supplies the
// transports that reach every page (shell::PageEvents); Events checks the
// name, encodes the payload as compact JSON and hands both to the transports
// and to every listener registered under that exact name. Emitting is allowed from any thread. An
// event is one of the event table's (page_event.hpp), with its payload type:
//
//   Result<void> r = events.emit(page_events::session_log_changed, session_id);
//   Result<void> r = events.emit(page_events::app_confirm_quit);   // payload null
//   Result<void> r = events.emit(page_events::pty_output.of(id), data);
//
// A name with a character other than a Unicode letter or digit, '-', '/', ':'
// or '_' is refused with "only alphanumeric, '-', '/', ':', '_' permitted for
// event names: <name>" and nothing is delivered; a payload that cannot be
// encoded is refused with "JSON error: ...". The caller decides what a refusal
// means for it (log and go on, or fail its own operation).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora/bridge/page_event.hpp"
#include "velmora/core/error.hpp"
#include "velmora/json/reply.hpp"
#include "velmora/shell/page_events.hpp"

namespace velmora::bridge {

Result<void> check_event_name(std::string_view name);

class Events {
 public:
  using Listener = std::function<void(std::string_view payload_json)>;
  using ListenerId = std::uint64_t;

  explicit Events(std::shared_ptr<shell::PageEvents> windows);

  Result<void> emit(const PageEvent<NoPayload>& event) { return emit_null(event.name); }
  template <class Payload>
  Result<void> emit(const PageEvent<Payload>& event, const std::type_identity_t<Payload>& payload) {
    return emit_named(event.name, payload);
  }
  template <class Payload>
  Result<void> emit(const NamedEvent<Payload>& event, const std::type_identity_t<Payload>& payload) {
    return emit_named(event.name, payload);
  }

  // An event of `stream` that a stalled page misses; it then gets `skipped`
  // (payload null) once it takes again.
  template <class Payload>
  Result<void> emit_stream(std::string_view stream, const NamedEvent<Payload>& event,
                           const std::type_identity_t<Payload>& payload, const NamedEvent<NoPayload>& skipped) {
    if (auto ok = check_event_name(event.name); !ok) return ok;
    if (auto ok = check_event_name(skipped.name); !ok) return ok;
    auto text = json::encode_event_payload(payload);
    if (!text) return std::unexpected(text.error());
    if (windows_) windows_->deliver_stream({stream, event.name, *text, skipped.name, "null"});
    deliver_to_listeners(*text, event.name);
    return {};
  }
  Result<void> emit(const NamedEvent<NoPayload>& event) { return emit_null(event.name); }

  // Delivers to the backend listeners only; no window sees the event (for
  // payloads that carry secrets).
  template <class Payload>
  Result<void> notify_listeners(const PageEvent<Payload>& event, const std::type_identity_t<Payload>& payload) {
    if (auto ok = check_event_name(event.name); !ok) return ok;
    auto text = json::encode_event_payload(payload);
    if (!text) return std::unexpected(text.error());
    deliver_to_listeners(*text, event.name);
    return {};
  }

  // Bytes emitted that the slowest window that keeps up has not taken yet.
  std::size_t backlog() const { return windows_ ? windows_->backlog() : 0; }

  ListenerId listen(std::string name, Listener listener);
  template <class Payload>
  ListenerId listen(const PageEvent<Payload>& event, Listener listener) {
    return listen(std::string(event.name), std::move(listener));
  }
  // Once it returns the listener runs on no other thread and is not called
  // again, so that what it captured may go; a listener may unlisten itself.
  void unlisten(ListenerId id);

 private:
  Result<void> emit_null(std::string_view name);
  template <class Payload>
  Result<void> emit_named(std::string_view name, const Payload& payload) {
    if (auto ok = check_event_name(name); !ok) return ok;
    auto text = json::encode_event_payload(payload);
    if (!text) return std::unexpected(text.error());
    deliver(name, *text);
    return {};
  }
  void deliver(std::string_view name, std::string_view payload_json);
  void deliver_to_listeners(std::string_view payload_json, std::string_view name);

  std::shared_ptr<shell::PageEvents> windows_;
  std::mutex mutex_;
  // A listener with the threads running it now; defined in events.cpp.
  struct Slot;
  struct Entry {
    ListenerId id;
    std::string name;
    std::shared_ptr<Slot> slot;
  };
  std::vector<Entry> listeners_;
  ListenerId next_id_ = 1;
};

}  // namespace velmora::bridge
