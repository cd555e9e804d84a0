// File-transfer speed of our SFTP client beside OpenSSH's `sftp` and `scp`
// on the same local sshd, the three in turns within each benchmark, each
// first in one of the three rounds. Every side is timed the same way, from
// before the connection to the end of the transfer and of the connection:
// OpenSSH's clients as whole processes (`sftp -b`, `scp`, key auth), ours
// connecting, authenticating, opening the "sftp" subsystem, copying and
// closing.
//   BM_VelmoraSftpDownload/Upload   a 200 MB file, through the partial file
//                                   and rename a user's copy takes
//   BM_VelmoraSftpSmallFilesUpload  10,000 files of 1 KiB as a folder, through
//                                   a files session's transfer queue, beside
//                                   `sftp -r` and `scp -r`
// Each reports its anchors' speeds and its own over each's
// (`over_openssh_sftp`, `over_openssh_scp`).

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_sshd.hpp"
#include "bench_turns.hpp"
#include "velmora/auth/registry.hpp"
#include "velmora/commands/files_commands.hpp"
#include "velmora/files/sftp_client.hpp"
#include "velmora/files/transfer.hpp"
#include "velmora/files/transfer_queue.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/ssh/connection.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using velmora::bench::user;

constexpr std::size_t k_file_bytes = 200u * 1000 * 1000;
constexpr int k_small_files = 10000;
constexpr std::size_t k_small_file_bytes = 1024;
constexpr auto k_wait_limit = std::chrono::seconds(300);

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The sshd, the 200 MB source file and a folder of small files, all in the
// sshd's temporary folder, which goes when the run ends. The sshd runs as
// this user, so a remote path is a local one.
struct Bench {
  Bench() : source(sshd.dir / "source.bin"), small(sshd.dir / "small"), work(sshd.dir / "work") {
    fs::create_directories(work);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    {
      std::ofstream out(source, std::ios::binary);
      for (std::size_t written = 0; written < k_file_bytes; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), k_file_bytes - written)));
      }
    }
    fs::create_directories(small);
    for (int i = 0; i < k_small_files; ++i) {
      std::ofstream(small / ("f" + std::to_string(i) + ".txt"), std::ios::binary)
          .write(block.data() + i, static_cast<std::streamsize>(k_small_file_bytes));
    }
    store = *velmora::ssh::KnownHostsStore::load(sshd.dir / "known_hosts.toml");
    velmora::auth::RegistryOptions options;
    options.blocking = &pool;
    registry = std::make_shared<velmora::auth::SecretRegistry>(velmora::auth::ProbeResults{}, std::move(options));
  }

  // OpenSSH's sftp running `batch` (one command a line) with the client key.
  std::string sftp_command(const fs::path& batch) const {
    return "sftp -F /dev/null -q -b " + batch.string() + k_openssh_options + sshd.key().string() + " -P " +
           std::to_string(sshd.port) + " " + user() + "@127.0.0.1 > /dev/null";
  }

  // OpenSSH's scp copying `from` to `to`, either of which may name a remote
  // path as `remote(path)` gives it.
  std::string scp_command(const std::string& options, const std::string& from, const std::string& to) const {
    return "scp -F /dev/null -q " + options + k_openssh_options + sshd.key().string() + " -P " +
           std::to_string(sshd.port) + " " + from + " " + to + " > /dev/null";
  }
  std::string remote(const fs::path& path) const { return user() + "@127.0.0.1:" + path.string(); }

  static constexpr const char* k_openssh_options =
      " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -i ";

  velmora::bench::BenchSshd sshd;
  fs::path source;
  fs::path small;
  fs::path work;
  std::shared_ptr<velmora::ssh::KnownHostsStore> store;
  velmora::runtime::BlockingPool pool{2};
  std::shared_ptr<velmora::auth::SecretRegistry> registry;
  velmora::runtime::Runtime rt{2};
};

Bench& bench() {
  static Bench b;
  return b;
}

void clear_work() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(bench().work, ignored)) fs::remove_all(entry.path(), ignored);
}

bool same_size(const fs::path& path, std::uintmax_t size) {
  std::error_code ec;
  return fs::file_size(path, ec) == size && !ec;
}

// `command` run through the shell, timed as a whole; false when it failed.
bool run_timed(const std::string& command, double& elapsed) {
  const auto start = Clock::now();
  const bool ok = std::system(command.c_str()) == 0;
  elapsed = seconds(Clock::now() - start);
  return ok;
}

// `sftp -b` running `line`; the batch file is written here, before the timing.
std::string sftp_running(const std::string& line) {
  auto& b = bench();
  const auto batch = b.sshd.dir / "batch.txt";
  std::ofstream(batch) << line << "\n";
  return b.sftp_command(batch);
}

// Our connection and the SFTP client on it; both end with it.
struct OurClient {
  OurClient() {
    auto& b = bench();
    velmora::ssh::SshConnectRequest r;
    r.host = "127.0.0.1";
    r.port = b.sshd.port;
    r.username = user();
    r.secret = {velmora::inventory::secret_ref::SshKey{b.sshd.key().string(), nullptr}};
    r.registry = b.registry;
    r.known_hosts = b.store;
    r.confirm_host_key = [](const velmora::ssh::HostKeyPrompt&) { return velmora::ssh::HostKeyAnswer{true, true}; };
    auto c = velmora::ssh::SshConnection::connect(std::move(r));
    if (!c) {
      problem = display(c.error());
      return;
    }
    connection = *c;
    auto started = run(velmora::commands::open_sftp_session(connection));
    if (!started) return;
    if (!*started) {
      problem = started->error().message;
      return;
    }
    client = **started;
  }
  ~OurClient() {
    if (client) run(velmora::commands::close_sftp_client(client));
  }
  OurClient(const OurClient&) = delete;
  OurClient& operator=(const OurClient&) = delete;

  // Runs `work` on the bench's runtime; nothing (and `problem` set) when it
  // gives no value within the limit.
  template <class T>
  std::optional<T> run(asio::awaitable<T> work) {
    auto task = velmora::runtime::spawn(bench().rt.executor(), std::move(work));
    if (!task.wait_for(k_wait_limit)) {
      task.abort();
      problem = "no result in time";
      return std::nullopt;
    }
    auto result = velmora::runtime::block_on(task.join());
    if (!result) {
      problem = "the task failed";
      return std::nullopt;
    }
    return std::move(*result);
  }
  void run(asio::awaitable<void> work) {
    auto task = velmora::runtime::spawn(bench().rt.executor(), std::move(work));
    if (!task.wait_for(k_wait_limit)) task.abort();
  }

  // A user's copy of one file; false (and `problem` set) when it failed.
  bool copy(bool upload, velmora::files::CopyJob job) {
    auto done = upload ? run(velmora::files::upload_file(client, std::move(job)))
                       : run(velmora::files::download_file(client, std::move(job)));
    if (!done) return false;
    if (!*done) {
      problem = velmora::files::display(done->error());
      return false;
    }
    return true;
  }

  std::shared_ptr<velmora::ssh::SshConnection> connection;
  std::shared_ptr<velmora::files::SftpClient> client;
  std::string problem;
};

velmora::files::CopyJob job(fs::path source, fs::path dest_dir, std::string name, int n) {
  velmora::files::CopyJob j;
  j.source = source.string();
  j.dest_dir = dest_dir.string();
  j.name = std::move(name);
  j.transfer_id = "bench" + std::to_string(n);
  j.pool = &bench().pool;
  return j;
}

// Our side of a round, timed from before the connection to its end: the
// connection, its SFTP session and `work` on the client; false (and `problem`
// set) when one failed.
template <class Work>
bool our_side(Work&& work, double& elapsed, std::string& problem) {
  const auto start = Clock::now();
  {
    OurClient ours;
    if (!ours.client) {
      problem = "our client did not start: " + ours.problem;
      return false;
    }
    if (!work(ours)) {
      problem = ours.problem;
      return false;
    }
  }
  elapsed = seconds(Clock::now() - start);
  return true;
}

constexpr int k_ours = 0;
constexpr int k_sftp = 1;
constexpr int k_scp = 2;
constexpr const char* k_side_names[] = {"ours", "sftp", "scp"};

// Each anchor's figure over the run (`amount` per round over its summed
// time) and ours over each anchor's; ours too unless Google Benchmark's own
// figure stands for it.
void report_sides(benchmark::State& state, const std::vector<double> (&took)[3], double amount, const std::string& unit,
                  bool ours_counter) {
  const double rounds = static_cast<double>(took[k_ours].size());
  if (rounds == 0 || took[k_sftp].size() != took[k_ours].size() || took[k_scp].size() != took[k_ours].size()) return;
  const double ours = amount * rounds / velmora::bench::sum(took[k_ours]);
  const double sftp = amount * rounds / velmora::bench::sum(took[k_sftp]);
  const double scp = amount * rounds / velmora::bench::sum(took[k_scp]);
  if (ours_counter) state.counters[unit] = ours;
  state.counters["sftp_" + unit] = sftp;
  state.counters["scp_" + unit] = scp;
  state.counters["over_openssh_sftp"] = ours / sftp;
  state.counters["over_openssh_scp"] = ours / scp;
}

// The benchmark's rounds, each side in turns: `run(side, elapsed)` copies and
// says whether what it left is whole. The first side that is not ends the
// benchmark with `failure` after the side's name, and the rounds return false.
template <typename Run>
bool rounds_in_turns(benchmark::State& state, std::vector<double> (&took)[3], std::string& problem,
                     std::string_view failure, Run run) {
  std::size_t round = 0;
  for (auto _ : state) {
    const bool ok = velmora::bench::round_in_turns(round++, 3, [&](int side) {
      double elapsed = 0;
      const bool whole = run(side, elapsed);
      clear_work();
      if (!whole) {
        if (problem.empty()) problem = std::string(k_side_names[side]) + ": " + std::string(failure);
        return false;
      }
      took[side].push_back(elapsed);
      return true;
    });
    if (!ok) {
      state.SkipWithError(problem.c_str());
      return false;
    }
    state.SetIterationTime(took[k_ours].back());
  }
  return true;
}

// The 200 MB file one way in turns: ours, `sftp -b` with get or put, `scp`.
void transfer_in_turns(benchmark::State& state, bool upload) {
  auto& b = bench();
  const std::string way = upload ? "upload" : "download";
  std::vector<double> took[3];
  std::string problem;
  int n = 0;
  const bool ran = rounds_in_turns(
      state, took, problem, "the " + way + " failed or came out short", [&](int side, double& elapsed) {
        const std::string name = std::string(k_side_names[side]) + "-" + way + ".bin";
        const auto target = b.work / name;
        bool done = false;
        if (side == k_ours) {
          done = our_side([&](OurClient& ours) { return ours.copy(upload, job(b.source, b.work, name, ++n)); }, elapsed,
                          problem);
        } else if (side == k_sftp) {
          done = run_timed(sftp_running((upload ? "put " : "get ") + b.source.string() + " " + target.string()),
                           elapsed);
        } else {
          done = run_timed(upload ? b.scp_command("", b.source.string(), b.remote(target))
                                  : b.scp_command("", b.remote(b.source), target.string()),
                           elapsed);
        }
        return done && same_size(target, k_file_bytes);
      });
  if (!ran) return;
  state.SetBytesProcessed(static_cast<std::int64_t>(took[k_ours].size() * k_file_bytes));
  report_sides(state, took, static_cast<double>(k_file_bytes), "bytes_per_second", false);
}

void BM_VelmoraSftpDownload(benchmark::State& state) { transfer_in_turns(state, false); }
BENCHMARK(BM_VelmoraSftpDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_VelmoraSftpUpload(benchmark::State& state) { transfer_in_turns(state, true); }
BENCHMARK(BM_VelmoraSftpUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

std::size_t count_files(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder, ec)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

// The folder through a files session's transfer queue, as the page's upload
// of a folder runs, up to the transfer being done; false (and `problem` set)
// when it failed.
bool queue_folder(OurClient& ours) {
  auto& b = bench();
  std::promise<velmora::files::TransferUpdate> ended;
  auto ended_future = ended.get_future();
  auto told = std::make_shared<std::atomic<bool>>(false);
  auto emit = [&ended, told](const velmora::files::TransferUpdate& update) {
    using velmora::files::TransferState;
    const bool final = update.state == TransferState::done || update.state == TransferState::error ||
                       update.state == TransferState::cancelled;
    if (final && !told->exchange(true)) ended.set_value(update);
  };
  // The program's transfers make their local file-system calls on a blocking pool.
  velmora::files::TransferQueueOptions options;
  options.pool = &b.pool;
  velmora::files::TransferQueue queue(b.rt.executor(), ours.client, "bench", std::move(emit), std::move(options));
  auto queued = queue.enqueue(velmora::files::Direction::upload, {{b.small.string(), b.work.string()}},
                              velmora::files::OverwritePolicy::overwrite);
  if (!queued) {
    ours.problem = velmora::files::display(queued.error());
  } else if (ended_future.wait_for(k_wait_limit) != std::future_status::ready) {
    ours.problem = "no end in time";
  } else if (const auto update = ended_future.get(); update.state != velmora::files::TransferState::done) {
    ours.problem = update.error.value_or("the transfer failed");
  }
  queue.shutdown();
  return ours.problem.empty();
}

// The folder in turns: ours, `sftp -b` with `put -r`, `scp -r`.
void BM_VelmoraSftpSmallFilesUpload(benchmark::State& state) {
  auto& b = bench();
  std::vector<double> took[3];
  std::string problem;
  const bool ran = rounds_in_turns(
      state, took, problem, "files are missing after the folder upload", [&](int side, double& elapsed) {
        bool done = false;
        fs::path target = b.work / b.small.filename();
        if (side == k_ours) {
          done = our_side(queue_folder, elapsed, problem);
        } else if (side == k_sftp) {
          target = b.work / "sftp-small";
          done = run_timed(sftp_running("put -r " + b.small.string() + " " + target.string()), elapsed);
        } else {
          target = b.work / "scp-small";
          done = run_timed(b.scp_command("-r", b.small.string(), b.remote(target)), elapsed);
        }
        return done && count_files(target) == static_cast<std::size_t>(k_small_files);
      });
  if (!ran) return;
  report_sides(state, took, static_cast<double>(k_small_files), "files_per_s", true);
}
BENCHMARK(BM_VelmoraSftpSmallFilesUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
