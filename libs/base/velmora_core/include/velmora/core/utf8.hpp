#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::core {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// Appends the UTF-8 form of code point `cp`; the caller has checked that it is
// a scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t cp);

// Decodes `bytes` as UTF-8, putting one U+FFFD in place of each maximal
// invalid subsequence (the WHATWG and Unicode "maximal subpart" rule).
std::string decode_utf8_lossy(std::string_view bytes);

// Lossy decoding of a byte stream that arrives in chunks: a character split
// across chunks is held back and decoded once the rest arrives.
class Utf8StreamDecoder {
 public:
  // Appends the text decoded from `chunk` to `out`.
  void decode(std::string_view chunk, std::string& out);
  std::string decode(std::string_view chunk);

  // Ends the stream: an incomplete character held back becomes one U+FFFD.
  void finish(std::string& out);
  std::string finish();

  bool has_pending() const noexcept { return pending_size_ != 0; }

 private:
  unsigned char pending_[4] = {};
  std::size_t pending_size_ = 0;
};

}  // namespace velmora::core
