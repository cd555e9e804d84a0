#pragma once

// The texts of sizes, durations, timestamps and counts that capture reports
// show.

#include <cstdint>
#include <string>

namespace velmora::pcap {

std::string format_byte_size(std::uint64_t bytes);
std::string format_duration_us(std::int64_t micros);
std::string format_timestamp_us(std::int64_t micros);
std::string format_count(std::uint64_t n);

}  // namespace velmora::pcap
