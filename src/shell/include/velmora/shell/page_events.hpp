#pragma once

// The one interface of events to the page: each page transport (the window,
// the page server's sockets) implements it, and the bridge's Events delivers
// through it.

#include <cstddef>
#include <string_view>

namespace velmora::shell {

// A transport's side of events: delivers one event (payload as JSON text) to
// the pages it carries. Called from any thread.
class PageEvents {
 public:
  virtual ~PageEvents() = default;
  virtual void deliver(std::string_view name, std::string_view payload_json) = 0;
  // Bytes delivered that the page has not taken yet.
  virtual std::size_t backlog() const { return 0; }
};

}  // namespace velmora::shell
