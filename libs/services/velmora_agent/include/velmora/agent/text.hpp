#pragma once

// Shaping of tool result texts before the model sees them: the lines of a
// text, a literal line filter with context, a head-and-tail byte cap, the session element that
// wraps device output, and the list cut of over-long JSON replies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::agent {

// Splits at each line feed; a carriage return before it is dropped; a final
// line feed opens no empty line; the empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// Ascending positions of the lines that contain `needle` (every line for an
// empty needle).
std::vector<std::size_t> matching_line_positions(const std::vector<std::string_view>& lines, std::string_view needle);

struct FilteredText {
  std::string text;
  std::uint64_t total_matched = 0;
};

// Keeps the lines that contain `needle` (literal, case-sensitive) with
// `context` lines around each, notes the elided lines, and stops writing past
// 65,535 bytes.
FilteredText filter_lines_with_context(std::string_view text, std::string_view needle, std::size_t context);

// The text unchanged when it fits `cap`; else three quarters of the cap from
// the head, a note of the elided byte count, and the rest from the tail, both
// cut at character boundaries.
std::string cap_output(std::string_view text, std::size_t cap);

// Collects a stream of output under a cap while it arrives: only the head and
// the tail that cap_output keeps are held, so text() equals cap_output of
// everything appended however much arrives.
class CappedOutput {
 public:
  explicit CappedOutput(std::size_t cap);
  void append(std::string_view chunk);
  std::string text() const;
  std::uint64_t total_bytes() const { return total_; }
  bool capped() const { return total_ > cap_; }

 private:
  std::size_t cap_;
  std::size_t head_limit_;
  std::size_t tail_limit_;
  std::string head_;
  std::string tail_;  // the last bytes after the head; may hold more than tail_limit_ until trimmed
  std::uint64_t total_ = 0;
};

// Drops control characters and the characters `"`, `<`, `=` and `>`.
std::string sanitize_attribute_value(std::string_view value);

// "<session id="…" device="…" name="value"…>\n" body "\n</session>". A
// closing tag inside the body is neutralised, so that device output cannot
// end the element and speak outside it.
std::string wrap_session_output(std::string_view session_id, std::optional<std::string_view> device,
                                const std::vector<std::pair<std::string, std::string>>& extra, std::string_view body);

// Turns every "</name" (any letter case) in `body` into "<\/name".
std::string neutralise_closing_tag(std::string_view body, std::string_view name);

// An over-long JSON reply cut to the items of its main list that fit the
// cap, with a note; cap_output where that cannot be done.
std::string shape_api_response(std::string_view text, std::size_t cap);

}  // namespace velmora::agent
