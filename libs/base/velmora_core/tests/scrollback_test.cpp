/*
 * Checks the Scrollback buffer, which keeps the newest output within a cap on lines and a cap on
 * bytes. Tests append chunks, then compare the snapshot, length and line count with what should
 * remain after trimming. Others follow the running byte positions that outlive trims and clears,
 * and query the length from one thread while another keeps appending.
 */
#include "velmora/core/scrollback.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

// Takes one snapshot and builds the text from it, so both iterators belong to the same copy.
std::string text_of(const Scrollback& sb) {
  const auto bytes = sb.snapshot();
  return {bytes.begin(), bytes.end()};
}

TEST(ScrollbackTest, AppendsCountsAndTrimsByCaps) {
  struct Case {
    const char* name;
    std::size_t line_cap;
    std::size_t byte_cap;
    std::vector<std::string> chunks;
    std::string kept;
    std::size_t lines;
  };
  // Lines are counted by line feeds, so "ab" is 0 lines. With a byte cap of 5, "abc\ndef\n" loses
  // its first 3 bytes and keeps "\ndef\n", still 2 line feeds; a line cap of 1 then drops up to
  // the first line feed and leaves "def\n". The byte cap may split a UTF-8 character, leaving
  // "\xA9xy".
  const Case cases[] = {
      {"below both caps", 10, 100, {"abc\n", "def\n"}, "abc\ndef\n", 2},
      {"empty chunk changes nothing", 10, 100, {"ab", ""}, "ab", 0},
      {"line cap keeps the newest line", 1, 100, {"abc\n", "def\n"}, "def\n", 1},
      {"line cap 0 keeps the partial line", 0, 100, {"ab\ncd"}, "cd", 0},
      {"exact caps stay whole", 2, 8, {"abc\ndef\n"}, "abc\ndef\n", 2},
      {"byte cap cuts mid-line", 10, 5, {"abc\ndef\n"}, "\ndef\n", 2},
      {"byte cap, then line cap trims to a line start", 1, 5, {"abc\ndef\n"}, "def\n", 1},
      {"byte cap cuts a multi-byte character", 10, 3, {"a\xC3\xA9xy"}, "\xA9xy", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scrollback sb(c.line_cap, c.byte_cap);
    for (const auto& chunk : c.chunks) sb.append(chunk);
    EXPECT_EQ(text_of(sb), c.kept);
    EXPECT_EQ(sb.len(), c.kept.size());
    EXPECT_EQ(sb.line_count(), c.lines);
  }
}

// Pins the default caps. 32769 lines of 2 bytes lose the oldest one, leaving 32768 lines and 65536
// bytes.
TEST(ScrollbackTest, TerminalCaps) {
  Scrollback lines;
  for (int i = 0; i < 32769; ++i) lines.append(i == 0 ? "A\n" : "b\n");
  EXPECT_EQ(lines.line_count(), 32768u);
  EXPECT_EQ(lines.len(), 65536u);
  EXPECT_EQ(lines.snapshot().front(), 'b') << "the oldest line went";

  Scrollback bytes;
  std::string big(5'000'000, 'x');
  // Marks the first byte that must survive: 5,000,000 minus 4,194,304 is index 805,696, so a cut
  // one byte off would show a different first byte.
  big[big.size() - 4'194'304] = 'F';
  bytes.append(big);
  ASSERT_EQ(bytes.len(), 4'194'304u);
  EXPECT_EQ(bytes.snapshot().front(), 'F');
}

// A session's stream far past both caps, each line's last character split
// across two chunks: whichever cap binds holds, and every retained line
// keeps its character whole.
TEST(ScrollbackTest, LongStreamWithSplitCharacters) {
  struct Case {
    const char* name;
    std::size_t line_length;  // with the split character and the line feed
    bool line_cap_binds;
  };
  // With the default caps, 32768 lines of 40 bytes are 1,310,720 bytes, so the line cap is met
  // first. At 400 bytes a line, the byte cap is reached after about 10,486 lines.
  for (const Case c : {Case{"short lines", 40, true}, Case{"long lines", 400, false}}) {
    SCOPED_TRACE(c.name);
    Scrollback sb;
    // Three bytes are left for the two-byte character and the line feed.
    const std::string body(c.line_length - 3, 'x');
    std::size_t appended = 0;
    for (int i = 0; appended < 3 * sb.byte_cap && i < 1'000'000; ++i) {
      sb.append(body + "\xC3");
      sb.append("\xA9\n");
      appended += c.line_length;
    }
    const auto kept = text_of(sb);
    EXPECT_LE(kept.size(), sb.byte_cap);
    EXPECT_LE(sb.line_count(), sb.line_cap);
    if (c.line_cap_binds) {
      EXPECT_EQ(sb.line_count(), sb.line_cap);
      EXPECT_EQ(kept.size(), sb.line_cap * c.line_length) << "starts at the first byte of a line";
    } else {
      EXPECT_EQ(kept.size(), sb.byte_cap);
    }
    ASSERT_TRUE(kept.ends_with("\xC3\xA9\n"));
    std::size_t whole = 0;
    // Counts line feeds preceded by the whole character. In the long case the cut leaves 304 bytes
    // of the oldest line, so its ending survives and the count still equals line_count.
    for (auto at = kept.find("\xC3\xA9\n"); at != std::string::npos; at = kept.find("\xC3\xA9\n", at + 1)) ++whole;
    EXPECT_EQ(whole, sb.line_count());
  }
}

TEST(ScrollbackTest, ClearThenAppendBehavesAsNew) {
  Scrollback sb(2, 100);
  sb.append("a\nb\nc\n");
  sb.clear();
  EXPECT_EQ(sb.len(), 0u);
  EXPECT_EQ(sb.line_count(), 0u);
  sb.append("x\ny\n");
  EXPECT_EQ(text_of(sb), "x\ny\n");
  EXPECT_EQ(sb.line_count(), 2u);
}

// Appends are numbered from 1, and end_after(n) is the total of bytes appended after the nth. An
// empty chunk takes no number, so "efgh" is the second with end 8. A clear resets neither: "ij" is
// the third and ends at 10. After k_ends_kept more appends the third end has been dropped and the
// fourth, 11, is the oldest kept.
TEST(ScrollbackTest, EndsCountEveryByteEverAppendedPastTrimsAndClears) {
  Scrollback sb(2, 6);
  sb.append("abcd");
  sb.append("");  // not an append
  sb.append("efgh");
  EXPECT_EQ(sb.end_after(0), 0u);
  EXPECT_EQ(sb.end_after(1), 4u);
  EXPECT_EQ(sb.end_after(2), 8u);
  EXPECT_EQ(sb.end_after(3), std::nullopt) << "not appended yet";
  auto kept = sb.snapshot_with_end();
  EXPECT_EQ(std::string(kept.bytes.begin(), kept.bytes.end()), "cdefgh");
  EXPECT_EQ(kept.end, 8u);
  sb.clear();
  sb.append("ij");
  kept = sb.snapshot_with_end();
  EXPECT_EQ(std::string(kept.bytes.begin(), kept.bytes.end()), "ij");
  EXPECT_EQ(kept.end, 10u);
  for (std::size_t i = 0; i < Scrollback::k_ends_kept; ++i) sb.append("k");
  EXPECT_EQ(sb.end_after(3), std::nullopt) << "older than the ends kept";
  EXPECT_EQ(sb.end_after(4), 11u);
  EXPECT_EQ(sb.end_after(3 + Scrollback::k_ends_kept), 10u + Scrollback::k_ends_kept);
}

TEST(ScrollbackTest, TryLenDoesNotWaitForABusyLock) {
  // A writer that keeps appending large chunks; try_len from another thread
  // must answer every time, with a length or with nothing.
  Scrollback sb(100, 1 << 20);
  sb.append("seed");
  EXPECT_EQ(sb.try_len(), std::optional<std::size_t>(4));
  std::atomic<bool> stop{false};
  std::atomic<int> appended{0};
  // From here to the join no check may return early, as destroying a thread that is still joinable
  // ends the process; hence EXPECT and not ASSERT.
  std::thread writer([&] {
    // Each chunk is as large as the byte cap, which makes an append long enough for the other
    // thread to meet the lock while it is held.
    const std::string chunk(1 << 20, 'z');
    while (!stop) {
      sb.append(chunk);
      ++appended;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (appended == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  int busy = 0;
  // One missing answer is enough. The deadline turns a try_len that always gives a length into a
  // failed check instead of an endless loop.
  while (busy == 0 && std::chrono::steady_clock::now() < deadline) {
    if (const auto n = sb.try_len(); !n) ++busy;
    else EXPECT_LE(*n, std::size_t{1} << 20);
  }
  // Has to be set before the join, or the writer would never leave its loop.
  stop = true;
  writer.join();
  EXPECT_GT(busy, 0) << "a held lock gives no length instead of a wait";
}

}  // namespace
}  // namespace velmora::core
