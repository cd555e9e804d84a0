// Model reply decoding: throughput of each format's decoder on a reply of
// about 10 MB fed in 16 KiB pieces, and the time from the reply's first byte
// on the socket to the first provider event. Each reply is generated from a
// seed, the same in every run, with the events a provider sends: text deltas
// of varied length and content (prose, device output, code, quotes and
// backslashes, non-ASCII text, escaped where the servers of that format
// escape it), reasoning, tool calls with their arguments in pieces, pings,
// the events around each output item, and usage. The decoder runs in turns
// with its anchor, the same reply framed the same way with every event
// parsed into a JSON tree and read into its record, as the decoders did for
// each event before they read text deltas in one pass (it leaves out the
// decoders' own work after reading, so it flatters the tree path a little).
// Each reports the anchor's speed, its own over the anchor's (`over_tree`),
// the same by thread CPU time, and the events and tool calls it decoded; it
// fails when the decoder reports an error or misses a tool call.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench_mix.hpp"
#include "bench_turns.hpp"
#include "velmora/core/white_space.hpp"
#include "velmora/llm/decoders.hpp"
#include "velmora/llm/providers.hpp"
#include "velmora/llm/stages.hpp"
#include "velmora/llm/transport.hpp"
#include "velmora/runtime/runtime.hpp"
#include "wire_records.hpp"

namespace {

using velmora::bench::Rng;
using velmora::llm::WireFormat;

// A lower bound, not an exact size. The generators compare against it between blocks or lines, so
// a reply runs past it by whatever was begun last and by its closing events.
constexpr std::size_t k_size = 10u << 20;

// What a model writes, a token at a time.
const char* const k_words[] = {" the",
                               " interface",
                               " is",
                               " up",
                               ",",
                               " and",
                               " line",
                               " protocol",
                               " down",
                               ".",
                               " BGP",
                               " neighbor",
                               " state",
                               " Established",
                               " Idle",
                               " OSPF",
                               " adjacency",
                               " FULL",
                               " on",
                               " VLAN",
                               " 20",
                               " trunk",
                               " port",
                               " channel",
                               " errors",
                               " CRC",
                               " input",
                               " drops",
                               " increased",
                               " since",
                               " the",
                               " last",
                               " reload",
                               " I",
                               " will",
                               " check",
                               " route",
                               " to",
                               " 10",
                               ".",
                               "20",
                               ".0",
                               ".0",
                               "/16",
                               " via",
                               " 10.0.0.2",
                               " which",
                               " looks",
                               " correct",
                               ":",
                               " the",
                               " MTU",
                               " 1500",
                               " vs",
                               " 9216",
                               " mismatch",
                               " explains",
                               " it",
                               "\n",
                               "\n\n",
                               "- ",
                               "1. ",
                               "**",
                               "`",
                               "show ip bgp summary",
                               "`",
                               " r\xC3\xA9seau",
                               " \xE2\x86\x92",
                               " \xE8\xAE\xBE\xE5\xA4\x87",
                               " \xE6\x8E\xA5\xE5\x8F\xA3",
                               " \xF0\x9F\x9A\x80",
                               " caf\xC3\xA9",
                               " \"",
                               "\"",
                               " 'quoted'",
                               " C:\\path\\to",
                               " \\n",
                               "\t",
                               " {",
                               "\"key\": ",
                               "\"value\"",
                               "}",
                               " =>",
                               " <=",
                               " &&",
                               " ||",
                               " 100%",
                               " #",
                               " $"};

// Device output a model quotes whole.
const char* const k_quotes[] = {
    "\n```\nGigabitEthernet0/0/1 is up, line protocol is up\n  Internet address is 10.0.0.1/30\n  MTU 1500 bytes, BW "
    "1000000 Kbit/sec\n     0 input errors, 12 CRC, 0 frame\n```\n",
    "\n```\nNeighbor        V    AS MsgRcvd MsgSent   TblVer  InQ OutQ Up/Down  State/PfxRcd\n192.0.2.1       4 "
    "65001  123456  123400     4567    0    0 2d03h         812\n```\n",
    "\n```json\n{\"hostname\": \"fw1\", \"model\": \"PA-3220\", \"sw-version\": \"10.2.4\"}\n```\n",
    "\n| Interface | Status | VLAN |\n|---|---|---|\n| Et1 | connected | trunk |\n| Et2 | notconnect | 20 |\n"};

// Writer::arguments pastes these into JSON without escaping, so an entry must not hold a quote, a
// backslash or a control character. They are also plain ASCII, which lets Writer::pieces cut at
// any byte.
const char* const k_commands[] = {"show ip bgp summary",  "show interfaces GigabitEthernet0/0/1",
                                  "show log | last 50",   "show configuration protocols bgp | display set",
                                  "ip -s link show eth0", "show ip route 10.20.0.0 255.255.0.0 longer-prefixes"};

// `text` as the inside of a JSON string; with `ascii_only`, anything past
// ASCII as \u escapes (surrogate pairs beyond the basic plane), as servers
// that write JSON with Python's defaults do.
std::string json_string(std::string_view text, bool ascii_only) {
  // Walks the bytes and copies, escapes or decodes each. The input must be valid UTF-8 holding
  // whole characters: with ascii_only the continuation bytes are read by the length the lead byte
  // gives, without a check against the end of the text.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char escaped[16];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else if (c < 0x80 || !ascii_only) {
      out += static_cast<char>(c);
    } else {
      const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      std::uint32_t cp = c & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
      for (std::size_t k = 1; k < length; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      // The loop's own increment steps over the last byte, so only the others are skipped here.
      i += length - 1;
      if (cp >= 0x10000) {
        cp -= 0x10000;
        std::snprintf(escaped, sizeof escaped, "\\u%04x\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
      } else {
        std::snprintf(escaped, sizeof escaped, "\\u%04x", cp);
      }
      out += escaped;
    }
  }
  return out;
}

// A model's output, delta by delta: mostly a few tokens, now and then a
// quoted block of device output.
class Writer {
 public:
  // Keeps a reference to the caller's generator, which must outlive the writer. The reply
  // functions draw from the same generator directly, so adding or moving a draw anywhere changes
  // everything generated after it.
  explicit Writer(Rng& r) : r_(r) {}

  std::string delta() {
    if (r_.chance(3)) return r_.pick(k_quotes);
    std::string out;
    // The length is drawn once, when the loop starts. The inner draw chooses the upper limit, 24
    // or 6, so long deltas turn up among the short ones.
    for (std::size_t i = 0, n = r_.between(1, r_.chance(20) ? 24 : 6); i < n; ++i) out += r_.pick(k_words);
    return out;
  }

  // A tool call's arguments, as JSON text.
  std::string arguments() {
    // Built by hand as compact JSON with no escapes in it. The optional reason makes both the
    // length and the set of keys vary between calls.
    return "{\"session_id\":\"s" + r_.number(1, 40) + "\",\"command\":\"" + r_.pick(k_commands) +
           "\",\"max_bytes\":" + r_.number(1024, 65536) + (r_.chance(50) ? ",\"reason\":\"checking the peer\"}" : "}");
  }

  // `text` cut in pieces of 1 to 16 bytes, as arguments stream.
  std::vector<std::string> pieces(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
      // Limits the last piece to what is left, so the pieces joined together give the text back
      // exactly. An empty text gives no pieces. Each draw must be at least 1, or the loop would
      // not advance.
      const auto n = std::min(text.size() - at, r_.between(1, 16));
      out.push_back(text.substr(at, n));
      at += n;
    }
    return out;
  }

  std::string id(std::string_view prefix) { return std::string(prefix) + r_.alnum(24); }

 private:
  Rng& r_;
};

// Frames one server-sent event; the blank line at the end is what completes it. The data must be a
// single line, which holds because json_string escapes line breaks. An empty name leaves out the
// event line, as compat_reply needs.
std::string sse(std::string_view name, std::string_view data) {
  std::string out;
  if (!name.empty()) out += "event: " + std::string(name) + "\n";
  return out + "data: " + std::string(data) + "\n\n";
}

struct Reply {
  std::string text;
  // How many calls the generator wrote. The benchmark compares it with the number the decoder
  // gives back.
  std::size_t tool_calls = 0;
};

// Writes message_start, then content blocks one after another until the size is reached, then the
// closing events with the usage. Each block is a start event, its deltas and a stop event that all
// carry the same index.
Reply messages_reply(Rng& r) {
  Writer w(r);
  Reply reply;
  auto& out = reply.text;
  out += sse(
      "message_start",
      R"({"type":"message_start","message":{"id":")" + w.id("msg_01") +
          R"(","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":)" +
          r.number(100, 90000) + R"(,"cache_creation_input_tokens":0,"cache_read_input_tokens":)" + r.number(0, 90000) +
          R"(,"output_tokens":1}}})");
  // The size is tested only between blocks, so the last block is always finished and stopped
  // before the message ends.
  for (std::uint32_t index = 0; out.size() < k_size; ++index) {
    const auto i = std::to_string(index);
    // One draw picks the kind of block: 0 to 14 is thinking, 15 to 79 is text, and 80 to 99 is a
    // tool call.
    const auto kind = r.below(100);
    if (kind < 15) {
      out += sse("content_block_start", R"({"type":"content_block_start","index":)" + i +
                                            R"(,"content_block":{"type":"thinking","thinking":"","signature":""}})");
      for (std::size_t n = r.between(5, 120); n > 0; --n) {
        out += sse("content_block_delta", R"({"type":"content_block_delta","index":)" + i +
                                              R"(,"delta":{"type":"thinking_delta","thinking":")" +
                                              json_string(w.delta(), false) + R"("}})");
      }
      // The signature comes as the last delta of a thinking block, after all its text.
      out += sse("content_block_delta", R"({"type":"content_block_delta","index":)" + i +
                                            R"(,"delta":{"type":"signature_delta","signature":")" + r.alnum(300) +
                                            R"("}})");
    } else if (kind < 80) {
      out += sse("content_block_start",
                 R"({"type":"content_block_start","index":)" + i + R"(,"content_block":{"type":"text","text":""}})");
      for (std::size_t n = r.between(5, 400); n > 0; --n) {
        out += sse("content_block_delta", R"({"type":"content_block_delta","index":)" + i +
                                              R"(,"delta":{"type":"text_delta","text":")" +
                                              json_string(w.delta(), false) + R"("}})");
        // Pings fall between the deltas of an open text block, so the decoder has to pass over
        // them without losing the block.
        if (r.chance(2)) out += sse("ping", R"({"type": "ping"})");
      }
    } else {
      out += sse("content_block_start", R"({"type":"content_block_start","index":)" + i +
                                            R"(,"content_block":{"type":"tool_use","id":")" + w.id("toolu_01") +
                                            R"(","name":"run_command","input":{}}})");
      // The start event holds an empty input; the real arguments follow as fragments of JSON text.
      // Each fragment is escaped after the cut, so no escape sequence is split between two events:
      // {"se travels as {\"se.
      for (const auto& piece : w.pieces(w.arguments())) {
        out += sse("content_block_delta", R"({"type":"content_block_delta","index":)" + i +
                                              R"(,"delta":{"type":"input_json_delta","partial_json":")" +
                                              json_string(piece, false) + R"("}})");
      }
      ++reply.tool_calls;
    }
    out += sse("content_block_stop", R"({"type":"content_block_stop","index":)" + i + "}");
  }
  out += sse(
      "message_delta",
      R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":)" +
          r.number(1000, 900000) + "}}");
  out += sse("message_stop", R"({"type":"message_stop"})");
  return reply;
}

// Writes the same mix of blocks as messages_reply, but as output items. Here the events that close
// an item repeat its whole content, so much of the reply's size is text the decoder has already
// had as deltas.
Reply responses_reply(Rng& r) {
  Writer w(r);
  Reply reply;
  auto& out = reply.text;
  std::size_t sequence = 0;
  // Gives the current number and then advances. Each event calls it exactly once, so the numbers
  // run from 0 without a gap; an event added here must do the same.
  const auto seq = [&sequence] { return std::to_string(sequence++); };
  const auto response_id = w.id("resp_");
  out += sse(
      "response.created",
      R"({"type":"response.created","sequence_number":)" + seq() + R"(,"response":{"id":")" + response_id +
          R"(","object":"response","created_at":1767225600,"status":"in_progress","model":"gpt-5","output":[],"usage":null}})");
  out += sse("response.in_progress", R"({"type":"response.in_progress","sequence_number":)" + seq() +
                                         R"(,"response":{"id":")" + response_id + R"(","status":"in_progress"}})");
  for (std::uint32_t index = 0; out.size() < k_size; ++index) {
    const auto k = std::to_string(index);
    const auto kind = r.below(100);
    if (kind < 15) {
      const auto id = w.id("rs_");
      out += sse("response.output_item.added", R"({"type":"response.output_item.added","sequence_number":)" + seq() +
                                                   R"(,"output_index":)" + k + R"(,"item":{"id":")" + id +
                                                   R"(","type":"reasoning","summary":[]}})");
      // Collects deltas that are already escaped, so it is pasted into the closing event as it
      // stands. Escaping it again would turn \n into \\n and change the text.
      std::string whole;
      for (std::size_t n = r.between(5, 120); n > 0; --n) {
        const auto delta = json_string(w.delta(), false);
        whole += delta;
        out += sse("response.reasoning_summary_text.delta",
                   R"({"type":"response.reasoning_summary_text.delta","sequence_number":)" + seq() + R"(,"item_id":")" +
                       id + R"(","output_index":)" + k + R"(,"summary_index":0,"delta":")" + delta + R"("})");
      }
      out += sse("response.output_item.done", R"({"type":"response.output_item.done","sequence_number":)" + seq() +
                                                  R"(,"output_index":)" + k + R"(,"item":{"id":")" + id +
                                                  R"(","type":"reasoning","summary":[{"type":"summary_text","text":")" +
                                                  whole + R"("}]}})");
    } else if (kind < 80) {
      const auto id = w.id("msg_");
      // The fields that place a delta in its item, shared by the part and text events of this
      // message so that they all name the same item, output and content index.
      const std::string where = R"(,"item_id":")" + id + R"(","output_index":)" + k + R"(,"content_index":0)";
      out += sse("response.output_item.added",
                 R"({"type":"response.output_item.added","sequence_number":)" + seq() + R"(,"output_index":)" + k +
                     R"(,"item":{"id":")" + id +
                     R"(","type":"message","status":"in_progress","content":[],"role":"assistant"}})");
      out += sse("response.content_part.added", R"({"type":"response.content_part.added","sequence_number":)" + seq() +
                                                    where +
                                                    R"(,"part":{"type":"output_text","annotations":[],"text":""}})");
      std::string whole;
      for (std::size_t n = r.between(5, 400); n > 0; --n) {
        const auto delta = json_string(w.delta(), false);
        whole += delta;
        out += sse("response.output_text.delta", R"({"type":"response.output_text.delta","sequence_number":)" + seq() +
                                                     where + R"(,"delta":")" + delta + R"(","logprobs":[]})");
      }
      // From here the full text is sent three more times: in the text, the part and the item
      // events. A message of 400 deltas therefore ends in three very long lines, which the
      // splitter must gather across many input pieces.
      out += sse("response.output_text.done", R"({"type":"response.output_text.done","sequence_number":)" + seq() +
                                                  where + R"(,"text":")" + whole + R"(","logprobs":[]})");
      out += sse("response.content_part.done",
                 R"({"type":"response.content_part.done","sequence_number":)" + seq() + where +
                     R"(,"part":{"type":"output_text","annotations":[],"text":")" + whole + R"("}})");
      out += sse(
          "response.output_item.done",
          R"({"type":"response.output_item.done","sequence_number":)" + seq() + R"(,"output_index":)" + k +
              R"(,"item":{"id":")" + id +
              R"(","type":"message","status":"completed","content":[{"type":"output_text","annotations":[],"text":")" +
              whole + R"("}],"role":"assistant"}})");
    } else {
      const auto id = w.id("fc_");
      // Two ids are in play: the deltas refer to the item by its fc_ id, while the call_ id
      // appears only in the events that add and finish the item.
      const auto call = w.id("call_");
      const auto arguments = w.arguments();
      out += sse("response.output_item.added",
                 R"({"type":"response.output_item.added","sequence_number":)" + seq() + R"(,"output_index":)" + k +
                     R"(,"item":{"id":")" + id +
                     R"(","type":"function_call","status":"in_progress","arguments":"","call_id":")" + call +
                     R"(","name":"run_command"}})");
      for (const auto& piece : w.pieces(arguments)) {
        out += sse("response.function_call_arguments.delta",
                   R"({"type":"response.function_call_arguments.delta","sequence_number":)" + seq() + R"(,"item_id":")" +
                       id + R"(","output_index":)" + k + R"(,"delta":")" + json_string(piece, false) + R"("})");
      }
      // The arguments are repeated whole here and again in the finished item, after having gone
      // out in pieces. It is still one call, so the count rises once, and a decoder that reported
      // each copy would fail the benchmark's check.
      out += sse("response.function_call_arguments.done",
                 R"({"type":"response.function_call_arguments.done","sequence_number":)" + seq() + R"(,"item_id":")" +
                     id + R"(","output_index":)" + k + R"(,"arguments":")" + json_string(arguments, false) + R"("})");
      out += sse("response.output_item.done",
                 R"({"type":"response.output_item.done","sequence_number":)" + seq() + R"(,"output_index":)" + k +
                     R"(,"item":{"id":")" + id + R"(","type":"function_call","status":"completed","arguments":")" +
                     json_string(arguments, false) + R"(","call_id":")" + call + R"(","name":"run_command"}})");
      ++reply.tool_calls;
    }
  }
  out += sse("response.completed",
             R"({"type":"response.completed","sequence_number":)" + seq() + R"(,"response":{"id":")" + response_id +
                 R"(","status":"completed","usage":{"input_tokens":)" + r.number(100, 90000) +
                 R"(,"input_tokens_details":{"cached_tokens":)" + r.number(0, 90) + R"(},"output_tokens":)" +
                 r.number(1000, 900000) + R"(,"output_tokens_details":{"reasoning_tokens":)" + r.number(0, 9000) +
                 R"(},"total_tokens":)" + r.number(1000, 990000) + "}}}");
  return reply;
}

// Writes unnamed events of one shape: a role chunk, optional reasoning, content until the size is
// reached, then one to three tool calls, the finish reason, the usage and the end marker. Text is
// escaped to pure ASCII, unlike in the other three formats.
Reply compat_reply(Rng& r) {
  Writer w(r);
  Reply reply;
  auto& out = reply.text;
  // Opens every chunk and stops right after the delta key. A caller adds the delta object, then
  // the open string below, then the finish reason and the closing brackets, as in envelope +
  // {"content":"up"} + open + null}]}.
  const std::string envelope =
      R"({"id":")" + w.id("chatcmpl-") +
      R"(","object":"chat.completion.chunk","created":1767225600,"model":"qwen2.5-coder-32b-instruct","system_fingerprint":"fp_)" +
      r.alnum(10) + R"(","choices":[{"index":0,"delta":)";
  const std::string open = R"(,"logprobs":null,"finish_reason":)";
  out += sse("", envelope + R"({"role":"assistant","content":""})" + open + "null}]}");
  // Some servers send the reasoning first, beside the content.
  for (std::size_t n = r.chance(50) ? r.between(20, 300) : 0; n > 0; --n) {
    out += sse("", envelope + R"({"reasoning_content":")" + json_string(w.delta(), true) + R"("})" + open + "null}]}");
  }
  // Content is one unbroken run with no blocks, so the tool calls come only after the size is
  // reached and are few beside those of the two formats above.
  while (out.size() < k_size) {
    out += sse("", envelope + R"({"content":")" + json_string(w.delta(), true) + R"("})" + open + "null}]}");
  }
  for (std::size_t call = 0, calls = r.between(1, 3); call < calls; ++call) {
    const auto i = std::to_string(call);
    // Only the first chunk of a call carries its id and name. The chunks that follow have just the
    // index, so the arguments can be joined to their call by that number alone.
    out += sse("", envelope + R"({"tool_calls":[{"index":)" + i + R"(,"id":")" + w.id("call_") +
                       R"(","type":"function","function":{"name":"run_command","arguments":""}}]})" + open + "null}]}");
    for (const auto& piece : w.pieces(w.arguments())) {
      out += sse("", envelope + R"({"tool_calls":[{"index":)" + i + R"(,"function":{"arguments":")" +
                         json_string(piece, true) + R"("}}]})" + open + "null}]}");
    }
    ++reply.tool_calls;
  }
  // The finish reason comes in a chunk with an empty delta. The usage then follows on its own with
  // an empty choices array, so reading must go on past the finish reason, up to the [DONE] line.
  out += sse("", envelope + "{}" + open + R"("tool_calls"}]})");
  out += sse("", R"({"id":"chatcmpl-usage","object":"chat.completion.chunk","choices":[],"usage":{"prompt_tokens":)" +
                     r.number(100, 90000) + R"(,"completion_tokens":)" + r.number(1000, 900000) + R"(,"total_tokens":)" +
                     r.number(1000, 990000) + R"(,"prompt_tokens_details":{"cached_tokens":0}}})");
  out += sse("", "[DONE]");
  return reply;
}

// Writes one complete JSON object per line instead of server-sent events. Thinking, content and
// tool calls are all fields of the same message object, and only the last line says done.
Reply ollama_reply(Rng& r) {
  Writer w(r);
  Reply reply;
  auto& out = reply.text;
  std::size_t nanos = 0;
  const auto head = [&] {
    // A running clock that moves on by a random step for each line, so the time stamps rise and
    // differ. A total of 61.5 seconds prints as 10:01:01.500000000; minutes wrap at 60 because the
    // hour is fixed.
    nanos += r.between(1000, 90000000);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2026-01-05T10:%02zu:%02zu.%09zuZ", nanos / 60000000000 % 60,
                  nanos / 1000000000 % 60, nanos % 1000000000);
    // Ends inside the open content string. A caller either adds escaped text or closes the quote
    // at once, which leaves the content empty, as the thinking, tool call and final lines do.
    return std::string(R"({"model":"qwen3:14b","created_at":")") + stamp +
           R"(","message":{"role":"assistant","content":")";
  };
  for (std::size_t n = r.chance(60) ? r.between(20, 400) : 0; n > 0; --n) {
    out += head() + R"(","thinking":")" + json_string(w.delta(), false) +
           R"("},"done":false})"
           "\n";
  }
  while (out.size() < k_size)
    out += head() + json_string(w.delta(), false) +
           R"("},"done":false})"
           "\n";
  for (std::size_t call = 0, calls = r.between(1, 3); call < calls; ++call) {
    // The arguments go in as a JSON object and not as a string, so they are neither escaped nor
    // cut in pieces; each call is whole in one line.
    out += head() + R"(","tool_calls":[{"function":{"name":"run_command","arguments":)" + w.arguments() +
           R"(}}]},"done":false})"
           "\n";
    ++reply.tool_calls;
  }
  // The final line has empty content, says done and carries the token counts and durations.
  out += head() + R"("},"done_reason":"stop","done":true,"total_duration":)" + r.number(1000000, 90000000000) +
         R"(,"load_duration":)" + r.number(1000000, 9000000) + R"(,"prompt_eval_count":)" + r.number(100, 9000) +
         R"(,"prompt_eval_duration":)" + r.number(1000000, 900000000) + R"(,"eval_count":)" + r.number(1000, 900000) +
         R"(,"eval_duration":)" + r.number(1000000, 90000000000) + "}\n";
  return reply;
}

const Reply& reply(WireFormat format) {
  // Indexed by the value of the format, so the entries must stay in the order of the WireFormat
  // enumerators. All four replies are built on the first call and kept, over 40 MiB in total. Each
  // has its own seed, so changing one generator leaves the other replies as they were.
  static const Reply replies[] = {
      [] {
        Rng r(11);
        return messages_reply(r);
      }(),
      [] {
        Rng r(12);
        return responses_reply(r);
      }(),
      [] {
        Rng r(13);
        return compat_reply(r);
      }(),
      [] {
        Rng r(14);
        return ollama_reply(r);
      }(),
  };
  return replies[static_cast<std::size_t>(format)];
}

// The tree path for one event's JSON: parsed, then read into its record.
std::size_t tree_read(WireFormat format, const std::string& name, std::string_view data) {
  namespace wire = velmora::llm::wire;
  // Gives 1 when the event was read into its record and 0 when it was passed over or did not fit.
  // The sum only gives the work a result that can be kept; it is not compared with the decoder's
  // event count.
  switch (format) {
    case WireFormat::messages:
      // Here the record type depends on the event name. Names without a record, such as ping and
      // message_stop, are passed over without parsing.
      if (name == "content_block_delta") return wire::read_text<wire::AnthropicContentBlockDelta>(data).has_value();
      if (name == "content_block_start") return wire::read_text<wire::AnthropicContentBlockStart>(data).has_value();
      if (name == "content_block_stop") return wire::read_text<wire::AnthropicContentBlockStop>(data).has_value();
      if (name == "message_start") return wire::read_text<wire::AnthropicMessageStart>(data).has_value();
      if (name == "message_delta") return wire::read_text<wire::AnthropicMessageDelta>(data).has_value();
      return 0;
    case WireFormat::responses: return data == "[DONE]" ? 0 : wire::read_text<wire::RespEvent>(data).has_value();
    case WireFormat::openai_compat: {
      // The end marker is not JSON, so it is recognised before any parsing, with surrounding white
      // space removed first.
      const auto trimmed = velmora::core::trim_white_space(data);
      return trimmed.empty() || trimmed == "[DONE]" ? 0 : wire::read_text<wire::CompatChunk>(trimmed).has_value();
    }
    case WireFormat::ollama: return wire::read_text<wire::OllamaChunk>(data).has_value();
  }
  return 0;
}

std::size_t decode_tree_path(WireFormat format, const std::string& input) {
  // Must equal the piece size in decode_now, so that both sides meet the same cuts. Cuts fall at
  // any byte, also inside a line, and the splitter has to carry the unfinished part over to the
  // next feed.
  constexpr std::size_t chunk = 16384;
  std::size_t read = 0;
  if (format == WireFormat::ollama) {
    velmora::llm::NdjsonSplitter lines;
    std::vector<velmora::llm::NdjsonItem> out;
    for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
      // Drops the lines already read but keeps the vector's memory for the next piece.
      out.clear();
      lines.feed(std::string_view(input).substr(pos, chunk), out);
      for (const auto& item : out) {
        // Items that hold something other than a line are skipped.
        if (const auto* line = std::get_if<std::string>(&item)) read += tree_read(format, {}, *line);
      }
    }
    return read;
  }
  velmora::llm::SseDecoder sse;
  std::vector<velmora::llm::SseEvent> events;
  for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
    events.clear();
    (void)sse.feed(std::string_view(input).substr(pos, chunk), events);
    for (const auto& e : events) read += tree_read(format, e.name, e.data);
  }
  return read;
}

// What the decoder gave for a whole reply.
struct Decoded {
  std::size_t events = 0;
  std::size_t tool_calls = 0;
  // The first error only; empty means there was none.
  std::string error;
};

Decoded decode_now(WireFormat format, const std::string& input) {
  constexpr std::size_t chunk = 16384;
  Decoded out;
  // A new decoder for each pass, so no state from one round reaches the next.
  auto d = velmora::llm::make_decoder(format, 262144);
  const auto take = [&] {
    // Each item has two layers: the outer one is empty when nothing is waiting, the inner one
    // holds either an event or an error. After an error the queue is still emptied, but only the
    // first message is kept.
    while (auto item = d->pop()) {
      if (!*item) {
        if (out.error.empty()) out.error = "the decoder failed: " + (*item).error().detail;
        continue;
      }
      ++out.events;
      out.tool_calls += std::holds_alternative<velmora::llm::RawToolCall>(**item) ? 1 : 0;
    }
  };
  for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
    d->feed(std::string_view(input).substr(pos, chunk));
    // Empties the decoder after every piece, so events do not pile up over the whole reply and
    // handing them out is part of the measured time.
    take();
  }
  // The second take is needed because ending the input can itself release events.
  d->finish();
  take();
  return out;
}

// Counts only the time the calling thread spent running, so waiting for a core on a busy machine
// is left out, unlike in the wall time measured beside it.
double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Each iteration is one round: the decoder and the tree path in turns, timed
// by the decoder.
void decode(benchmark::State& state, WireFormat format) {
  // Fetched before the loop, so generating the replies is not timed.
  const Reply& input = reply(format);
  // Index 0 is the decoder and index 1 the tree path. The results are filed by side, so the order
  // in which a round runs the two does not matter.
  std::vector<double> wall[2], cpu[2];
  Decoded decoded;
  std::size_t read = 0;
  std::size_t round = 0;
  for (auto _ : state) {
    velmora::bench::round_in_turns(round++, 2, [&](int side) {
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = thread_cpu_seconds();
      if (side == 0) {
        decoded = decode_now(format, input.text);
      } else {
        read = decode_tree_path(format, input.text);
      }
      cpu[side].push_back(thread_cpu_seconds() - cpu_start);
      wall[side].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      return true;
    });
    // Only the decoder's time goes to the library; the tree path appears just in the counters.
    state.SetIterationTime(wall[0].back());
    // Checked after every round. The tool call count is compared with what the generator wrote, so
    // a decoder that is fast because it drops calls does not get a result.
    if (!decoded.error.empty() || decoded.tool_calls != input.tool_calls) {
      state.SkipWithError(decoded.error.empty() ? "the decoder missed a tool call" : decoded.error.c_str());
      return;
    }
  }
  benchmark::DoNotOptimize(read);
  using velmora::bench::sum;
  // Both sides read the same input in each round, so this total serves for both speeds.
  const double bytes = static_cast<double>(input.text.size() * wall[0].size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["tree_bytes_per_second"] = bytes / sum(wall[1]);
  // Time of the tree path over time of the decoder, so above 1 means the decoder is faster: 400 ms
  // against 100 ms gives 4. Sums over all rounds are used, so a single odd round weighs little.
  state.counters["over_tree"] = sum(wall[1]) / sum(wall[0]);
  state.counters["cpu_over_tree"] = sum(cpu[1]) / sum(cpu[0]);
  state.counters["events"] = static_cast<double>(decoded.events);
  state.counters["tool_calls"] = static_cast<double>(decoded.tool_calls);
}

// The iteration count is fixed, so each format gets ten rounds, and ten samples per side, whatever
// the speed of the machine.
BENCHMARK_CAPTURE(decode, messages_sse, WireFormat::messages)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK_CAPTURE(decode, responses_sse, WireFormat::responses)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK_CAPTURE(decode, openai_compat_sse, WireFormat::openai_compat)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK_CAPTURE(decode, ollama_ndjson, WireFormat::ollama)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// Answers each request with a chunked head and one text event; records when
// the reply was written.
class FirstEventServer {
 public:
  FirstEventServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port stays zero, which lets the system choose a free one; getsockname below reads back
    // which it was. Listening on loopback keeps the server local to the machine.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because run uses the socket as soon as it begins.
    thread_ = std::thread([this] { run(); });
  }
  ~FirstEventServer() {
    // The thread looks at the flag between connections and wakes at least every 50 ms while idle.
    // It is joined before the socket is closed, so the descriptor is never closed under a running
    // poll or accept.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::chrono::steady_clock::time_point sent_at() const { return sent_at_.load(); }

 private:
  void run() {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"up\"}}]}\n\n";
    char size[16];
    // A chunk opens with its length in hexadecimal. The event is 48 bytes with its two line
    // breaks, so the line is 30. No chunk of length zero follows, so the response stays unfinished
    // while the client reads its first event.
    std::snprintf(size, sizeof size, "%zx\r\n", event.size());
    const std::string body = std::string(size) + event + "\r\n";
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout is what lets the loop notice stop_ when no client comes.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      char buffer[65536];
      // Reads on until the head and the announced body are both complete. If the blank line starts
      // at byte 200 and the length is 500, it needs 704 bytes. Answering earlier would start the
      // clock while the client might still be sending.
      while (request.find("\r\n\r\n") == std::string::npos ||
             request.size() < request.find("\r\n\r\n") + 4 + body_length(request)) {
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      // Stored before the send, so a client that has received the event finds the time of its own
      // reply here and not that of the one before. The cost of the send call is therefore part of
      // the latency.
      sent_at_ = std::chrono::steady_clock::now();
      (void)::send(c, (head + body).data(), head.size() + body.size(), MSG_NOSIGNAL);
      // Holds the connection open until the client closes it or sends more, for at most 2 s.
      // Connections are served one at a time, so the next client waits until this ends.
      pollfd q{c, POLLIN, 0};
      (void)::poll(&q, 1, 2000);  // until the client hangs up
      ::close(c);
    }
  }
  static std::size_t body_length(const std::string& request) {
    const auto at = request.find("Content-Length: ");
    // 16 is the length of the searched text, so the number starts right after it, and std::stoul
    // stops at the line end. The match is exact in case and spacing; a request without the field
    // counts as having no body.
    return at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  // Written by the server thread and read by the benchmark thread, hence atomic.
  std::atomic<std::chrono::steady_clock::time_point> sent_at_{};
  std::thread thread_;
};

void first_event_latency(benchmark::State& state) {
  FirstEventServer server;
  // One provider serves all iterations, so building it and its client is not timed.
  auto provider = velmora::llm::make_openai_compat_provider({server.url(), std::nullopt, 32768,
                                                             velmora::llm::build_provider_client(false, std::nullopt)});
  for (auto _ : state) {
    // Runs the coroutine to its end on each iteration. The lambda captures by reference, and its
    // temporary object lives until the full expression is done, so the captures stay valid across
    // the suspensions.
    const auto got = velmora::runtime::block_on([&]() -> boost::asio::awaitable<std::chrono::steady_clock::time_point> {
      velmora::llm::TurnRequest request;
      request.model = "endpoint:lab/m";
      request.messages.push_back(velmora::llm::UserMessage{"show interfaces"});
      auto opened = co_await provider->stream(std::move(request));
      if (opened) (void)co_await (*opened)->next();
      // Taken inside the coroutine as soon as the first event is there, so the return to the
      // blocked thread is not counted.
      co_return std::chrono::steady_clock::now();
    }());
    // Both times come from the steady clock of the same process, so they can be subtracted.
    // Connecting and sending the request happen before sent_at and are left out.
    state.SetIterationTime(std::chrono::duration<double>(got - server.sent_at()).count());
  }
}
// The count is left to the library here, unlike for the decoders, as a single event takes too
// little time for a few samples to be steady.
BENCHMARK(first_event_latency)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
