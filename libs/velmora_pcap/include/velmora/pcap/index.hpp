#pragma once

// What an analysed capture tells: the expert findings, the capture digest
// text, the text formatters they share, and display filters run over the
// whole index.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/pcap/analysis/flow.hpp"
#include "velmora/pcap/filter/eval.hpp"

namespace velmora::pcap::index {

using analysis::CaptureIndex;

enum class Severity : std::uint8_t { info, low, med, high };
std::string_view severity_text(Severity s);

struct Finding {
  std::string detail;
  std::optional<std::string> filter;
  std::string_view rule;
  Severity severity = Severity::info;
};

std::vector<Finding> compute_findings(const CaptureIndex& index);

struct DigestLimits {
  std::size_t top_talkers = 8;
  std::size_t top_conversations = 10;
  std::size_t findings = 12;
  std::size_t max_bytes = 12288;
};

std::string render_capture_digest(const CaptureIndex& index, const std::vector<Finding>& findings,
                                  const DigestLimits& limits);

std::string format_byte_size(std::uint64_t bytes);
std::string format_duration_us(std::int64_t micros);
std::string format_timestamp_us(std::int64_t micros);
std::string format_count(std::uint64_t n);

// The filter's view of one indexed packet (position is 0-based).
filter::FilterRow filter_row_at(const CaptureIndex& index, std::uint64_t position);
// From the index rows alone: fields that need the dissection are absent.
bool eval_filter(const filter::DisplayFilter& filter, const CaptureIndex& index, std::uint64_t position);
bool eval_filter_in_context(const filter::DisplayFilter& filter, const CaptureIndex& index, std::uint64_t position,
                            const DissectedPacket& dissection);

// Positions of the matching packets in file order. A filter that needs the
// dissection re-reads each packet from `capture`.
ReadResult<std::vector<std::uint64_t>> select_packets(const filter::DisplayFilter& filter, const CaptureIndex& index,
                                                      const OpenedCapture& capture);

}  // namespace velmora::pcap::index
