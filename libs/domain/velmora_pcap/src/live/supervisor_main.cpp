// The capture supervisor program, started by the application for each live
// capture with every value as its own argument.

#include <string>
#include <vector>

#include "velmora/pcap/live_supervisor.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto args = velmora::pcap::live::parse_supervisor_arguments(arguments);
  if (!args) return 2;
  return velmora::pcap::live::run_capture_supervisor(*args);
}
