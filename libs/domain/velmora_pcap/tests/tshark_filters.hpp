#pragma once

// tshark as the oracle for display filters.

#include <string>
#include <vector>

namespace velmora::pcap::testing {

// The packet numbers tshark selects from the capture at `path` with each of
// `filters`, all from one tshark run. A filter tshark refuses, or a run that
// does not finish, fails the calling test.
std::vector<std::vector<int>> tshark_filter_numbers(const std::string& path, const std::vector<std::string>& filters);

}  // namespace velmora::pcap::testing
