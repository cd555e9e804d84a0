// Sequential read and dissection of a generated 1M-packet capture, beside
// tshark reading the same file (`tshark -r file -T fields -e frame.number`);
// the index pass over it, and a display filter on index fields over the
// built index beside `tshark -Y` with the same filter on the same file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "velmora/pcap/analysis/flow.hpp"
#include "velmora/pcap/dissect.hpp"
#include "velmora/pcap/index.hpp"
#include "velmora/pcap/reader.hpp"
#include "velmora/pcap/testing/capture_builder.hpp"

namespace {

using namespace velmora::pcap;
using namespace velmora::pcap::testing;

constexpr std::size_t k_packets = 1000000;

// A mix of what a capture on a busy access link holds.
std::vector<Bytes> sample_frames() {
  Bytes dns = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0, 1, 0, 1};
  // An application-data record: 5-byte header, 40 bytes of payload.
  Bytes tls(45, 0x5A);
  const Bytes header = {0x17, 3, 3, 0, 40};
  std::copy(header.begin(), header.end(), tls.begin());
  return {
      eth_ipv4_tcp(51000, 443, tls),
      eth_ipv4_tcp(443, 51000, {}, 0x10),
      eth_ipv4_udp(40000, 53, dns),
      eth_ipv4_tcp(51001, 80, bytes_of("GET /index.html HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: bench\r\n\r\n")),
      eth_ipv4_udp(123, 123, Bytes(48, 0)),
      ethernet(mac("00:11:22:33:44:55"), mac("66:77:88:99:aa:bb"), 0x86DD,
               ipv6("2001:db8::1", "2001:db8::2", 6, tcp(1, 2, 3, 4, 0x10, 5, Bytes(200, 1)))),
  };
}

std::filesystem::path g_capture_dir;  // set once the capture exists

const std::filesystem::path& capture_file() {
  static const std::filesystem::path path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "velmora-pcap-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    g_capture_dir = dir;
    auto p = g_capture_dir / "1m.pcap";
    auto frames = sample_frames();
    PcapWriter w;
    for (std::size_t i = 0; i < k_packets; ++i) w.add(frames[i % frames.size()], static_cast<std::uint32_t>(i / 1000), 0);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(w.bytes().data()),
                                             static_cast<std::streamsize>(w.bytes().size()));
    return p;
  }();
  return path;
}

void remove_capture() {
  std::error_code ec;
  if (!g_capture_dir.empty()) std::filesystem::remove_all(g_capture_dir, ec);
}

enum class Mode { read_only, summary, detail };

void read_capture(benchmark::State& state, Mode mode) {
  auto cap = open_capture(capture_file());
  if (!cap) {
    state.SkipWithError(cap.error().message().c_str());
    return;
  }
  std::size_t packets = 0;
  for (auto _ : state) {
    auto reader = open_packet_reader(cap->path, cap->format);
    std::size_t n = 0;
    std::uint64_t protocols = 0;
    while (true) {
      auto o = reader->next_record();
      if (!o || *o == ReadOutcome::End) break;
      if (*o != ReadOutcome::Packet) continue;
      ++n;
      if (mode != Mode::read_only) protocols |= dissect_frame(reader->current(), mode == Mode::detail).protocols;
    }
    benchmark::DoNotOptimize(protocols);
    packets += n;
  }
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

void BM_ReadOnly(benchmark::State& state) { read_capture(state, Mode::read_only); }
void BM_ReadSummaryDissection(benchmark::State& state) { read_capture(state, Mode::summary); }
void BM_ReadDetailDissection(benchmark::State& state) { read_capture(state, Mode::detail); }

void BM_Tshark(benchmark::State& state) {
  std::string cmd = "tshark -r '" + capture_file().string() + "' -T fields -e frame.number > /dev/null 2>&1";
  std::size_t packets = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("tshark failed (is it installed?)");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    packets += k_packets;
  }
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

void BM_IndexPass(benchmark::State& state) {
  auto cap = open_capture(capture_file());
  if (!cap) {
    state.SkipWithError(cap.error().message().c_str());
    return;
  }
  // The argument is the number of packets that get the detail dissection for the summaries.
  analysis::FlowPassLimits limits;
  limits.max_summarised_packets = static_cast<std::uint64_t>(state.range(0));
  std::size_t packets = 0;
  for (auto _ : state) {
    auto index = analysis::build_flow_table(*cap, limits);
    if (!index) {
      state.SkipWithError(index.error().message().c_str());
      return;
    }
    packets += index->rows.size();
    benchmark::DoNotOptimize(index->flows.size());
  }
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

// Index fields only: answered from the rows, no packet is re-read.
constexpr const char* k_index_filter = "tcp.port == 443 && tcp.len > 0 && ip.src == 192.0.2.1";

void BM_FilterOnIndex(benchmark::State& state) {
  auto cap = open_capture(capture_file());
  if (!cap) {
    state.SkipWithError(cap.error().message().c_str());
    return;
  }
  auto index = analysis::build_flow_table(*cap, {});
  auto compiled = filter::compile_filter(k_index_filter);
  if (!index || !std::holds_alternative<filter::DisplayFilter>(compiled)) {
    state.SkipWithError("index or filter failed");
    return;
  }
  const auto& f = std::get<filter::DisplayFilter>(compiled);
  std::size_t packets = 0, matched = 0;
  for (auto _ : state) {
    auto selected = index::select_packets(f, *index, *cap);
    matched = selected ? selected->size() : 0;
    packets += index->rows.size();
  }
  state.counters["matched"] = static_cast<double>(matched);
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

void BM_TsharkFilter(benchmark::State& state) {
  std::string cmd = "tshark -n -r '" + capture_file().string() + "' -Y '" + k_index_filter +
                    "' -T fields -e frame.number > /dev/null 2>&1";
  std::size_t packets = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("tshark failed (is it installed?)");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    packets += k_packets;
  }
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadSummaryDissection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadDetailDissection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tshark)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_IndexPass)->Arg(500000)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterOnIndex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TsharkFilter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  remove_capture();
  benchmark::Shutdown();
  return 0;
}
