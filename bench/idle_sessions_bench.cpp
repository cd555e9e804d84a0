// What idle SSH sessions cost, through the page's own road (`velmora
// --serve` as a child, its page socket, connect_device), each beside the
// same number of OpenSSH clients holding a connection open (`ssh -N`) to the
// same local sshd:
//   BM_VelmoraIdle/N         the CPU each client side uses over the same 30 s
//                            with N connections of each open and idle, in
//                            percent of one core (`cpu_percent`,
//                            `ssh_cpu_percent`)
//   BM_VelmoraConnectAtOnce  50 connections started at once, by the backend
//                            and by 50 `ssh -N` in turns, three rounds each:
//                            the time until the last is authenticated
//                            (`last_connected_s`, `ssh_last_connected_s`,
//                            medians) and ours over OpenSSH's (`over_ssh`)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "bench_served.hpp"
#include "bench_sshd.hpp"
#include "bench_turns.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using velmora::bench::user;

constexpr auto k_idle_window = std::chrono::seconds(30);
constexpr int k_at_once = 50;
constexpr auto k_wait_limit = std::chrono::seconds(120);

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

velmora::bench::BenchSshd& sshd() {
  static velmora::bench::BenchSshd s;
  return s;
}

// User and system CPU time of a process so far, in seconds; nothing once it is gone.
std::optional<double> cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i < 14 && fields >> field; ++i) {}
  unsigned long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return std::nullopt;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Waits up to 5 s for a child to end, then kills it.
void reap(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Starts `argv` with `envp` (the caller's environment when null), its
// standard output or error (`which`) on a pipe whose read end is returned.
pid_t spawn(std::vector<std::string> argv, char** envp, int which, int& read_end) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(out[1], which);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, which == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO);
    ::execve(args[0], args.data(), envp != nullptr ? envp : environ);
    ::_exit(127);
  }
  ::close(out[1]);
  read_end = out[0];
  return pid;
}

// OpenSSH clients each holding one connection with no session, as `ssh -N`
// does; each says when it is authenticated.
class SshClients {
 public:
  ~SshClients() { resize(0); }

  std::size_t size() const { return clients_.size(); }

  // Starts or ends clients until `n` run; false when one could not connect.
  bool resize(std::size_t n) {
    while (clients_.size() > n) {
      ::kill(clients_.back().pid, SIGTERM);
      reap(clients_.back().pid);
      ::close(clients_.back().err);
      clients_.pop_back();
    }
    const auto first = clients_.size();
    while (clients_.size() < n) start();
    for (std::size_t i = first; i < clients_.size(); ++i) {
      if (!authenticated(clients_[i])) return false;
    }
    return true;
  }

  double cpu() const {
    double total = 0;
    for (const auto& c : clients_) total += cpu_seconds(c.pid).value_or(0);
    return total;
  }

 private:
  struct Client {
    pid_t pid;
    int err;
  };

  void start() {
    auto& s = sshd();
    Client c{-1, -1};
    c.pid = spawn({"/usr/bin/ssh", "-N", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                   "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=VERBOSE", "-i", s.key().string(), "-p",
                   std::to_string(s.port), user() + "@127.0.0.1"},
                  nullptr, STDERR_FILENO, c.err);
    clients_.push_back(c);
  }

  // Reads the client's log until it says it is authenticated.
  static bool authenticated(const Client& c) {
    const auto deadline = Clock::now() + k_wait_limit;
    std::string log;
    while (log.find("Authenticated to") == std::string::npos) {
      pollfd p{c.err, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buffer[1024];
      const auto n = ::read(c.err, buffer, sizeof buffer);
      if (n <= 0) return false;
      log.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  std::vector<Client> clients_;
};

// `velmora --serve` in a throw-away home with the sshd's device in its
// inventory, and one page connection to it. The host key is trusted by a
// first session at start, so that every timed connection finds it pinned.
class Backend {
 public:
  Backend() {
    auto& s = sshd();
    root_ = s.dir / "idle-serve";
    for (const char* d : {"home", "config", "data", "cache", "state", "run"}) fs::create_directories(root_ / d);
    std::ofstream(root_ / "velmora.toml")
        << "[auth.lab]\nusername = \"" << user() << "\"\nsecret = { backend = \"ssh_key\", path = \""
        << s.key().string() << "\" }\n\n[[device]]\nid = \"bench\"\nhost = \"127.0.0.1\"\nport = " << s.port
        << "\nvendor = \"linux\"\nauth = \"lab\"\n";
    if (start_child() && open_page() && resize(1)) resize(0);
  }

  ~Backend() {
    if (socket_) resize(0);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      reap(pid_);
    }
    if (socket_) {
      boost::system::error_code ignored;
      socket_->next_layer().close(ignored);
    }
    if (drain_.joinable()) drain_.join();
  }

  const std::string& problem() const { return problem_; }
  pid_t pid() const { return pid_; }
  std::size_t size() const { return sessions_.size(); }

  // Opens sessions all at once, or closes them, until `n` are open.
  bool resize(std::size_t n) {
    while (sessions_.size() > n && problem_.empty()) {
      const auto id = sessions_.back();
      sessions_.pop_back();
      if (!call("disconnect_session", Json{{"sessionId", id}})) return false;
    }
    std::set<int> waiting;
    for (std::size_t i = sessions_.size(); i < n; ++i)
      waiting.insert(send("connect_device", Json{{"deviceId", "bench"}}));
    const auto deadline = Clock::now() + k_wait_limit;
    while (!waiting.empty() && problem_.empty()) {
      if (Clock::now() >= deadline) return fail("sessions did not open in time");
      for (auto& reply : read_replies()) {
        if (waiting.erase(reply.first) == 0) continue;
        if (!reply.second.contains("ok")) return fail("connect_device: " + reply.second.dump());
        sessions_.push_back(reply.second["ok"].get<std::string>());
      }
    }
    return problem_.empty();
  }

 private:
  bool fail(std::string text) {
    if (problem_.empty()) problem_ = std::move(text);
    return false;
  }

  bool start_child() {
    auto env = velmora::bench::served_environment(root_);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string program = velmora::bench::served_program(VELMORA_BIN);
    int out = -1;
    pid_ = spawn({program, "--serve", "--port", "0"}, envp.data(), STDOUT_FILENO, out);
    if (pid_ <= 0) return fail("cannot start " + program);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (url_.find("#token=") == std::string::npos || url_.find('\n', url_.find("#token=")) == std::string::npos) {
      pollfd p{out, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buffer[512];
      const auto n = ::read(out, buffer, sizeof buffer);
      if (n <= 0) break;
      url_.append(buffer, static_cast<std::size_t>(n));
    }
    // Whatever else the backend prints is read and dropped.
    drain_ = std::thread([out] {
      char buffer[4096];
      while (::read(out, buffer, sizeof buffer) > 0) {}
      ::close(out);
    });
    return true;
  }

  bool open_page() {
    const std::regex url(R"(http://127\.0\.0\.1:(\d+)/#token=(\S+))");
    std::smatch m;
    if (!std::regex_search(url_, m, url)) return fail("no URL from velmora --serve");
    socket_.emplace(io_);
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(socket_->next_layer(), resolver.resolve("127.0.0.1", m[1].str()));
    // Every read is bounded: a silent backend fails the read after 30 s.
    const timeval limit{30, 0};
    ::setsockopt(socket_->next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    socket_->handshake("127.0.0.1:" + m[1].str(), "/ipc?token=" + m[2].str());
    return true;
  }

  int send(std::string_view command, const Json& args) {
    const Json frame{{"id", ++last_id_}, {"cmd", command}, {"args", args}};
    socket_->write(asio::buffer(frame.dump()));
    return last_id_;
  }

  // The replies in the next frame, by call id, answering host-key questions
  // on the way; messages that waited behind each other come as one array.
  std::vector<std::pair<int, Json>> read_replies() {
    std::vector<std::pair<int, Json>> replies;
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    socket_->read(buffer, ec);
    if (ec) {
      fail("the page socket failed: " + ec.message());
      return replies;
    }
    auto frame = Json::parse(static_cast<const char*>(buffer.data().data()),
                             static_cast<const char*>(buffer.data().data()) + buffer.size(), nullptr, false);
    if (!frame.is_array()) {
      Json one = Json::array();
      one.push_back(std::move(frame));
      frame = std::move(one);
    }
    for (auto& message : frame) {
      if (!message.is_object()) continue;
      if (message.value("event", "") == "host-key:confirm") {
        Json answer = Json::object();
        answer["host"] = "127.0.0.1";
        answer["port"] = message["payload"]["port"];
        answer["trust"] = true;
        send("verify_host_key", Json{{"args", std::move(answer)}});
      } else if (message.contains("id") && message["id"].is_number_integer()) {
        replies.emplace_back(message["id"].get<int>(), std::move(message));
      }
    }
    return replies;
  }

  bool call(std::string_view command, const Json& args) {
    const int id = send(command, args);
    const auto deadline = Clock::now() + k_wait_limit;
    while (problem_.empty() && Clock::now() < deadline) {
      for (auto& reply : read_replies()) {
        if (reply.first != id) continue;
        if (reply.second.contains("ok")) return true;
        return fail(std::string(command) + ": " + reply.second.dump());
      }
    }
    return fail(std::string(command) + ": no reply");
  }

  fs::path root_;
  pid_t pid_ = -1;
  std::string url_;
  std::string problem_;
  std::thread drain_;
  asio::io_context io_;
  std::optional<websocket::stream<asio::ip::tcp::socket>> socket_;
  int last_id_ = 0;
  std::vector<std::string> sessions_;
};

SshClients& ssh_clients() {
  static SshClients c;
  return c;
}

Backend& backend() {
  static Backend b;
  return b;
}

// Both sides hold N connections at once and are sampled over the same
// window: idle costs too little to measure in turns, and one window meets
// both with the same load.
void BM_VelmoraIdle(benchmark::State& state) {
  auto& b = backend();
  auto& clients = ssh_clients();
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    if (!b.problem().empty() || !b.resize(n)) {
      state.SkipWithError(b.problem().c_str());
      return;
    }
    if (!clients.resize(n)) {
      state.SkipWithError("an ssh -N client did not connect");
      return;
    }
    const auto ours_before = cpu_seconds(b.pid()).value_or(0);
    const auto ssh_before = clients.cpu();
    const auto start = Clock::now();
    std::this_thread::sleep_for(k_idle_window);
    const auto ours_spent = cpu_seconds(b.pid()).value_or(0) - ours_before;
    const auto ssh_spent = clients.cpu() - ssh_before;
    const double window = seconds(Clock::now() - start);
    state.SetIterationTime(window);
    state.counters["cpu_percent"] = 100.0 * ours_spent / window;
    state.counters["ssh_cpu_percent"] = 100.0 * ssh_spent / window;
  }
}
BENCHMARK(BM_VelmoraIdle)->Arg(0)->Arg(10)->Arg(50)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void BM_VelmoraConnectAtOnce(benchmark::State& state) {
  auto& b = backend();
  auto& clients = ssh_clients();
  std::vector<double> ours, ssh;
  std::string problem;
  std::size_t round = 0;
  for (auto _ : state) {
    const bool ok = velmora::bench::round_in_turns(round++, 2, [&](int side) {
      if (!b.problem().empty() || !b.resize(0) || !clients.resize(0)) {
        problem = b.problem().empty() ? "the connections did not close" : b.problem();
        return false;
      }
      const auto start = Clock::now();
      const bool opened = side == 0 ? b.resize(k_at_once) : clients.resize(k_at_once);
      (side == 0 ? ours : ssh).push_back(seconds(Clock::now() - start));
      if (!opened) problem = side == 0 ? b.problem() : "an ssh -N client did not connect";
      return opened;
    });
    if (!ok) {
      state.SkipWithError(problem.c_str());
      break;
    }
    state.SetIterationTime(ours.back());
  }
  b.resize(0);
  clients.resize(0);
  if (ours.empty() || ssh.size() != ours.size()) return;
  const double last = velmora::bench::median(ours);
  const double ssh_last = velmora::bench::median(ssh);
  velmora::bench::spread_counters(state, "last_connected_s", ours);
  velmora::bench::spread_counters(state, "ssh_last_connected_s", ssh);
  state.counters["over_ssh"] = last / ssh_last;
}
BENCHMARK(BM_VelmoraConnectAtOnce)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
