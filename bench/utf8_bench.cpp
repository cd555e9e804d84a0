// Streaming UTF-8 decoding of terminal output, in 4 KiB chunks as a session
// reader delivers them.
#include <benchmark/benchmark.h>

#include <string>

#include "velmora/core/utf8.hpp"

namespace {

std::string ascii_terminal_output(std::size_t size) {
  const std::string line = "GigabitEthernet0/0/1   10.0.0.1   YES manual up                    up      \r\n";
  std::string text;
  while (text.size() < size) text += line;
  text.resize(size);
  return text;
}

std::string mixed_output(std::size_t size) {
  // Box drawing, accents, CJK and emoji between ASCII, as in a modern prompt.
  const std::string line =
      "\xE2\x94\x8C\xE2\x94\x80 r\xC3\xA9seau \xE6\x97\xA5\xE6\x9C\xAC "
      "\xF0\x9F\x9A\x80 status: ok \xE2\x94\x82 caf\xC3\xA9 \xE2\x86\x92 done\r\n";
  std::string text;
  while (text.size() < size) text += line;
  text.resize(size);  // may cut a character: the decoder must cope
  return text;
}

void decode_stream(benchmark::State& state, const std::string& input) {
  constexpr std::size_t chunk = 4096;
  std::string out;
  out.reserve(input.size() + 16);
  for (auto _ : state) {
    velmora::core::Utf8StreamDecoder decoder;
    out.clear();
    for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
      decoder.decode(std::string_view(input).substr(pos, chunk), out);
    }
    decoder.finish(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_Utf8StreamAscii(benchmark::State& state) {
  const std::string input = ascii_terminal_output(1 << 20);
  decode_stream(state, input);
}
BENCHMARK(BM_Utf8StreamAscii);

void BM_Utf8StreamMixed(benchmark::State& state) {
  const std::string input = mixed_output(1 << 20);
  decode_stream(state, input);
}
BENCHMARK(BM_Utf8StreamMixed);

void BM_Utf8StreamMixedSmallChunks(benchmark::State& state) {
  // Serial consoles deliver a few bytes at a time.
  const std::string input = mixed_output(1 << 16);
  std::string out;
  for (auto _ : state) {
    velmora::core::Utf8StreamDecoder decoder;
    out.clear();
    for (std::size_t pos = 0; pos < input.size(); pos += 7) {
      decoder.decode(std::string_view(input).substr(pos, 7), out);
    }
    decoder.finish(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Utf8StreamMixedSmallChunks);

}  // namespace

BENCHMARK_MAIN();
