#pragma once

// Display filters run over the rows of an analysed capture: one packet at a
// time or the whole capture.

#include <cstdint>
#include <utility>
#include <vector>

#include "velmora/pcap/analysis/flow.hpp"
#include "velmora/pcap/filter/eval.hpp"

namespace velmora::pcap::filter {

// The filter's view of one indexed packet (position is 0-based).
FilterRow filter_row_at(const analysis::CaptureIndex& index, std::uint64_t position);
// From the index rows alone: fields that need the dissection are absent.
bool eval_filter(const DisplayFilter& filter, const analysis::CaptureIndex& index, std::uint64_t position);
bool eval_filter_in_context(const DisplayFilter& filter, const analysis::CaptureIndex& index, std::uint64_t position,
                            const DissectedPacket& dissection);

// What a pass keeps beside the matches: the full dissections of the matches
// from the `keep_from`-th (0-based) on, at most `keep_count` of them, where
// the pass dissected them anyway, so that a page of them is not dissected
// again.
struct SelectOptions {
  std::uint64_t keep_from = 0;
  std::uint64_t keep_count = 0;
};

struct Selection {
  std::vector<std::uint64_t> positions;  // of the matches, in file order
  std::vector<std::pair<std::uint64_t, DissectedPacket>> kept;  // (position, dissection), in file order
};

// The matching packets in file order. A filter that needs the dissection
// re-reads from `capture` only the packets whose rows leave its answer open,
// in file order, and dissects only the layers its fields are in.
ReadResult<Selection> select_matches(const DisplayFilter& filter, const analysis::CaptureIndex& index,
                                     const OpenedCapture& capture, const SelectOptions& options = {});
ReadResult<std::vector<std::uint64_t>> select_packets(const DisplayFilter& filter, const analysis::CaptureIndex& index,
                                                      const OpenedCapture& capture);

}  // namespace velmora::pcap::filter
