#pragma once

// Collecting what a session prints in answer to one command line: the
// output from the subscription on, until the session falls silent for a
// whole window, the overall limit has passed, or the output ends.
//
//   auto output = session.subscribe_output();          // before the write
//   co_await session.write(command + "\n");
//   CapturedOutput got = co_await capture_output(std::move(output), 30s, 800ms);

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velmora/session/terminal_session.hpp"

namespace velmora::session {

enum class CaptureEnd { silence, timeout, closed };

struct CapturedOutput {
  // Decoded as UTF-8 once at the end, invalid sequences replaced; chunks a
  // slow receiver missed are marked "\n[velmora: output gap — N chunks dropped]\n".
  std::string output;
  CaptureEnd end = CaptureEnd::silence;
};

// A code point below U+0020, or from U+007F to U+009F (tab, line feeds and
// escape among them), in UTF-8 text: such a command would be more than one line.
bool has_control_character(std::string_view text);
inline constexpr std::string_view k_control_refusal = "refusing to send command containing control characters";

// The limit is looked at between chunks, so a capture lasts at most the
// limit and one silence window.
boost::asio::awaitable<CapturedOutput> capture_output(runtime::BroadcastReceiver<OutputChunk> output,
                                                      std::chrono::steady_clock::duration limit,
                                                      std::chrono::steady_clock::duration silence);

}  // namespace velmora::session
