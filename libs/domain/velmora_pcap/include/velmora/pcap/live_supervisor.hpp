#pragma once

// The capture supervisor: a small process of its own that runs dumpcap on one
// interface into the capture file it is given, keeps it running while the
// sentinel file exists and the heartbeat file is fresh, stops it, and writes
// its notes to the supervisor log, the last of which is "done" once the
// capture file is complete.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::pcap::live {

struct SupervisorArgs {
  std::filesystem::path dumpcap = "/usr/bin/dumpcap";
  std::string interface;
  std::uint32_t snaplen = 0;
  std::optional<std::string> filter;  // a checked capture filter expression
  // dumpcap's ring files are named after it: <stem>_<number>_<time>.pcap.
  std::filesystem::path output;
  std::filesystem::path sentinel;
  std::filesystem::path heartbeat;
  std::filesystem::path log;
  std::uint32_t stale_secs = 30;
  // dumpcap keeps the newest `ring_files` files of `ring_file_kb` each.
  std::uint64_t ring_file_kb = 0;
  std::uint32_t ring_files = 1;
  std::uint64_t duration_secs = 0;  // dumpcap ends the capture after this long; 0 for never
};

// The arguments after the program name, each value its own argument.
std::vector<std::string> supervisor_arguments(const SupervisorArgs& args);
// Reads what supervisor_arguments wrote; none when it is not that form.
std::optional<SupervisorArgs> parse_supervisor_arguments(const std::vector<std::string>& arguments);

// dumpcap's arguments after its program name: pcap format into ring files.
std::vector<std::string> dumpcap_arguments(const SupervisorArgs& args);

// Runs the supervision; the process's exit code: 0 after "done" (also when
// dumpcap ended at its time limit), 2 bad arguments, 3 the log cannot be
// opened, 5 dumpcap failed to start or failed by itself, 6 dumpcap failed
// while stopping.
int run_capture_supervisor(const SupervisorArgs& args);

}  // namespace velmora::pcap::live
