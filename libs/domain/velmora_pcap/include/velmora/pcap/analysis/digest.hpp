#pragma once

// The capture digest: one text that sums up an analysed capture (totals,
// protocols, top talkers and conversations, TCP health, per-protocol lines
// and the findings) under a size ceiling.

#include <cstddef>
#include <string>
#include <vector>

#include "velmora/pcap/analysis/findings.hpp"
#include "velmora/pcap/analysis/flow.hpp"

namespace velmora::pcap::analysis {

struct DigestLimits {
  std::size_t top_talkers = 8;
  std::size_t top_conversations = 10;
  std::size_t findings = 12;
  std::size_t max_bytes = 12288;
};

std::string render_capture_digest(const CaptureIndex& index, const std::vector<Finding>& findings,
                                  const DigestLimits& limits);

}  // namespace velmora::pcap::analysis
