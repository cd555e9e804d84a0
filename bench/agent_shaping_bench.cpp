// Tool result shaping and history shaping over realistic sizes: a 1 MiB
// scrollback filtered by a needle, a long command output collected under the
// cap, and a turn history of fifty large results shaped for one request.

#include <benchmark/benchmark.h>

#include <string>

#include "velmora/agent/history.hpp"
#include "velmora/agent/text.hpp"

namespace {

std::string scrollback(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    out += (i % 50 == 0) ? "%BGP-5-ADJCHANGE: neighbor 10.0.0." + std::to_string(i % 255) + " Down\r\n"
                         : "GigabitEthernet1/0/" + std::to_string(i % 48) + " is up, line protocol is up\r\n";
  }
  return out;
}

void filter_scrollback(benchmark::State& state) {
  const std::string text = scrollback(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(velmora::agent::filter_lines_with_context(text, "ADJCHANGE", 2));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(filter_scrollback);

void collect_capped_output(benchmark::State& state) {
  const std::string chunk = scrollback(4096);
  for (auto _ : state) {
    velmora::agent::CappedOutput out(16384);
    for (int i = 0; i < 256; ++i) out.append(chunk);
    benchmark::DoNotOptimize(out.text());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 256 * chunk.size()));
}
BENCHMARK(collect_capped_output);

void shape_long_history(benchmark::State& state) {
  using namespace velmora::agent;
  std::vector<HistoryEntry> h;
  const std::string body = scrollback(16384);
  for (int i = 0; i < 50; ++i) {
    const std::string id = "call" + std::to_string(i);
    h.push_back({history::AssistantToolCalls{std::nullopt, {{id, "read_scrollback", {{"session_id", "s1"}}}}}});
    h.push_back({history::ToolOutcome{ReadScrollbackResult{body, false, std::nullopt}, id, false}});
  }
  for (auto _ : state) benchmark::DoNotOptimize(shape_history(h, nullptr));
}
BENCHMARK(shape_long_history);

}  // namespace

BENCHMARK_MAIN();
