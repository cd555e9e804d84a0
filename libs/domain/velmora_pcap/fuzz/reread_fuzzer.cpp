// The random-access reader against the sequential pass over the same file:
// each packet read again at the offset the pass recorded is the packet the
// pass read. Then every offset, so that records are re-read from their
// middles too.

#include <vector>

#include "fuzz_file.hpp"
#include "velmora/pcap/reader.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::pcap;
  const auto& path = fuzz::write_input(data, size);
  auto cap = open_capture_with_limits(path, 1 << 20, 1 << 20);
  if (!cap) return 0;
  std::vector<SectionInfo> sections;
  std::vector<RawPacket> packets;
  if (auto reader = open_packet_reader(cap->path, cap->format)) {
    for (int i = 0; i < 4096; ++i) {
      auto o = reader->next_record();
      if (!o || *o == ReadOutcome::End) break;
      if (*o != ReadOutcome::Packet) continue;
      const PacketRef& p = reader->current();
      check(p.bytes.size() == p.captured_length);
      packets.push_back(RawPacket{{p.bytes.begin(), p.bytes.end()},
                                  p.number,
                                  p.timestamp,
                                  p.offset,
                                  p.link_kind,
                                  p.link_type,
                                  p.captured_length,
                                  p.original_length});
    }
    sections = reader->sections();
  }
  auto file = open_capture_file(*cap, sections);
  if (!file) return 0;
  for (const RawPacket& seen : packets) {
    auto again = file->read_packet_at(seen.number, seen.offset);
    check(again.has_value());
    check(again->bytes == seen.bytes);
    check(again->number == seen.number && again->offset == seen.offset);
    check(again->timestamp == seen.timestamp);
    check(again->link_kind == seen.link_kind && again->link_type == seen.link_type);
    check(again->captured_length == seen.captured_length && again->original_length == seen.original_length);
  }
  for (std::uint64_t offset = 0; offset < size && offset < 512; ++offset) {
    auto p = file->read_packet_at(offset, offset);
    if (!p) (void)p.error().message();
  }
  return 0;
}
