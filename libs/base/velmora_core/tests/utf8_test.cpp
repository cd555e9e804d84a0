/*
 * Checks lossy UTF-8 decoding, validation, chunked decoding and encoding against fixed byte
 * strings. One table of inputs and expected texts feeds both the whole-string test and the
 * streaming test, so a new row is tried in one piece, at each single cut and byte by byte. Other
 * tests drive Utf8StreamDecoder by hand to pin down what it holds back between chunks and what
 * finish gives out.
 */
#include "velmora/core/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::core {
namespace {

#define R "\xEF\xBF\xBD"  // U+FFFD

struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Some literals are split after an escape because a hex escape takes in all hex digits that follow
// it: "\x80b" would be read as one escape, not as a byte and a letter.
const std::vector<LossyCase>& lossy_cases() {
  static const std::vector<LossyCase> cases = {
      {"empty", "", ""},
      {"ascii", "show version\r\n", "show version\r\n"},
      {"two-byte", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"three-byte",
       "\xE2\x82\xAC"
       "5",
       "\xE2\x82\xAC"
       "5"},
      {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"largest before surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"lone continuation",
       "a\x80"
       "b",
       "a" R "b"},
      {"two continuations", "\x80\xBF", R R},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFE\xFF", R R R R R},
      {"overlong two-byte", "\xC0\x80", R R},
      {"overlong three-byte", "\xE0\x80\x80", R R R},
      {"overlong four-byte", "\xF0\x80\x80\x80", R R R R},
      {"surrogate", "\xED\xA0\x80", R R R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R R R R},
      {"five-byte form", "\xF8\x88\x80\x80\x80", R R R R R},
      {"truncated four-byte then ascii",
       "\xF0\x9F\x98"
       "x",
       R "x"},
      {"truncated four-byte then letter", "\xF0\x9F\x98\x41", R "A"},
      {"truncated three-byte before full one", "\xE2\x82\xE2\x82\xAC", R "\xE2\x82\xAC"},
      {"truncated at end", "ok\xE2\x82", "ok" R},
      {"maximal subparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" R R R "b" R "c" R R "d"},
      {"long ascii run around an error", std::string(37, 'q') + "\xFF" + std::string(19, 'z'),
       std::string(37, 'q') + R + std::string(19, 'z')},
  };
  return cases;
}

// A prefix that could still have become a character gives one mark: F0 9F 98 before "x" is one. E0
// 80 80 gives three, because 80 cannot follow E0 and so each byte is an error of its own.
TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubsequence) {
  for (const auto& c : lossy_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected);
    // Replacement changes invalid input and leaves valid input alone, so comparing the two columns
    // yields the expected verdict without a third one.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
  }
}

// The cuts must be ascending offsets no greater than the input's size. A cut at 0 or at the size
// gives an empty chunk.
std::string decode_in_chunks(const std::string& input, const std::vector<std::size_t>& cuts) {
  Utf8StreamDecoder decoder;
  std::string out;
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    out += decoder.decode(std::string_view(input).substr(start, cut - start));
    start = cut;
  }
  out += decoder.decode(std::string_view(input).substr(start));
  out += decoder.finish();
  return out;
}

TEST(Utf8, StreamingGivesTheSameTextWhereverTheChunksAreCut) {
  for (const auto& c : lossy_cases()) {
    SCOPED_TRACE(c.name);
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(decode_in_chunks(c.input, {cut}), c.expected);
    }
    std::vector<std::size_t> every_byte;
    // Input of zero or one byte leaves the list empty and goes in as a single chunk.
    for (std::size_t i = 1; i < c.input.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(decode_in_chunks(c.input, every_byte), c.expected);
  }
}

TEST(Utf8, CharacterSplitAcrossChunksIsDecodedOnceWhenComplete) {
  const std::vector<std::string> characters = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
  for (const auto& ch : characters) {
    for (std::size_t cut = 1; cut < ch.size(); ++cut) {
      SCOPED_TRACE(::testing::Message() << ch.size() << "-byte character cut at " << cut);
      Utf8StreamDecoder decoder;
      EXPECT_EQ(decoder.decode("<" + ch.substr(0, cut)), "<");
      EXPECT_TRUE(decoder.has_pending());
      EXPECT_EQ(decoder.decode(ch.substr(cut) + ">"), ch + ">");
      EXPECT_FALSE(decoder.has_pending());
      EXPECT_EQ(decoder.finish(), "");
    }
  }
}

TEST(Utf8, FinishFlushesAnIncompleteTailAsOneReplacement) {
  Utf8StreamDecoder decoder;
  EXPECT_EQ(decoder.decode("\xF0"), "");
  EXPECT_EQ(decoder.decode(""), "");
  EXPECT_EQ(decoder.decode("\x9F"), "");
  EXPECT_EQ(decoder.finish(), R);
  EXPECT_FALSE(decoder.has_pending());
  // The decoder starts afresh after finish.
  EXPECT_EQ(decoder.decode("\x98\x80"), R R);
  EXPECT_EQ(decoder.finish(), "");
}

TEST(Utf8, HeldBackPrefixBrokenByTheNextChunk) {
  Utf8StreamDecoder decoder;
  EXPECT_EQ(decoder.decode("\xE2\x82"), "");
  // "x" cannot continue E2 82, so the held bytes become one mark in front of it, and the new E2 is
  // held in turn.
  EXPECT_EQ(decoder.decode("x\xE2"), R "x");
  EXPECT_EQ(decoder.decode("\xA0"), "");  // E2 A0 is still a valid prefix
  // C0 breaks off the held E2 A0, which gives the first mark, and is no valid lead byte itself,
  // which gives the second.
  EXPECT_EQ(decoder.decode("\xC0"), R R);
  EXPECT_EQ(decoder.finish(), "");
}

TEST(Utf8, AppendEncodesEachLengthAtItsBoundaries) {
  const struct {
    std::uint32_t cp;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    // The leading "x" shows that the bytes are appended and do not replace the string.
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, "x" + c.bytes);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

}  // namespace
}  // namespace velmora::core
