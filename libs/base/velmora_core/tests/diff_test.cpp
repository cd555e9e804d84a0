/*
 * Compares line_diff with known scripts for small texts, with an independent longest common
 * subsequence for random texts, and with a counted number of edits for a large pair. A diff is a
 * list of lines, each with an operation, plus totals of added and removed lines; the tests check
 * both the list and the totals, except that the large case looks at the totals alone.
 */
#include "velmora/core/diff.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace velmora::core {
namespace {

// Flattens a script so that one string comparison covers operations, texts and order, as in
// "delete X|insert Y|". The enumerator remove prints as "delete".
std::string rows(const LineDiff& diff) {
  std::string out;
  for (const auto& line : diff.lines) {
    out += diff_op_name(line.op);
    out += ' ';
    out += line.text;
    out += '|';
  }
  return out;
}

struct DiffCase {
  const char* name;
  std::string first;
  std::string second;
  std::string expected;
  std::uint64_t added;
  std::uint64_t removed;
};

TEST(LineDiff, Cases) {
  // In "swapped" either A or B could be the kept line at the same cost; the expected row fixes the
  // choice on B. A CR is dropped only in front of a line feed, so "a\r" without one stays
  // different from "a".
  const std::vector<DiffCase> cases = {
      {"both empty", "", "", "", 0, 0},
      {"identical", "a\nb\n", "a\nb\n", "equal a|equal b|", 0, 0},
      {"empty first", "", "x\ny\nz", "insert x|insert y|insert z|", 3, 0},
      {"swapped", "A\nB\n", "B\nA\n", "delete A|equal B|insert A|", 1, 1},
      {"one changed line", "X", "Y", "delete X|insert Y|", 1, 1},
      {"change and append", "one\ntwo\nthree\n", "one\n2\nthree\nfour\n",
       "equal one|delete two|insert 2|equal three|insert four|", 2, 1},
      {"delete and append", "a\nb\nc\n", "a\nc\nd\n", "equal a|delete b|equal c|insert d|", 1, 1},
      {"final line feed does not count", "a\nb\n", "a\nb", "equal a|equal b|", 0, 0},
      {"CR LF equals LF", "a\r\nb\r\n", "a\nb\n", "equal a|equal b|", 0, 0},
      {"lone CR at the end differs", "a\r", "a", "delete a\r|insert a|", 1, 1},
      {"single line feed is one empty line", "\n", "", "delete |", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto diff = line_diff(c.first, c.second);
    EXPECT_EQ(rows(diff), c.expected);
    EXPECT_EQ(diff.added, c.added);
    EXPECT_EQ(diff.removed, c.removed);
  }
}

// The longest common subsequence by the full table: the counts any shortest
// script must reach.
std::size_t lcs_length(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // table[i][j] is the common length of the suffixes starting at a[i] and b[j]. The extra row and
  // column stand for empty suffixes and stay zero, so the recurrence needs no border case.
  std::vector<std::vector<std::uint32_t>> table(a.size() + 1, std::vector<std::uint32_t>(b.size() + 1));
  // Each cell reads the row below and the column to the right, hence the walk from the end.
  // Testing before the decrement stops the unsigned index at 0 and skips the loop for an empty
  // side, which gives 0.
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      table[i][j] = a[i] == b[j] ? table[i + 1][j + 1] + 1 : std::max(table[i + 1][j], table[i][j + 1]);
    }
  }
  return table[0][0];
}

TEST(LineDiff, RandomTextsGiveShortestValidScripts) {
  // The fixed seed repeats the same texts on each run, so a failing round number can be
  // reproduced.
  std::mt19937 random(17);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    // Few distinct lines make many equally long alignments.
    auto text = [&] {
      std::string out;
      const int lines = static_cast<int>(random() % 40);
      // Each line ends in a line feed, which lets the rebuild below add one per line and still
      // match the text exactly.
      for (int i = 0; i < lines; ++i) out += std::string(1, static_cast<char>('a' + random() % 5)) + "\n";
      return out;
    };
    const std::string first = text();
    const std::string second = text();
    const auto diff = line_diff(first, second);
    std::string rebuilt_first;
    std::string rebuilt_second;
    bool inserted_since_equal = false;
    for (const auto& line : diff.lines) {
      // Equal and removed lines in order must give back the first text, equal and inserted lines
      // the second.
      if (line.op != DiffOpKind::insert) rebuilt_first += std::string(line.text) + "\n";
      if (line.op != DiffOpKind::remove) rebuilt_second += std::string(line.text) + "\n";
      // Within a changed block the deletions come first.
      if (line.op == DiffOpKind::remove) {
        EXPECT_FALSE(inserted_since_equal);
      }
      if (line.op == DiffOpKind::insert) inserted_since_equal = true;
      if (line.op == DiffOpKind::equal) inserted_since_equal = false;
    }
    EXPECT_EQ(rebuilt_first, first);
    EXPECT_EQ(rebuilt_second, second);
    const auto a = split_diff_lines(first);
    const auto b = split_diff_lines(second);
    const std::size_t common = lcs_length(a, b);
    // No script can keep more than the common lines, so equality here means the script is as short
    // as possible.
    EXPECT_EQ(diff.removed, a.size() - common);
    EXPECT_EQ(diff.added, b.size() - common);
  }
}

TEST(LineDiff, LargeCapturesStayWithinMemory) {
  // 4 MiB each, one line in a hundred replaced by a copy of its successor
  // (so that no line is unique to one side): the full table would need
  // about 10 GiB.
  auto line = [](int i) { return "GigabitEthernet1/0/" + std::to_string(i) + " up up 1000 full  rx 12345 tx 67890\n"; };
  std::string first;
  std::string second;
  int changed = 0;
  for (int i = 0; first.size() < (4u << 20); ++i) {
    first += line(i);
    second += line(i % 100 == 50 ? i + 1 : i);
    if (i % 100 == 50) ++changed;
  }
  const auto diff = line_diff(first, second);
  EXPECT_EQ(diff.added, static_cast<std::uint64_t>(changed));
  EXPECT_EQ(diff.removed, static_cast<std::uint64_t>(changed));
}

}  // namespace
}  // namespace velmora::core
