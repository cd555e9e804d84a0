// The command check over 100,000 mixed commands with the shipped policies:
// read-only commands with pipes, abbreviations, state changes, shell syntax
// and non-ASCII text, spread over every shipped vendor.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/policy/check.hpp"
#include "velmora/policy/engine.hpp"

namespace {

using velmora::inventory::DeviceVendor;
using velmora::inventory::parse_device_vendor;
using namespace velmora::policy;

// Environment variable first, source tree second: a set `VELMORA_POLICIES` is used as it stands,
// without a check that the folder exists, so a wrong path only shows up later as a load error in
// `workload()`.
std::filesystem::path policies_folder() {
  if (const char* dir = std::getenv("VELMORA_POLICIES")) return dir;
  return std::filesystem::path(VELMORA_SOURCE_DIR) / "policies";
}

// Twenty entries, cycled by index, so 100,000 commands hold each entry 5,000 times. Adding or
// removing one shifts the mix and makes results incomparable with earlier runs.
const std::pair<const char*, const char*> k_samples[] = {
    {"cisco_ios", "sh ip int br"},
    {"cisco_ios", "show running-config | section interface GigabitEthernet0/1"},
    {"cisco_ios", "conf t"},
    {"cisco_ios_xe", "show logging | include %LINK-3-UPDOWN"},
    {"cisco_ios_xr", "show bgp summary | i Established"},
    {"junos", "show interfaces terse | match ge-0/0/ | except down"},
    {"junos", "request system reboot"},
    {"junos", "show configuration | save /var/tmp/x"},
    {"nxos", "show ip route vrf all | grep 10.0 | count"},
    {"arista_eos", "show interfaces counters errors | grep -i fcs | wc -l"},
    {"pan_os", "show system info | match serial"},
    {"unifi", "logread | grep dhcp | tail -n 20"},
    {"linux", "journalctl -u sshd -n 50 --no-pager | tail -n 5"},
    {"linux", "ip -br addr"},
    {"linux", "cat /etc/hostname; reboot"},
    {"linux", "systemctl restart sshd"},
    {"linux", "ss -tulpn | grep :22 | sort -k 5"},
    {"junos", "SHOW  Route   Summary"},
    {"cisco_ios", "show interfaces description | include Zürich"},
    {"nxos", "show version > bootflash:x"},
};

struct Workload {
  // Empty when loading failed. In that case `error` holds the reason and `commands` stays empty,
  // so test this before using either of the others.
  std::optional<PolicyEngine> engine;
  std::string error;
  std::vector<std::pair<DeviceVendor, std::string>> commands;
};

// Built once for every run of the benchmark.
const Workload& workload() {
  static const Workload w = [] {
    Workload out;
    auto loaded = load_shipped_policies(policies_folder());
    if (!loaded) {
      out.error = loaded.error().text();
      return out;
    }
    out.engine = std::move(*loaded);
    out.commands.reserve(100'000);
    for (std::size_t i = 0; i < 100'000; ++i) {
      // The sample repeats every 20 commands and the number every 977. The two share no factor, so
      // a pair of them comes back only after 19,540 commands. Index 979 gives sample 19 and number
      // 2: "show version > bootflash:x 2".
      const auto& [vendor, text] = k_samples[i % std::size(k_samples)];
      // A varying number keeps the texts apart.
      out.commands.emplace_back(parse_device_vendor(vendor), std::string(text) + " " + std::to_string(i % 977));
    }
    return out;
  }();
  return w;
}

void BM_CheckCommandMixed(benchmark::State& state) {
  // Fetched before the timing loop, so loading the policies and building the texts stay out of the
  // measurement.
  const Workload& w = workload();
  if (!w.engine) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  // Summed over all iterations and handed to `DoNotOptimize` after the loop, which keeps the
  // compiler from dropping the checks as unused work.
  std::size_t allowed = 0;
  for (auto _ : state) {
    for (const auto& [vendor, text] : w.commands) allowed += check_command(*w.engine, vendor, text).allowed() ? 1 : 0;
  }
  benchmark::DoNotOptimize(allowed);
  // One item is one command, so an iteration counts as 100,000 items, not one.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w.commands.size()));
  state.counters["commands/s"] = benchmark::Counter(static_cast<double>(state.iterations() * w.commands.size()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CheckCommandMixed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
