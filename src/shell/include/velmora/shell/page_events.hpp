#pragma once

// The one interface of events to the page: each page transport (the window,
// the page server's sockets) implements it, and the bridge's Events delivers
// through it.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace velmora::shell {

// One event of a stream that a page may miss (a session's output): a page
// that stalls does not get it, and once it takes again it gets the stream's
// `skipped` event instead of what it missed, once for all it missed.
struct StreamEvent {
  std::string_view stream;
  std::string_view name;
  std::string_view payload_json;
  std::string_view skipped_name;
  std::string_view skipped_payload_json;
};

// A page that has events waiting and takes nothing for `stalled_after`
// misses the stream events delivered from then on until it has taken what
// waits; one of the page server's sockets that takes nothing for
// `closed_after` with events waiting is closed.
struct PageTimes {
  std::chrono::milliseconds stalled_after{2000};
  std::chrono::milliseconds closed_after{30000};
};

// The defaults, each replaced by a count of milliseconds in
// VELMORA_PAGE_STALLED_MS or VELMORA_PAGE_CLOSED_MS when set (tests that
// must not wait half a minute, or wait for a page that draws nothing). The
// stall time serves the sessions' page marks too.
PageTimes page_times_from_environment();

// A transport's side of events: delivers one event (payload as JSON text) to
// the pages it carries. Called from any thread.
class PageEvents {
 public:
  virtual ~PageEvents() = default;
  virtual void deliver(std::string_view name, std::string_view payload_json) = 0;
  virtual void deliver_stream(const StreamEvent& event) { deliver(event.name, event.payload_json); }
  // Bytes delivered that the pages that keep up have not taken yet (the
  // slowest one's); a stalled page does not count.
  virtual std::size_t backlog() const { return 0; }
};

}  // namespace velmora::shell
