// Connect-and-authenticate time of our SSH connection against OpenSSH's own
// client (`ssh -o BatchMode=yes host true`) on the same local sshd, so the two
// figures of one run give the ratio (also printed as the counter `ratio`).

#include "velmora/auth/registry.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/ssh/connection.hpp"

#include "../libs/velmora_ssh/tests/loopback.hpp"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace velmora::ssh;
using velmora::ssh::testing::free_port;
using velmora::ssh::testing::port_open;

std::string user() {
  const char* u = std::getenv("USER");
  return u != nullptr && *u != '\0' ? u : (getuid() == 0 ? "root" : "");
}

// One sshd for the whole run, with an ed25519 host key and client key.
struct Server {
  Server() {
    std::string t = (fs::temp_directory_path() / "velmora-ssh-bench-XXXXXX").string();
    dir = ::mkdtemp(t.data());
    port = free_port();
    std::error_code ignored;
    fs::create_directories("/run/sshd", ignored);
    std::system(("ssh-keygen -q -t ed25519 -N '' -f " + (dir / "host").string()).c_str());
    std::system(("ssh-keygen -q -t ed25519 -N '' -f " + (dir / "id").string()).c_str());
    fs::copy_file(dir / "id.pub", dir / "authorized_keys");
    std::ofstream(dir / "sshd_config") << "ListenAddress 127.0.0.1:" << port << "\nHostKey " << (dir / "host").string()
                                       << "\nAuthorizedKeysFile " << (dir / "authorized_keys").string()
                                       << "\nStrictModes no\nUsePAM no\nPidFile none\nPermitRootLogin yes\n"
                                          "PasswordAuthentication no\nLogLevel ERROR\nMaxStartups 100\n";
    pid = ::fork();
    if (pid == 0) {
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", (dir / "sshd_config").c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !port_open(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    store = *KnownHostsStore::load(dir / "known_hosts.toml");
    velmora::auth::ProbeResults probes;
    velmora::auth::RegistryOptions options;
    options.blocking = &pool;
    registry = std::make_shared<velmora::auth::SecretRegistry>(std::move(probes), std::move(options));
  }
  ~Server() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
  std::uint16_t port = 0;
  pid_t pid = -1;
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
  r.port = s.port;
  r.username = user();
  r.secret = {velmora::inventory::secret_ref::SshKey{(s.dir / "id").string(), nullptr}};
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
    for (int i = 0; i < 1000 && ::read(stream->fd(), buf, sizeof buf) > 0; ++i) {
    }
  }
  if (state.iterations() > 0) g_velmora_true_seconds = seconds_since(start) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VelmoraConnectAndRunTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenSshClientTrue(benchmark::State& state) {
  auto& s = server();
  const auto command = "ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                       "-o LogLevel=ERROR -i " +
                       (s.dir / "id").string() + " -p " + std::to_string(s.port) + " " + user() + "@127.0.0.1 true";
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
