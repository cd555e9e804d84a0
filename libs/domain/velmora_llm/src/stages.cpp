/*
 * Turns the bytes of a streamed reply into whole records, however the bytes are split between
 * calls. One decoder reads server-sent events, the other newline-delimited JSON. Each keeps an
 * unfinished line in partial_ from one feed to the next and passes finished lines to line or
 * accept, where describe_utf8_error checks them. Pass the chunks to feed in arrival order, then
 * call finish at the end of the stream. The SSE decoder returns its errors, while the NDJSON
 * splitter puts them into the output among the records.
 */
#include "velmora/llm/stages.hpp"

#include <cstring>

namespace velmora::llm {
namespace {

// An empty line counts as blank too, since the loop then finds nothing to object to.
bool is_blank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  }
  return true;
}

}  // namespace

// Returns nullopt for valid input. The index in a message is where the broken sequence starts, not
// the offending byte: 'a' followed by E2 82 reports an incomplete sequence from index 1.
std::optional<std::string> describe_utf8_error(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    // The lead byte can narrow the range of the second byte only. E0 and F0 raise the minimum to
    // shut out overlong forms, ED lowers the maximum to shut out surrogates, and F4 lowers it to
    // stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // Bytes 80 to C1 and F5 to FF can never begin a sequence.
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const unsigned char c = s[i + k];
      const unsigned char min = k == 1 ? lo : 0x80;
      const unsigned char max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) {
        // Here k counts the bytes that were acceptable before the bad one, so E2 82 41 reports 2
        // bytes.
        return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
      }
    }
    i += width;
  }
  return std::nullopt;
}

std::optional<std::string> SseDecoder::feed(std::string_view bytes, std::vector<SseEvent>& out) {
  // A failure is permanent: later calls return the same message and read nothing.
  if (failed_) return failed_;
  std::size_t pos = 0;
  // The previous chunk ended in CR and its line has already been handled. A leading LF is the
  // other half of that CRLF; read as a line of its own it would be empty and end the event too
  // early.
  if (after_cr_ && !bytes.empty()) {
    after_cr_ = false;
    if (bytes.front() == '\n') pos = 1;
  }
  while (pos < bytes.size()) {
    const char* start = bytes.data() + pos;
    const std::size_t left = bytes.size() - pos;
    // A line may end in LF, CR or CRLF. The search for CR stops at the LF, so a CR that is found
    // always comes first.
    const void* lf = std::memchr(start, '\n', left);
    const void* cr = std::memchr(start, '\r',
                                 lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : left);
    const char* end = static_cast<const char*>(cr ? cr : lf);
    if (end == nullptr) {
      if (partial_.size() + left > k_max_line) {
        failed_ = "Parse error: a line is longer than " + std::to_string(k_max_line) + " bytes";
        return failed_;
      }
      partial_.append(start, left);
      break;
    }
    const std::size_t length = static_cast<std::size_t>(end - start);
    std::optional<std::string> err;
    if (partial_.empty()) {
      err = line(std::string_view(start, length), out);
    } else {
      partial_.append(start, length);
      err = line(partial_, out);
      // Cleared only after line returns, because the view passed to it points into partial_.
      partial_.clear();
    }
    if (err) {
      failed_ = std::move(err);
      return failed_;
    }
    pos += length + 1;
    if (*end == '\r') {
      if (pos < bytes.size()) {
        if (bytes[pos] == '\n') ++pos;
      } else {
        // Whether an LF follows is known only when the next chunk arrives.
        after_cr_ = true;
      }
    }
  }
  return std::nullopt;
}

void SseDecoder::finish(std::vector<SseEvent>&) {
  // An event that has not met its blank line yet is discarded.
  partial_.clear();
  data_.clear();
  has_data_ = false;
}

std::optional<std::string> SseDecoder::line(std::string_view text, std::vector<SseEvent>& out) {
  ++line_number_;
  if (!started_) {
    started_ = true;
    // A byte order mark is dropped from the first line of the stream only.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  }
  if (auto bad = describe_utf8_error(text)) {
    return "UTF8 error: line " + std::to_string(line_number_) + ": " + *bad;
  }
  // A blank line ends the event. Without a data line nothing is emitted, but the event name is
  // still forgotten.
  if (text.empty()) {
    if (has_data_) {
      // Each data line was stored with a newline after it, so the last one goes: lines "a" and "b"
      // give "a\nb".
      if (!data_.empty() && data_.back() == '\n') data_.pop_back();
      out.push_back(SseEvent{name_.empty() ? std::string("message") : std::move(name_), std::move(data_)});
    }
    // The strings may have been moved from, so they are cleared to a known state for the next
    // event.
    name_.clear();
    data_.clear();
    has_data_ = false;
    return std::nullopt;
  }
  if (text.front() == ':') return std::nullopt;
  std::string_view field = text;
  std::string_view value;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    field = text.substr(0, colon);
    value = text.substr(colon + 1);
    // Only one space after the colon is dropped; a second one belongs to the value.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    data_.append(value);
    data_.push_back('\n');
    has_data_ = true;
  } else if (field == "event") {
    // A repeated event field replaces the earlier name, whereas data lines add up. Other fields
    // are ignored.
    name_.assign(value);
  }
  return std::nullopt;
}

void NdjsonSplitter::feed(std::string_view bytes, std::vector<NdjsonItem>& out) {
  if (overflowed_) return;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const char* start = bytes.data() + pos;
    const std::size_t left = bytes.size() - pos;
    const void* lf = std::memchr(start, '\n', left);
    if (lf == nullptr) {
      if (partial_.size() + left > k_max_line) {
        // The overflow is reported once as an item; after that feed and finish do nothing.
        overflowed_ = true;
        partial_.clear();
        out.emplace_back(NdjsonError{"a line of the Ollama stream is longer than " + std::to_string(k_max_line) +
                                     " bytes"});
        return;
      }
      partial_.append(start, left);
      return;
    }
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
    if (partial_.empty()) {
      accept(std::string_view(start, length), out);
    } else {
      partial_.append(start, length);
      accept(partial_, out);
      partial_.clear();
    }
    pos += length + 1;
  }
}

void NdjsonSplitter::finish(std::vector<NdjsonItem>& out) {
  if (overflowed_) return;
  // The last line may lack its newline. If nothing is pending, accept sees an empty line and adds
  // nothing.
  accept(partial_, out);
  partial_.clear();
}

void NdjsonSplitter::accept(std::string_view line, std::vector<NdjsonItem>& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (is_blank(line)) return;
  if (auto bad = describe_utf8_error(line)) {
    // Bad UTF-8 costs only this line; the lines after it are still read.
    out.emplace_back(NdjsonError{"invalid UTF-8 in Ollama stream: " + *bad});
    return;
  }
  out.emplace_back(std::string(line));
}

}  // namespace velmora::llm
