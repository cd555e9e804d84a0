#pragma once

// What display filters keep between calls: the compiled filter of each recent
// text, and the matches of recent filters on one capture.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/pcap/analysis/flow.hpp"
#include "velmora/pcap/filter/eval.hpp"

namespace velmora::pcap::filter {

using CompiledFilter = FilterResult<std::shared_ptr<const DisplayFilter>>;

// The compiled filters (or compile errors) of the most recent texts, so that
// checking a filter as it is typed and applying it compile it once. Texts
// longer than `k_longest_kept_text` are compiled every time.
class CompiledFilters {
 public:
  static constexpr std::size_t k_longest_kept_text = 4096;

  explicit CompiledFilters(std::size_t capacity = 64) : capacity_(capacity) {}
  CompiledFilter compile(std::string_view text);
  // Whether the text's compilation is kept.
  bool holds(std::string_view text) const;
  std::size_t size() const;

 private:
  struct Entry {
    std::string text;
    CompiledFilter compiled;
  };
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::list<Entry> entries_;  // the most recently used first
};

// The program's one set, shared by every capture and caller.
CompiledFilters& shared_compiled_filters();

using Positions = std::shared_ptr<const std::vector<std::uint64_t>>;

struct FilterResultLimits {
  std::size_t entries = 8;
  std::size_t bytes = std::size_t{32} << 20;
};

// The matches of the most recent filters on one capture, by filter text,
// within a count of entries and a total of bytes (the least recently used
// goes first; a result over the byte limit alone is not kept). Each entry
// carries the generation and the packet count of the index it was found in,
// and is served only for that same index: once the capture has grown or been
// indexed again, the filter runs again.
class FilterResults {
 public:
  explicit FilterResults(FilterResultLimits limits = {}) : limits_(limits) {}
  Positions find(std::string_view text, const analysis::CaptureIndex& index);
  void store(std::string_view text, const analysis::CaptureIndex& index, Positions positions);
  std::size_t size() const;
  std::size_t bytes() const;

 private:
  struct Entry {
    std::string text;
    std::uint64_t generation = 0, packets = 0;
    Positions positions;
    std::size_t bytes = 0;
  };
  void drop(std::list<Entry>::iterator entry);

  mutable std::mutex mutex_;
  FilterResultLimits limits_;
  std::list<Entry> entries_;  // the most recently used first
  std::size_t bytes_ = 0;
};

}  // namespace velmora::pcap::filter
