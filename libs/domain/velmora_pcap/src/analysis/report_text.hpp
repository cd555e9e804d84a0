/*
 * Turns numbers, ratios and lists into text for reports. The list builders collect their pieces in
 * a vector and leave the separators to join, while the retransmission rate goes through percent
 * once its divisor is known to be non-zero.
 */
#pragma once

// Text pieces the findings and the digest both write: fixed-point numbers,
// shares, joined lists and a conversation's retransmission rate.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/pcap/analysis/flow.hpp"

namespace velmora::pcap::analysis::detail {

inline std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Does not test whole, so a caller that may hold zero has to branch first, as retransmit_pct does.
inline double percent(double part, double whole) { return part * 100.0 / whole; }

inline std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

inline std::string name_list(const NameCounter& counter, std::size_t n) {
  std::vector<std::string> parts;
  for (const auto& [text, count] : top_names(counter, n)) parts.push_back(text + " \u00d7" + std::to_string(count));
  return join(parts, ", ");
}

// Takes the first four values in the order given and drops the rest without a mark.
inline std::string mtu_list(const std::vector<std::uint16_t>& mtus) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < mtus.size() && i < 4; ++i) parts.push_back(std::to_string(mtus[i]));
  return join(parts, "/");
}

inline double retransmit_pct(const Flow& f) {
  auto packets = f.total_packets();
  return packets ? percent(f.retransmissions, static_cast<double>(packets)) : 0.0;
}

}  // namespace velmora::pcap::analysis::detail
