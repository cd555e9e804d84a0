// The opener and the sequential reader over any file: pcap, pcapng or gzip.

#include <cstdio>

#include "fuzz_file.hpp"
#include "velmora/pcap/dissect.hpp"
#include "velmora/pcap/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::pcap;
  const auto& path = fuzz::write_input(data, size);
  auto cap = open_capture_with_limits(path, 1 << 20, 1 << 20);
  if (!cap) {
    (void)cap.error().message();
    return 0;
  }
  // Reads from the path and format the opener returned, not from the input path.
  auto reader = open_packet_reader(cap->path, cap->format);
  if (!reader) return 0;
  // The cap bounds the time one input can take.
  for (int i = 0; i < 4096; ++i) {
    auto o = reader->next_record();
    if (!o || *o == ReadOutcome::End) break;
    // Odd rounds dissect in the second mode; rounds that yield no packet count too.
    if (*o == ReadOutcome::Packet) (void)dissect_frame(reader->current(), (i & 1) != 0);
  }
  return 0;
}
