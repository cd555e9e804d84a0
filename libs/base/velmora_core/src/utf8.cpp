/*
 * Encodes, checks and decodes UTF-8, putting U+FFFD in place of malformed input. Checking and
 * decoding share one scheme: skip a run of ASCII quickly, then classify the sequence at the next
 * byte as valid, invalid or cut off. The stream decoder adds state between chunks: it holds back a
 * character that is cut off at the end of one chunk and joins it with the start of the next. After
 * the last chunk, finish() must be called so that a held-back rest is not lost.
 */
#include "velmora/core/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velmora::core {
namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

enum class Kind { valid, invalid, incomplete };

struct Step {
  Kind kind;
  std::size_t size;  // valid: the character; invalid: the maximal subpart; incomplete: bytes seen
};

// Classifies the sequence that starts at p[0] (p[0] >= 0x80 or not).
Step classify(const unsigned char* p, std::size_t available) noexcept {
  const unsigned char lead = p[0];
  if (lead < 0x80) return {Kind::valid, 1};
  std::size_t size = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only start overlong forms, so they fall through to invalid, as stray
  // continuation bytes do.
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    if (lead == 0xE0) low = 0xA0;  // overlong
    else if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    if (lead == 0xF0) low = 0x90;  // overlong
    else if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {Kind::invalid, 1};
  }
  for (std::size_t i = 1; i < size; ++i) {
    // The bytes seen so far form a valid prefix, so more input could still complete the character.
    if (i >= available) return {Kind::incomplete, i};
    const unsigned char b = p[i];
    // Only the second byte has a narrowed range. The offending byte is not counted: E2 82 41 is
    // invalid with size 2, and 41 is then read on its own.
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return {Kind::invalid, i};
  }
  return {Kind::valid, size};
}

std::size_t ascii_run(const unsigned char* p, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    // The mask tests the top bit of eight bytes at once, whatever the byte order. The loop below
    // finds the exact position inside a word that fails.
    if ((word & 0x8080808080808080ULL) != 0) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Decodes p[0..n) into `out`. Returns how many bytes were consumed: all of
// them, except an incomplete character at the end when `final` is false.
std::size_t decode_into(const unsigned char* p, std::size_t n, std::string& out, bool final) {
  std::size_t i = 0;
  std::size_t run = 0;  // start of valid bytes not yet copied
  const auto flush = [&](std::size_t end) { out.append(reinterpret_cast<const char*>(p + run), end - run); };
  while (i < n) {
    i += ascii_run(p + i, n - i);
    if (i >= n) break;
    const Step step = classify(p + i, n - i);
    if (step.kind == Kind::valid) {
      i += step.size;
      continue;
    }
    flush(i);
    // The cut-off bytes are left unconsumed for the caller to keep; with `final` set they become
    // one replacement instead.
    if (step.kind == Kind::incomplete && !final) {
      run = i;
      return i;
    }
    out.append(k_replacement);
    i += step.size;
    run = i;
  }
  flush(n);
  return n;
}

}  // namespace

// Expects a code point up to U+10FFFF that is not a surrogate; the ranges below only choose the
// length.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    i += ascii_run(p + i, n - i);
    if (i >= n) break;
    const Step step = classify(p + i, n - i);
    if (step.kind != Kind::valid) return false;
    i += step.size;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode_into(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out, true);
  return out;
}

void Utf8StreamDecoder::decode(std::string_view chunk, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  std::size_t n = chunk.size();
  if (n == 0) return;
  if (pending_size_ != 0) {
    // Complete the held-back character with as many bytes as it can take.
    unsigned char joined[4];
    std::memcpy(joined, pending_, pending_size_);
    // The longest character has four bytes, so no more are borrowed. With E2 82 held and AC 41
    // arriving, both are joined, the character takes three bytes, and decoding goes on at 41.
    const std::size_t taken = std::min(n, sizeof joined - pending_size_);
    std::memcpy(joined + pending_size_, p, taken);
    const Step step = classify(joined, pending_size_ + taken);
    if (step.kind == Kind::incomplete) {
      // The whole chunk belongs to the held-back character.
      std::memcpy(pending_ + pending_size_, p, n);
      // With four joined bytes a sequence is never incomplete, so `taken` was all of `n` and the
      // sum stays below four.
      pending_size_ += n;
      return;
    }
    if (step.kind == Kind::valid) {
      out.append(reinterpret_cast<const char*>(joined), step.size);
    } else {
      out.append(k_replacement);
    }
    // The held bytes were a valid prefix, so the step ends at or after them.
    const std::size_t used = step.size - pending_size_;
    pending_size_ = 0;
    p += used;
    n -= used;
  }
  const std::size_t consumed = decode_into(p, n, out, false);
  // At most three bytes remain, the longest prefix of a four-byte character.
  pending_size_ = n - consumed;
  std::memcpy(pending_, p + consumed, pending_size_);
}

std::string Utf8StreamDecoder::decode(std::string_view chunk) {
  std::string out;
  out.reserve(chunk.size() + 3);
  decode(chunk, out);
  return out;
}

void Utf8StreamDecoder::finish(std::string& out) {
  // However many bytes are held, they form one cut-off character and give one replacement. The
  // decoder can then start on a new text.
  if (pending_size_ != 0) out.append(k_replacement);
  pending_size_ = 0;
}

std::string Utf8StreamDecoder::finish() {
  std::string out;
  finish(out);
  return out;
}

}  // namespace velmora::core
