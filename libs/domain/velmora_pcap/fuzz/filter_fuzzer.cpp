// Compiles any text as a display filter and evaluates what compiles against
// one fixed packet, with and without its dissection.

#include <string_view>

#include "velmora/pcap/filter/eval.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::pcap;
  using namespace velmora::pcap::filter;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto compiled = compile_filter(text);
  if (const auto* error = std::get_if<FilterError>(&compiled)) {
    // A position equal to size is allowed: it points just past the end, where text that stops too
    // early can fail.
    if (error->position > size) __builtin_trap();
    (void)fmt_filter_error(*error);
    return 0;
  }
  DissectedPacket packet;
  // The packet is built by hand, so the protocol bits are set here, one bit per ProtocolId.
  packet.protocols |= (1u << static_cast<unsigned>(ProtocolId::ipv4)) | (1u << static_cast<unsigned>(ProtocolId::tcp));
  PacketLayer layer;
  layer.fields.push_back(make_field(fields::http::host, std::string("Example")));
  // A text field and a floating-point field give comparisons two value types to meet.
  layer.fields.push_back(make_field(fields::ntp::stratum, 2.5));
  packet.layers.push_back(layer);
  FilterRow row;
  // The row repeats the packet's protocol bits, so both evaluations see the same protocols.
  row.protocols = packet.protocols;
  row.src = IpAddress{};
  row.src_port = 443;
  FilterContext ctx{row, 0, std::nullopt, 0, nullptr};
  const auto& filter = std::get<DisplayFilter>(compiled);
  (void)eval_filter(filter, ctx);
  (void)eval_filter_in_context(filter, ctx, packet);
  return 0;
}
