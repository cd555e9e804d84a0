// File-transfer speed of Velmora beside OpenSSH's `sftp` and `scp` on the
// same local sshd, the three in turns within each benchmark, each first in
// one of the three rounds. Velmora is driven as users meet it: `velmora
// --serve` runs as a child for the whole benchmark (its start is not timed),
// its inventory naming each sshd as a device with key auth by the
// benchmark's key, and a page on its page socket (a WebSocket on loopback
// with the program's token) calls `files_connect`, trusting the host key
// when asked (once, before the rounds, as a user does the first time), then
// `files_enqueue` with the one item, reads every event frame until the
// `files:transfer:update` of its transfer says done, and calls
// `files_disconnect`. Every side is timed the same way, from before the
// connection to the end of the transfer and of the connection: OpenSSH's
// clients as whole processes (`sftp -b`, `scp`, key auth), ours from the
// page's `files_connect` to the reply of its `files_disconnect`. Each runs
// against OpenSSH's sftp-server and, with the suffix "Ge", against
// gesftpserver (an sshd whose "sftp" subsystem is that server, which offers
// none of OpenSSH's extensions; its 200 MB upload's `scp` speaks scp's own
// protocol, -O, as scp's SFTP mode cuts that file short).
//   BM_VelmoraSftpDownload/Upload[Ge]  a 200 MB file, beside `sftp -b` with
//                                      get or put and `scp`
//   BM_VelmoraSftpSmallFilesDownload/Upload[Ge]
//                                      10,000 files of 1 KiB as a folder,
//                                      beside `sftp -r` and `scp -r`; the
//                                      transfer's update events the page
//                                      read in the last round (`page_events`)
// Each reports its anchors' speeds and its own over each's
// (`over_openssh_sftp`, `over_openssh_scp`).

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_hash.hpp"
#include "bench_page.hpp"
#include "bench_sshd.hpp"
#include "bench_turns.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using velmora::bench::user;

constexpr std::size_t k_file_bytes = 200u * 1000 * 1000;
constexpr int k_small_files = 10000;
constexpr std::size_t k_small_file_bytes = 1024;
constexpr auto k_wait_limit = std::chrono::seconds(300);
constexpr auto k_call_limit = std::chrono::seconds(60);

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr int k_openssh_server = 0;
constexpr int k_ge_server = 1;
constexpr const char* k_server_paths[] = {"/usr/lib/openssh/sftp-server", "/usr/libexec/gesftpserver"};
constexpr const char* k_device_ids[] = {"bench-openssh", "bench-ge"};

// The sshds, one per SFTP server, and the 200 MB source file and a folder of
// small files in the first one's temporary folder, which goes when the run
// ends. The sshds run as this user, so a remote path is a local one.
struct Bench {
  Bench()
      : sshds{velmora::bench::BenchSshd(k_server_paths[0]), velmora::bench::BenchSshd(k_server_paths[1])},
        source(sshds[0].dir / "source.bin"),
        small(sshds[0].dir / "small"),
        work(sshds[0].dir / "work") {
    fs::create_directories(work);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    {
      std::ofstream out(source, std::ios::binary);
      for (std::size_t written = 0; written < k_file_bytes; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), k_file_bytes - written)));
      }
    }
    source_sha256 = velmora::bench::file_sha256(source);
    fs::create_directories(small);
    for (int i = 0; i < k_small_files; ++i) {
      std::ofstream(small / ("f" + std::to_string(i) + ".txt"), std::ios::binary)
          .write(block.data() + i, static_cast<std::streamsize>(k_small_file_bytes));
    }
  }

  // OpenSSH's sftp running `batch` (one command a line) with the client key.
  std::string sftp_command(int server, const fs::path& batch) const {
    return "sftp -F /dev/null -q -b " + batch.string() + k_openssh_options + sshds[server].key().string() + " -P " +
           std::to_string(sshds[server].port) + " " + user() + "@127.0.0.1 > /dev/null";
  }

  // OpenSSH's scp copying `from` to `to`, either of which may name a remote
  // path as `remote(path)` gives it. scp speaks SFTP to the server unless
  // `options` hold -O.
  std::string scp_command(int server, const std::string& options, const std::string& from, const std::string& to) const {
    return "scp -F /dev/null -q " + options + k_openssh_options + sshds[server].key().string() + " -P " +
           std::to_string(sshds[server].port) + " " + from + " " + to + " > /dev/null";
  }
  std::string remote(const fs::path& path) const { return user() + "@127.0.0.1:" + path.string(); }

  static constexpr const char* k_openssh_options =
      " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -i ";

  velmora::bench::BenchSshd sshds[2];
  fs::path source;
  std::string source_sha256;
  fs::path small;
  fs::path work;
};

Bench& bench() {
  static Bench b;
  return b;
}

void clear_work() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(bench().work, ignored)) fs::remove_all(entry.path(), ignored);
}

// Whether a copy holds the source's bytes, by their digests.
bool same_content(const fs::path& copy, const std::string& source_sha256) {
  return !source_sha256.empty() && velmora::bench::file_sha256(copy) == source_sha256;
}

// `command` run through the shell, timed as a whole; false when it failed.
bool run_timed(const std::string& command, double& elapsed) {
  const auto start = Clock::now();
  const bool ok = std::system(command.c_str()) == 0;
  elapsed = seconds(Clock::now() - start);
  return ok;
}

// `sftp -b` running `line`; the batch file is written here, before the timing.
std::string sftp_running(int server, const std::string& line) {
  auto& b = bench();
  const auto batch = b.sshds[0].dir / "batch.txt";
  std::ofstream(batch) << line << "\n";
  return b.sftp_command(server, batch);
}

// `velmora --serve` in a throw-away home whose inventory names both sshds
// as devices, and a page on its page socket that has trusted the host key
// of `server`'s device. The first failure is kept in `problem()`.
class PageRoad {
 public:
  PageRoad(const std::string& name, int server) {
    auto& b = bench();
    root_ = b.sshds[0].dir / name;
    for (const char* d : {"home", "config", "data", "cache", "state", "run"}) fs::create_directories(root_ / d);
    std::ofstream inventory(root_ / "velmora.toml");
    for (int s : {k_openssh_server, k_ge_server}) {
      inventory << "[auth." << k_device_ids[s] << "]\nusername = \"" << user()
                << "\"\nsecret = { backend = \"ssh_key\", path = \"" << b.sshds[s].key().string() << "\" }\n\n";
    }
    for (int s : {k_openssh_server, k_ge_server}) {
      inventory << "[[device]]\nid = \"" << k_device_ids[s] << "\"\nhost = \"127.0.0.1\"\nport = " << b.sshds[s].port
                << "\nvendor = \"linux\"\nauth = \"" << k_device_ids[s] << "\"\n\n";
    }
    inventory.close();
    page_.on_event = [this](const std::string& event, const Json& payload) {
      if (event == "files:transfer:update") on_update(payload);
    };
    if (!program_.start(root_, VELMORA_BIN)) {
      page_.fail(program_.problem());
      return;
    }
    if (!page_.open(program_.port(), program_.token())) return;
    // The page's prompt for the unknown host key is answered here, before
    // the rounds: a user trusts a device once.
    if (auto session = connect(server)) disconnect(*session);
  }

  ~PageRoad() {
    program_.stop();
    page_.close();
  }
  PageRoad(const PageRoad&) = delete;
  PageRoad& operator=(const PageRoad&) = delete;

  const std::string& problem() const { return page_.problem(); }
  // The update events the page read during the last transfer.
  std::uint64_t updates() const { return updates_; }

  // One transfer of `source` into `dest_dir` over a files session of its
  // own, as a page runs it; the transfer's final update, or nothing (and
  // `problem()` set) when a step failed or the transfer did not end done.
  std::optional<Json> transfer(int server, bool upload, const fs::path& source, const fs::path& dest_dir) {
    auto session = connect(server);
    if (!session) return std::nullopt;
    ended_.clear();
    id_.clear();
    updates_ = 0;
    const Json item{{"source_path", source.string()}, {"dest_dir", dest_dir.string()}};
    const Json args{{"session_id", *session},
                    {"direction", upload ? "upload" : "download"},
                    {"items", Json::array({item})},
                    {"policy", "overwrite"}};
    auto tickets = page_.call("files_enqueue", Json{{"args", args}}, k_call_limit);
    if (!tickets) return std::nullopt;
    if (!tickets->is_array() || tickets->size() != 1 || !(*tickets)[0].is_object() || !(*tickets)[0]["id"].is_string()) {
      page_.fail("files_enqueue: not one ticket: " + tickets->dump());
      return std::nullopt;
    }
    id_ = (*tickets)[0]["id"].get<std::string>();
    page_.pump(k_wait_limit, [this] { return ended_.contains(id_); });
    const auto end = ended_.find(id_);
    if (end == ended_.end()) {
      page_.fail("transfer " + id_ + " did not end within " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(k_wait_limit).count()) + " s");
      return std::nullopt;
    }
    const Json last = end->second;
    if (const auto state = last.value("state", std::string()); state != "done") {
      const auto error = last.contains("error") && last["error"].is_string() ? last["error"].get<std::string>()
                                                                             : std::string("no error text");
      page_.fail("transfer " + id_ + " ended " + state + ": " + error);
      return std::nullopt;
    }
    if (!disconnect(*session)) return std::nullopt;
    return last;
  }

 private:
  // A files session on `server`'s device; its id, or nothing.
  std::optional<std::string> connect(int server) {
    auto info = page_.call("files_connect", Json{{"deviceId", k_device_ids[server]}}, k_call_limit);
    if (!info) return std::nullopt;
    if (!info->is_object() || !(*info)["session_id"].is_string()) {
      page_.fail("files_connect: no session id: " + info->dump());
      return std::nullopt;
    }
    return (*info)["session_id"].get<std::string>();
  }

  bool disconnect(const std::string& session) {
    return page_.call("files_disconnect", Json{{"sessionId", session}}, k_call_limit).has_value();
  }

  // Updates may come before the ticket that names their transfer: each
  // transfer's final one is kept until the next transfer starts.
  void on_update(const Json& update) {
    if (!update.is_object() || !update.contains("id") || !update["id"].is_string()) return;
    const auto id = update["id"].get<std::string>();
    const auto state = update.value("state", std::string());
    ++updates_;
    if (state == "done" || state == "error" || state == "cancelled") ended_.emplace(id, update);
  }

  fs::path root_;
  velmora::bench::ServedProgram program_;
  velmora::bench::PageClient page_;
  std::map<std::string, Json> ended_;
  std::string id_;
  std::uint64_t updates_ = 0;
};

// Our side of a round, timed from before the page's `files_connect` to the
// reply of its `files_disconnect`; the transfer's final update, or nothing
// (and `problem` set) when it failed.
std::optional<Json> our_side(PageRoad& road, int server, bool upload, const fs::path& source, const fs::path& dest_dir,
                             double& elapsed, std::string& problem) {
  const auto start = Clock::now();
  auto last = road.transfer(server, upload, source, dest_dir);
  elapsed = seconds(Clock::now() - start);
  if (!last) problem = "through the page: " + road.problem();
  return last;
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
  for (int side : {k_ours, k_sftp, k_scp}) {
    const auto prefix = side == k_ours ? std::string() : std::string(k_side_names[side]) + "_";
    velmora::bench::rate_spread_counters(state, prefix + unit, took[side], amount);
  }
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

// The 200 MB file one way in turns: ours through the page, `sftp -b` with
// get or put, `scp`.
void transfer_in_turns(benchmark::State& state, int server, bool upload) {
  auto& b = bench();
  const std::string way = upload ? "upload" : "download";
  std::vector<double> took[3];
  std::string problem;
  PageRoad road(std::string("serve-") + (server == k_ge_server ? "ge-" : "") + way, server);
  if (!road.problem().empty()) {
    state.SkipWithError(("the page road did not open: " + road.problem()).c_str());
    return;
  }
  const bool ran = rounds_in_turns(
      state, took, problem, "the " + way + " failed or its copy differs from the source",
      [&](int side, double& elapsed) {
        // Ours keeps the source's name, as a page's transfer does.
        const auto target = side == k_ours ? b.work / b.source.filename()
                                           : b.work / (std::string(k_side_names[side]) + "-" + way + ".bin");
        bool done = false;
        if (side == k_ours) {
          done = our_side(road, server, upload, b.source, b.work, elapsed, problem).has_value();
        } else if (side == k_sftp) {
          done = run_timed(sftp_running(server, (upload ? "put " : "get ") + b.source.string() + " " + target.string()),
                           elapsed);
        } else {
          // gesftpserver answers writes out of order, and scp's SFTP mode
          // then cuts the file it wrote in place at the first gap in the
          // answers; its own protocol (-O) uploads there whole.
          const std::string options = upload && server == k_ge_server ? "-O" : "";
          done = run_timed(upload ? b.scp_command(server, options, b.source.string(), b.remote(target))
                                  : b.scp_command(server, options, b.remote(b.source), target.string()),
                           elapsed);
        }
        return done && same_content(target, b.source_sha256);
      });
  if (!ran) return;
  state.SetBytesProcessed(static_cast<std::int64_t>(took[k_ours].size() * k_file_bytes));
  report_sides(state, took, static_cast<double>(k_file_bytes), "bytes_per_second", false);
}

void BM_VelmoraSftpDownload(benchmark::State& state) { transfer_in_turns(state, k_openssh_server, false); }
BENCHMARK(BM_VelmoraSftpDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_VelmoraSftpUpload(benchmark::State& state) { transfer_in_turns(state, k_openssh_server, true); }
BENCHMARK(BM_VelmoraSftpUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_VelmoraSftpDownloadGe(benchmark::State& state) { transfer_in_turns(state, k_ge_server, false); }
BENCHMARK(BM_VelmoraSftpDownloadGe)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_VelmoraSftpUploadGe(benchmark::State& state) { transfer_in_turns(state, k_ge_server, true); }
BENCHMARK(BM_VelmoraSftpUploadGe)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Regular files in `folder` whose bytes are those of the small files'
// source, each compared whole.
std::size_t count_whole_files(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream got(entry.path(), std::ios::binary), want(bench().small / entry.path().filename(), std::ios::binary);
    const std::string a((std::istreambuf_iterator<char>(got)), {}), b((std::istreambuf_iterator<char>(want)), {});
    n += a == b && a.size() == k_small_file_bytes ? 1 : 0;
  }
  return n;
}

// The folder one way in turns: ours through the page, `sftp -b` with
// `put -r` or `get -r`, `scp -r`. The files are compared with their sources
// after each side.
void folder_in_turns(benchmark::State& state, int server, bool upload) {
  auto& b = bench();
  std::vector<double> took[3];
  std::string problem;
  std::uint64_t events = 0;
  PageRoad road(std::string("serve-folder-") + (server == k_ge_server ? "ge-" : "") + (upload ? "upload" : "download"),
                server);
  if (!road.problem().empty()) {
    state.SkipWithError(("the page road did not open: " + road.problem()).c_str());
    return;
  }
  const bool ran = rounds_in_turns(
      state, took, problem, "files are missing or differ after the folder transfer", [&](int side, double& elapsed) {
        bool done = false;
        fs::path target = b.work / b.small.filename();
        if (side == k_ours) {
          const auto last = our_side(road, server, upload, b.small, b.work, elapsed, problem);
          events = road.updates();
          if (last && last->value("files_done", std::uint64_t{0}) != static_cast<std::uint64_t>(k_small_files)) {
            problem = "ours: the transfer counted " + std::to_string(last->value("files_done", std::uint64_t{0})) +
                      " files";
            return false;
          }
          done = last.has_value();
        } else if (side == k_sftp) {
          target = b.work / "sftp-small";
          done = run_timed(sftp_running(server,
                                        (upload ? "put -r " : "get -r ") + b.small.string() + " " + target.string()),
                           elapsed);
        } else {
          target = b.work / "scp-small";
          done = run_timed(upload ? b.scp_command(server, "-r", b.small.string(), b.remote(target))
                                  : b.scp_command(server, "-r", b.remote(b.small), target.string()),
                           elapsed);
        }
        return done && count_whole_files(target) == static_cast<std::size_t>(k_small_files);
      });
  if (!ran) return;
  report_sides(state, took, static_cast<double>(k_small_files), "files_per_s", true);
  state.counters["seconds"] = velmora::bench::median(took[k_ours]);
  state.counters["sftp_seconds"] = velmora::bench::median(took[k_sftp]);
  state.counters["page_events"] = static_cast<double>(events);
}

void BM_VelmoraSftpSmallFilesUpload(benchmark::State& state) { folder_in_turns(state, k_openssh_server, true); }
BENCHMARK(BM_VelmoraSftpSmallFilesUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_VelmoraSftpSmallFilesDownload(benchmark::State& state) { folder_in_turns(state, k_openssh_server, false); }
BENCHMARK(BM_VelmoraSftpSmallFilesDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_VelmoraSftpSmallFilesUploadGe(benchmark::State& state) { folder_in_turns(state, k_ge_server, true); }
BENCHMARK(BM_VelmoraSftpSmallFilesUploadGe)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_VelmoraSftpSmallFilesDownloadGe(benchmark::State& state) { folder_in_turns(state, k_ge_server, false); }
BENCHMARK(BM_VelmoraSftpSmallFilesDownloadGe)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
