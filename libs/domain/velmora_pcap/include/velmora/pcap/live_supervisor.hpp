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
  std::filesystem::path output;       // must exist: the supervisor never creates a file
  std::filesystem::path sentinel;
  std::filesystem::path heartbeat;
  std::filesystem::path log;
  std::uint32_t stale_secs = 30;
  std::uint32_t max_file_kb = 0;  // dumpcap stops the capture at this size; 0 for none
};

// The arguments after the program name, each value its own argument.
std::vector<std::string> supervisor_arguments(const SupervisorArgs& args);
// Reads what supervisor_arguments wrote; none when it is not that form.
std::optional<SupervisorArgs> parse_supervisor_arguments(const std::vector<std::string>& arguments);

// dumpcap's arguments after its program name: pcap format to standard output.
std::vector<std::string> dumpcap_arguments(const SupervisorArgs& args);

// Runs the supervision; the process's exit code: 0 after "done", 2 bad
// arguments, 3 the files cannot be opened, 5 dumpcap failed to start or
// ended by itself, 6 dumpcap failed while stopping.
int run_capture_supervisor(const SupervisorArgs& args);

}  // namespace velmora::pcap::live
