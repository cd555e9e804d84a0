/*
 * Turns off a device's pager by typing a vendor's command once the device seems ready for it.
 * pager_off_line picks the command, and run_paging_init watches the output until it falls quiet on
 * something looks_like_prompt accepts, then queues the line. The prompt test is a guess from the
 * last visible text, so a time cap sends the line even without a match.
 */
#include "velmora/session/paging.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/core/log.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::session {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr const char* k_paging_target = "velmora_ssh::session";
constexpr auto k_overall_limit = std::chrono::seconds(5);
constexpr auto k_quiet_wait = std::chrono::milliseconds(400);
constexpr std::size_t k_tail_bytes = 256;

// Length of `line` without its trailing Unicode white space.
std::size_t trimmed_length(std::string_view line) {
  // Counts bytes, not characters, and stops at the first sequence from the end that is not white
  // space.
  std::size_t end = line.size();
  while (end > 0) {
    // Step back over one UTF-8 sequence.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    const auto seq = line.substr(start, end - start);
    char32_t cp = 0;
    const auto lead = static_cast<unsigned char>(seq[0]);
    if (lead < 0x80) {
      cp = lead;
    } else if (seq.size() == 2) {
      // The bytes C2 A0 give (2 << 6) | 0x20 = 0xA0, a no-break space.
      cp = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(seq[1]) & 0x3Fu);
    } else if (seq.size() == 3) {
      cp = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(seq[1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(seq[2]) & 0x3Fu);
    } else {
      // No white space character needs four bytes in UTF-8.
      break;
    }
    const bool space = cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                       (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
                       cp == 0x3000;
    if (!space) break;
    end = start;
  }
  return end;
}

}  // namespace

// Judges the last line that is not blank: "ok\r\nrouter# \r\n" is decided by "router#", while text
// with only blank lines is no prompt.
bool looks_like_prompt(std::string_view bytes) {
  const std::string text = core::decode_utf8_lossy(bytes);
  std::string_view rest(text);
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  while (true) {
    const auto newline = rest.rfind('\n');
    auto line = newline == std::string_view::npos ? rest : rest.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto length = trimmed_length(line);
    if (length > 0) {
      const char last = line[length - 1];
      // The limit is in bytes and leaves out trailing white space; it keeps long output lines that
      // happen to end in such a character from passing.
      return length <= 120 && (last == '#' || last == '$' || last == '%' || last == '>');
    }
    if (newline == std::string_view::npos) return false;
    rest = rest.substr(0, newline);
  }
}

// Cuts the whole prompt line and what follows it: "up\nrouter# " becomes "up\n", and a lone prompt
// becomes an empty view. The result points into `text`.
std::string_view without_trailing_prompt(std::string_view text) {
  if (!looks_like_prompt(text)) return text;
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  if (last == std::string_view::npos) return text;
  const auto newline = text.rfind('\n', last);
  return newline == std::string_view::npos ? text.substr(0, 0) : text.substr(0, newline + 1);
}

std::optional<std::string_view> pager_off_line(const inventory::DeviceVendor& vendor) {
  using Kind = inventory::DeviceVendor::Kind;
  switch (vendor.kind()) {
    case Kind::junos: return "set cli screen-length 0\n";
    case Kind::cisco_ios:
    case Kind::cisco_ios_xe:
    case Kind::cisco_ios_xr:
    case Kind::nxos:
    case Kind::arista_eos: return "terminal length 0\n";
    case Kind::pan_os: return "set cli pager off\n";
    case Kind::unifi:
    case Kind::linux:
    case Kind::local_shell:
    case Kind::custom:
    case Kind::unknown: break;
  }
  return std::nullopt;
}

// `line` is only a view and is read after the waits, so its characters must outlive the coroutine.
asio::awaitable<void> run_paging_init(runtime::BroadcastReceiver<OutputChunk> output, runtime::Sender<WriterMsg> writer,
                                      std::string_view line) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + k_overall_limit;
  std::string tail;
  tail.reserve(2 * k_tail_bytes);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) {
      VLOG_DEBUG(k_paging_target, "paging init: no prompt seen within the cap, sending anyway");
      break;
    }
    // Started afresh after each chunk, so it fires only after 400 ms of silence, or sooner near
    // the cap: 4.8 s in, it waits 200 ms.
    timer.expires_after(std::min<Clock::duration>(deadline - now, k_quiet_wait));
    auto next = co_await (output.recv() || timer.async_wait(asio::use_awaitable));
    if (next.index() == 1) {
      if (looks_like_prompt(tail)) break;
      continue;
    }
    auto& chunk = std::get<0>(next);
    if (chunk) {
      tail += **chunk;
      // May cut through a UTF-8 sequence, which the lossy decoding in looks_like_prompt tolerates.
      if (tail.size() > k_tail_bytes) tail.erase(0, tail.size() - k_tail_bytes);
    } else if (chunk.error().kind == runtime::RecvError::Kind::lagged) {
      // Text from before the gap must not be joined to what follows it.
      tail.clear();
    } else {
      // The output has ended; the line is still offered to the writer.
      break;
    }
  }
  {
    // The receiver goes before the wait for room in the writer queue.
    auto released = std::move(output);
  }
  // Null because nobody waits to learn whether the line was sent.
  WriterMsg message = WriteData{std::make_shared<const std::string>(line), nullptr};
  [[maybe_unused]] const auto sent = co_await writer.send(std::move(message));
}

}  // namespace velmora::session
