#pragma once

// What the credential tests add to the shared test helpers: scripts, log
// capture, and a way to run a coroutine to its end on an io_context.

#include <sys/types.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "velmora/auth/registry.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::auth::testing {

using velmora::testing::ChildResult;
using velmora::testing::EnvChanges;
using velmora::testing::EnvGuard;
using velmora::testing::Process;
using velmora::testing::read_file;
using velmora::testing::run_program;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// A shell script with the execute bits.
void write_script(const std::filesystem::path& path, std::string_view body);

// Sends file descriptor 2 (where the console log goes) to a file until
// destroyed.
class StderrCapture {
 public:
  explicit StderrCapture(const std::filesystem::path& file);
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

 private:
  int saved_ = -1;
};

// Waits (bounded) until a connection to the UNIX socket at `path` is
// accepted: the file appears at bind, before the owner listens.
bool wait_for_socket(const std::filesystem::path& path, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Whether a process with this pid exists (a zombie counts as gone).
bool process_alive(pid_t pid);

// Registry options with the test's pool and clock.
inline RegistryOptions registry_options(runtime::BlockingPool& pool, SecretCache::Clock clock = {}) {
  RegistryOptions options;
  options.blocking = &pool;
  options.clock = std::move(clock);
  return options;
}

inline constexpr std::chrono::seconds k_coro_timeout{60};

// Runs `work` on `context` in this thread until it completes. I/O objects
// that the result holds stay bound to `context`, which must outlive them.
template <class T>
T run_coro(boost::asio::io_context& context, boost::asio::awaitable<T> work,
           std::chrono::steady_clock::duration timeout = k_coro_timeout) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  boost::asio::co_spawn(context, std::move(work), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) result.emplace(std::move(value));
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    context.restart();
    context.run_for(std::chrono::milliseconds(100));
  }
  if (!done) throw std::runtime_error("coroutine did not finish in time");
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

// The same on a fresh io_context, for results that hold no I/O object.
template <class T>
T run_coro(boost::asio::awaitable<T> work, std::chrono::steady_clock::duration timeout = k_coro_timeout) {
  boost::asio::io_context context;
  return run_coro(context, std::move(work), timeout);
}

}  // namespace velmora::auth::testing
