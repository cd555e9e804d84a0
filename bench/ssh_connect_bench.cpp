// Connect-and-authenticate time of our SSH connection against OpenSSH's own
// client (`ssh -o BatchMode=yes host true`) on the same local sshd, so the two
// figures of one run give the ratio (also printed as the counter `ratio`).

#include "velmora/auth/registry.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/ssh/connection.hpp"

#include "bench_sshd.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using namespace velmora::ssh;
using velmora::bench::user;

// One sshd for the whole run, with our connection's known-hosts store and
// credential registry.
struct Server {
  Server() {
    store = *KnownHostsStore::load(sshd.dir / "known_hosts.toml");
    velmora::auth::ProbeResults probes;
    velmora::auth::RegistryOptions options;
    options.blocking = &pool;
    registry = std::make_shared<velmora::auth::SecretRegistry>(std::move(probes), std::move(options));
  }
  velmora::bench::BenchSshd sshd;
  std::shared_ptr<KnownHostsStore> store;
  velmora::runtime::BlockingPool pool{2};
  std::shared_ptr<velmora::auth::SecretRegistry> registry;
};

Server& server() {
  static Server s;
  return s;
}

// Seconds per connection of the latest run of each, for the ratios.
double g_velmora_seconds = 0;
double g_velmora_true_seconds = 0;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::expected<std::shared_ptr<SshConnection>, SshConnectError> connect_once(Server& s) {
  SshConnectRequest r;
  r.host = "127.0.0.1";
  r.port = s.sshd.port;
  r.username = user();
  r.secret = {velmora::inventory::secret_ref::SshKey{s.sshd.key().string(), nullptr}};
  r.registry = s.registry;
  r.known_hosts = s.store;
  r.confirm_host_key = [](const HostKeyPrompt&) { return HostKeyAnswer{true, true}; };
  return SshConnection::connect(std::move(r));
}

void BM_VelmoraConnect(benchmark::State& state) {
  auto& s = server();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto c = connect_once(s);
    if (!c) {
      state.SkipWithError(display(c.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(c);
  }
  if (state.iterations() > 0) g_velmora_seconds = seconds_since(start) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VelmoraConnect)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same work as `ssh host true`: connect, authenticate, run `true` to its end.
void BM_VelmoraConnectAndRunTrue(benchmark::State& state) {
  auto& s = server();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto c = connect_once(s);
    auto stream = c ? (*c)->open_exec("true") : std::unexpected(std::string("no connection"));
    if (!stream) {
      state.SkipWithError(c ? stream.error().c_str() : display(c.error()).c_str());
      break;
    }
    char buf[256];
    for (int i = 0; i < 1000 && ::read(stream->fd(), buf, sizeof buf) > 0; ++i) {}
  }
  if (state.iterations() > 0) g_velmora_true_seconds = seconds_since(start) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VelmoraConnectAndRunTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenSshClientTrue(benchmark::State& state) {
  auto& s = server();
  const auto command = s.sshd.ssh_command("true");
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ssh failed");
      break;
    }
  }
  if (state.iterations() > 0) {
    const double openssh = seconds_since(start) / static_cast<double>(state.iterations());
    // Below 1: ours is faster than `ssh host true`.
    state.counters["velmora_over_openssh"] = g_velmora_seconds / openssh;
    state.counters["velmora_true_over_openssh"] = g_velmora_true_seconds / openssh;
  }
}
BENCHMARK(BM_OpenSshClientTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
