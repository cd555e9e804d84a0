#pragma once

// The page's road into the served program for a benchmark: `velmora --serve`
// started as a child (`ServedProgram`), and a page connected over its page
// socket (`PageClient`), a WebSocket on loopback with the program's token,
// speaking the page's frames: {"id":N,"cmd":..,"args":..} out, {"id":N,"ok":..}
// or {"id":N,"err":..} and {"event":..,"payload":..} back, messages that
// waited behind each other coming as one array.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "bench_served.hpp"

namespace velmora::bench {

// Waits up to 5 s for a child to end, then kills it.
inline void reap(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The top-level items of a JSON array of objects; none when the text is not one.
inline std::vector<std::string_view> json_array_items(std::string_view text) {
  std::vector<std::string_view> items;
  std::size_t at = 1;
  while (at < text.size() && text[at] == '{') {
    const auto begin = at;
    int depth = 0;
    for (; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '"') {
        // Base64 and most text hold no quote: jump to the next one.
        for (;;) {
          at = text.find('"', at + 1);
          if (at == std::string_view::npos) return {};
          std::size_t slashes = 0;
          while (text[at - 1 - slashes] == '\\') ++slashes;
          if (slashes % 2 == 0) break;
        }
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        break;
      }
    }
    if (at >= text.size()) return {};
    items.push_back(text.substr(begin, ++at - begin));
    if (at < text.size() && text[at] == ',') ++at;
  }
  if (at + 1 != text.size() || text[at] != ']') return {};
  return items;
}

// `velmora --serve --port 0` as a child with its files under `root`
// (`served_environment`), and the page socket's port and token from the
// address it prints. Stopped with SIGTERM when it goes.
class ServedProgram {
 public:
  ServedProgram() = default;
  ~ServedProgram() {
    stop();
    if (drain_.joinable()) drain_.join();
  }
  ServedProgram(const ServedProgram&) = delete;
  ServedProgram& operator=(const ServedProgram&) = delete;

  // Starts the program (`served_program(built)`) and waits up to 60 s for
  // its address; false, with `problem()` saying why, when either fails.
  bool start(const std::filesystem::path& root, const char* built, const std::vector<std::string>& extra_env = {}) {
    auto env = served_environment(root);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = served_program(built);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return fail("pipe failed");
    std::vector<std::string> argv{program, "--serve", "--port", "0"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], STDOUT_FILENO);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    if (pid_ <= 0) {
      ::close(out[0]);
      return fail("cannot start " + program);
    }
    std::string printed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (printed.find("#token=") == std::string::npos ||
           printed.find('\n', printed.find("#token=")) == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buffer[512];
      const auto n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      printed.append(buffer, static_cast<std::size_t>(n));
    }
    // Whatever else the program prints is read and dropped.
    drain_ = std::thread([fd = out[0]] {
      char buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {}
      ::close(fd);
    });
    const std::regex url(R"(http://127\.0\.0\.1:(\d+)/#token=(\S+))");
    std::smatch m;
    if (!std::regex_search(printed, m, url)) return fail("no URL from velmora --serve");
    port_ = m[1].str();
    token_ = m[2].str();
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    reap(pid_);
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }
  const std::string& port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& problem() const { return problem_; }

 private:
  bool fail(std::string text) {
    problem_ = std::move(text);
    return false;
  }

  pid_t pid_ = -1;
  std::string port_;
  std::string token_;
  std::string problem_;
  std::thread drain_;
};

// A page on the served program's page socket. Frames are read as they come,
// as a browser takes them off its socket, while `pump` or `call` runs; each
// message goes first to the raw hook, then, parsed, to the event hook or as
// a reply. A host key the program asks about is trusted, as a user does in
// the page's prompt. The first failure is kept and ends every later wait.
class PageClient {
 public:
  using Json = nlohmann::json;
  using Clock = std::chrono::steady_clock;

  PageClient() = default;
  ~PageClient() { close(); }
  PageClient(const PageClient&) = delete;
  PageClient& operator=(const PageClient&) = delete;

  // A message before it is parsed; answering true takes it.
  std::function<bool(std::string_view message)> on_raw;
  // An event other than a host-key question.
  std::function<void(const std::string& name, const Json& payload)> on_event;
  // A reply no `call` waits for; answering true takes it, and a failed one
  // that nothing takes fails the page.
  std::function<bool(int id, const Json& reply)> on_reply;
  // Run after each turn of `pump`, and so while a `call` waits.
  std::function<void()> on_turn;

  // `receive_buffer`: the socket's receive buffer in bytes, for a page that
  // is to fall behind soon; the system's choice when 0.
  bool open(const std::string& port, const std::string& token, int receive_buffer = 0) {
    namespace asio = boost::asio;
    socket_.emplace(io_);
    asio::ip::tcp::resolver resolver(io_);
    boost::system::error_code ec;
    if (receive_buffer > 0) {
      socket_->next_layer().open(asio::ip::tcp::v4(), ec);
      if (!ec) socket_->next_layer().set_option(asio::socket_base::receive_buffer_size(receive_buffer), ec);
      if (ec) return fail("cannot set the receive buffer: " + ec.message());
    }
    if (receive_buffer > 0) {
      // A connect over a list of addresses would open the socket anew.
      socket_->next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                            static_cast<std::uint16_t>(std::stoi(port))),
                                    ec);
    } else {
      asio::connect(socket_->next_layer(), resolver.resolve("127.0.0.1", port), ec);
    }
    if (ec) return fail("cannot reach the page socket: " + ec.message());
    // As a browser does.
    socket_->next_layer().set_option(asio::ip::tcp::no_delay(true));
    // A browser takes messages of any size.
    socket_->read_message_max(0);
    socket_->handshake("127.0.0.1:" + port, "/ipc?token=" + token, ec);
    if (ec) return fail("page socket handshake: " + ec.message());
    read_next();
    return true;
  }

  void close() {
    if (!socket_) return;
    boost::system::error_code ignored;
    socket_->next_layer().close(ignored);
  }

  const std::string& problem() const { return problem_; }
  // The port of this end of the page socket.
  std::uint16_t local_port() const { return socket_ ? socket_->next_layer().local_endpoint().port() : 0; }

  bool fail(std::string text) {
    if (problem_.empty()) problem_ = std::move(text);
    return false;
  }

  // Sends a command; its id.
  int send(std::string_view command, const Json& args) {
    const Json frame{{"id", ++last_id_}, {"cmd", command}, {"args", args}};
    writes_.push_back(frame.dump());
    if (writes_.size() == 1) write_next();
    return last_id_;
  }

  // Reads and handles frames for up to `d`, returning early once `done`
  // holds; false once the page has failed. `done` is asked after each
  // handler, so a wait ends as soon as the frame it waits for is read.
  bool pump(Clock::duration d, const std::function<bool()>& done) {
    const auto until = Clock::now() + d;
    for (int i = 0; i < 10'000'000 && problem_.empty(); ++i) {
      if (done && done()) return true;
      const auto now = Clock::now();
      if (now >= until) return true;
      io_.run_one_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(2)));
      if (on_turn) on_turn();
    }
    return problem_.empty();
  }

  // A command's value, waited for up to `limit`; nothing, with the page
  // failed, when it is refused or not answered in time.
  std::optional<Json> call(std::string_view command, const Json& args, Clock::duration limit) {
    waiting_ = send(command, args);
    reply_.reset();
    pump(limit, [this] { return reply_.has_value(); });
    waiting_ = -1;
    if (!reply_) {
      if (problem_.empty()) {
        fail(std::string(command) + ": no reply within " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
      }
      return std::nullopt;
    }
    if (!reply_->contains("ok")) {
      fail(std::string(command) + ": " + reply_->dump());
      return std::nullopt;
    }
    return (*reply_)["ok"];
  }

 private:
  void read_next() {
    socket_->async_read(buffer_, [this](boost::system::error_code ec, std::size_t) {
      if (ec) {
        fail("the page socket failed: " + ec.message());
        return;
      }
      const std::string_view frame(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      if (frame.starts_with('[')) {
        for (auto item : json_array_items(frame)) on_message(item);
      } else {
        on_message(frame);
      }
      buffer_.consume(buffer_.size());
      read_next();
    });
  }

  void on_message(std::string_view message) {
    if (on_raw && on_raw(message)) return;
    auto json = Json::parse(message, nullptr, false);
    if (!json.is_object()) return;
    if (json.contains("event") && json["event"].is_string()) {
      const auto name = json["event"].get<std::string>();
      const auto& payload = json["payload"];
      if (name == "host-key:confirm" && payload.is_object() && payload.contains("host") && payload.contains("port")) {
        send("verify_host_key",
             Json{{"args", Json{{"host", payload["host"]}, {"port", payload["port"]}, {"trust", true}}}});
      } else if (on_event) {
        on_event(name, payload);
      }
    } else if (json.contains("id") && json["id"].is_number_integer()) {
      const int id = json["id"].get<int>();
      if (waiting_ == id) {
        reply_ = std::move(json);
      } else if (!(on_reply && on_reply(id, json)) && !json.contains("ok")) {
        fail("a command failed: " + json.dump());
      }
    }
  }

  void write_next() {
    socket_->text(true);
    socket_->async_write(boost::asio::buffer(writes_.front()), [this](boost::system::error_code ec, std::size_t) {
      if (ec) {
        fail("the page socket failed to write: " + ec.message());
        return;
      }
      writes_.pop_front();
      if (!writes_.empty()) write_next();
    });
  }

  boost::asio::io_context io_;
  std::optional<boost::beast::websocket::stream<boost::asio::ip::tcp::socket>> socket_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> writes_;
  std::string problem_;
  int last_id_ = 0;
  int waiting_ = -1;
  std::optional<Json> reply_;
};

}  // namespace velmora::bench
