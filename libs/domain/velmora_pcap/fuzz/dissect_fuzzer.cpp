// The whole dissection of one frame, in both modes, for every link kind.

#include "velmora/pcap/dissect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::pcap;
  // The first byte selects the link type, so an empty input has nothing to select with.
  if (size == 0) return 0;
  static constexpr std::uint16_t links[] = {0, 1, 101, 105, 108, 113, 228, 229, 276, 7};
  PacketRef ref;
  // A first byte of 13 gives index 3, link type 105.
  ref.link_type = links[data[0] % std::size(links)];
  ref.link_kind = link_kind_from_type(ref.link_type);
  ref.bytes = std::span<const std::uint8_t>(data + 1, size - 1);
  // Equal lengths present the frame as captured whole; the selector byte is not counted.
  ref.captured_length = ref.original_length = static_cast<std::uint32_t>(size - 1);
  (void)dissect_frame(ref, false);
  auto p = dissect_frame(ref, true);
  for (const auto& layer : p.layers)
    for (const auto& f : layer.fields) (void)format_field_value(f.value);
  return 0;
}
