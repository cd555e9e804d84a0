// Line diff of two 4 MiB captures that differ in one line of a hundred.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "velmora/core/diff.hpp"

namespace {

std::string interface_line(int i) {
  return "GigabitEthernet1/0/" + std::to_string(i) + "  is up, line protocol is up  rx 123456 tx 654321\r\n";
}

void BM_DiffCaptures(benchmark::State& state) {
  std::string first;
  std::string second;
  for (int i = 0; first.size() < (4u << 20); ++i) {
    first += interface_line(i);
    // Half of the changed lines are new, half repeat a neighbour, so the
    // search cannot set them aside as lines of one side only.
    if (i % 100 == 10) {
      second += "GigabitEthernet1/0/" + std::to_string(i) + "  is down, line protocol is down\r\n";
    } else if (i % 100 == 60) {
      second += interface_line(i + 1);
    } else {
      second += interface_line(i);
    }
  }
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    const auto diff = velmora::core::line_diff(first, second);
    benchmark::DoNotOptimize(diff.lines.data());
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  state.counters["peak_rss_MiB"] = static_cast<double>(after.ru_maxrss) / 1024.0;
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_DiffCaptures)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
