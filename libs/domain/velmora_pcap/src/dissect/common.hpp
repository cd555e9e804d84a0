#pragma once

// Byte access and layer helpers shared by the dissectors. Every read is
// checked by the caller against the span's size first.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "velmora/pcap/dissect.hpp"
#include "velmora/pcap/sanitize.hpp"

namespace velmora::pcap::detail {

inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::string text_of(Span s) { return lossy_utf8(s); }

// A layer under construction.
struct LayerBuilder {
  PacketLayer layer;
  LayerBuilder(ProtocolId p, std::string label) { layer.protocol = p, layer.label = std::move(label); }
  LayerBuilder& u(const FieldDef& d, std::uint64_t v) { return add(make_field(d, v)); }
  LayerBuilder& b(const FieldDef& d, bool v) { return add(make_field(d, v)); }
  LayerBuilder& ip4(const FieldDef& d, const std::uint8_t* p) { return add(make_field(d, IpAddress::v4_from(p))); }
  LayerBuilder& t(const FieldDef& d, std::string_view raw) { return add(text_field(d, raw)); }
  LayerBuilder& lt(const FieldDef& d, std::string_view raw) { return add(long_text_field(d, raw)); }
  LayerBuilder& add(PacketField f) {
    push_field(layer, std::move(f));
    return *this;
  }
  void push(DissectContext& ctx) { push_layer(ctx, std::move(layer)); }
};

}  // namespace velmora::pcap::detail
