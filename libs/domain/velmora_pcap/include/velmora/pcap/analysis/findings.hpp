#pragma once

// The expert findings of an analysed capture: each names its rule, how
// serious it is, what was seen and, where one shows the evidence, a display
// filter.

#include <cstdint>
#include <optional>
#include <span>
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

// What one finding of a rule says; a rule whose seriousness grows with what
// it saw gives its own severity.
struct RuleText {
  std::string detail;
  std::optional<std::string> filter;
  std::optional<Severity> severity;
};

// One expert rule: `test` says whether it fires on a capture, and `text`
// writes its findings there (several for a rule that names conversations or
// addresses), each at `severity` unless it gives its own.
struct FindingRule {
  std::string_view id;
  Severity severity;
  bool (*test)(const CaptureIndex&);
  std::vector<RuleText> (*text)(const CaptureIndex&);
};

// Every rule, one row each; a new finding is a row here.
std::span<const FindingRule> finding_rules();

// Most serious first, then by rule; findings of one rule in the order found.
std::vector<Finding> compute_findings(const CaptureIndex& index);

}  // namespace velmora::pcap::analysis
