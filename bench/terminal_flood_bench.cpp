// Ctrl-C in a flood of terminal output, and keystroke echo, through the
// page's own road (`velmora --serve` as a child, its page socket), read by a
// page that draws at 2 MB/s and says what it has drawn
// (`terminal_output_drawn`), each beside a terminal that reads its pty at
// the same 2 MB/s, in turns:
//   BM_SshFloodCtrlC         `yes` for 10 s in an SSH session to a local sshd,
//                            then Ctrl-C and `echo flood-done-$((6*7))`: the
//                            time from Ctrl-C until "flood-done-42" is drawn
//                            (`ctrl_c_to_prompt_s`, median) beside `ssh -tt`
//                            to the same sshd under a pty
//                            (`ssh_tt_ctrl_c_to_prompt_s`), and the program's
//                            largest resident set above its idle one while
//                            flooded (`peak_rss_above_idle_mb`)
//   BM_LocalShellFloodCtrlC  the same in a local bash, beside bash in a pty
//                            (`bash_pty_ctrl_c_to_prompt_s`)
//   BM_LocalShellFloodCtrlCBesideStalledPage
//                            the same local bash with a second page
//                            connection on the session that reads nothing
//                            (a 4 KiB receive buffer), beside the same
//                            program with the measured page alone
//                            (`one_page_ctrl_c_to_prompt_s`, and the flood
//                            bytes each page got: `flood_bytes_arrived`,
//                            `one_page_flood_bytes_arrived`)
//   BM_SshKeystrokeEcho      keys typed one at a time into `cat` in an SSH
//                            session, each timed until the page reads its
//                            echo, beside `ssh -tt` to the same sshd under a
//                            pty (`echo_us`, `ssh_tt_echo_us`: medians, with
//                            _min, _max and the p99s)
// Each time is reported as the median of its rounds (or keys), with their
// least and most beside it (_min, _max).
// A program that refuses the drawn reports (one from before they existed) is
// still measured: `drawn_reports_refused` counts the refusals, and a marker
// that arrived but would be drawn only after the wait limit is figured from
// the drawing rate (`projected_rounds`).

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_page.hpp"
#include "bench_sshd.hpp"
#include "bench_turns.hpp"
#include "velmora/core/base64.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using velmora::bench::user;

constexpr double k_draw_rate = 2e6;  // bytes per second
constexpr std::uint64_t k_report_every = 64 * 1024;
constexpr auto k_report_interval = std::chrono::milliseconds(100);
constexpr auto k_flood = std::chrono::seconds(10);
constexpr auto k_wait_limit = std::chrono::seconds(30);
constexpr auto k_call_limit = std::chrono::seconds(60);
constexpr std::size_t k_pty_read = 4096;
constexpr std::string_view k_ready_command = "echo flood-ready-$((1+1))\n";
constexpr std::string_view k_ready_marker = "flood-ready-2";
constexpr std::string_view k_done_command = "echo flood-done-$((6*7))\n";
constexpr std::string_view k_done_marker = "flood-done-42";
constexpr int k_rounds = 3;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

Clock::duration draw_time(std::size_t bytes) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(bytes) /
                                                                                   k_draw_rate));
}

velmora::bench::BenchSshd& sshd() {
  static velmora::bench::BenchSshd s;
  return s;
}

// VmRSS of a process in bytes; nothing once it is gone.
std::optional<std::uint64_t> resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return std::nullopt;
}

// The largest resident set of a process while it runs, sampled every 2 ms.
class RssSampler {
 public:
  explicit RssSampler(pid_t pid)
      : thread_([this, pid] {
    // Bounded by count as well as by the caller's stop: 2 ms × 100,000.
          for (int i = 0; i < 100'000 && !stop_; ++i) {
            peak_ = std::max<std::uint64_t>(peak_, resident_bytes(pid).value_or(0));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~RssSampler() { stop(); }
  std::uint64_t stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> peak_{0};
  std::thread thread_;
};

// What a terminal has been given to draw and what it has drawn, at
// `k_draw_rate`: a chunk is drawn once the chunks before it are and its
// bytes' time has passed since it arrived or the drawing got free.
class DrawPace {
 public:
  struct Chunk {
    Clock::time_point arrived;
    std::size_t size;
    std::uint64_t end;
    bool marker;
  };

  // Forgets what waits and what was drawn: a new terminal.
  void reset() {
    queue_.clear();
    free_at_ = Clock::time_point{};
    drawn_end_ = 0;
    watch({});
  }

  // Looks for `marker` in what arrives from now on.
  void watch(std::string marker) {
    marker_ = std::move(marker);
    tail_.clear();
    marker_arrived_ = false;
    marker_drawn_at_.reset();
  }

  void arrive(std::string_view bytes, std::uint64_t end) {
    bool found = false;
    if (!marker_arrived_ && !marker_.empty()) {
      // The marker may straddle two chunks.
      std::string joined = tail_;
      joined.append(bytes.substr(0, std::min(bytes.size(), marker_.size())));
      found = joined.find(marker_) != std::string::npos || bytes.find(marker_) != std::string_view::npos;
      tail_.append(bytes.substr(bytes.size() > marker_.size() ? bytes.size() - marker_.size() : 0));
      if (tail_.size() > marker_.size()) tail_.erase(0, tail_.size() - marker_.size());
      marker_arrived_ = found;
    }
    queue_.push_back({Clock::now(), bytes.size(), end, found});
    arrived_bytes_ += bytes.size();
  }

  // Draws what the rate allows by now.
  void draw() {
    const auto now = Clock::now();
    while (!queue_.empty()) {
      const auto& c = queue_.front();
      const auto finish = std::max(free_at_, c.arrived) + draw_time(c.size);
      if (finish > now) break;
      free_at_ = finish;
      drawn_end_ = c.end;
      if (c.marker) marker_drawn_at_ = finish;
      queue_.pop_front();
    }
  }

  // When the marker will have been drawn, once it has arrived.
  std::optional<Clock::time_point> marker_drawn_by() const {
    if (marker_drawn_at_) return marker_drawn_at_;
    auto free = free_at_;
    for (const auto& c : queue_) {
      free = std::max(free, c.arrived) + draw_time(c.size);
      if (c.marker) return free;
    }
    return std::nullopt;
  }

  std::optional<Clock::time_point> marker_drawn_at() const { return marker_drawn_at_; }
  bool marker_arrived() const { return marker_arrived_; }
  std::uint64_t drawn_end() const { return drawn_end_; }
  std::uint64_t arrived_bytes() const { return arrived_bytes_; }
  // When what has arrived will all have been drawn.
  Clock::time_point all_drawn_by() const {
    auto free = free_at_;
    for (const auto& c : queue_) free = std::max(free, c.arrived) + draw_time(c.size);
    return free;
  }

 private:
  std::deque<Chunk> queue_;
  Clock::time_point free_at_{};
  std::uint64_t drawn_end_ = 0;
  std::uint64_t arrived_bytes_ = 0;
  std::string marker_;
  std::string tail_;
  bool marker_arrived_ = false;
  std::optional<Clock::time_point> marker_drawn_at_;
};

// A side of a round: opens its terminal, sends bytes, lets time pass while
// it reads and draws, and closes.
class FloodSide {
 public:
  virtual ~FloodSide() = default;
  virtual bool open() = 0;
  virtual bool send(std::string_view bytes) = 0;
  // Reads and draws for up to `d`, returning early once `done` holds.
  virtual bool pump(Clock::duration d, const std::function<bool()>& done) = 0;
  virtual void close() = 0;
  virtual const std::string& problem() const = 0;
  DrawPace& pace() { return pace_; }

 protected:
  DrawPace pace_;
};

// `velmora --serve` in a throw-away home with the sshd's device in its
// inventory, and one page connection to it that draws at `k_draw_rate`.
class Backend final : public FloodSide {
 public:
  enum class Kind { ssh, local };

  // `stalled_page`: a second page connection on each session, open while
  // the session is, that reads nothing. `folder`: the program's files under
  // the sshd's folder.
  // `extra_env`: more of the program's environment.
  explicit Backend(Kind kind, bool stalled_page = false, const std::string& folder = {},
                   const std::vector<std::string>& extra_env = {})
      : kind_(kind), stalled_page_(stalled_page) {
    auto& s = sshd();
    root_ = s.dir / (!folder.empty()     ? folder
                     : kind == Kind::ssh ? "flood-serve-ssh"
                     : stalled_page      ? "flood-serve-local-stalled"
                                         : "flood-serve-local");
    for (const char* d : {"home", "config", "data", "cache", "state", "run"}) fs::create_directories(root_ / d);
    std::ofstream(root_ / "velmora.toml")
        << "[auth.lab]\nusername = \"" << user() << "\"\nsecret = { backend = \"ssh_key\", path = \""
        << s.key().string() << "\" }\n\n[[device]]\nid = \"bench\"\nhost = \"127.0.0.1\"\nport = " << s.port
        << "\nvendor = \"linux\"\nauth = \"lab\"\n";
    page_.on_raw = [this](std::string_view message) {
      if (message.find("\"event\":\"pty:") == std::string_view::npos) return false;
      if (!output_key_.empty() && message.find(output_key_) != std::string_view::npos) on_output(message);
      return true;
    };
    page_.on_reply = [this](int id, const Json& reply) {
      if (reports_.erase(id) == 0) return false;
      if (!reply.contains("ok")) ++refused_reports_;
      return true;
    };
    page_.on_turn = [this] {
      pace_.draw();
      report();
    };
    if (!program_.start(root_, VELMORA_BIN, extra_env)) {
      fail(program_.problem());
    } else {
      page_.open(program_.port(), program_.token());
    }
  }

  ~Backend() override {
    program_.stop();
    page_.close();
  }

  const std::string& problem() const override { return page_.problem(); }
  pid_t pid() const { return program_.pid(); }
  int refused_reports() const { return refused_reports_; }

  bool open() override {
    if (!problem().empty()) return false;
    pace_.reset();
    auto reply = kind_ == Kind::ssh
                     ? call("connect_device", Json{{"deviceId", "bench"}})
                     : call("open_local_shell", Json{{"params", Json{{"program", "bash"}, {"label", "flood"}}}});
    if (!reply) return false;
    if (kind_ == Kind::ssh && reply->is_string()) {
      session_ = reply->get<std::string>();
    } else if (kind_ == Kind::local && reply->is_object() && (*reply)["session_id"].is_string()) {
      session_ = (*reply)["session_id"].get<std::string>();
    } else {
      return fail("unexpected session reply: " + reply->dump());
    }
    output_key_ = "\"event\":\"pty:" + session_ + ":output\"";
    if (stalled_page_) {
      stalled_.emplace();
      if (!stalled_->open(program_.port(), program_.token(), 4096))
        return fail("the stalled page: " + stalled_->problem());
    }
    own_end_ = 0;
    reported_end_ = 0;
    reported_at_ = Clock::now();
    return true;
  }

  bool send(std::string_view bytes) override {
    page_.send("send_input", Json{{"sessionId", session_}, {"dataB64", velmora::core::base64_encode_unpadded(bytes)}});
    return problem().empty();
  }

  bool pump(Clock::duration d, const std::function<bool()>& done) override { return page_.pump(d, done); }

  void close() override {
    if (session_.empty() || !problem().empty()) return;
    call(kind_ == Kind::ssh ? "disconnect_session" : "disconnect_local_session", Json{{"sessionId", session_}});
    stalled_.reset();
    session_.clear();
    output_key_.clear();
  }

 private:
  bool fail(std::string text) { return page_.fail(std::move(text)); }

  void on_output(std::string_view message) {
    constexpr std::string_view data_key = "\"data_b64\":\"";
    const auto at = message.find(data_key);
    if (at == std::string_view::npos) return;
    const auto begin = at + data_key.size();
    const auto stop = message.find('"', begin);
    auto bytes = velmora::core::base64_decode_unpadded(message.substr(begin, stop - begin));
    if (!bytes) {
      fail("an output event that does not decode");
      return;
    }
    own_end_ += bytes->size();
    // A program that does not count its output is reported our own count.
    std::uint64_t end = own_end_;
    constexpr std::string_view end_key = "\"end\":";
    if (const auto e = message.find(end_key); e != std::string_view::npos) {
      end = std::strtoull(message.data() + e + end_key.size(), nullptr, 10);
    }
    pace_.arrive(*bytes, end);
  }

  void report() {
    const auto drawn = pace_.drawn_end();
    if (session_.empty() || drawn <= reported_end_) return;
    const auto now = Clock::now();
    if (drawn - reported_end_ < k_report_every && now - reported_at_ < k_report_interval) return;
    reported_end_ = drawn;
    reported_at_ = now;
    reports_.insert(page_.send("terminal_output_drawn",
                               Json{{"sessionId", session_}, {"pageId", "flood-bench-page"}, {"end", drawn}}));
  }

  std::optional<Json> call(std::string_view command, const Json& args) {
    return page_.call(command, args, k_call_limit);
  }

  Kind kind_;
  bool stalled_page_ = false;
  std::optional<velmora::bench::PageClient> stalled_;
  fs::path root_;
  velmora::bench::ServedProgram program_;
  velmora::bench::PageClient page_;
  std::set<int> reports_;
  int refused_reports_ = 0;
  std::string session_;
  std::string output_key_;
  std::uint64_t own_end_ = 0;
  std::uint64_t reported_end_ = 0;
  Clock::time_point reported_at_{};
};

// A program under a pty (`ssh -tt` to the sshd, or bash) whose output is read
// only as fast as it is drawn.
class PtySide final : public FloodSide {
 public:
  explicit PtySide(std::vector<std::string> argv) : argv_(std::move(argv)) {
    home_ = sshd().dir / "flood-pty-home";
    fs::create_directories(home_);
  }
  ~PtySide() override { close(); }

  const std::string& problem() const override { return problem_; }

  bool open() override {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v(*e);
      if (v.starts_with("HOME=") || v.starts_with("TERM=") || v.starts_with("COLORTERM=")) continue;
      env.emplace_back(v);
    }
    // As the program's local shells get.
    env.push_back("HOME=" + home_.string());
    env.push_back("TERM=xterm-256color");
    env.push_back("COLORTERM=truecolor");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    winsize size{24, 80, 0, 0};
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ < 0) {
      problem_ = "forkpty failed";
      return false;
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    end_ = 0;
    pace_.reset();
    return true;
  }

  bool send(std::string_view bytes) override {
    const auto deadline = Clock::now() + k_wait_limit;
    while (!bytes.empty() && Clock::now() < deadline) {
      const auto n = ::write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        problem_ = std::string("writing to the pty failed: ") + std::strerror(errno);
        return false;
      } else {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 10);
      }
    }
    if (!bytes.empty()) problem_ = "the pty took no input";
    return bytes.empty();
  }

  bool pump(Clock::duration d, const std::function<bool()>& done) override {
    const auto until = Clock::now() + d;
    for (int i = 0; i < 10'000'000; ++i) {
      pace_.draw();
      if (done && done()) return true;
      auto now = Clock::now();
      if (now >= until) return true;
      // The next read waits until what was read before is drawn.
      if (const auto free = pace_.all_drawn_by(); free > now) {
        std::this_thread::sleep_for(std::min(free, until) - now);
        continue;
      }
      pollfd p{master_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
      if (::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 2))) <= 0) continue;
      char buffer[k_pty_read];
      const auto n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) {
        end_ += static_cast<std::uint64_t>(n);
        pace_.arrive(std::string_view(buffer, static_cast<std::size_t>(n)), end_);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        problem_ = "the pty program ended";
        return false;
      }
    }
    return true;
  }

  void close() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGHUP);
      velmora::bench::reap(pid_);
      pid_ = -1;
    }
    if (master_ >= 0) {
      ::close(master_);
      master_ = -1;
    }
  }

 private:
  std::vector<std::string> argv_;
  fs::path home_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::uint64_t end_ = 0;
  std::string problem_;
};

struct RoundResult {
  double ctrl_c_to_prompt_s = 0;
  bool projected = false;
  std::uint64_t peak_rss_above_idle = 0;
  std::uint64_t arrived_bytes = 0;
};

// One flood on one side: ready, `yes` for `k_flood`, Ctrl-C, the marker
// echoed; timed from Ctrl-C until the marker is drawn.
std::optional<RoundResult> flood_round(FloodSide& side, pid_t measured, std::string& problem) {
  auto fail = [&](std::string text) -> std::optional<RoundResult> {
    problem = side.problem().empty() ? std::move(text) : text + ": " + side.problem();
    side.close();
    return std::nullopt;
  };
  if (!side.open()) return fail("the terminal did not open");
  auto& pace = side.pace();
  pace.watch(std::string(k_ready_marker));
  if (!side.send(k_ready_command)) return fail("the shell took no input");
  if (!side.pump(k_wait_limit, [&] { return pace.marker_drawn_at().has_value(); }) || !pace.marker_drawn_at()) {
    return fail("the shell did not answer within 30 s");
  }
  // What the prompt left to draw is drawn before the flood.
  side.pump(std::chrono::milliseconds(200), {});

  const auto idle_rss = measured > 0 ? resident_bytes(measured).value_or(0) : 0;
  std::optional<RssSampler> sampler;
  if (measured > 0) sampler.emplace(measured);
  const auto arrived_before = pace.arrived_bytes();
  if (!side.send("yes\n") || !side.pump(k_flood, {})) return fail("the flood failed");

  pace.watch(std::string(k_done_marker));
  const auto ctrl_c = Clock::now();
  if (!side.send("\x03") || !side.send(k_done_command)) return fail("Ctrl-C was not taken");
  side.pump(k_wait_limit, [&] { return pace.marker_drawn_at().has_value(); });
  RoundResult result;
  result.arrived_bytes = pace.arrived_bytes() - arrived_before;
  if (sampler) result.peak_rss_above_idle = std::max(sampler->stop(), idle_rss) - idle_rss;
  if (!side.problem().empty()) return fail("the terminal failed after Ctrl-C");
  // A program that ignores the drawn reports may have given the page more
  // than it draws in the limit: its figure follows from the drawing rate.
  const auto drawn = pace.marker_drawn_by();
  if (!drawn) return fail("\"flood-done-42\" did not arrive within 30 s of Ctrl-C");
  result.projected = !pace.marker_drawn_at().has_value();
  result.ctrl_c_to_prompt_s = seconds(*drawn - ctrl_c);
  side.close();
  if (!side.problem().empty()) return fail("the terminal did not close");
  return result;
}

std::vector<std::string> ssh_tt_argv() {
  auto& s = sshd();
  return {"/usr/bin/ssh",
          "-tt",
          "-F",
          "/dev/null",
          "-o",
          "BatchMode=yes",
          "-o",
          "StrictHostKeyChecking=no",
          "-o",
          "UserKnownHostsFile=/dev/null",
          "-o",
          "LogLevel=ERROR",
          "-i",
          s.key().string(),
          "-p",
          std::to_string(s.port),
          user() + "@127.0.0.1"};
}

void run_flood(benchmark::State& state, Backend::Kind kind, std::vector<std::string> anchor_argv,
               const char* anchor_counter) {
  Backend ours(kind);
  PtySide anchor(std::move(anchor_argv));
  std::vector<double> our_times, anchor_times;
  std::uint64_t peak = 0;
  double arrived = 0;
  int projected = 0;
  std::string problem;
  std::size_t round = 0;
  for (auto _ : state) {
    const bool ok = velmora::bench::round_in_turns(round++, 2, [&](int side) {
      if (side == 0) {
        auto r = flood_round(ours, ours.pid(), problem);
        if (!r) return false;
        our_times.push_back(r->ctrl_c_to_prompt_s);
        peak = std::max(peak, r->peak_rss_above_idle);
        arrived += static_cast<double>(r->arrived_bytes);
        projected += r->projected ? 1 : 0;
        return true;
      }
      auto r = flood_round(anchor, -1, problem);
      if (!r) return false;
      anchor_times.push_back(r->ctrl_c_to_prompt_s);
      return true;
    });
    if (!ok) {
      state.SkipWithError(problem.c_str());
      return;
    }
    state.SetIterationTime(our_times.back());
  }
  if (our_times.empty() || anchor_times.size() != our_times.size()) return;
  const double figure = velmora::bench::median(our_times);
  const double anchor_figure = velmora::bench::median(anchor_times);
  velmora::bench::spread_counters(state, "ctrl_c_to_prompt_s", our_times);
  velmora::bench::spread_counters(state, anchor_counter, anchor_times);
  state.counters["over_anchor"] = figure / anchor_figure;
  // The worst round: the bound holds for every flood.
  state.counters["peak_rss_above_idle_mb"] = static_cast<double>(peak) / 1e6;
  state.counters["flood_bytes_arrived"] = arrived / static_cast<double>(our_times.size());
  state.counters["projected_rounds"] = projected;
  state.counters["drawn_reports_refused"] = ours.refused_reports();
}

void BM_SshFloodCtrlC(benchmark::State& state) {
  run_flood(state, Backend::Kind::ssh, ssh_tt_argv(), "ssh_tt_ctrl_c_to_prompt_s");
}
BENCHMARK(BM_SshFloodCtrlC)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(k_rounds);

void BM_LocalShellFloodCtrlC(benchmark::State& state) {
  run_flood(state, Backend::Kind::local, {"/bin/bash"}, "bash_pty_ctrl_c_to_prompt_s");
}
BENCHMARK(BM_LocalShellFloodCtrlC)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(k_rounds);

// The measured page beside a stalled one, in turns with the same page alone.
void BM_LocalShellFloodCtrlCBesideStalledPage(benchmark::State& state) {
  Backend beside(Backend::Kind::local, true);
  Backend alone(Backend::Kind::local);
  std::vector<double> beside_times, alone_times;
  double beside_arrived = 0;
  double alone_arrived = 0;
  std::string problem;
  std::size_t round = 0;
  for (auto _ : state) {
    const bool ok = velmora::bench::round_in_turns(round++, 2, [&](int side) {
      auto& backend = side == 0 ? beside : alone;
      auto r = flood_round(backend, -1, problem);
      if (!r) return false;
      (side == 0 ? beside_times : alone_times).push_back(r->ctrl_c_to_prompt_s);
      (side == 0 ? beside_arrived : alone_arrived) += static_cast<double>(r->arrived_bytes);
      return true;
    });
    if (!ok) {
      state.SkipWithError(problem.c_str());
      return;
    }
    state.SetIterationTime(beside_times.back());
  }
  if (beside_times.empty() || alone_times.size() != beside_times.size()) return;
  const double figure = velmora::bench::median(beside_times);
  const double anchor_figure = velmora::bench::median(alone_times);
  const auto rounds = static_cast<double>(beside_times.size());
  velmora::bench::spread_counters(state, "ctrl_c_to_prompt_s", beside_times);
  velmora::bench::spread_counters(state, "one_page_ctrl_c_to_prompt_s", alone_times);
  state.counters["over_anchor"] = figure / anchor_figure;
  state.counters["flood_bytes_arrived"] = beside_arrived / rounds;
  state.counters["one_page_flood_bytes_arrived"] = alone_arrived / rounds;
  state.counters["drawn_reports_refused"] = beside.refused_reports();
}
BENCHMARK(BM_LocalShellFloodCtrlCBesideStalledPage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(k_rounds);

// Keystroke echo through the page socket: `cat` with the terminal's echo on
// in an SSH session of the program, keys typed one at a time from the page
// (`send_input`), each timed until its echo is read off the page socket as
// an output event, beside `ssh -tt` to the same sshd under a pty, the key
// written to the pty and timed until its echo is read back; 100 keys a side
// in turns each round.
constexpr std::string_view k_echo_setup = "stty echo; echo echo-ready-$((2+2)); cat > /dev/null\n";
constexpr std::string_view k_echo_ready = "echo-ready-4";
constexpr int k_keys_per_turn = 100;
constexpr int k_echo_rounds = 10;

// The side's terminal opened and `cat` reading, with what the shell printed
// before it read.
bool start_echo(FloodSide& side, std::string& problem) {
  auto& pace = side.pace();
  if (!side.open()) {
    problem = "the terminal did not open: " + side.problem();
    return false;
  }
  pace.watch(std::string(k_echo_ready));
  if (!side.send(k_echo_setup) || !side.pump(k_wait_limit, [&] { return pace.marker_arrived(); }) ||
      !pace.marker_arrived()) {
    problem = "cat did not start within 30 s: " + side.problem();
    return false;
  }
  side.pump(std::chrono::milliseconds(200), {});
  return side.problem().empty();
}

// When a key was typed and when its echo was read.
struct KeyTimes {
  Clock::time_point typed, echoed;
};

// One key from the typing to its echo; nothing when no echo came.
std::optional<KeyTimes> echo_key(FloodSide& side) {
  auto& pace = side.pace();
  pace.watch("k");
  const auto start = Clock::now();
  if (!side.send("k") || !side.pump(k_wait_limit, [&] { return pace.marker_arrived(); }) || !pace.marker_arrived()) {
    return std::nullopt;
  }
  return KeyTimes{start, Clock::now()};
}

// The stages of a key's road through the program, as the program's key
// trace (VELMORA_KEY_TRACE) times them, with the page's typing before and
// its reading after.
constexpr const char* k_road_stages[] = {"typed",         "frame read",   "input written", "output read", "published",
                                         "event emitted", "frame queued", "frame written", "echo read"};
constexpr std::size_t k_road_times = std::size(k_road_stages);

// The program's trace lines from byte `from` of `path`, each joined with the
// page's times of its key (the keys in the order typed, one line each);
// empty when the counts differ.
std::vector<std::array<std::int64_t, k_road_times>> key_roads(const std::string& path, std::uintmax_t from,
                                                              const std::vector<KeyTimes>& keys, int& direct) {
  std::ifstream in(path);
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<std::array<std::int64_t, k_road_times>> roads;
  direct = 0;
  for (std::string way; in >> way;) {
    std::array<std::int64_t, k_road_times> road{};
    for (std::size_t i = 1; i + 1 < k_road_times; ++i) in >> road[i];
    direct += way == "direct" ? 1 : 0;
    roads.push_back(road);
  }
  if (roads.size() != keys.size()) return {};
  const auto ns = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  for (std::size_t k = 0; k < keys.size(); ++k) {
    roads[k].front() = ns(keys[k].typed);
    roads[k].back() = ns(keys[k].echoed);
  }
  return roads;
}

// Each stage's time from the one before, median and p99 over the keys.
void print_key_roads(const std::vector<std::array<std::int64_t, k_road_times>>& roads, int direct) {
  std::printf("key road over %zu keys (%d written at once from the page's thread), µs from the stage before:\n",
              roads.size(), direct);
  for (std::size_t i = 1; i < k_road_times; ++i) {
    std::vector<double> steps;
    for (const auto& road : roads) {
      if (road[i] != 0 && road[i - 1] != 0) steps.push_back(static_cast<double>(road[i] - road[i - 1]) / 1e3);
    }
    if (steps.empty()) continue;
    std::sort(steps.begin(), steps.end());
    std::printf("  %-14s median %8.1f  p99 %8.1f\n", k_road_stages[i], velmora::bench::median(steps),
                steps[std::min(steps.size() - 1, steps.size() * 99 / 100)]);
  }
}

double percentile(std::vector<double> values, std::size_t per_hundred) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * per_hundred / 100)];
}

void BM_SshKeystrokeEcho(benchmark::State& state) {
  // VELMORA_BENCH_KEY_TRACE=<file>: the program times each key's road into
  // the file, and the stages are printed.
  const char* trace = std::getenv("VELMORA_BENCH_KEY_TRACE");
  const std::string trace_path = trace != nullptr ? trace : "";
  std::vector<std::string> trace_env;
  if (!trace_path.empty()) trace_env.push_back("VELMORA_KEY_TRACE=" + trace_path);
  Backend ours(Backend::Kind::ssh, false, "echo-serve-ssh", trace_env);
  PtySide anchor(ssh_tt_argv());
  FloodSide* sides[] = {&ours, &anchor};
  std::string problem;
  for (auto* side : sides) {
    if (!start_echo(*side, problem)) {
      state.SkipWithError(problem.c_str());
      return;
    }
  }
  std::error_code no_size;
  const auto trace_from = trace_path.empty() ? 0 : fs::file_size(trace_path, no_size);
  std::vector<KeyTimes> our_keys;
  std::vector<double> keys[2];
  std::size_t round = 0;
  for (auto _ : state) {
    double ours_seconds = 0;
    const bool ok = velmora::bench::round_in_turns(round++, 2, [&](int side) {
      for (int i = 0; i < k_keys_per_turn; ++i) {
        const auto took = echo_key(*sides[side]);
        if (!took) {
          problem = std::string(side == 0 ? "through the page" : "ssh -tt") + ": a key was not echoed within 30 s" +
                    (sides[side]->problem().empty() ? "" : ": " + sides[side]->problem());
          return false;
        }
        const double took_seconds = seconds(took->echoed - took->typed);
        keys[side].push_back(took_seconds);
        if (side == 0) {
          ours_seconds += took_seconds;
          our_keys.push_back(*took);
        }
      }
      return true;
    });
    if (!ok) {
      state.SkipWithError(problem.c_str());
      return;
    }
    state.SetIterationTime(ours_seconds);
  }
  for (auto* side : sides) side->close();
  if (keys[0].empty() || keys[1].size() != keys[0].size()) return;
  if (!trace_path.empty()) {
    int direct = 0;
    const auto roads = key_roads(trace_path, no_size ? 0 : trace_from, our_keys, direct);
    if (roads.empty()) {
      std::printf("the key trace does not hold one line per key typed through the page\n");
    } else {
      print_key_roads(roads, direct);
    }
  }
  state.counters["keys"] = static_cast<double>(keys[0].size());
  velmora::bench::spread_counters(state, "echo_us", keys[0], 1e6);
  velmora::bench::spread_counters(state, "ssh_tt_echo_us", keys[1], 1e6);
  state.counters["echo_p99_us"] = percentile(keys[0], 99) * 1e6;
  state.counters["ssh_tt_echo_p99_us"] = percentile(keys[1], 99) * 1e6;
  state.counters["over_anchor"] = velmora::bench::median(keys[0]) / velmora::bench::median(keys[1]);
}
BENCHMARK(BM_SshKeystrokeEcho)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(k_echo_rounds);

}  // namespace

BENCHMARK_MAIN();
