// Feeds arbitrary text to the capture filter checks in the order a capture
// start takes them: the character check, then libpcap's compiler for text
// that passes it. Beyond not crashing: what passes holds only the characters
// BPF needs, every refusal is valid UTF-8 (it reaches the page), and a
// compiled filter is the trimmed text, which compiles again to itself.

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/core/utf8.hpp"
#include "velmora/core/white_space.hpp"
#include "velmora/pcap/live.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool allowed(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view(" !%&()*+,-./:<=>[]_|").find(c) != std::string_view::npos;
}

// libpcap looks up any other word as a host, network or service name, which
// may ask a name server: such text is left to the character check.
bool words_are_keywords(std::string_view text) {
  static constexpr std::array<std::string_view, 58> keywords = {
      "dst",       "src",       "host",     "net",       "mask",
      "port",      "portrange", "proto",    "arp",       "rarp",
      "ip",        "sctp",      "tcp",      "udp",       "icmp",
      "igmp",      "pim",       "vrrp",     "ip6",       "icmp6",
      "ah",        "esp",       "ether",    "broadcast", "multicast",
      "less",      "greater",   "len",      "and",       "or",
      "not",       "vlan",      "mpls",     "pppoed",    "pppoes",
      "geneve",    "inbound",   "outbound", "link",      "tcpflags",
      "tcp-fin",   "tcp-syn",   "tcp-rst",  "tcp-push",  "tcp-ack",
      "tcp-urg",   "icmptype",  "icmpcode", "icmp-echo", "icmp-echoreply",
      "icmp6type", "stp",       "ipx",      "llc",       "wlan",
      "type",      "subtype",   "iso"};
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                 text[end] == '_' || text[end] == '.')) {
      ++end;
    }
    bool known = false;
    for (auto k : keywords) known = known || text.substr(i, end - i) == k;
    if (!known) return false;
    i = end;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto checked = pcap::live::check_capture_filter_text(text);
  if (!checked) {
    check(core::is_valid_utf8(checked.error().message));
    return 0;
  }
  check(text.size() <= 1024);
  for (char c : text) check(allowed(c));
  if (!words_are_keywords(text)) return 0;

  const auto compiled = pcap::live::compile_capture_filter(text);
  if (!compiled) {
    check(!compiled.error().message.empty() && core::is_valid_utf8(compiled.error().message));
    return 0;
  }
  const std::string_view trimmed = core::trim_white_space(text);
  check(compiled->has_value() == !trimmed.empty());
  if (!*compiled) return 0;
  check(**compiled == trimmed);
  const auto again = pcap::live::compile_capture_filter(**compiled);
  check(again.has_value() && *again == *compiled);
  return 0;
}
