#pragma once

// Packet dissection: `dissect_frame` is the entry; the single dissectors are
// exposed for tests and for callers that hold a bare payload.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/pcap/model.hpp"
#include "velmora/pcap/reader.hpp"

namespace velmora::pcap {

using Span = std::span<const std::uint8_t>;

// `retransmitted`: the index judged the packet a TCP retransmission; its
// payload is then left as TCP data.
DissectedPacket dissect_frame(const PacketRef& packet, bool detail, bool retransmitted = false);
// The detail of only the layers of the protocols in `layers` (bit n for
// `ProtocolId` n); the summary values are those of `dissect_frame`.
DissectedPacket dissect_frame_layers(const PacketRef& packet, std::uint64_t layers, bool retransmitted = false);
// The summary dissection, and the facts the capture summaries count.
DissectedPacket dissect_frame_with_facts(const PacketRef& packet, ApplicationFacts& facts, bool retransmitted = false);
// How many frames this process has dissected in detail (for filters and
// views; the index's summaries are not counted), so that a test sees each
// packet dissected once per pass.
std::uint64_t detailed_dissections();

std::string tcp_flags_text(std::uint8_t flags);

void dispatch_ip_protocol(DissectContext& ctx, std::uint8_t protocol, Span payload);
void dispatch_tcp_payload(DissectContext& ctx, std::uint16_t sport, std::uint16_t dport, Span payload);
void dispatch_udp_payload(DissectContext& ctx, std::uint16_t sport, std::uint16_t dport, Span payload);
void dissect_dhcp(DissectContext& ctx, Span payload);

void dissect_dns(DissectContext& ctx, Span message, ProtocolId protocol);
// Reads a name at `cursor` in `slice`; pointers index `message`.
std::optional<std::string> read_dns_name(Span message, Span slice, std::size_t& cursor);
void dissect_ntp(DissectContext& ctx, Span payload);

bool looks_like_http(Span payload);
void dissect_tls(DissectContext& ctx, Span payload);
std::optional<std::string> client_hello_server_name(Span body);
std::optional<std::uint16_t> server_hello_cipher_suite(Span body);
std::string_view tls_alert_name(std::uint8_t code);
void dissect_http(DissectContext& ctx, Span payload);
std::string_view redacted_header_field(std::string_view lower_name);
// The URI with the password of any "scheme://user:password@" replaced by a mark.
std::string mask_uri_credentials(std::string_view uri);

void dissect_bgp(DissectContext& ctx, Span payload);
void dissect_ospf(DissectContext& ctx, Span payload);
void dissect_vrrp(DissectContext& ctx, Span payload);
void dissect_hsrp(DissectContext& ctx, Span payload);
std::string_view bgp_notification_reason(std::uint8_t code, std::uint8_t subcode);

void dissect_snmp(DissectContext& ctx, Span payload);
void dissect_radius(DissectContext& ctx, Span payload);
void dissect_syslog(DissectContext& ctx, Span payload);
void dissect_tacacs(DissectContext& ctx, Span payload);
// BER length at `pos`, moving past it.
std::optional<std::uint32_t> read_ber_length(Span payload, std::size_t& pos);

void dissect_cdp(DissectContext& ctx, Span payload);
void dissect_stp(DissectContext& ctx, Span payload);
void dissect_lldp(DissectContext& ctx, Span payload);
std::string format_bridge_id(Span eight);
std::string format_lldp_id(std::uint8_t subtype, Span value, bool port);

}  // namespace velmora::pcap
