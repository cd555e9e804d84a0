#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora::core {

// The kinds of a diff line; the numeric values are part of the records.
enum class DiffOpKind : std::uint8_t { equal = 0, insert = 1, remove = 2 };

inline constexpr std::array<std::string_view, 3> k_diff_op_kind_texts = {"equal", "insert", "delete"};

// "equal", "insert" or "delete".
std::string_view diff_op_name(DiffOpKind kind) noexcept;

struct DiffLine {
  DiffOpKind op;
  std::string_view text;  // a view into one of the two texts, without its line ending
};

struct LineDiff {
  std::vector<DiffLine> lines;
  std::uint64_t added = 0;    // "insert" lines
  std::uint64_t removed = 0;  // "delete" lines
};

// Lines of `text`: cut after each LF, which goes together with one CR right
// before it; a last piece without LF is a line unless it is empty.
std::vector<std::string_view> split_diff_lines(std::string_view text);

// A shortest line edit script from `first` to `second` (the most "equal"
// lines), with each changed block's deletions before its insertions. Lines
// are compared byte for byte. Memory grows with the number of lines, not
// with their product.
LineDiff line_diff(std::string_view first, std::string_view second);

}  // namespace velmora::core
