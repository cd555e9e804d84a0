/*
 * Detects control characters in command text, and collects a session's output until it falls
 * silent, runs out of time or ends. The capture loop races the next chunk against a timer set to
 * the rest of the silence window; a chunk or a gap notice starts that window afresh. Bytes are
 * joined raw and decoded at the end, so a character split across chunks stays whole.
 */
#include "velmora/session/command_capture.hpp"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/core/utf8.hpp"

namespace velmora::session {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F: C2 85 is caught, while C2 A0, the no-break
    // space, passes.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

asio::awaitable<CapturedOutput> capture_output(runtime::BroadcastReceiver<OutputChunk> output,
                                               std::chrono::steady_clock::duration limit,
                                               std::chrono::steady_clock::duration silence) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto last_output = start;
  std::string bytes;
  CaptureEnd end = CaptureEnd::silence;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto now = Clock::now();
    // Tested before anything is received, so a zero limit gives timeout and no output even when
    // chunks are waiting.
    if (now - start >= limit) {
      end = CaptureEnd::timeout;
      break;
    }
    const auto quiet_left = std::max<Clock::duration>(silence - (now - last_output), Clock::duration::zero());
    if (quiet_left == Clock::duration::zero()) break;
    timer.expires_after(quiet_left);
    auto next = co_await (output.recv() || timer.async_wait(asio::use_awaitable));
    // Index 1 means the timer won, and end still holds silence.
    if (next.index() == 1) break;
    auto& chunk = std::get<0>(next);
    if (chunk) {
      bytes += **chunk;
    } else if (chunk.error().kind == runtime::RecvError::Kind::lagged) {
      bytes += "\n[velmora: output gap \xE2\x80\x94 " + std::to_string(chunk.error().skipped) + " chunks dropped]\n";
    } else {
      end = CaptureEnd::closed;
      break;
    }
    last_output = Clock::now();
  }
  co_return CapturedOutput{core::decode_utf8_lossy(bytes), end};
}

}  // namespace velmora::session
