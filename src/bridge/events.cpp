/*
 * Checks event names and delivers payloads, first to the page windows if there are any, then to
 * the listeners inside the program. A delivery copies the matching slots under the list's lock and
 * calls them without it, noting its thread in each slot while the listener runs. Removal uses that
 * note to wait until other threads have left the listener.
 */
#include "velmora/bridge/events.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velmora::bridge {

namespace {

bool is_permitted(UChar32 c) {
  if (c == '-' || c == '/' || c == ':' || c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

}  // namespace

Result<void> check_event_name(std::string_view name) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // Moves i past one code point and sets c negative for malformed UTF-8, which is then refused.
    // An empty name never enters the loop and passes.
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !is_permitted(c)) {
      return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(name));
    }
  }
  return {};
}

struct Events::Slot {
  explicit Slot(Listener l) : listener(std::move(l)) {}
  Listener listener;
  std::mutex mutex;
  std::condition_variable idle;
  bool removed = false;
  // One entry per call in progress, by the thread making it.
  std::vector<std::thread::id> running;
};

Events::Events(std::shared_ptr<shell::PageEvents> windows) : windows_(std::move(windows)) {}

Result<void> Events::emit_null(std::string_view name) {
  if (auto ok = check_event_name(name); !ok) return ok;
  deliver(name, "null");
  return {};
}

Events::ListenerId Events::listen(std::string name, Listener listener) {
  std::lock_guard lock(mutex_);
  const ListenerId id = next_id_++;
  listeners_.push_back(Entry{id, std::move(name), std::make_shared<Slot>(std::move(listener))});
  return id;
}

void Events::unlisten(ListenerId id) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(listeners_, id, &Entry::id);
    if (it == listeners_.end()) return;
    slot = std::move(it->slot);
    listeners_.erase(it);
  }
  // A delivery that took the listener before it left the list may still be
  // running it; this thread's own calls are the one exception.
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(slot->mutex);
  // Set under the mutex a delivery takes before it starts a call, so no new call begins after
  // this.
  slot->removed = true;
  // Waiting for its own calls would hang a listener that removes itself. With this thread and
  // another one listed it waits; with only this thread listed it goes on.
  slot->idle.wait(lock, [&] { return std::ranges::all_of(slot->running, [&](auto t) { return t == self; }); });
}

void Events::deliver(std::string_view name, std::string_view payload_json) {
  if (windows_) windows_->deliver(name, payload_json);
  deliver_to_listeners(payload_json, name);
}

void Events::deliver_to_listeners(std::string_view payload_json, std::string_view name) {
  // Shared ownership keeps a slot alive here even if its listener is removed meanwhile.
  std::vector<std::shared_ptr<Slot>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : listeners_) {
      if (e.name == name) matching.push_back(e.slot);
    }
  }
  // Listeners run outside the lock so that they may emit or unlisten.
  const auto self = std::this_thread::get_id();
  for (const auto& slot : matching) {
    {
      std::lock_guard lock(slot->mutex);
      if (slot->removed) continue;
      slot->running.push_back(self);
    }
    struct Done {
      Slot& slot;
      std::thread::id self;
      // Runs even if the listener throws, so a removal is not left waiting. It erases a single
      // entry, because a listener that emits its own event has its thread listed twice.
      ~Done() {
        std::lock_guard lock(slot.mutex);
        slot.running.erase(std::ranges::find(slot.running, self));
        slot.idle.notify_all();
      }
    } done{*slot, self};
    slot->listener(payload_json);
  }
}

}  // namespace velmora::bridge
