#pragma once

// The expert findings of an analysed capture: each names its rule, how
// serious it is, what was seen and, where one shows the evidence, a display
// filter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/pcap/analysis/flow.hpp"

namespace velmora::pcap::analysis {

enum class Severity : std::uint8_t { info, low, med, high };
std::string_view severity_text(Severity s);

struct Finding {
  std::string detail;
  std::optional<std::string> filter;
  std::string_view rule;
  Severity severity = Severity::info;
};

// Most serious first, then by rule; findings of one rule in the order found.
std::vector<Finding> compute_findings(const CaptureIndex& index);

}  // namespace velmora::pcap::analysis
