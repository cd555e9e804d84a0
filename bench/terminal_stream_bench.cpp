// Terminal throughput and latency through the page's own road: `velmora
// --serve` started as a child, a WebSocket client speaking the page's frames
// (connect_device, send_input, "pty:<id>:output" events decoded from
// Base64). A 200 MB file of printable lines is `cat` on a local sshd:
//   BM_OpenSshCat          `ssh host cat file > /dev/null`
//   BM_LibsshRawChannel    a bare libssh client reading an exec channel
//   BM_VelmoraServeStream  the terminal session, up to the decoded bytes, in
//                          turns with the anchor: a bare libssh client with
//                          a pty and a shell, as the terminal session has.
//                          It reports the anchor's speed, its own over the
//                          anchor's (`over_libssh_pty`), the bytes the pty
//                          shows for the file (`sent_bytes`), the fewest
//                          bytes that arrived in a round and the output
//                          forwarder's skips over its rounds, read from the
//                          backend's log.
// BM_KeystrokeRoundTrip sends single characters into `cat` on a pty, each
// waiting for its echo, 100 at a time in turns three ways: through the
// terminal session, through a bare libssh client, and through a process
// between the keys and a bare client that relays over loopback TCP as the
// page's socket does, with no work of its own. It reports the median and
// 99th percentile of each, and the session's median over the other two.
// BM_BridgeListDevices lists 10,000 devices in turns from a WebSocket client
// of `velmora --serve` up to the whole reply, and through the command bridge
// in this process; it reports its median over the in-process one's.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/websocket.hpp>
#include <libssh/libssh.h>
#include <nlohmann/json.hpp>

#include "bench_inventory.hpp"
#include "bench_page.hpp"
#include "bench_served.hpp"
#include "bench_sshd.hpp"
#include "bench_turns.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/inventory/inventory_commands.hpp"
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/core/memory.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;
using velmora::bench::user;

constexpr std::size_t k_stream_bytes = 200u * 1000 * 1000;
constexpr auto k_wait_limit = std::chrono::seconds(120);

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The sshd and the 200 MB file of printable lines (99 characters and a line feed).
struct Stream {
  Stream() : file(sshd.dir / "stream.txt") {
    std::string block;
    for (int line = 0; line < 1000; ++line) {
      for (int i = 0; i < 99; ++i) block += static_cast<char>(' ' + 1 + (line + i) % 94);
      block += '\n';
    }
    std::ofstream out(file, std::ios::binary);
    std::size_t lines = 0;
    for (std::size_t written = 0; written < k_stream_bytes; written += block.size()) {
      out << block;
      lines += 1000;
    }
    out.close();
    size = fs::file_size(file);
    // The pty turns each line feed into CR LF.
    pty_bytes = size + lines;
  }
  velmora::bench::BenchSshd sshd;
  fs::path file;
  std::size_t size = 0;
  std::size_t pty_bytes = 0;
};

Stream& stream() {
  static Stream s;
  return s;
}

// Waits up to 5 s for a child to end, then kills it.
void reap(pid_t pid) {
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

using velmora::bench::median;
using velmora::bench::round_in_turns;
using velmora::bench::sum;

void BM_OpenSshCat(benchmark::State& state) {
  auto& s = stream();
  const auto command = s.sshd.ssh_command("cat " + s.file.string()) + " > /dev/null";
  for (auto _ : state) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ssh failed");
      break;
    }
    state.SetIterationTime(seconds(Clock::now() - start));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}
BENCHMARK(BM_OpenSshCat)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Connected and authenticated outside the timing; timed from the exec
// request to the end of the output.
void BM_LibsshRawChannel(benchmark::State& state) {
  auto& s = stream();
  double timed = 0;
  for (auto _ : state) {
    ssh_session session = ssh_new();
    const int port = s.sshd.port;
    const auto name = user();
    const int no = 0;
    ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, name.c_str());
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_key key = nullptr;
    const bool ready = ssh_connect(session) == SSH_OK &&
                       ssh_pki_import_privkey_file(s.sshd.key().c_str(), nullptr, nullptr, nullptr, &key) == SSH_OK &&
                       ssh_userauth_publickey(session, nullptr, key) == SSH_AUTH_SUCCESS;
    ssh_channel channel = ready ? ssh_channel_new(session) : nullptr;
    if (channel == nullptr || ssh_channel_open_session(channel) != SSH_OK) {
      state.SkipWithError(ssh_get_error(session));
      ssh_key_free(key);
      ssh_free(session);
      break;
    }
    const auto start = Clock::now();
    std::size_t got = 0;
    if (ssh_channel_request_exec(channel, ("cat " + s.file.string()).c_str()) == SSH_OK) {
      std::vector<char> buffer(64 * 1024);
      for (int n; (n = ssh_channel_read(channel, buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0)) > 0;) {
        got += static_cast<std::size_t>(n);
      }
    }
    const auto elapsed = seconds(Clock::now() - start);
    state.SetIterationTime(elapsed);
    timed += elapsed;
    ssh_channel_close(channel);
    ssh_channel_free(channel);
    ssh_disconnect(session);
    ssh_key_free(key);
    ssh_free(session);
    if (got != s.size) {
      state.SkipWithError("short read on the raw channel");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}
BENCHMARK(BM_LibsshRawChannel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A bare libssh client with a pty (the terminal session's type and size) and
// a login shell, connected and authenticated at construction.
class LibsshShell {
 public:
  LibsshShell() : LibsshShell(stream().sshd.port, stream().sshd.key().string(), user()) {}
  LibsshShell(int port, const std::string& key, const std::string& name) : session_(ssh_new()) {
    const int no = 0;
    ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session_, SSH_OPTIONS_USER, name.c_str());
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
    const bool ready = ssh_connect(session_) == SSH_OK &&
                       ssh_pki_import_privkey_file(key.c_str(), nullptr, nullptr, nullptr, &key_) == SSH_OK &&
                       ssh_userauth_publickey(session_, nullptr, key_) == SSH_AUTH_SUCCESS;
    channel_ = ready ? ssh_channel_new(session_) : nullptr;
    if (channel_ == nullptr || ssh_channel_open_session(channel_) != SSH_OK ||
        ssh_channel_request_pty_size(channel_, "xterm-256color", 80, 24) != SSH_OK ||
        ssh_channel_request_shell(channel_) != SSH_OK) {
      problem_ = ssh_get_error(session_);
    }
  }
  ~LibsshShell() {
    if (channel_ != nullptr) {
      ssh_channel_close(channel_);
      ssh_channel_free(channel_);
    }
    ssh_disconnect(session_);
    ssh_key_free(key_);
    ssh_free(session_);
  }
  LibsshShell(const LibsshShell&) = delete;
  LibsshShell& operator=(const LibsshShell&) = delete;

  const std::string& problem() const { return problem_; }
  ssh_session session() const { return session_; }
  ssh_channel channel() const { return channel_; }

  bool write(std::string_view bytes) {
    return ssh_channel_write(channel_, bytes.data(), static_cast<std::uint32_t>(bytes.size())) ==
           static_cast<int>(bytes.size());
  }

  // Reads until `marker` shows; the bytes read, or nothing at the limit.
  std::optional<std::size_t> read_until(std::string_view marker) {
    const auto deadline = Clock::now() + k_wait_limit;
    std::size_t total = 0;
    std::string tail;
    while (Clock::now() < deadline) {
      const int n = ssh_channel_read_timeout(channel_, buffer_.data(), static_cast<std::uint32_t>(buffer_.size()), 0,
                                             1000);
      if (n < 0 || (n == 0 && ssh_channel_is_eof(channel_))) return std::nullopt;
      total += static_cast<std::size_t>(n);
      tail.append(buffer_.data(), static_cast<std::size_t>(n));
      if (tail.find(marker) != std::string::npos) return total;
      if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
    }
    return std::nullopt;
  }

 private:
  ssh_session session_;
  ssh_key key_ = nullptr;
  ssh_channel channel_ = nullptr;
  std::string problem_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

// The marker is typed split so that the echoed command line does not hold it.
constexpr std::string_view k_marker = "__STREAM_END__";


// `velmora --serve` in a throw-away home, with the sshd's device in its
// inventory, and one page connection to it.
class Backend {
 public:
  Backend(const std::string& folder, const std::string& inventory) {
    root_ = stream().sshd.dir / folder;
    for (const char* d : {"home", "config", "data", "cache", "state", "run"}) fs::create_directories(root_ / d);
    std::ofstream(root_ / "velmora.toml") << inventory;
    start_child();
  }

  // The session goes first, so that the backend ends without asking.
  ~Backend() {
    if (socket_ && !session_.empty()) call("disconnect_session", R"({"sessionId":")" + session_ + "\"}");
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

  // How often the output forwarder has skipped output for a page behind, as
  // its log says so far.
  std::size_t forwarder_skips() const {
    std::ifstream in(root_ / "backend.log", std::ios::binary);
    std::size_t skips = 0;
    for (std::string line; std::getline(in, line);) {
      skips += line.find("frontend lagged on pty output") != std::string::npos ? 1 : 0;
    }
    return skips;
  }

  // Opens the page connection.
  bool open_page() {
    if (!problem_.empty()) return false;
    const std::regex url(R"(http://127\.0\.0\.1:(\d+)/#token=(\S+))");
    std::smatch m;
    if (!std::regex_search(url_, m, url)) return fail("no URL from velmora --serve");
    socket_.emplace(io_);
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(socket_->next_layer(), resolver.resolve("127.0.0.1", m[1].str()));
    // As a browser does.
    socket_->next_layer().set_option(asio::ip::tcp::no_delay(true));
    // Every read is bounded: a silent backend fails the read after 30 s.
    const timeval limit{30, 0};
    ::setsockopt(socket_->next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    socket_->handshake("127.0.0.1:" + m[1].str(), "/ipc?token=" + m[2].str());
    return true;
  }

  // Opens the page connection and the terminal session, answering the host
  // key question on the way.
  bool open_session() {
    if (!open_page()) return false;
    const auto id = call("connect_device", R"({"deviceId":"bench"})");
    if (!id || id->size() < 2 || id->front() != '"') {
      return fail("connect_device: " + std::string(id.value_or("no reply")));
    }
    session_ = id->substr(1, id->size() - 2);
    output_event_ = "\"event\":\"pty:" + session_ + ":output\"";
    return true;
  }

  // One send_input; its reply is read with the frames that follow.
  void send_input(std::string_view bytes) {
    send_frame("send_input", R"({"sessionId":")" + session_ + R"(","dataB64":")" +
                                 velmora::core::base64_encode_unpadded(bytes) + "\"}");
  }

  // A command's "ok" value as JSON text, read in place: it stays valid until
  // the next read.
  std::optional<std::string_view> command(std::string_view name, const std::string& args) { return call(name, args); }

  // The decoded bytes of the next output event, skipping other messages;
  // nothing once the limit has passed.
  std::optional<std::string> next_output(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      auto message = next_message();
      if (!message) return std::nullopt;
      if (message->find(output_event_) == std::string_view::npos) continue;
      constexpr std::string_view key = "\"data_b64\":\"";
      const auto at = message->find(key);
      if (at == std::string_view::npos) continue;
      const auto begin = at + key.size();
      const auto end = message->find('"', begin);
      auto bytes = velmora::core::base64_decode_unpadded(message->substr(begin, end - begin));
      if (!bytes) return std::nullopt;
      return std::move(*bytes);
    }
    return std::nullopt;
  }

  // Reads output until `marker` shows; the bytes read, or nothing at the limit.
  std::optional<std::size_t> read_until(std::string_view marker) {
    const auto deadline = Clock::now() + k_wait_limit;
    std::size_t total = 0;
    std::string tail;
    for (int i = 0; i < 10'000'000; ++i) {
      auto bytes = next_output(deadline);
      if (!bytes) return std::nullopt;
      total += bytes->size();
      tail += *bytes;
      if (tail.find(marker) != std::string::npos) return total;
      if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
    }
    return std::nullopt;
  }

 private:
  bool fail(std::string text) {
    problem_ = std::move(text);
    return false;
  }

  void start_child() {
    auto env = velmora::bench::served_environment(root_);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);

    const std::string served = velmora::bench::served_program(VELMORA_BIN);
    const char* program = served.c_str();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      fail("pipe failed");
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], STDOUT_FILENO);
      const int log = ::open((root_ / "backend.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, STDERR_FILENO);
      ::chdir(root_.c_str());
      const char* argv[] = {program, "--serve", "--port", "0", nullptr};
      ::execve(program, const_cast<char* const*>(argv), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (url_.find("#token=") == std::string::npos || url_.find('\n', url_.find("#token=")) == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buffer[512];
      const auto n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      url_.append(buffer, static_cast<std::size_t>(n));
    }
    // Whatever else the backend prints is read and dropped.
    drain_ = std::thread([fd = out[0]] {
      char buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {}
      ::close(fd);
    });
  }

  void send_frame(std::string_view command, const std::string& args) {
    const auto frame = R"({"id":)" + std::to_string(++last_id_) + R"(,"cmd":")" + std::string(command) +
                       R"(","args":)" + args + "}";
    socket_->write(asio::buffer(frame));
  }

  // The next WebSocket message into `frame_`, read off the socket as it
  // comes. A client library that checks UTF-8 and grows its buffer in small
  // reads would time itself rather than the backend; the buffer is kept from
  // one message to the next and not cleared before the socket fills it.
  bool read_frame() {
    auto& tcp = socket_->next_layer();
    frame_.clear();
    for (int frames = 0; frames < 1'000'000; ++frames) {
      std::array<unsigned char, 8> head{};
      boost::system::error_code ec;
      asio::read(tcp, asio::buffer(head.data(), 2), ec);
      if (ec) return false;
      const bool final = (head[0] & 0x80) != 0;
      const int opcode = head[0] & 0x0f;
      std::uint64_t length = head[1] & 0x7f;
      const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
      if (extra > 0) {
        asio::read(tcp, asio::buffer(head.data(), extra), ec);
        if (ec) return false;
        length = 0;
        for (std::size_t i = 0; i < extra; ++i) length = length << 8 | head[i];
      }
      const auto at = frame_.size();
      // The size is taken from here: some library versions hand the operation
      // the grown capacity instead of the size asked for.
      const std::size_t size = at + length;
      frame_.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
      asio::read(tcp, asio::buffer(frame_.data() + at, length), ec);
      if (ec || opcode == 0x8) return false;
      if (opcode == 0x9 || opcode == 0xa) {
        frame_.resize(at);
        continue;
      }
      if (final) return true;
    }
    return false;
  }

  // The next message the backend sent: messages that waited behind a slow
  // reader arrive together as one JSON array, read here one by one.
  std::optional<std::string_view> next_message() {
    if (pending_.empty()) {
      if (!read_frame()) return std::nullopt;
      const std::string_view frame = frame_;
      if (!frame.starts_with('[')) return frame;
      pending_ = array_items(frame);
      if (pending_.empty()) return std::nullopt;
      next_pending_ = 0;
    }
    const auto item = pending_[next_pending_++];
    if (next_pending_ == pending_.size()) pending_.clear();
    return item;
  }

  static std::vector<std::string_view> array_items(std::string_view text) {
    return velmora::bench::json_array_items(text);
  }

  // A call's "ok" value as JSON text, answering host-key questions while it
  // waits; valid until the next read.
  std::optional<std::string_view> call(std::string_view command, const std::string& args) {
    send_frame(command, args);
    const auto id = last_id_;
    const std::string mine = R"({"id":)" + std::to_string(id) + ",";
    const auto deadline = Clock::now() + k_wait_limit;
    while (Clock::now() < deadline) {
      auto message = next_message();
      if (!message) return std::nullopt;
      if (message->starts_with(R"({"event":"host-key:confirm")")) {
        const std::regex port(R"("port":(\d+))");
        std::match_results<std::string_view::const_iterator> m;
        if (std::regex_search(message->begin(), message->end(), m, port)) {
          send_frame("verify_host_key", R"({"args":{"host":"127.0.0.1","port":)" + m[1].str() + R"(,"trust":true}})");
        }
        continue;
      }
      if (!message->starts_with(mine)) continue;
      constexpr std::string_view ok = R"("ok":)";
      if (message->substr(mine.size()).starts_with(ok) && message->ends_with('}')) {
        return message->substr(mine.size() + ok.size(), message->size() - mine.size() - ok.size() - 1);
      }
      error_ = "error " + std::string(*message);
      return error_;
    }
    return std::nullopt;
  }

  fs::path root_;
  pid_t pid_ = -1;
  std::string url_;
  std::string problem_;
  std::thread drain_;
  asio::io_context io_;
  std::optional<websocket::stream<asio::ip::tcp::socket>> socket_;
  int last_id_ = 0;
  std::string frame_;
  std::vector<std::string_view> pending_;  // the unread items of an array in frame_
  std::size_t next_pending_ = 0;
  std::string error_;
  std::string session_;
  std::string output_event_;
};

Backend& backend() {
  auto& s = stream();
  static Backend b("serve", "[auth.lab]\nusername = \"" + user() + "\"\nsecret = { backend = \"ssh_key\", path = \"" +
                                s.sshd.key().string() +
                                "\" }\n\n[[device]]\nid = \"bench\"\nhost = \"127.0.0.1\"\nport = " +
                                std::to_string(s.sshd.port) + "\nvendor = \"linux\"\nauth = \"lab\"\n");
  static const bool opened = b.open_session();
  (void)opened;
  return b;
}

// The terminal session and a bare libssh client with a pty and a shell, in
// turns, each running the same command: timed from the command to the marker.
void BM_VelmoraServeStream(benchmark::State& state) {
  auto& s = stream();
  auto& b = backend();
  if (!b.problem().empty()) {
    state.SkipWithError(b.problem().c_str());
    return;
  }
  LibsshShell shell;
  if (!shell.problem().empty()) {
    state.SkipWithError(shell.problem().c_str());
    return;
  }
  const std::string command = "cat " + s.file.string() + "; echo __STREAM'_'END__\n";
  const auto skips_before = b.forwarder_skips();
  std::vector<double> ours, anchor;
  std::size_t fewest = SIZE_MAX;
  std::size_t anchor_fewest = SIZE_MAX;
  std::size_t round = 0;
  for (auto _ : state) {
    const bool ok = round_in_turns(round++, 2, [&](int side) {
      const auto start = Clock::now();
      std::optional<std::size_t> got;
      if (side == 0) {
        b.send_input(command);
        got = b.read_until(k_marker);
      } else if (shell.write(command)) {
        got = shell.read_until(k_marker);
      }
      const auto elapsed = seconds(Clock::now() - start);
      if (!got) return false;
      (side == 0 ? ours : anchor).push_back(elapsed);
      auto& least = side == 0 ? fewest : anchor_fewest;
      least = std::min(least, *got);
      return true;
    });
    if (!ok) {
      state.SkipWithError("the marker did not arrive");
      break;
    }
    state.SetIterationTime(ours.back());
  }
  const double bytes = static_cast<double>(ours.size() * s.size);
  state.SetBytesProcessed(static_cast<std::int64_t>(ours.size() * s.size));
  if (ours.empty() || anchor.size() != ours.size()) return;
  const double anchor_rate = bytes / sum(anchor);
  state.counters["libssh_pty_bytes_per_second"] = anchor_rate;
  velmora::bench::rate_spread_counters(state, "bytes_per_second", ours, static_cast<double>(s.size));
  velmora::bench::rate_spread_counters(state, "libssh_pty_bytes_per_second", anchor, static_cast<double>(s.size));
  state.counters["over_libssh_pty"] = bytes / sum(ours) / anchor_rate;
  state.counters["sent_bytes"] = static_cast<double>(s.pty_bytes);
  state.counters["fewest_received_bytes"] = static_cast<double>(fewest);
  state.counters["libssh_fewest_received_bytes"] = static_cast<double>(anchor_fewest);
  state.counters["forwarder_skips"] = static_cast<double>(b.forwarder_skips() - skips_before);
}
BENCHMARK(BM_VelmoraServeStream)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

// The terminal's own echo answers every key while cat swallows the line;
// keys go out once the echo is on (a key typed while the shell's line
// editor holds the terminal is never echoed).
constexpr std::string_view k_echo_setup = "stty echo; echo __READ''Y__; cat > /dev/null; echo __CAT''_DONE__\n";

// The same bare client in a process of its own, relaying between a loopback
// TCP connection and the shell's pty: the least that any client whose page
// is another process adds to the echo, with no work of its own.
int run_echo_relay(int sshd_port, const std::string& key, const std::string& name, int page_port) {
  LibsshShell shell(sshd_port, key, name);
  if (!shell.problem().empty() || !shell.write(k_echo_setup) || !shell.read_until("__READY__")) return 1;
  const int page = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(page_port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(page, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return 1;
  const int one = 1;
  ::setsockopt(page, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::array<char, 4096> buffer{};
  for (int turn = 0; turn < 10'000'000; ++turn) {
    // Echo libssh has already taken off its socket would not wake the poll.
    for (int rc; (rc = ssh_channel_poll(shell.channel(), 0)) != 0;) {
      if (rc < 0) return 1;
      const int n = ssh_channel_read_nonblocking(shell.channel(), buffer.data(), buffer.size(), 0);
      if (n < 0) return 1;
      if (n == 0) break;
      if (::write(page, buffer.data(), static_cast<std::size_t>(n)) != n) return 1;
    }
    std::array<pollfd, 2> fds{{{page, POLLIN, 0}, {ssh_get_fd(shell.session()), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), 30'000) <= 0) return 1;
    if (fds[0].revents != 0) {
      const auto n = ::read(page, buffer.data(), buffer.size());
      if (n <= 0) return 0;
      if (!shell.write({buffer.data(), static_cast<std::size_t>(n)})) return 1;
    }
  }
  return 1;
}

// A key typed on one of the three roads, timed to its echo; false when no
// echo came.
class EchoRoad {
 public:
  virtual ~EchoRoad() = default;
  virtual bool key() = 0;
};

class LibsshEcho final : public EchoRoad {
 public:
  const char* start() {
    if (!shell_.problem().empty() || !shell_.write(k_echo_setup) || !shell_.read_until("__READY__")) {
      return "the shell did not start cat";
    }
    return nullptr;
  }
  bool key() override { return shell_.write("k") && shell_.read_until("k"); }

 private:
  LibsshShell shell_;
};

// The relay started as a child of this program, and its page end.
class RelayEcho final : public EchoRoad {
 public:
  ~RelayEcho() override {
    if (page_ >= 0) ::close(page_);
    if (pid_ > 0) reap(pid_);
  }

  const char* start() {
    auto& s = stream();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
      ::close(listener);
      return "no loopback listener";
    }
    const std::string args[] = {std::to_string(s.sshd.port), s.sshd.key().string(), user(),
                                std::to_string(ntohs(at.sin_port))};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execl("/proc/self/exe", "terminal_stream_bench", "--echo-relay", args[0].c_str(), args[1].c_str(),
              args[2].c_str(), args[3].c_str(), nullptr);
      ::_exit(127);
    }
    pollfd incoming{listener, POLLIN, 0};
    page_ = ::poll(&incoming, 1, 60'000) == 1 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    ::close(listener);
    if (page_ < 0) return "the relay did not start";
    const int one = 1;
    ::setsockopt(page_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const timeval limit{30, 0};
    ::setsockopt(page_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return nullptr;
  }

  bool key() override {
    char buffer[256];
    if (::write(page_, "k", 1) != 1) return false;
    for (int j = 0; j < 1000; ++j) {
      const auto n = ::read(page_, buffer, sizeof buffer);
      if (n <= 0) return false;
      if (std::string_view(buffer, static_cast<std::size_t>(n)).find('k') != std::string_view::npos) return true;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int page_ = -1;
};

// The terminal session of the shared backend; `cat` ends with the road.
class SessionEcho final : public EchoRoad {
 public:
  explicit SessionEcho(Backend& b) : b_(b) {}
  ~SessionEcho() override {
    if (!started_) return;
    b_.send_input("\n\x04");
    b_.read_until("__CAT_DONE__");
  }

  const char* start() {
    if (!b_.problem().empty()) return b_.problem().c_str();
    b_.send_input(k_echo_setup);
    started_ = b_.read_until("__READY__").has_value();
    return started_ ? nullptr : "the shell did not start cat";
  }

  bool key() override {
    b_.send_input("k");
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (int j = 0; j < 1000; ++j) {
      auto bytes = b_.next_output(deadline);
      if (!bytes) return false;
      if (bytes->find('k') != std::string::npos) return true;
    }
    return false;
  }

 private:
  Backend& b_;
  bool started_ = false;
};

constexpr int k_keys_per_turn = 100;

double percentile(std::vector<double> values, std::size_t per_hundred) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() * per_hundred / 100];
}

// Rounds of 100 keys on each road in turn; each iteration is one round, timed
// by the session's keys.
void BM_KeystrokeRoundTrip(benchmark::State& state) {
  auto& b = backend();
  SessionEcho session(b);
  LibsshEcho libssh;
  RelayEcho relay;
  for (const char* problem : {session.start(), libssh.start(), relay.start()}) {
    if (problem != nullptr) {
      state.SkipWithError(problem);
      return;
    }
  }
  EchoRoad* roads[] = {&session, &libssh, &relay};
  std::vector<double> round_trips[3];
  std::size_t round = 0;
  for (auto _ : state) {
    double session_seconds = 0;
    const bool ok = round_in_turns(round++, 3, [&](int road) {
      for (int i = 0; i < k_keys_per_turn; ++i) {
        const auto start = Clock::now();
        if (!roads[road]->key()) return false;
        const auto took = seconds(Clock::now() - start);
        round_trips[road].push_back(took * 1e6);
        if (road == 0) session_seconds += took;
      }
      return true;
    });
    if (!ok) {
      state.SkipWithError("a keystroke was not echoed");
      return;
    }
    state.SetIterationTime(session_seconds);
  }
  const double ours = median(round_trips[0]);
  const double bare = median(round_trips[1]);
  const double relayed = median(round_trips[2]);
  state.counters["keys"] = static_cast<double>(round_trips[0].size());
  velmora::bench::spread_counters(state, "median_us", round_trips[0]);
  state.counters["p99_us"] = percentile(round_trips[0], 99);
  velmora::bench::spread_counters(state, "libssh_median_us", round_trips[1]);
  state.counters["libssh_p99_us"] = percentile(round_trips[1], 99);
  velmora::bench::spread_counters(state, "relay_median_us", round_trips[2]);
  state.counters["relay_p99_us"] = percentile(round_trips[2], 99);
  if (bare > 0) {
    state.counters["over_libssh_median"] = ours / bare;
    state.counters["relay_over_libssh_median"] = relayed / bare;
  }
  if (relayed > 0) state.counters["over_relay_median"] = ours / relayed;
}
BENCHMARK(BM_KeystrokeRoundTrip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// A call through the bridge from the page's socket, then one through the
// command bridge in this process on the same inventory text, in turns; each
// iteration is one round, timed by the call through the page's socket.
void BM_BridgeListDevices(benchmark::State& state) {
  static Backend b("serve-list", velmora::bench::make_inventory(velmora::bench::k_devices));
  static const bool opened = b.open_page();
  if (!opened) {
    state.SkipWithError(b.problem().c_str());
    return;
  }
  const fs::path file = stream().sshd.dir / "in-process.toml";
  std::ofstream(file, std::ios::binary) << velmora::bench::make_inventory(velmora::bench::k_devices);
  auto store = std::make_shared<velmora::commands::InventoryStore>(file, velmora::commands::reload_inventory(file));
  if (const auto* error = std::get_if<std::string>(&store->state)) {
    state.SkipWithError(error->c_str());
    return;
  }
  velmora::bridge::testing::Harness h;
  h.states().manage(store);
  velmora::commands::register_inventory_commands(h.registry());
  std::vector<double> bridge_ms, in_process_ms;
  std::size_t reply_bytes = 0;
  std::string problem;
  std::size_t round = 0;
  for (auto _ : state) {
    const bool ok = round_in_turns(round++, 2, [&](int side) {
      const auto start = Clock::now();
      if (side == 0) {
        const auto reply = b.command("list_devices", "{}");
        bridge_ms.push_back(seconds(Clock::now() - start) * 1e3);
        if (!reply || !reply->starts_with('[') || !reply->ends_with(']')) problem = "list_devices failed";
        if (reply) reply_bytes = reply->size();
      } else {
        auto r = h.call("list_devices", nlohmann::json::object());
        in_process_ms.push_back(seconds(Clock::now() - start) * 1e3);
        if (!r.ok) problem = r.text;
        benchmark::DoNotOptimize(r);
      }
      return problem.empty();
    });
    if (!ok) {
      state.SkipWithError(problem.c_str());
      return;
    }
    state.SetIterationTime(bridge_ms.back() / 1e3);
  }
  velmora::bench::spread_counters(state, "median_ms", bridge_ms);
  velmora::bench::spread_counters(state, "in_process_median_ms", in_process_ms);
  state.counters["reply_MB"] = static_cast<double>(reply_bytes) / 1e6;
  if (median(in_process_ms) > 0) state.counters["over_in_process"] = median(bridge_ms) / median(in_process_ms);
}
BENCHMARK(BM_BridgeListDevices)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

// Set up like the program, which keeps freed memory for the next large reply.
int main(int argc, char** argv) {
  if (argc == 6 && std::string_view(argv[1]) == "--echo-relay") {
    return run_echo_relay(std::atoi(argv[2]), argv[3], argv[4], std::atoi(argv[5]));
  }
  velmora::core::keep_freed_memory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
