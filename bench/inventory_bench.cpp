// The device list and one device added on an inventory of 10,000 devices,
// through the command bridge as the page calls them: argument decoding, the
// inventory lock, the edit and its checks, the atomic save of the whole text
// and the JSON reply. The first addition validates the whole document and
// takes up the device index that later ones check against.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_inventory.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/inventory/inventory_commands.hpp"
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/core/memory.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using velmora::bench::k_devices;
using velmora::bench::make_inventory;

class Fixture {
 public:
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "velmora-inventory-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const fs::path file = dir_ / "velmora.toml";
    std::ofstream(file, std::ios::binary) << make_inventory(k_devices);
    bytes_ = fs::file_size(file);
    auto store = std::make_shared<velmora::commands::InventoryStore>(file, velmora::commands::reload_inventory(file));
    if (const auto* error = std::get_if<std::string>(&store->state)) throw std::runtime_error(*error);
    h_.states().manage(store);
    velmora::commands::register_inventory_commands(h_.registry());
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  velmora::json::Reply call(std::string_view name, json args) { return h_.call(name, std::move(args)); }
  double mib() const { return static_cast<double>(bytes_) / (1024.0 * 1024.0); }

 private:
  fs::path dir_;
  std::uintmax_t bytes_ = 0;
  velmora::bridge::testing::Harness h_;
};

void BM_ListDevices(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto r = f.call("list_devices", json::object());
    if (!r.ok) state.SkipWithError(r.text.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["MiB"] = f.mib();
}
BENCHMARK(BM_ListDevices)->Unit(benchmark::kMillisecond);

void BM_AddDevice(benchmark::State& state) {
  Fixture f;
  int next = 0;
  for (auto _ : state) {
    const json input = {{"id", "new-" + std::to_string(next++)},
                        {"host", "192.0.2.10"},
                        {"vendor", "arista_eos"},
                        {"group", "lab"},
                        {"auth", "lab"}};
    auto r = f.call("add_device", {{"input", input}});
    if (!r.ok) state.SkipWithError(r.text.c_str());
  }
  state.counters["MiB"] = f.mib();
}
BENCHMARK(BM_AddDevice)->Unit(benchmark::kMillisecond);

}  // namespace

// Set up like the program, which keeps freed memory for the next large reply.
int main(int argc, char** argv) {
  velmora::core::keep_freed_memory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
