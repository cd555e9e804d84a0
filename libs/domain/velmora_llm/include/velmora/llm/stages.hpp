#pragma once

// The two pure framing stages of reply bodies. Both take the body in pieces
// cut anywhere and give the same result however it was cut.
//
//   SseDecoder sse;                 NdjsonSplitter lines;
//   sse.feed(piece, events);        lines.feed(piece, out);
//   sse.finish(events);             lines.finish(out);

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::llm {

// One server-sent event: its name ("message" when it names none) and its
// data lines joined by line feeds.
struct SseEvent {
  std::string name;
  std::string data;
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

// The event-stream format of the HTML standard (LF, CRLF or CR line ends, a
// leading byte order mark dropped, comments, events without data dropped,
// an unfinished event at the end discarded).
class SseDecoder {
 public:
  static constexpr std::size_t k_max_line = 16u << 20;

  // Appends the events completed by `bytes`. A line that is not UTF-8 gives
  // "UTF8 error: ...", one beyond k_max_line bytes "Parse error: ..."; the
  // decoder then refuses everything.
  std::optional<std::string> feed(std::string_view bytes, std::vector<SseEvent>& out);
  // The end of the body.
  void finish(std::vector<SseEvent>& out);

 private:
  std::optional<std::string> line(std::string_view text, std::vector<SseEvent>& out);

  std::string partial_;
  std::string name_;
  std::string data_;
  bool has_data_ = false;
  bool after_cr_ = false;
  bool started_ = false;
  std::optional<std::string> failed_;
  std::size_t line_number_ = 0;
};

// A line of newline-delimited JSON, or the error that replaces it.
struct NdjsonError {
  std::string text;
  friend bool operator==(const NdjsonError&, const NdjsonError&) = default;
};
using NdjsonItem = std::variant<std::string, NdjsonError>;

// Cuts at line feeds (a carriage return before one is dropped), drops blank
// lines, and refuses a line that is not UTF-8 with "invalid UTF-8 in Ollama
// stream: " and the position of the bad sequence.
class NdjsonSplitter {
 public:
  static constexpr std::size_t k_max_line = 16u << 20;

  void feed(std::string_view bytes, std::vector<NdjsonItem>& out);
  void finish(std::vector<NdjsonItem>& out);

 private:
  void accept(std::string_view line, std::vector<NdjsonItem>& out);
  std::string partial_;
  bool overflowed_ = false;
};

// The description of the first bad UTF-8 sequence: "invalid utf-8 sequence
// of N bytes from index I" or "incomplete utf-8 byte sequence from index I";
// none for valid text.
std::optional<std::string> describe_utf8_error(std::string_view bytes);

}  // namespace velmora::llm
