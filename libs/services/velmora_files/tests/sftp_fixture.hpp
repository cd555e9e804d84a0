#pragma once

// OpenSSH's own sftp-server as a child process on a socket pair, and a
// scripted server for what a real one cannot be made to do.

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "velmora/files/sftp_client.hpp"
#include "velmora/files/sftp_transport.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::files::testing {

namespace asio = boost::asio;

inline runtime::Runtime& test_runtime() {
  static runtime::Runtime rt(2);
  return rt;
}

// Runs `work` on the test runtime; fails the test when it has no value
// within `limit`.
template <class T>
std::optional<T> run(asio::awaitable<T> work, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto task = runtime::spawn(test_runtime().executor(), std::move(work));
  if (!task.wait_for(limit)) {
    task.abort();
    ADD_FAILURE() << "no result within " << limit.count() << " s";
    return std::nullopt;
  }
  auto result = runtime::block_on(task.join());
  if (!result) {
    ADD_FAILURE() << "the work failed";
    return std::nullopt;
  }
  return std::move(*result);
}

// A socket to a child process; reads and writes go through separate
// descriptors so that both directions run at once.
class SocketTransport final : public SftpTransport {
 public:
  SocketTransport(const asio::any_io_executor& executor, int fd)
      : reader_(executor, ::dup(fd)), writer_(executor, fd) {}

  asio::awaitable<Result<void>> send(std::shared_ptr<const std::string> bytes) override {
    try {
      co_await asio::async_write(writer_, asio::buffer(*bytes), asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
      co_return fail(e.code().message());
    }
    co_return Result<void>();
  }

  asio::awaitable<Result<std::optional<std::string>>> receive() override {
    std::string buffer(64 * 1024, '\0');
    boost::system::error_code ec;
    auto n = co_await reader_.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return std::optional<std::string>();
    if (ec) co_return fail(ec.message());
    buffer.resize(n);
    co_return std::optional<std::string>(std::move(buffer));
  }

  asio::awaitable<void> shutdown() override {
    ::shutdown(writer_.native_handle(), SHUT_WR);
    co_return;
  }

 private:
  asio::posix::stream_descriptor reader_;
  asio::posix::stream_descriptor writer_;
};

// The SFTP server `program` (OpenSSH's by default) started with `args`,
// working in `dir`.
class SftpServerProcess {
 public:
  explicit SftpServerProcess(const std::string& dir, std::vector<std::string> args = {},
                             std::string program = "/usr/lib/openssh/sftp-server") {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      ADD_FAILURE() << "socketpair failed";
      return;
    }
    // Built before the fork: the child of a process with other threads must
    // not allocate, or it may wait forever on a lock one of them held.
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t test_pid = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      velmora::testing::end_with_test_in_child(test_pid);
      ::dup2(fds[1], 0);
      ::dup2(fds[1], 1);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (pid_ > 0) velmora::testing::track_child_group(pid_);
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~SftpServerProcess() {
    kill();
    if (fd_ >= 0) ::close(fd_);
  }

  // The client's end; the transport owns it from then on.
  std::unique_ptr<SftpTransport> transport() {
    auto t = std::make_unique<SocketTransport>(test_runtime().executor(), fd_);
    fd_ = -1;
    return t;
  }

  // Stops the server where it stands; it answers nothing until killed.
  void pause() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }

  void kill() {
    if (pid_ > 0) {
      velmora::testing::kill_child_group(pid_);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// Answers each request packet body with the bytes `answer` gives (nothing:
// no answer), in pieces of at most `piece` bytes when that is set, as a slow
// link hands them over; the stream ends when `answer` is empty.
class ScriptedTransport final : public SftpTransport {
 public:
  using Answer = std::function<std::string(const std::string& body)>;
  explicit ScriptedTransport(Answer answer, std::size_t piece = 0) : answer_(std::move(answer)), piece_(piece) {
    auto [tx, rx] = runtime::unbounded_channel<std::string>();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }

  asio::awaitable<Result<void>> send(std::shared_ptr<const std::string> bytes) override {
    reader_.feed(*bytes);
    for (;;) {
      auto next = reader_.next();
      if (!next || !*next) break;
      auto reply = answer_(**next);
      const auto step = piece_ == 0 ? reply.size() : piece_;
      for (std::size_t at = 0; at < reply.size(); at += step) [[maybe_unused]]
        auto sent = tx_.try_send(reply.substr(at, step));
    }
    co_return Result<void>();
  }

  asio::awaitable<Result<std::optional<std::string>>> receive() override {
    auto got = co_await rx_.recv();
    if (!got) co_return std::optional<std::string>();
    co_return std::optional<std::string>(std::move(*got));
  }

  asio::awaitable<void> shutdown() override {
    tx_ = {};
    co_return;
  }

 private:
  Answer answer_;
  std::size_t piece_;
  sftp::PacketReader reader_;
  runtime::Sender<std::string> tx_;
  runtime::Receiver<std::string> rx_;
};

}  // namespace velmora::files::testing
