// File-transfer speed of our SFTP client beside its two anchors on the same
// local sshd in the same run. A 200 MB file is downloaded and uploaded
//   BM_LibsshRawDownload/Upload    a bare libssh client, `cat` on an exec
//                                  channel: the raw channel's speed
//   BM_OpenSshSftpDownload/Upload  OpenSSH's `sftp -b` with key auth
//   BM_VelmoraSftpDownload/Upload  our client on the "sftp" subsystem, through
//                                  the partial file and rename a user's copy takes
// Ours report `over_libssh` and `over_openssh_sftp`, their speed over each
// anchor's. 10,000 files of 1 KiB are then uploaded as a folder by `sftp -r`
// and by a files session's transfer queue on our client, the second
// reporting `over_openssh_sftp`. Connections are made outside the
// timing for the libssh and our client; `sftp` is timed as a whole, its
// start-up included. Our copies make their local file-system calls on a
// blocking pool, as the program's do.

#include <fcntl.h>
#include <unistd.h>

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
#include <libssh/libssh.h>

#include "bench_sshd.hpp"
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
    return "sftp -F /dev/null -q -b " + batch.string() +
           " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -i " + sshd.key().string() +
           " -P " + std::to_string(sshd.port) + " " + user() + "@127.0.0.1 > /dev/null";
  }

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

// Bytes per second of the latest run of each anchor, for the ratios.
double g_libssh_download = 0;
double g_libssh_upload = 0;
double g_sftp_download = 0;
double g_sftp_upload = 0;
double g_sftp_small_upload = 0;

void clear_work() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(bench().work, ignored)) fs::remove_all(entry.path(), ignored);
}

bool same_size(const fs::path& path, std::uintmax_t size) {
  std::error_code ec;
  return fs::file_size(path, ec) == size && !ec;
}

// A bare libssh session, connected and authenticated.
class LibsshSession {
 public:
  LibsshSession() : session_(ssh_new()) {
    auto& b = bench();
    const int port = b.sshd.port;
    const auto name = user();
    const int no = 0;
    ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session_, SSH_OPTIONS_USER, name.c_str());
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
    const bool ready = ssh_connect(session_) == SSH_OK &&
                       ssh_pki_import_privkey_file(b.sshd.key().c_str(), nullptr, nullptr, nullptr, &key_) == SSH_OK &&
                       ssh_userauth_publickey(session_, nullptr, key_) == SSH_AUTH_SUCCESS;
    channel_ = ready ? ssh_channel_new(session_) : nullptr;
    if (channel_ == nullptr || ssh_channel_open_session(channel_) != SSH_OK) problem_ = ssh_get_error(session_);
  }
  ~LibsshSession() {
    if (channel_ != nullptr) {
      ssh_channel_close(channel_);
      ssh_channel_free(channel_);
    }
    ssh_disconnect(session_);
    ssh_key_free(key_);
    ssh_free(session_);
  }
  LibsshSession(const LibsshSession&) = delete;
  LibsshSession& operator=(const LibsshSession&) = delete;

  const std::string& problem() const { return problem_; }
  ssh_channel channel() const { return channel_; }

 private:
  ssh_session session_;
  ssh_key key_ = nullptr;
  ssh_channel channel_ = nullptr;
  std::string problem_;
};

// `cat file` read to the end and written to a local file.
void BM_LibsshRawDownload(benchmark::State& state) {
  auto& b = bench();
  double timed = 0;
  for (auto _ : state) {
    LibsshSession s;
    if (!s.problem().empty()) {
      state.SkipWithError(s.problem().c_str());
      break;
    }
    const auto target = b.work / "raw-download.bin";
    const auto start = Clock::now();
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    if (written && ssh_channel_request_exec(s.channel(), ("cat " + b.source.string()).c_str()) == SSH_OK) {
      std::vector<char> buffer(256 * 1024);
      for (int n; written && (n = ssh_channel_read(s.channel(), buffer.data(),
                                                   static_cast<std::uint32_t>(buffer.size()), 0)) > 0;) {
        written = ::write(fd, buffer.data(), static_cast<std::size_t>(n)) == n;
      }
    }
    if (fd >= 0) ::close(fd);
    const auto elapsed = seconds(Clock::now() - start);
    state.SetIterationTime(elapsed);
    timed += elapsed;
    const bool whole = written && same_size(target, k_file_bytes);
    clear_work();
    if (!whole) {
      state.SkipWithError("the raw channel's download came out short");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_file_bytes));
  if (timed > 0) g_libssh_download = static_cast<double>(state.iterations() * k_file_bytes) / timed;
}
BENCHMARK(BM_LibsshRawDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The local file written into `cat > file`, timed to the channel's close.
void BM_LibsshRawUpload(benchmark::State& state) {
  auto& b = bench();
  double timed = 0;
  for (auto _ : state) {
    LibsshSession s;
    if (!s.problem().empty()) {
      state.SkipWithError(s.problem().c_str());
      break;
    }
    const auto target = b.work / "raw-upload.bin";
    const auto start = Clock::now();
    const int fd = ::open(b.source.c_str(), O_RDONLY | O_CLOEXEC);
    bool sent = fd >= 0 && ssh_channel_request_exec(s.channel(), ("cat > " + target.string()).c_str()) == SSH_OK;
    std::vector<char> buffer(256 * 1024);
    for (ssize_t n; sent && (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
      sent = ssh_channel_write(s.channel(), buffer.data(), static_cast<std::uint32_t>(n)) == n;
    }
    if (fd >= 0) ::close(fd);
    if (sent) {
      ssh_channel_send_eof(s.channel());
      // The remote cat has written everything once the channel closes.
      char sink[256];
      for (int i = 0; i < 1000 && ssh_channel_read(s.channel(), sink, sizeof sink, 0) > 0; ++i) {}
      ssh_channel_get_exit_status(s.channel());
    }
    const auto elapsed = seconds(Clock::now() - start);
    state.SetIterationTime(elapsed);
    timed += elapsed;
    const bool whole = sent && same_size(target, k_file_bytes);
    clear_work();
    if (!whole) {
      state.SkipWithError("the raw channel's upload came out short");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_file_bytes));
  if (timed > 0) g_libssh_upload = static_cast<double>(state.iterations() * k_file_bytes) / timed;
}
BENCHMARK(BM_LibsshRawUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// One `sftp -b` run of `line`, timed as a whole; false when it failed.
bool run_sftp(const std::string& line, double& elapsed) {
  auto& b = bench();
  const auto batch = b.sshd.dir / "batch.txt";
  std::ofstream(batch) << line << "\n";
  const auto command = b.sftp_command(batch);
  const auto start = Clock::now();
  const bool ok = std::system(command.c_str()) == 0;
  elapsed = seconds(Clock::now() - start);
  return ok;
}

void BM_OpenSshSftpDownload(benchmark::State& state) {
  auto& b = bench();
  double timed = 0;
  for (auto _ : state) {
    const auto target = b.work / "sftp-download.bin";
    double elapsed = 0;
    const bool ok = run_sftp("get " + b.source.string() + " " + target.string(), elapsed) &&
                    same_size(target, k_file_bytes);
    clear_work();
    if (!ok) {
      state.SkipWithError("sftp get failed");
      break;
    }
    state.SetIterationTime(elapsed);
    timed += elapsed;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_file_bytes));
  if (timed > 0) g_sftp_download = static_cast<double>(state.iterations() * k_file_bytes) / timed;
}
BENCHMARK(BM_OpenSshSftpDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_OpenSshSftpUpload(benchmark::State& state) {
  auto& b = bench();
  double timed = 0;
  for (auto _ : state) {
    const auto target = b.work / "sftp-upload.bin";
    double elapsed = 0;
    const bool ok = run_sftp("put " + b.source.string() + " " + target.string(), elapsed) &&
                    same_size(target, k_file_bytes);
    clear_work();
    if (!ok) {
      state.SkipWithError("sftp put failed");
      break;
    }
    state.SetIterationTime(elapsed);
    timed += elapsed;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_file_bytes));
  if (timed > 0) g_sftp_upload = static_cast<double>(state.iterations() * k_file_bytes) / timed;
}
BENCHMARK(BM_OpenSshSftpUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Our connection and SFTP client on it, started outside the timing.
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

void report_over(benchmark::State& state, double timed, double libssh, double sftp) {
  if (timed <= 0) return;
  const double speed = static_cast<double>(state.iterations() * k_file_bytes) / timed;
  if (libssh > 0) state.counters["over_libssh"] = speed / libssh;
  if (sftp > 0) state.counters["over_openssh_sftp"] = speed / sftp;
}

void BM_VelmoraSftpDownload(benchmark::State& state) {
  auto& b = bench();
  OurClient ours;
  if (!ours.client) {
    state.SkipWithError(ours.problem.c_str());
    return;
  }
  double timed = 0;
  int n = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = ours.copy(false, job(b.source, b.work, "ours-download.bin", ++n));
    const auto elapsed = seconds(Clock::now() - start);
    const bool whole = ok && same_size(b.work / "ours-download.bin", k_file_bytes);
    clear_work();
    if (!whole) {
      state.SkipWithError(ok ? "our download came out short" : ours.problem.c_str());
      break;
    }
    state.SetIterationTime(elapsed);
    timed += elapsed;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_file_bytes));
  report_over(state, timed, g_libssh_download, g_sftp_download);
}
BENCHMARK(BM_VelmoraSftpDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_VelmoraSftpUpload(benchmark::State& state) {
  auto& b = bench();
  OurClient ours;
  if (!ours.client) {
    state.SkipWithError(ours.problem.c_str());
    return;
  }
  double timed = 0;
  int n = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = ours.copy(true, job(b.source, b.work, "ours-upload.bin", ++n));
    const auto elapsed = seconds(Clock::now() - start);
    const bool whole = ok && same_size(b.work / "ours-upload.bin", k_file_bytes);
    clear_work();
    if (!whole) {
      state.SkipWithError(ok ? "our upload came out short" : ours.problem.c_str());
      break;
    }
    state.SetIterationTime(elapsed);
    timed += elapsed;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_file_bytes));
  report_over(state, timed, g_libssh_upload, g_sftp_upload);
}
BENCHMARK(BM_VelmoraSftpUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

std::size_t count_files(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder, ec)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

void BM_OpenSshSftpSmallFilesUpload(benchmark::State& state) {
  auto& b = bench();
  double timed = 0;
  for (auto _ : state) {
    const auto target = b.work / "sftp-small";
    double elapsed = 0;
    const bool ok = run_sftp("put -r " + b.small.string() + " " + target.string(), elapsed) &&
                    count_files(target) == static_cast<std::size_t>(k_small_files);
    clear_work();
    if (!ok) {
      state.SkipWithError("sftp put -r failed");
      break;
    }
    state.SetIterationTime(elapsed);
    timed += elapsed;
  }
  state.counters["files_per_s"] = timed > 0 ? static_cast<double>(state.iterations() * k_small_files) / timed : 0;
  if (timed > 0) g_sftp_small_upload = static_cast<double>(state.iterations() * k_small_files) / timed;
}
BENCHMARK(BM_OpenSshSftpSmallFilesUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The folder through a files session's transfer queue, as the page's upload
// of a folder runs, timed from the enqueue to the transfer being done.
void BM_VelmoraSftpSmallFilesUpload(benchmark::State& state) {
  auto& b = bench();
  OurClient ours;
  if (!ours.client) {
    state.SkipWithError(ours.problem.c_str());
    return;
  }
  double timed = 0;
  for (auto _ : state) {
    std::promise<velmora::files::TransferUpdate> ended;
    auto ended_future = ended.get_future();
    auto told = std::make_shared<std::atomic<bool>>(false);
    auto emit = [&ended, told](const velmora::files::TransferUpdate& update) {
      using velmora::files::TransferState;
      const bool final = update.state == TransferState::done || update.state == TransferState::error ||
                         update.state == TransferState::cancelled;
      if (final && !told->exchange(true)) ended.set_value(update);
    };
    velmora::files::TransferQueueOptions options;
    options.pool = &b.pool;
    velmora::files::TransferQueue queue(b.rt.executor(), ours.client, "bench", std::move(emit), std::move(options));
    const auto start = Clock::now();
    auto queued = queue.enqueue(velmora::files::Direction::upload, {{b.small.string(), b.work.string()}},
                                velmora::files::OverwritePolicy::overwrite);
    std::string problem = queued ? "" : velmora::files::display(queued.error());
    if (queued && ended_future.wait_for(k_wait_limit) != std::future_status::ready) problem = "no end in time";
    const auto elapsed = seconds(Clock::now() - start);
    if (problem.empty()) {
      const auto update = ended_future.get();
      if (update.state != velmora::files::TransferState::done) problem = update.error.value_or("the transfer failed");
    }
    queue.shutdown();
    if (problem.empty() && count_files(b.work / b.small.filename()) != static_cast<std::size_t>(k_small_files)) {
      problem = "files are missing after the folder upload";
    }
    clear_work();
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    state.SetIterationTime(elapsed);
    timed += elapsed;
  }
  const double rate = timed > 0 ? static_cast<double>(state.iterations() * k_small_files) / timed : 0;
  state.counters["files_per_s"] = rate;
  if (rate > 0 && g_sftp_small_upload > 0) state.counters["over_openssh_sftp"] = rate / g_sftp_small_upload;
}
BENCHMARK(BM_VelmoraSftpSmallFilesUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
