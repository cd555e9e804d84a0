// The random-access reader at any offset, with the interface tables that a
// full pass over the same bytes found.

#include "fuzz_file.hpp"
#include "velmora/pcap/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::pcap;
  const auto& path = fuzz::write_input(data, size);
  auto cap = open_capture_with_limits(path, 1 << 20, 1 << 20);
  if (!cap) return 0;
  std::vector<SectionInfo> sections;
  if (auto reader = open_packet_reader(cap->path, cap->format)) {
    for (int i = 0; i < 4096; ++i) {
      auto o = reader->next_record();
      if (!o || *o == ReadOutcome::End) break;
    }
    sections = reader->sections();
  }
  auto file = open_capture_file(*cap, sections);
  if (!file) return 0;
  // Every offset, so that records are re-read from their middles too.
  for (std::uint64_t offset = 0; offset < size && offset < 512; ++offset) {
    auto p = file->read_packet_at(offset, offset);
    if (!p) (void)p.error().message();
  }
  return 0;
}
