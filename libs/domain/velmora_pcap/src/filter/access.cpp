/*
 * Supplies the functions through which display filters read a packet, one FieldAccess per accessor
 * named in fields.def. Most take their value from the row in the FilterContext; those marked true
 * need the full dissection and give nothing without it. An empty FieldValues means that the packet
 * lacks the field, which is not the same as zero: evaluation treats a test on an absent field as
 * false. The flag in FieldValues is false for a single value and true for accessors that can give
 * two, such as ports and addresses.
 */
#include "access.hpp"

namespace velmora::pcap::filter::access {
namespace {

FieldValues one(FilterValue v) { return {{std::move(v)}, false}; }
FieldValues num(Int128 n) { return one(FilterValue::of_number(n)); }
FieldValues both(FilterValue a, FilterValue b) { return {{std::move(a), std::move(b)}, true}; }

// protocols holds one bit per ProtocolId, at the position of the enum value.
bool has(const FilterContext& c, ProtocolId p) { return (c.row.protocols >> static_cast<unsigned>(p)) & 1u; }

// A value of the TCP or UDP header: absent on a packet without that layer.
FieldValues tcp_value(const FilterContext& c, Int128 n) { return has(c, ProtocolId::tcp) ? num(n) : FieldValues{}; }
// TCP and UDP share the port columns of the row, so without this check a TCP packet's ports would
// also answer for the UDP fields.
FieldValues udp_value(const FilterContext& c, Int128 n) { return has(c, ProtocolId::udp) ? num(n) : FieldValues{}; }

// Bit is a mask, not a bit position. With tcp_flags 18, mask 2 gives 1 and mask 1 gives 0. A clear
// flag is a real 0 on a TCP packet and absent elsewhere, so a test for 0 does not match UDP.
template <std::uint8_t Bit>
FieldValues tcp_flag(const FieldSpec&, const FilterContext& c) {
  return tcp_value(c, (c.row.tcp_flags & Bit) ? 1 : 0);
}
template <std::uint8_t Bit>
FieldValues tcp_analysis(const FieldSpec&, const FilterContext& c) {
  return tcp_value(c, (c.row.analysis & Bit) ? 1 : 0);
}

FieldValues address(const std::optional<IpAddress>& a) { return a ? one(FilterValue::of_address(*a)) : FieldValues{}; }

// The case numbers follow the order of the alternatives in FieldValue, so a change to that order
// must be made here too. Index 2 is scaled to an integer because filter numbers are Int128. The
// default must stand for index 6 alone, since std::get throws on any other.
FilterValue from_field(const FieldValue& v) {
  switch (v.index()) {
    case 0: return FilterValue::of_number(std::get<0>(v));
    case 1: return FilterValue::of_number(std::get<1>(v));
    case 2: return FilterValue::of_number(scaled_millionths(std::get<2>(v)));
    case 3: return FilterValue::of_number(std::get<3>(v) ? 1 : 0);
    case 4: return FilterValue::of_text(std::get<4>(v));
    case 5: return FilterValue::of_address(std::get<5>(v));
    default: return FilterValue::of_mac(std::get<6>(v));
  }
}

}  // namespace

// One accessor serves many registry rows, because it looks the value up by the id of the field
// passed in. A field that the dissection does not hold reads as absent.
const FieldAccess dissected{[](const FieldSpec& field, const FilterContext& c) {
                              if (!c.dissection) return FieldValues{};
                              const auto* f = find_field(*c.dissection, field.id);
                              return f ? one(from_field(f->value)) : FieldValues{};
                            },
                            true};

// Positions count from 0 and frame numbers from 1. The cast comes first, so the addition is done
// in 128 bits.
const FieldAccess frame_number{
    [](const FieldSpec&, const FilterContext& c) { return num(static_cast<Int128>(c.position) + 1); }};
const FieldAccess frame_len{[](const FieldSpec&, const FilterContext& c) { return num(c.row.original_length); }};
const FieldAccess frame_cap_len{[](const FieldSpec&, const FilterContext& c) { return num(c.row.captured_length); }};
const FieldAccess frame_time_epoch{[](const FieldSpec&, const FilterContext& c) { return num(c.row.timestamp); }};
// Widened before the subtraction, so that two timestamps far apart cannot overflow.
const FieldAccess frame_time_relative{[](const FieldSpec&, const FilterContext& c) {
  return num(static_cast<Int128>(c.row.timestamp) - c.earliest_timestamp);
}};
// A packet with no predecessor gets a delta of 0, not an absent value, so comparisons still work
// on it.
const FieldAccess frame_time_delta{[](const FieldSpec&, const FilterContext& c) {
  return num(c.previous_timestamp ? static_cast<Int128>(c.row.timestamp) - *c.previous_timestamp : 0);
}};
// 1 when the capture kept only part of the packet, for example 96 bytes of 1500.
const FieldAccess frame_snapped{[](const FieldSpec&, const FilterContext& c) {
  return num(c.row.captured_length < c.row.original_length ? 1 : 0);
}};
const FieldAccess frame_malformed{[](const FieldSpec&, const FilterContext& c) { return num(c.row.malformed ? 1 : 0); }};

// Gathers source and destination from the dissection. The index test skips a value that is not a
// MAC, on which std::get<6> would throw.
const FieldAccess eth_addr{[](const FieldSpec&, const FilterContext& c) {
                             if (!c.dissection) return FieldValues{};
                             FieldValues v{{}, true};
                             for (auto id : {fields::eth::src.id, fields::eth::dst.id})
                               if (const auto* f = find_field(*c.dissection, id); f && f->value.index() == 6)
                                 v.values.push_back(FilterValue::of_mac(std::get<6>(f->value)));
                             return v;
                           },
                           true};

// filter_row_from stores 0 when there is no tag, so the protocol bit decides whether the id is
// real.
const FieldAccess vlan_id{[](const FieldSpec&, const FilterContext& c) {
  return has(c, ProtocolId::vlan) ? num(c.row.vlan_id) : FieldValues{};
}};

const FieldAccess ip_src{[](const FieldSpec&, const FilterContext& c) { return address(c.row.src); }};
const FieldAccess ip_dst{[](const FieldSpec&, const FilterContext& c) { return address(c.row.dst); }};
// Gives none, one or two addresses, depending on which the row has. An equality test then matches
// on either side.
const FieldAccess ip_addr{[](const FieldSpec&, const FilterContext& c) {
  FieldValues v{{}, true};
  if (c.row.src) v.values.push_back(FilterValue::of_address(*c.row.src));
  if (c.row.dst) v.values.push_back(FilterValue::of_address(*c.row.dst));
  return v;
}};
// The row has no separate mark for a missing TTL: 0 stands for "none" and reads as absent. The
// protocol number below follows the same rule.
const FieldAccess ip_ttl{
    [](const FieldSpec&, const FilterContext& c) { return c.row.ttl ? num(c.row.ttl) : FieldValues{}; }};
const FieldAccess ip_proto{
    [](const FieldSpec&, const FilterContext& c) { return c.row.ip_proto ? num(c.row.ip_proto) : FieldValues{}; }};

const FieldAccess tcp_srcport{[](const FieldSpec&, const FilterContext& c) { return tcp_value(c, c.row.src_port); }};
const FieldAccess tcp_dstport{[](const FieldSpec&, const FilterContext& c) { return tcp_value(c, c.row.dst_port); }};
// With ports 51000 and 443, a test for == 443 holds because one value matches, and != 443 fails
// because it must hold for both.
const FieldAccess tcp_port{[](const FieldSpec&, const FilterContext& c) {
  if (!has(c, ProtocolId::tcp)) return FieldValues{};
  return both(FilterValue::of_number(c.row.src_port), FilterValue::of_number(c.row.dst_port));
}};
const FieldAccess tcp_len{[](const FieldSpec&, const FilterContext& c) { return tcp_value(c, c.row.tcp_len); }};
// Prefers the window from the dissection and falls back to the row. It is not marked as needing a
// dissection, so a filter can use it on rows alone; layers_of in eval.cpp makes an exception for
// this field for the same reason.
const FieldAccess tcp_window{[](const FieldSpec&, const FilterContext& c) {
  if (!has(c, ProtocolId::tcp)) return FieldValues{};
  if (c.dissection)
    if (const auto* f = find_field(*c.dissection, fields::tcp::window.id); f && f->value.index() == 0)
      return num(std::get<0>(f->value));
  return num(c.row.tcp_window);
}};
// The template arguments are the single bits of the TCP flags byte, from the lowest up.
const FieldAccess tcp_flags_fin{tcp_flag<1>};
const FieldAccess tcp_flags_syn{tcp_flag<2>};
const FieldAccess tcp_flags_reset{tcp_flag<4>};
const FieldAccess tcp_flags_push{tcp_flag<8>};
const FieldAccess tcp_flags_ack{tcp_flag<16>};
const FieldAccess tcp_flags_urg{tcp_flag<32>};
const FieldAccess tcp_flags_ece{tcp_flag<64>};
const FieldAccess tcp_flags_cwr{tcp_flag<128>};
const FieldAccess tcp_analysis_retransmission{tcp_analysis<k_analysis_retransmission>};
const FieldAccess tcp_analysis_duplicate_ack{tcp_analysis<k_analysis_duplicate_ack>};
const FieldAccess tcp_analysis_out_of_order{tcp_analysis<k_analysis_out_of_order>};
const FieldAccess tcp_analysis_zero_window{tcp_analysis<k_analysis_zero_window>};

const FieldAccess udp_srcport{[](const FieldSpec&, const FilterContext& c) { return udp_value(c, c.row.src_port); }};
const FieldAccess udp_dstport{[](const FieldSpec&, const FilterContext& c) { return udp_value(c, c.row.dst_port); }};
const FieldAccess udp_port{[](const FieldSpec&, const FilterContext& c) {
  if (!has(c, ProtocolId::udp)) return FieldValues{};
  return both(FilterValue::of_number(c.row.src_port), FilterValue::of_number(c.row.dst_port));
}};

}  // namespace velmora::pcap::filter::access
