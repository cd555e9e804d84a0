// Connect-and-authenticate time of our SSH connection against OpenSSH's own
// client (`ssh -o BatchMode=yes host true`) on the same local sshd, in turns
// within one benchmark; it reports each side's median and ours over
// OpenSSH's.

#include "velmora/auth/registry.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/ssh/connection.hpp"

#include "bench_sshd.hpp"
#include "bench_turns.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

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

// Three sides in turns, each round: our connection alone; ours doing the
// same work as `ssh host true` (connect, authenticate, run `true` to its
// end); and `ssh host true` itself. Each iteration is one round, timed by
// our connection alone; the medians of the rounds are the figures.
void BM_VelmoraConnect(benchmark::State& state) {
  auto& s = server();
  const auto command = s.sshd.ssh_command("true");
  std::vector<double> took[3];
  std::string problem;
  std::size_t round = 0;
  for (auto _ : state) {
    const bool ok = velmora::bench::round_in_turns(round++, 3, [&](int side) {
      const auto start = std::chrono::steady_clock::now();
      if (side == 2) {
        if (std::system(command.c_str()) != 0) problem = "ssh failed";
      } else {
        auto c = connect_once(s);
        if (!c) problem = display(c.error());
        if (c && side == 1) {
          auto stream = (*c)->open_exec("true");
          if (!stream) problem = stream.error();
          char buf[256];
          for (int i = 0; stream && i < 1000 && ::read(stream->fd(), buf, sizeof buf) > 0; ++i) {}
        }
        benchmark::DoNotOptimize(c);
      }
      took[side].push_back(seconds_since(start));
      return problem.empty();
    });
    if (!ok) {
      state.SkipWithError(problem.c_str());
      return;
    }
    state.SetIterationTime(took[0].back());
  }
  using velmora::bench::median;
  const double openssh = median(took[2]);
  velmora::bench::spread_counters(state, "connect_ms", took[0], 1e3);
  velmora::bench::spread_counters(state, "connect_and_true_ms", took[1], 1e3);
  velmora::bench::spread_counters(state, "openssh_true_ms", took[2], 1e3);
  // Below 1: ours is faster than `ssh host true`.
  state.counters["velmora_over_openssh"] = median(took[0]) / openssh;
  state.counters["velmora_true_over_openssh"] = median(took[1]) / openssh;
}
BENCHMARK(BM_VelmoraConnect)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
