#pragma once

// What the SSH library reports on a session channel the program opened, one
// message at a time in arrival order.

#include <cstdint>
#include <string>
#include <variant>

namespace velmora::ssh {

struct ChannelData {
  std::string bytes;
};
// Extended data; type 1 is standard error.
struct ChannelExtendedData {
  std::uint32_t data_type = 1;
  std::string bytes;
};
struct ChannelEof {};
struct ChannelClose {};
struct ChannelExitStatus {
  std::uint32_t code = 0;
};
struct ChannelExitSignal {
  std::string signal;
  bool core_dumped = false;
  std::string message;
};

using ChannelMessage =
    std::variant<ChannelData, ChannelExtendedData, ChannelEof, ChannelClose, ChannelExitStatus, ChannelExitSignal>;

}  // namespace velmora::ssh
