#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::net {

enum class ReachabilityState { connected, disconnected };
inline constexpr std::array<std::string_view, 2> k_reachability_state_texts = {"connected", "disconnected"};

// "connected" / "disconnected", the form the page sees.
std::string_view to_string(ReachabilityState state);

// One address of one interface, as getifaddrs reports it.
struct InterfaceAddress {
  std::string name;
  unsigned flags = 0;  // IFF_* bits
  enum class Family { none, ipv4, ipv6 } family = Family::none;
  std::array<std::uint8_t, 16> address{};  // 4 or 16 bytes used
};

// A snapshot of the machine's interface addresses; an error yields an empty list.
std::vector<InterfaceAddress> list_interface_addresses();

// Connected when some interface other than loopback is up and running and
// holds an address that can reach beyond the link (IPv4 outside
// 169.254/16, IPv6 outside fe80::/10).
ReachabilityState evaluate_reachability(std::span<const InterfaceAddress> addresses);

}  // namespace velmora::net
