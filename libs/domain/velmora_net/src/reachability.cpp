/*
 * Decides from a snapshot of the local interfaces whether the host has a usable network, without
 * sending any traffic. One function copies the system's interface list into plain entries, and
 * another reduces such entries to a state. The two share nothing but the entry type, so the
 * decision can also be run on a made-up list.
 */
#include "velmora/net/reachability.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace velmora::net {

// The enum value is the index, so the text table must keep the enum's order.
std::string_view to_string(ReachabilityState state) {
  return k_reachability_state_texts[static_cast<std::size_t>(state)];
}

std::vector<InterfaceAddress> list_interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* head = nullptr;
  // A failed call gives an empty list, which evaluates to disconnected.
  if (::getifaddrs(&head) != 0) return out;
  for (const ifaddrs* it = head; it != nullptr; it = it->ifa_next) {
    InterfaceAddress entry;
    entry.name = it->ifa_name != nullptr ? it->ifa_name : "";
    entry.flags = it->ifa_flags;
    if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET) {
      entry.family = InterfaceAddress::Family::ipv4;
      const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      std::memcpy(entry.address.data(), &sin->sin_addr, 4);
    } else if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET6) {
      entry.family = InterfaceAddress::Family::ipv6;
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      std::memcpy(entry.address.data(), &sin6->sin6_addr, 16);
    }
    out.push_back(std::move(entry));
  }
  ::freeifaddrs(head);
  return out;
}

namespace {

bool reaches_beyond_link(const InterfaceAddress& a) {
  switch (a.family) {
    case InterfaceAddress::Family::ipv4: {
      const auto b0 = a.address[0];
      const auto b1 = a.address[1];
      // Address bytes are in network order, so b0 is the first number of the dotted form.
      if (b0 == 0 || b0 == 127) return false;
      return !(b0 == 169 && b1 == 254);
    }
    case InterfaceAddress::Family::ipv6: {
      bool all_zero = true;
      for (auto b : a.address) all_zero = all_zero && b == 0;
      if (all_zero) return false;
      const bool loopback = a.address[15] == 1 && std::all_of(a.address.begin(), a.address.begin() + 15,
                                                              [](std::uint8_t b) { return b == 0; });
      if (loopback) return false;
      // Link-local is fe80::/10: fe80 to febf match, since 0xbf & 0xc0 is 0x80.
      return !(a.address[0] == 0xfe && (a.address[1] & 0xc0) == 0x80);
    }
    case InterfaceAddress::Family::none: return false;
  }
  return false;
}

}  // namespace

ReachabilityState evaluate_reachability(std::span<const InterfaceAddress> addresses) {
  for (const auto& a : addresses) {
    if ((a.flags & IFF_LOOPBACK) != 0) continue;
    // An interface can be up without a carrier, so both flags are needed.
    if ((a.flags & IFF_UP) == 0 || (a.flags & IFF_RUNNING) == 0) continue;
    if (reaches_beyond_link(a)) return ReachabilityState::connected;
  }
  return ReachabilityState::disconnected;
}

}  // namespace velmora::net
