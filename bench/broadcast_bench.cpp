// Throughput of terminal-output fan-out: one sender (a plain thread, as a
// local shell's reader is) publishing 4 KiB chunks to 1 or 4 receiver tasks
// on the shared runtime. Each iteration sends one batch and waits until every
// receiver has taken all of it, so no receiver lags and every chunk counts.

#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace rt = velmora::runtime;

using Chunk = std::shared_ptr<const std::vector<std::uint8_t>>;

// Size of each published chunk; the byte rate at the end is computed from it.
constexpr std::size_t k_chunk_bytes = 4096;
constexpr std::size_t k_capacity = 1024;
// A quarter of k_capacity. The sender waits for the whole batch before the next one, so a receiver
// is at most 256 chunks behind. Keep it below the capacity, because skipped chunks are not counted
// in drain and the sender waits for an exact total.
constexpr std::uint64_t k_batch = 256;

asio::awaitable<void> drain(rt::BroadcastReceiver<Chunk> rx, std::atomic<std::uint64_t>& taken,
                            std::atomic<std::uint64_t>& lagged) {
  std::uint64_t mine = 0;
  for (;;) {
    auto chunk = co_await rx.recv();
    if (!chunk) {
      // Any error other than a lag ends the task; this is how the receivers stop once the sender
      // is gone.
      if (chunk.error().kind != rt::RecvError::Kind::lagged) co_return;
      lagged.fetch_add(chunk.error().skipped, std::memory_order_relaxed);
      continue;
    }
    benchmark::DoNotOptimize((*chunk)->data());
    // Reports in whole batches, so the shared counter is touched once per 256 chunks. The release
    // pairs with the acquire loads in the benchmark loop.
    if (++mine % k_batch == 0) {
      taken.fetch_add(k_batch, std::memory_order_release);
      taken.notify_one();
    }
  }
}

void BM_BroadcastChunks(benchmark::State& state) {
  const auto receivers = static_cast<std::size_t>(state.range(0));
  rt::Runtime runtime;
  std::atomic<std::uint64_t> taken{0};
  std::atomic<std::uint64_t> lagged{0};
  auto [tx, first] = rt::broadcast<Chunk>(k_capacity);
  std::vector<rt::TaskHandle<void>> tasks;
  // The channel comes with its first receiver, so the loop below subscribes only the others.
  tasks.push_back(rt::spawn(runtime.executor(), drain(std::move(first), taken, lagged)));
  for (std::size_t i = 1; i < receivers; ++i) {
    tasks.push_back(rt::spawn(runtime.executor(), drain(tx.subscribe(), taken, lagged)));
  }
  const auto chunk = std::make_shared<const std::vector<std::uint8_t>>(k_chunk_bytes, 'x');

  std::uint64_t expected = 0;
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < k_batch; ++i) tx.send(chunk);
    // Every receiver takes every chunk: with 4 receivers the target grows by 1024 per iteration.
    expected += k_batch * receivers;
    for (auto seen = taken.load(std::memory_order_acquire); seen < expected;
         seen = taken.load(std::memory_order_acquire)) {
      taken.wait(seen, std::memory_order_acquire);
    }
  }

  { auto done = std::move(tx); }
  for (auto& t : tasks) t.wait_for(std::chrono::seconds(10));
  // Counts each chunk once however many receivers took it.
  const auto sent = static_cast<std::int64_t>(state.iterations() * k_batch);
  state.SetItemsProcessed(sent);
  state.SetBytesProcessed(sent * static_cast<std::int64_t>(k_chunk_bytes));
  state.counters["receivers"] = static_cast<double>(receivers);
  state.counters["lagged"] = static_cast<double>(lagged.load());
}

BENCHMARK(BM_BroadcastChunks)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
