/*
 * Recognises plain text deltas in one pass over the JSON, without building a document, and returns
 * just their text. A Scanner holds one cursor; members() walks an object with it and hands each
 * key to a lambda, which has to consume the value. The four entry functions, one per wire format,
 * answer anything unusual with nullopt, which is no error: the decoder then gives the same data to
 * the strict reader. A needless refusal costs only time, but accepting what the strict reader
 * reads differently would change the output.
 */
#include "event_scanner.hpp"

#include <cstdint>

#include "velmora/core/utf8.hpp"

namespace velmora::llm::scan {
namespace {

// Well below the strict reader's nesting limit, so that a text it refuses for
// depth never gets this far.
constexpr int k_max_depth = 64;

// A cursor over JSON text. Most methods skip leading blanks, then consume what they recognise.
// After a failure the cursor may stand in the middle of a value, so the entry functions give up
// the whole scan.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void blanks() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++pos_;
    }
  }
  // Moves past c only on a match; otherwise just blanks are consumed, so the caller can try
  // another character.
  bool take(char c) {
    blanks();
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool peek(char c) {
    blanks();
    return pos_ < s_.size() && s_[pos_] == c;
  }
  // Used after the outer object, so that trailing content makes the scan refuse.
  bool at_end() {
    blanks();
    return pos_ == s_.size();
  }

  // After '{' (or a member): the next key, positioned after its ':'; false at
  // '}' (consumed) or on failure (`failed`).
  bool next_key(std::string_view& key, bool& first, bool& failed) {
    if (take('}')) return false;
    // A comma is required before every member but the first. After it a quote must follow, so
    // {"a":1,} is refused.
    if (!first && !take(',')) return fail(failed);
    first = false;
    if (!peek('"')) return fail(failed);
    ++pos_;
    const std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      const auto u = static_cast<unsigned char>(s_[pos_]);
      if (u == '\\' || u < 0x20) return fail(failed);
      ++pos_;
    }
    if (pos_ >= s_.size()) return fail(failed);
    key = s_.substr(start, pos_ - start);
    ++pos_;
    if (!core::is_valid_utf8(key) || !take(':')) return fail(failed);
    return true;
  }

  // Decodes a string into out. Runs without escapes are copied in one piece, with copied marking
  // where the current run begins: for a\nb the run "a" is appended, then the newline, then the run
  // "b" at the closing quote.
  bool string(std::string& out) {
    if (!take('"')) return false;
    out.clear();
    const std::size_t start = pos_;
    std::size_t copied = pos_;
    while (true) {
      if (pos_ >= s_.size()) return false;
      const auto u = static_cast<unsigned char>(s_[pos_]);
      if (u == '"') break;
      // JSON does not allow raw control characters inside a string.
      if (u < 0x20) return false;
      if (u != '\\') {
        ++pos_;
        continue;
      }
      out.append(s_.substr(copied, pos_ - copied));
      if (pos_ + 1 >= s_.size()) return false;
      const char e = s_[pos_ + 1];
      pos_ += 2;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          // Four hex digits have to remain, which keeps the loop below within the text.
          if (s_.size() - pos_ < 4) return false;
          for (int k = 0; k < 4; ++k) {
            const char h = s_[pos_++];
            int d = -1;
            if (h >= '0' && h <= '9') d = h - '0';
            if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
            if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
            if (d < 0) return false;
            // Builds the code point digit by digit: 00e9 gives 14 * 16 + 9 = 233, which
            // append_utf8 writes as two bytes.
            cp = cp * 16 + static_cast<std::uint32_t>(d);
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) return false;
          core::append_utf8(out, cp);
          break;
        }
        default: return false;
      }
      // The next run starts after the escape, so its raw characters are not copied.
      copied = pos_;
    }
    out.append(s_.substr(copied, pos_ - copied));
    // Escapes are ASCII, so the raw text is valid UTF-8 exactly when every
    // sequence in it is whole.
    const bool valid = core::is_valid_utf8(s_.substr(start, pos_ - start));
    ++pos_;
    return valid;
  }

  // A mismatch leaves the word unread, which lets callers write literal("null") || string(...).
  // What follows the word is not checked here: in "nullx" the x fails at the next comma or
  // bracket.
  bool literal(std::string_view word) {
    blanks();
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // A non-negative integer of at most 19 digits.
  bool unsigned_integer(std::uint64_t& out) {
    blanks();
    const std::size_t start = pos_;
    out = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      // With too many digits this may wrap, but the length check below then rejects the result.
      // Any 19-digit number fits in 64 bits.
      out = out * 10 + static_cast<std::uint64_t>(s_[pos_] - '0');
      ++pos_;
    }
    const std::size_t digits = pos_ - start;
    // Refuses an empty number and a leading zero as in 01; a single 0 is valid.
    if (digits == 0 || digits > 19 || (digits > 1 && s_[start] == '0')) return false;
    // A fraction or an exponent is left to the strict reader.
    return pos_ >= s_.size() || (s_[pos_] != '.' && s_[pos_] != 'e' && s_[pos_] != 'E');
  }

  // Checks and discards one value of any kind. A fraction or exponent makes it fail, so even an
  // unrelated field holding 0.5 sends the whole record to the strict reader.
  bool skip_value(int depth = 0) {
    blanks();
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    if (c == '"') {
      std::string ignored;
      return string(ignored);
    }
    if (c == '{' || c == '[') {
      // depth is passed by value, so siblings don't add up; only nesting counts, and the 65th
      // level is refused.
      if (++depth > k_max_depth) return false;
      ++pos_;
      const char close = c == '{' ? '}' : ']';
      bool first = true;
      while (true) {
        if (take(close)) return true;
        // After a comma a further value is needed, so [1,] fails in the skip_value call below.
        if (!first && !take(',')) return false;
        first = false;
        if (c == '{') {
          std::string ignored;
          if (!peek('"') || !string(ignored) || !take(':')) return false;
        }
        if (!skip_value(depth)) return false;
      }
    }
    if (c == 'n') return literal("null");
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    // A minus sign is part of the number: nothing may stand between it and the digits.
    if (c == '-' && (++pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9')) return false;
    std::uint64_t ignored = 0;
    return unsigned_integer(ignored);
  }

 private:
  static bool fail(bool& failed) {
    failed = true;
    return false;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// Walks an object's members, calling `member(key)` for each; `member` reads
// the value (or skips it) and returns false to give up.
template <class F>
bool members(Scanner& s, F&& member) {
  // next_key returns false both at the closing brace and on bad syntax; failed tells the two apart
  // at the end.
  if (!s.take('{')) return false;
  bool first = true;
  bool failed = false;
  std::string_view key;
  while (s.next_key(key, first, failed)) {
    if (!member(key)) return false;
  }
  return !failed;
}

// A field read once at most; a second one is left to the strict reader,
// which keeps the last.
struct Once {
  bool seen = false;
  bool claim() {
    // A repeated field makes claim() return false, which ends the scan through the caller's &&
    // chain.
    if (seen) return false;
    seen = true;
    return true;
  }
};

}  // namespace

// Accepts an object such as
// {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}} and returns
// "Hi". Members may come in any order, so the delta's type is compared only after the whole object
// has been read.
std::optional<std::string> messages_text_delta(std::string_view data) {
  Scanner s(data);
  Once index, delta, type, text, partial;
  std::string type_value, text_value;
  const bool ok = members(s, [&](std::string_view key) {
    if (key == "index") {
      std::uint64_t v = 0;
      // The index is not used, only checked for being a whole number that fits in 32 bits.
      return index.claim() && s.unsigned_integer(v) && v <= UINT32_MAX;
    }
    if (key != "delta") return s.skip_value();
    if (!delta.claim()) return false;
    return members(s, [&](std::string_view inner) {
      if (inner == "type") return type.claim() && s.string(type_value);
      if (inner == "text") return text.claim() && s.string(text_value);
      if (inner == "partial_json") {
        std::string ignored;
        // Tolerated but ignored, since the type decides whether this is a text delta.
        return partial.claim() && (s.literal("null") || s.string(ignored));
      }
      return s.skip_value();
    });
  });
  // All four fields have to be present; a record lacking one is left to the strict reader to
  // judge.
  if (!ok || !s.at_end() || !index.seen || !delta.seen || !type.seen || !text.seen) return std::nullopt;
  if (type_value != "text_delta") return std::nullopt;
  return text_value;
}

// Returns the delta of a response.output_text.delta event, which may be an empty string.
std::optional<std::string> responses_text_delta(std::string_view data) {
  Scanner s(data);
  Once type, delta, item_id;
  std::string type_value, delta_value;
  const bool ok = members(s, [&](std::string_view key) {
    if (key == "type") return type.claim() && s.string(type_value);
    if (key == "delta") return delta.claim() && s.string(delta_value);
    if (key == "item_id") {
      std::string ignored;
      return item_id.claim() && (s.literal("null") || s.string(ignored));
    }
    // Read as records by the strict path.
    if (key == "item" || key == "response") return false;
    return s.skip_value();
  });
  if (!ok || !s.at_end() || !type.seen || !delta.seen) return std::nullopt;
  // Argument deltas for function calls also have a string called delta, so the type must be
  // compared before it is taken as text.
  if (type_value != "response.output_text.delta") return std::nullopt;
  return delta_value;
}

// Returns the non-empty content of each choice, in order. Usage, an error, a finish_reason or tool
// calls that are not null lead to nullopt, because the decoder has to update its state for them.
// An object without choices gives an empty list.
std::optional<std::vector<std::string>> compat_text_deltas(std::string_view data) {
  Scanner s(data);
  Once choices, usage;
  std::vector<std::string> texts;
  const bool ok = members(s, [&](std::string_view key) {
    if (key == "usage") return usage.claim() && s.literal("null");
    if (key == "error") return false;
    if (key != "choices") return s.skip_value();
    if (!choices.claim() || !s.take('[')) return false;
    bool first = true;
    while (!s.take(']')) {
      if (!first && !s.take(',')) return false;
      first = false;
      // Declared inside the loop, as each choice may have its own delta and finish_reason.
      Once delta, finish;
      const bool choice_ok = members(s, [&](std::string_view choice_key) {
        if (choice_key == "finish_reason") return finish.claim() && s.literal("null");
        if (choice_key != "delta") return s.skip_value();
        if (!delta.claim()) return false;
        Once content, tool_calls;
        return members(s, [&](std::string_view delta_key) {
          if (delta_key == "content") {
            std::string text;
            if (!content.claim()) return false;
            if (s.literal("null")) return true;
            if (!s.string(text)) return false;
            // Empty content is valid but adds nothing, as in an opening chunk that only names the
            // role.
            if (!text.empty()) texts.push_back(std::move(text));
            return true;
          }
          if (delta_key == "tool_calls") return tool_calls.claim() && s.literal("null");
          return s.skip_value();
        });
      });
      if (!choice_ok) return false;
    }
    return true;
  });
  // Texts gathered before a refusal are discarded, so the strict path can push them without
  // duplicates.
  if (!ok || !s.at_end()) return std::nullopt;
  return texts;
}

// Returns message.content of a record that is not the last one. The text may be empty; the caller
// filters that.
std::optional<std::string> ollama_text_delta(std::string_view line) {
  Scanner s(line);
  Once message, done, content, tool_calls;
  std::string text;
  const bool ok = members(s, [&](std::string_view key) {
    // A true value is refused, because the closing record also carries the counts and has to stop
    // the decoder.
    if (key == "done") return done.claim() && (s.literal("false") || s.literal("null"));
    // An error or a token count needs the full record, even if there is text beside it.
    if (key == "error" || key == "prompt_eval_count" || key == "eval_count") return false;
    if (key != "message") return s.skip_value();
    if (!message.claim()) return false;
    return members(s, [&](std::string_view inner) {
      if (inner == "content") return content.claim() && s.string(text);
      if (inner == "tool_calls") return tool_calls.claim() && s.literal("null");
      return s.skip_value();
    });
  });
  if (!ok || !s.at_end() || !message.seen || !content.seen) return std::nullopt;
  return text;
}

}  // namespace velmora::llm::scan
