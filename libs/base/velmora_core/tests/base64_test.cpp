/*
 * Holds the Base64 encoders to exact output and the decoders to returning either the original
 * bytes or nullopt. Fixed vectors drive both directions, a table of malformed texts drives the
 * refusals, and byte strings of several lengths go through encode and decode. The last test ties
 * the wording of a fault to the verdict of the unpadded decoder on the same text.
 */
#include "velmora/core/base64.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmora::core {
namespace {

struct Vector {
  std::string bytes;
  std::string padded;
  std::string unpadded;
};

// The last two rows give explicit lengths because they hold nul bytes, at which a plain literal
// would end. They also reach the symbols + and /: 00 FF FE splits into the 6-bit values 0, 15, 63
// and 62, hence AP/+.
const std::vector<Vector> vectors = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {std::string("\x00\xff\xfe", 3), "AP/+", "AP/+"},
    {std::string("\xfb\xef\xbe\x00", 4), "++++AA==", "++++AA"},
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.padded);
    EXPECT_EQ(base64_encode(v.bytes), v.padded);
    EXPECT_EQ(base64_encode_unpadded(v.bytes), v.unpadded);
    std::string appended = "x";
    append_base64_unpadded(appended, v.bytes);
    EXPECT_EQ(appended, "x" + v.unpadded) << "appended after what was there";
    EXPECT_EQ(base64_decode(v.padded), v.bytes);
    EXPECT_EQ(base64_decode_unpadded(v.unpadded), v.bytes);
  }
}

TEST(Base64, StrictDecodersRefuseMalformedText) {
  struct Case {
    const char* why;
    std::string text;
    bool padded;
  };
  // Unused bits: in "Zh==" the h stands for 33, binary 100001, and only its top two bits belong to
  // the byte. The low four are not zero, so accepting it would give "f" a second spelling beside
  // "Zg==".
  const std::vector<Case> cases = {
      {"missing padding", "Zg", true},
      {"short padding", "Zg=", true},
      {"too much padding", "Zg===", true},
      {"padding after a full group", "Zm9v=", true},
      {"padding inside", "Zg==Zg==", true},
      {"lone padding", "=", true},
      {"one character", "Z", true},
      {"non-zero unused bits (1 byte)", "Zh==", true},
      {"non-zero unused bits (2 bytes)", "Zm9=", true},
      {"space", "Zm9v YmFy", true},
      {"line break", "Zm9v\nYmFy", true},
      {"trailing line break", "Zm9vYmFy\n", true},
      {"url-safe alphabet", "-_-_", true},
      {"nul byte", std::string("Zm9v\0\0\0\0", 8), true},
      {"bytes above 0x7F", "\xf7\xf5\xfe\xff", true},
      {"bytes above 0x7F (unpadded)", "\xff\xef\xff\xff", false},
      {"letter-like Latin-1 byte", "Zm9\xe9", true},
      {"padding where none is allowed", "Zg==", false},
      {"one character (unpadded)", "Z", false},
      {"five characters", "Zm9vY", false},
      {"non-zero unused bits (unpadded)", "Zh", false},
      {"space (unpadded)", "Zm9v YmFy", false},
      {"url-safe alphabet (unpadded)", "-_", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A refusal is nullopt, which differs from the empty string that "" decodes to.
    EXPECT_EQ(c.padded ? base64_decode(c.text) : base64_decode_unpadded(c.text), std::nullopt);
  }
}

TEST(Base64, EveryByteValueSurvivesTheRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // 37 is one more than a multiple of three, so successive sizes leave remainders 0, 1 and 2 and
  // reach each form of the final group.
  for (std::size_t size = 0; size <= all.size(); size += 37) {
    const std::string bytes = all.substr(0, size);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    EXPECT_EQ(base64_decode_unpadded(base64_encode_unpadded(bytes)), bytes);
    for (const std::size_t start : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
      std::string appended;
      // substr throws when the start lies past the end, so the start is clamped; at size 0 the
      // starts 1 and 2 both become 0.
      append_base64_unpadded(appended, std::string_view(bytes).substr(std::min(start, bytes.size())));
      EXPECT_EQ(appended, base64_encode_unpadded(std::string_view(bytes).substr(std::min(start, bytes.size()))));
    }
  }
}

}  // namespace
TEST(Base64Test, UnpaddedFaultsAreDescribed) {
  struct Case {
    const char* text;
    std::optional<std::string> fault;
  };
  // Faults give the symbol as a decimal character code and its offset from zero: the space in
  // "Zm9v YmFy" is 32 at offset 4. "Zm9vY" fails on length because one left-over character carries
  // 6 bits, less than a byte.
  const Case cases[] = {
      {"Zm9vYmFy", std::nullopt},
      {"", std::nullopt},
      {"Zg", std::nullopt},
      {"Zm8", std::nullopt},
      {"Zg==", "Invalid padding"},
      {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {"-_", "Invalid symbol 45, offset 0."},
      {"Zm9vY", "Invalid input length."},
      {"Zh", "Invalid last symbol 104, offset 1."},
      {"Zm9", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_unpadded_fault(c.text), c.fault);
    // A text is described exactly when it does not decode.
    EXPECT_EQ(base64_decode_unpadded(c.text).has_value(), !c.fault.has_value());
  }
}

}  // namespace velmora::core
