/*
 * Converts between bytes and standard base64 text, padded or not. The general encode and decode go
 * through libsodium, where the variant chooses the padding. append_base64_unpadded does its own
 * bit work to write straight into the caller's string, and base64_unpadded_fault decodes nothing
 * but says why an unpadded text is malformed.
 */
#include "velmora/core/base64.hpp"

#include <sodium.h>

#include <cstdint>

namespace velmora::core {
namespace {

std::string encode(std::string_view bytes, int variant) {
  // This length counts the NUL that libsodium writes: 3 bytes give 5 here and 4 after the
  // pop_back.
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  text.pop_back();  // the terminating NUL
  return text;
}

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

std::optional<std::string> decode(std::string_view text, int variant) {
  // libsodium 1.0.18 maps some bytes above 0x7F to alphabet values, so the
  // characters are checked here first; it judges padding and unused bits.
  for (const char c : text) {
    if (!in_alphabet(c)) return std::nullopt;
  }
  // Room for the whole groups plus three bytes for a short one: 6 unpadded characters reserve 6
  // bytes and decode to 4.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t size = 0;
  // No ignored characters and no end pointer: the whole text must decode.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                        &size, nullptr, variant) != 0) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> base64_unpadded_fault(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') return std::string("Invalid padding");
    if (symbol_value(text[i]) < 0) {
      return "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " + std::to_string(i) +
             ".";
    }
  }
  const std::size_t tail = text.size() % 4;
  // One leftover symbol holds 6 bits, too few for a byte.
  if (tail == 1) return std::string("Invalid input length.");
  // The last symbol of a short group carries bits that no byte uses.
  const int unused_mask = tail == 2 ? 0x0F : tail == 3 ? 0x03 : 0;
  // Two symbols hold 12 bits for one byte, so the low 4 must be zero: "QQ" passes (Q is 16), "QR"
  // fails (17 & 0x0F is 1).
  if (unused_mask != 0 && (symbol_value(text.back()) & unused_mask) != 0) {
    return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text.back())) + ", offset " +
           std::to_string(text.size() - 1) + ".";
  }
  return std::nullopt;
}

void append_base64_unpadded(std::string& out, std::string_view bytes) {
  static constexpr char k_symbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3;
  const std::size_t tail = bytes.size() % 3;
  const std::size_t start = out.size();
  // A tail of one byte takes two symbols and a tail of two takes three, so 5 bytes add 4 + 3 = 7.
  // The resize may move the buffer, so `bytes` must not view `out`.
  out.resize(start + whole * 4 + (tail == 0 ? 0 : tail + 1));
  char* o = out.data() + start;
  for (std::size_t g = 0; g < whole; ++g, in += 3, o += 4) {
    // Three bytes make 24 bits, cut from the top into four indexes: "Man" is 0x4D616E, giving 19,
    // 22, 5, 46, hence "TWFu".
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    o[0] = k_symbols[v >> 18];
    o[1] = k_symbols[(v >> 12) & 0x3F];
    o[2] = k_symbols[(v >> 6) & 0x3F];
    o[3] = k_symbols[v & 0x3F];
  }
  if (tail == 0) return;
  // Absent low bytes count as zero, which leaves the unused bits zero as base64_unpadded_fault
  // demands.
  const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (tail == 2 ? std::uint32_t{in[1]} << 8 : 0);
  o[0] = k_symbols[v >> 18];
  o[1] = k_symbols[(v >> 12) & 0x3F];
  if (tail == 2) o[2] = k_symbols[(v >> 6) & 0x3F];
}

std::string base64_encode(std::string_view bytes) { return encode(bytes, sodium_base64_VARIANT_ORIGINAL); }

std::string base64_encode_unpadded(std::string_view bytes) {
  return encode(bytes, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
}

std::optional<std::string> base64_decode(std::string_view text) { return decode(text, sodium_base64_VARIANT_ORIGINAL); }

std::optional<std::string> base64_decode_unpadded(std::string_view text) {
  return decode(text, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
}

}  // namespace velmora::core
