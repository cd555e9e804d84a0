/*
 * Compares two texts line by line and lists the lines as equal, removed or inserted, using as few
 * changes as possible. Both texts are split into views, distinct lines are numbered, and lines
 * that occur on one side only are marked changed straight away. The remaining ids go to a
 * divide-and-conquer search that marks the rest through two flag arrays. A last walk over both
 * flag arrays emits the result, with removals ahead of insertions in each changed run.
 */
#include "velmora/core/diff.hpp"

#include <algorithm>
#include <cstddef>
#include <unordered_map>

namespace velmora::core {
namespace {

using Ids = std::vector<std::uint32_t>;

// Myers' linear-space algorithm over line ids: marks the lines of `a` that
// are deleted and of `b` that are inserted in a shortest edit script.
class Differ {
 public:
  Differ(const Ids& a, const Ids& b, std::vector<bool>& a_changed, std::vector<bool>& b_changed)
      : a_(a), b_(b), a_changed_(a_changed), b_changed_(b_changed) {
    // Diagonals run from about -(n+m) to n+m, and each round also reads one diagonal beyond its
    // own; the extra 3 leaves space for that. Sub-boxes are smaller, so the two arrays serve every
    // call.
    const std::size_t room = a.size() + b.size() + 3;
    forward_.resize(2 * room + 1);
    backward_.resize(2 * room + 1);
    offset_ = static_cast<std::ptrdiff_t>(room);
  }

  void compare(std::ptrdiff_t a_lo, std::ptrdiff_t a_hi, std::ptrdiff_t b_lo, std::ptrdiff_t b_hi) {
    // Iterates on the larger half and recurses on the smaller, so the stack
    // stays logarithmic.
    for (;;) {
      while (a_lo < a_hi && b_lo < b_hi && a_[a_lo] == b_[b_lo]) ++a_lo, ++b_lo;
      while (a_lo < a_hi && b_lo < b_hi && a_[a_hi - 1] == b_[b_hi - 1]) --a_hi, --b_hi;
      // With one side used up, what is left of the other is pure insertion or deletion. If both
      // are empty, the loop marks nothing.
      if (a_lo == a_hi) {
        for (auto j = b_lo; j < b_hi; ++j) b_changed_[static_cast<std::size_t>(j)] = true;
        return;
      }
      if (b_lo == b_hi) {
        for (auto i = a_lo; i < a_hi; ++i) a_changed_[static_cast<std::size_t>(i)] = true;
        return;
      }
      const auto [x, y] = middle(a_lo, a_hi, b_lo, b_hi);
      if ((x == a_lo && y == b_lo) || (x == a_hi && y == b_hi)) {
        // Not reached for a non-empty box; marking it all keeps a script valid.
        for (auto i = a_lo; i < a_hi; ++i) a_changed_[static_cast<std::size_t>(i)] = true;
        for (auto j = b_lo; j < b_hi; ++j) b_changed_[static_cast<std::size_t>(j)] = true;
        return;
      }
      // Neither part is the whole box, so the box shrinks on every pass. Parts may share the
      // arrays because middle() is done with them before the recursion starts.
      if ((x - a_lo) + (y - b_lo) < (a_hi - x) + (b_hi - y)) {
        compare(a_lo, x, b_lo, y);
        a_lo = x;
        b_lo = y;
      } else {
        compare(x, a_hi, y, b_hi);
        a_hi = x;
        b_hi = y;
      }
    }
  }

 private:
  struct Point {
    std::ptrdiff_t x;
    std::ptrdiff_t y;
  };

  std::ptrdiff_t& fwd(std::ptrdiff_t k) { return forward_[static_cast<std::size_t>(k + offset_)]; }
  std::ptrdiff_t& bwd(std::ptrdiff_t k) { return backward_[static_cast<std::size_t>(k + offset_)]; }

  // A point on a shortest path through the box, found by running the search
  // from both corners until the two meet. Both halves are non-empty.
  Point middle(std::ptrdiff_t a_lo, std::ptrdiff_t a_hi, std::ptrdiff_t b_lo, std::ptrdiff_t b_hi) {
    // Take a = 1 2 3 and b = 2 3 4, so delta is 0. In round 1 the forward search deletes 1 and
    // runs to x = 3 on diagonal 1; the backward search on diagonal -1 reaches x = 2. As 2 + 3 >=
    // 3, the split is (3 - 2, 3 - 3) = (1, 0), leaving "delete 1" on one side and "2 3, then
    // insert 4" on the other.
    const std::ptrdiff_t n = a_hi - a_lo;
    const std::ptrdiff_t m = b_hi - b_lo;
    const std::ptrdiff_t delta = n - m;
    const bool odd = (delta & 1) != 0;
    const std::ptrdiff_t max_d = (n + m + 1) / 2;
    // Seeds round 0, which reads diagonal 1 to start at the corner. Values left from earlier boxes
    // do no harm: each later round reads only diagonals written in the round before.
    fwd(1) = 0;
    bwd(1) = 0;
    for (std::ptrdiff_t d = 0; d <= max_d; ++d) {
      for (std::ptrdiff_t k = -d; k <= d; k += 2) {
        // Diagonal k is x - y. Coming from k + 1 keeps x and inserts a line of b; coming from k -
        // 1 deletes a line of a. The one that gets further wins, and at the outermost diagonals
        // only one neighbour exists.
        std::ptrdiff_t x = (k == -d || (k != d && fwd(k - 1) < fwd(k + 1))) ? fwd(k + 1) : fwd(k - 1) + 1;
        std::ptrdiff_t y = x - k;
        while (x < n && y < m && a_[a_lo + x] == b_[b_lo + y]) ++x, ++y;
        fwd(k) = x;
        const std::ptrdiff_t kb = delta - k;
        // Backward coordinates count from the far corner, so forward diagonal k is backward
        // diagonal delta - k. With an odd delta the paths meet here, against the backward results
        // of round d - 1; with an even one they meet in the loop below, within the same round.
        if (odd && kb >= -(d - 1) && kb <= d - 1 && x + bwd(kb) >= n) return {a_lo + x, b_lo + y};
      }
      for (std::ptrdiff_t k = -d; k <= d; k += 2) {
        std::ptrdiff_t x = (k == -d || (k != d && bwd(k - 1) < bwd(k + 1))) ? bwd(k + 1) : bwd(k - 1) + 1;
        std::ptrdiff_t y = x - k;
        while (x < n && y < m && a_[a_hi - 1 - x] == b_[b_hi - 1 - y]) ++x, ++y;
        bwd(k) = x;
        const std::ptrdiff_t kf = delta - k;
        if (!odd && kf >= -d && kf <= d && x + fwd(kf) >= n) return {a_hi - x, b_hi - y};
      }
    }
    return {a_lo, b_lo};  // unreachable: the searches meet by max_d
  }

  const Ids& a_;
  const Ids& b_;
  std::vector<bool>& a_changed_;
  std::vector<bool>& b_changed_;
  std::vector<std::ptrdiff_t> forward_;
  std::vector<std::ptrdiff_t> backward_;
  std::ptrdiff_t offset_ = 0;
};

}  // namespace

// An out-of-range kind gets the first text instead of reading past the table.
std::string_view diff_op_name(DiffOpKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < k_diff_op_kind_texts.size() ? k_diff_op_kind_texts[index] : k_diff_op_kind_texts[0];
}

// The views point into `text`, which must outlive them. Empty text gives no lines and a final
// newline adds none: "a\r\nb\n" gives "a" and "b". A '\r' is dropped only in front of '\n'.
std::vector<std::string_view> split_diff_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    // The guard stops an empty first line from reading before the start of the text.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

LineDiff line_diff(std::string_view first, std::string_view second) {
  const auto a_lines = split_diff_lines(first);
  const auto b_lines = split_diff_lines(second);

  // Equal lines get equal ids, so the search compares integers.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(a_lines.size() + b_lines.size());
  std::vector<std::uint32_t> in_a;
  std::vector<std::uint32_t> in_b;
  auto id_of = [&](std::string_view line) {
    // The size is taken before the insertion, so ids run 0, 1, 2 and so on, and index in_a and
    // in_b, which grow in step.
    const auto [it, inserted] = ids.try_emplace(line, static_cast<std::uint32_t>(ids.size()));
    if (inserted) {
      in_a.push_back(0);
      in_b.push_back(0);
    }
    return it->second;
  };
  Ids a_all(a_lines.size());
  Ids b_all(b_lines.size());
  // id_of may reallocate in_a; that is fine because the index is computed before operator[] looks
  // at the vector.
  for (std::size_t i = 0; i < a_lines.size(); ++i) ++in_a[a_all[i] = id_of(a_lines[i])];
  for (std::size_t j = 0; j < b_lines.size(); ++j) ++in_b[b_all[j] = id_of(b_lines[j])];

  // A line found in one text only is changed in every script; leaving such
  // lines out of the search keeps it short when the texts differ widely.
  std::vector<bool> a_changed(a_lines.size());
  std::vector<bool> b_changed(b_lines.size());
  Ids a;
  Ids b;
  // Maps positions in the shortened sequences back to line numbers in the full texts.
  std::vector<std::size_t> a_index;
  std::vector<std::size_t> b_index;
  for (std::size_t i = 0; i < a_all.size(); ++i) {
    if (in_b[a_all[i]] == 0) {
      a_changed[i] = true;
    } else {
      a.push_back(a_all[i]);
      a_index.push_back(i);
    }
  }
  for (std::size_t j = 0; j < b_all.size(); ++j) {
    if (in_a[b_all[j]] == 0) {
      b_changed[j] = true;
    } else {
      b.push_back(b_all[j]);
      b_index.push_back(j);
    }
  }
  {
    std::vector<bool> a_sub(a.size());
    std::vector<bool> b_sub(b.size());
    Differ(a, b, a_sub, b_sub).compare(0, static_cast<std::ptrdiff_t>(a.size()), 0, static_cast<std::ptrdiff_t>(b.size()));
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a_sub[i]) a_changed[a_index[i]] = true;
    }
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (b_sub[j]) b_changed[b_index[j]] = true;
    }
  }

  LineDiff result;
  result.lines.reserve(std::max(a_lines.size(), b_lines.size()));
  std::size_t i = 0;
  std::size_t j = 0;
  // Unchanged lines pair up in order. For "a b c" against "b c d", one word a line, this writes
  // remove a, equal b, equal c, insert d, with one removed and one added.
  while (i < a_lines.size() || j < b_lines.size()) {
    if (i < a_lines.size() && j < b_lines.size() && !a_changed[i] && !b_changed[j]) {
      result.lines.push_back({DiffOpKind::equal, a_lines[i]});
      ++i;
      ++j;
      continue;
    }
    const std::size_t i_before = i;
    const std::size_t j_before = j;
    for (; i < a_lines.size() && a_changed[i]; ++i) {
      result.lines.push_back({DiffOpKind::remove, a_lines[i]});
      ++result.removed;
    }
    for (; j < b_lines.size() && b_changed[j]; ++j) {
      result.lines.push_back({DiffOpKind::insert, b_lines[j]});
      ++result.added;
    }
    if (i == i_before && j == j_before) {
      // Unpaired unchanged lines cannot occur; they are written as changed.
      if (i < a_lines.size()) a_changed[i] = true;
      if (j < b_lines.size()) b_changed[j] = true;
    }
  }
  return result;
}

}  // namespace velmora::core
