#pragma once

// Display filters run over the rows of an analysed capture: one packet at a
// time or the whole capture.

#include <cstdint>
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

// Positions of the matching packets in file order. A filter that needs the
// dissection re-reads each packet from `capture`.
ReadResult<std::vector<std::uint64_t>> select_packets(const DisplayFilter& filter, const analysis::CaptureIndex& index,
                                                      const OpenedCapture& capture);

}  // namespace velmora::pcap::filter
