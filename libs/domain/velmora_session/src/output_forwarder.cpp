#include "velmora/session/output_forwarder.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/core/base64.hpp"
#include "velmora/core/key_trace.hpp"
#include "velmora/core/log.hpp"
#include "velmora/runtime/channel.hpp"

namespace velmora::session {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr const char* k_target = "velmora_app_lib::ssh";
constexpr const char* k_remote_closed = "remote closed the channel";
constexpr const char* k_torn_down = "session torn down";
constexpr int k_burst = 256;
// How often a page that is behind is looked at again.
constexpr auto k_page_poll = std::chrono::milliseconds(10);

class Forwarder {
 public:
  Forwarder(std::string session_id, PtyEmit emit, PageFlow flow)
      : id_(std::move(session_id)),
        emit_(std::move(emit)),
        flow_(std::move(flow)),
        origin_(flow_.drawn ? flow_.drawn->start_run() : 0) {}

  bool behind() const { return behind_; }

  // Before each chunk: a page that has fallen behind gets no more until it
  // catches up, and the session stops reading meanwhile. (What the session
  // still holds back just after a release is on its way, and is not counted
  // here: it would hold the session again before it could read it.)
  bool check_behind() {
    if (behind_) return true;
    const auto backlog = flow_.backlog ? flow_.backlog() : 0;
    const auto page = flow_.drawn ? flow_.drawn->pace() : PagePace{};
    const auto undrawn = page.behind;
    if (backlog < k_page_behind && undrawn < page.allowance) return false;
    behind_ = true;
    last_backlog_ = backlog;
    last_undrawn_ = undrawn;
    progress_at_ = std::chrono::steady_clock::now();
    if (flow_.pace) flow_.pace->hold();
    return true;
  }

  // While behind. A transport that takes nothing for a while is not waited
  // for: the session reads on, and what the pages miss meanwhile is skipped.
  // (A page that stops reporting what it drew drops out of `drawn` by itself.)
  // Caught up once the page has little left to draw, or once what the
  // session holds back, which reaches the pages first, fits in the allowance
  // beside what they have not drawn.
  void poll() {
    const auto backlog = flow_.backlog ? flow_.backlog() : 0;
    const auto page = flow_.drawn ? flow_.drawn->pace() : PagePace{};
    const auto undrawn = page.behind;
    const auto held = flow_.pace ? flow_.pace->held() : 0;
    const auto now = std::chrono::steady_clock::now();
    const bool drawn_enough = undrawn < k_page_drawn_caught_up || (held > 0 && undrawn + held < page.allowance);
    if (backlog < k_page_caught_up && drawn_enough) {
      behind_ = false;
      if (flow_.pace) flow_.pace->release();
      return;
    }
    if (backlog < last_backlog_ || undrawn < last_undrawn_ || backlog < k_page_caught_up) {
      progress_at_ = now;
      if (flow_.pace) flow_.pace->hold();
    }
    last_backlog_ = backlog;
    last_undrawn_ = undrawn;
    if (now - progress_at_ >= flow_.stalled_after && flow_.pace) flow_.pace->release();
  }

  void end() {
    if (flow_.pace) flow_.pace->close();
  }

  void chunk(const OutputChunk& bytes) {
    SessionData data{id_, {}, 0};
    ++taken_;
    sent_ += bytes->size();
    data.end = origin_ + sent_;
    if (flow_.drawn) flow_.drawn->sent_to(data.end);
    data.data_b64.reserve((bytes->size() + 2) / 3 * 4);
    core::append_base64_unpadded(data.data_b64, *bytes);
    core::key_trace::passed(core::key_trace::Stage::event_emitted);
    auto sent = emit_(data);
    if (!sent) VLOG_WARN(k_target, {{"e", sent.error().message}}, "failed to emit pty output");
  }

  void lagged(std::uint64_t skipped) {
    VLOG_WARN(k_target, {{"skipped", skipped}},
              "frontend lagged on pty output; bytes dropped from the live stream (still in scrollback)");
    taken_ += skipped;
    if (const auto end = flow_.scrollback ? flow_.scrollback->end_after(taken_) : std::nullopt) sent_ = *end;
    auto told = emit_(SessionSkipped{id_});
    if (!told) VLOG_WARN(k_target, {{"e", told.error().message}}, "failed to emit skipped pty output");
  }

  void closed(const char* reason) { [[maybe_unused]] auto ignored = emit_(SessionClosed{id_, reason}); }

  // Everything already waiting, past a lag too; the answer that ended the drain.
  runtime::RecvError drain(runtime::BroadcastReceiver<OutputChunk>& output) {
    for (;;) {
      auto next = output.try_recv();
      if (next) {
        chunk(*next);
      } else if (next.error().kind == runtime::RecvError::Kind::lagged) {
        lagged(next.error().skipped);
      } else {
        return next.error();
      }
    }
  }

 private:
  std::string id_;
  PtyEmit emit_;
  PageFlow flow_;
  std::atomic<bool> behind_{false};  // written under the shared mutex
  std::size_t last_backlog_ = 0;
  std::size_t last_undrawn_ = 0;
  std::uint64_t origin_ = 0;  // where this run's count begins
  std::uint64_t sent_ = 0;    // the session's bytes up to the last chunk taken
  std::uint64_t taken_ = 0;   // chunks taken or skipped
  std::chrono::steady_clock::time_point progress_at_;
};

}  // namespace


boost::asio::awaitable<void> run_pty_forwarder(runtime::BroadcastReceiver<OutputChunk> output,
                                               runtime::WatchReceiver<SessionStatus> state, std::string session_id,
                                               PtyEmit emit, PageFlow flow) {
  // Chunks are taken only under `mutex`: by the thread that published them,
  // which emits them itself when the mutex is free (an echo reaches the page
  // without a hand-over to this task), else by this task, which that thread
  // then rings. This task also serves the end of the output.
  struct Shared {
    Shared(std::string id, PtyEmit emit, PageFlow flow, runtime::BroadcastReceiver<OutputChunk> output)
        : forwarder(std::move(id), std::move(emit), std::move(flow)), output(std::move(output)) {}
    std::mutex mutex;
    Forwarder forwarder;
    runtime::BroadcastReceiver<OutputChunk> output;
    bool ended = false;  // the closed event may have gone; nothing more is emitted
  };
  auto shared = std::make_shared<Shared>(std::move(session_id), std::move(emit), std::move(flow), std::move(output));
  auto [bell, rung] = runtime::channel<bool>(1);
  [[maybe_unused]] auto first_ring = bell.try_send(true);  // what came before the hook
  shared->output.notify_on_send([weak = std::weak_ptr<Shared>(shared), bell]() mutable {
    auto s = weak.lock();
    if (!s) return;
    {
      std::unique_lock lock(s->mutex, std::try_to_lock);
      if (lock.owns_lock() && !s->ended) {
        for (int burst = 0; burst < k_burst; ++burst) {
          if (s->forwarder.check_behind()) break;
          auto next = s->output.try_recv();
          if (next) {
            s->forwarder.chunk(*next);
          } else if (next.error().kind == runtime::RecvError::Kind::lagged) {
            s->forwarder.lagged(next.error().skipped);
          } else if (next.error().kind == runtime::RecvError::Kind::empty) {
            return;
          } else {
            break;
          }
        }
      }
    }
    // Busy elsewhere, more than a burst, or the end: the task's to serve. Rung
    // without the mutex: a task whose executor has shut down is destroyed
    // by the wake, on this thread, and takes the mutex as it goes.
    [[maybe_unused]] auto rang = bell.try_send(true);
  });
  // An aborted task emits nothing more, from any thread, and holds nothing.
  struct EndOnExit {
    Shared& shared;
    ~EndOnExit() {
      std::lock_guard lock(shared.mutex);
      shared.ended = true;
      shared.forwarder.end();
    }
  } end_on_exit{*shared};
  boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
  auto& forwarder = shared->forwarder;
  auto& out = shared->output;
  bool state_gone = false;
  while (state.borrow()->state != SessionState::closed && !state_gone) {
    if (forwarder.behind()) {
      poll.expires_after(k_page_poll);
      auto next = co_await (state.changed() || poll.async_wait(boost::asio::use_awaitable));
      if (next.index() == 0) {
        state_gone = !std::get<0>(next).has_value();
        continue;
      }
      std::lock_guard lock(shared->mutex);
      forwarder.poll();
      if (forwarder.behind()) continue;
    } else {
      auto next = co_await (rung.recv() || state.changed());
      if (next.index() == 1) {
        state_gone = !std::get<1>(next).has_value();
        continue;
      }
    }
    std::unique_lock lock(shared->mutex);
    if (forwarder.check_behind()) continue;
    auto first = out.try_recv();
    if (!first && first.error().kind == runtime::RecvError::Kind::empty) continue;
    if (!first && first.error().kind == runtime::RecvError::Kind::closed) {
      shared->ended = true;
      forwarder.closed(k_torn_down);
      co_return;
    }
    // Then the chunks that are already waiting, before the next wait: output
    // is served first, and one wait serves a burst. The end of the output is
    // left to the wait, where an abort asked for meanwhile is seen first.
    auto chunk = std::move(first);
    for (int burst = 1;; ++burst) {
      if (chunk) {
        forwarder.chunk(*chunk);
      } else if (chunk.error().kind == runtime::RecvError::Kind::lagged) {
        forwarder.lagged(chunk.error().skipped);
      } else {
        break;
      }
      if (burst == k_burst) {
        // The rest after the next wait, which must not wait for it.
        [[maybe_unused]] auto rang = bell.try_send(true);
        break;
      }
      if (forwarder.check_behind()) break;
      chunk = out.try_recv();
    }
  }
  std::unique_lock lock(shared->mutex);
  shared->ended = true;
  const auto ended = forwarder.drain(out);
  const auto status = state.borrow();
  if (status->state == SessionState::closed && status->by_user) co_return;
  // A session dropped whole (its state and output gone together) was torn down.
  const bool torn_down = state_gone && status->state != SessionState::closed &&
                         ended.kind == runtime::RecvError::Kind::closed;
  // A session whose connection failed is announced with the failure.
  const char* reason = k_remote_closed;
  if (torn_down) {
    reason = k_torn_down;
  } else if (status->state == SessionState::closed && status->failed && !status->reason.empty()) {
    reason = status->reason.c_str();
  }
  forwarder.closed(reason);
}

}  // namespace velmora::session
