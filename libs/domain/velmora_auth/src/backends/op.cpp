/*
 * Resolves secrets by running the 1Password command-line tool. find_op_cli locates the tool, and
 * its result is what OpBackend is constructed with. For each secret, resolve_value starts a child
 * process, reads both its output pipes and waits for its exit, all at once and against a time
 * limit. A clean exit turns the standard output into the secret; otherwise classify_failure makes
 * an error from the exit status and the tool's messages. Storing secrets is not supported.
 */
#include "velmora/auth/backends/op.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "../child_process.hpp"
#include "velmora/auth/secret_bytes.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::auth {
namespace {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;

constexpr std::string_view k_installed_hint =
    "1Password is installed, but the op CLI isn't. Install the 1password-cli package from "
    "1Password's package repository, or put `op` in a folder on your PATH.";
constexpr std::string_view k_missing_hint =
    "1Password CLI not found. Install 1Password and the op CLI from "
    "https://1password.com/downloads/ and https://developer.1password.com/docs/cli/get-started/, "
    "or pick another backend.";

constexpr std::size_t k_read_chunk = 4096;

bool is_executable_file(const std::filesystem::path& candidate) {
  struct stat info{};
  // Folders usually have the execute bit too, so a folder called "op" would pass the access check
  // without the test for a regular file. stat follows links, so a link to the tool is accepted.
  if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(candidate.c_str(), X_OK) == 0;
}

// Appends to the buffer until the pipe ends. Each pass makes room for a full chunk and then cuts
// back to what arrived: with 100 bytes held, the buffer grows to 4196, and a read of 20 leaves
// 120.
template <class Buffer>
asio::awaitable<void> drain(stream_descriptor& pipe, Buffer& into) {
  for (;;) {
    const auto used = into.size();
    into.resize(used + k_read_chunk);
    // as_tuple returns the error as a value. Without it the normal end of file would throw, and
    // the joined wait in resolve_value would treat that as a failure.
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(into.data() + used, k_read_chunk),
                                                 asio::as_tuple(asio::use_awaitable));
    into.resize(used + n);
    if (ec) co_return;  // end of file, or the pipe failed: what was read is kept
  }
}

// Waits until the child can be reaped and leaves its status in wait_status. The reference must
// stay valid until then, so the caller keeps the variable in its own coroutine frame.
asio::awaitable<void> wait_exit(detail::ChildProcess& child, int& wait_status) {
  auto executor = co_await asio::this_coro::executor;
  const int exit_fd = child.take_exit_descriptor();
  if (exit_fd >= 0) {
    // The stream_descriptor takes ownership of the descriptor and closes it on leaving this block.
    // It becomes readable when the child exits; if reaping still doesn't succeed then, the polling
    // loop below takes over.
    stream_descriptor exit_descriptor(executor, exit_fd);
    co_await exit_descriptor.async_wait(stream_descriptor::wait_read, asio::use_awaitable);
    if (child.try_reap(wait_status)) co_return;
  }
  // Without a process descriptor, look again every few milliseconds.
  asio::steady_timer timer(executor);
  while (!child.try_reap(wait_status)) {
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Whole seconds are shown as such: 30000 ms gives "30 s", while 1500 ms stays "1500 ms".
std::string describe_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The known phrases are tried before the exit status because they allow a more helpful message
// than a number. They must be written in lower case here, since they are searched for in the
// lowered text; the messages quote the tool's output in its original case.
SecretError classify_failure(int wait_status, std::string_view stderr_bytes, std::string_view reference) {
  const std::string decoded = core::decode_utf8_lossy(stderr_bytes);
  const std::string lowered = lower_ascii(decoded);
  const auto has = [&lowered](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; };
  if (has("not currently signed in") || has("no biometric") || has("authentication required") ||
      has("session has expired")) {
    return SecretError::op_cli("op CLI not signed in. Run `op signin` and try again.");
  }
  if (has("no vault matched") || has("isn't a vault")) {
    return SecretError::op_cli("Vault in " + std::string(reference) + " not found or not accessible.");
  }
  if (has("more than one item matches")) {
    return SecretError::resolve_failed(
        "Multiple 1Password items match the name in " + std::string(reference) +
        ". Disambiguate by renaming one in 1Password, or replace the item-name segment with the "
        "item's UUID: list with `op item list --vault <vault>` and use "
        "`op://<vault>/<UUID>/password`.");
  }
  // WEXITSTATUS means something only after a normal exit, so death by a signal is handled first.
  if (WIFSIGNALED(wait_status)) {
    return SecretError::resolve_failed("op was ended by signal " + std::to_string(WTERMSIG(wait_status)) + ": " +
                                       decoded);
  }
  return SecretError::resolve_failed("op exited with code " + std::to_string(WEXITSTATUS(wait_status)) + ": " + decoded);
}

}  // namespace

// Takes the first executable "op" in the order of the path list. The markers, files or folders
// that hint at an installation, never make the tool ready; they only decide which of the two hints
// is given.
OpProbe find_op_cli(std::optional<std::string_view> path_var, const std::vector<std::filesystem::path>& markers) {
  if (path_var) {
    std::string_view rest = *path_var;
    while (true) {
      // With no colon left, find gives npos and substr takes the whole rest, so the last entry is
      // examined before the loop ends. In "/usr/bin::tools" the empty entry and "tools" are
      // skipped, as neither is absolute.
      const auto colon = rest.find(':');
      const std::filesystem::path folder(std::string(rest.substr(0, colon)));
      // A relative entry would make the tool depend on the current folder.
      if (folder.is_absolute()) {
        const auto candidate = folder / "op";
        if (is_executable_file(candidate)) return OpProbe{candidate, BackendAvailability::ready()};
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  const bool installed = std::any_of(markers.begin(), markers.end(), [](const auto& marker) {
    // The error_code overload doesn't throw, so a marker that can't be examined simply counts as
    // absent.
    std::error_code ec;
    return std::filesystem::exists(marker, ec);
  });
  return OpProbe{std::nullopt,
                 BackendAvailability::needs_install(std::string(installed ? k_installed_hint : k_missing_hint))};
}

OpBackend::OpBackend(OpProbe probe, std::chrono::milliseconds time_limit)
    : probe_(std::move(probe)), time_limit_(time_limit) {}

asio::awaitable<SecretResult<core::SecretString>> OpBackend::resolve_value(inventory::SecretRef ref) {
  using namespace asio::experimental::awaitable_operators;
  const auto* op = std::get_if<inventory::secret_ref::Op>(&ref.value);
  if (op == nullptr) {
    co_return std::unexpected(SecretError::unsupported("op", "resolve_value (wrong kind)"));
  }
  if (!probe_.availability.is_ready() || !probe_.op_path) {
    co_return std::unexpected(SecretError::unavailable("op", probe_.availability.hint.value_or("")));
  }
  // The reference is handed to the tool after "--", and only as a secret
  // reference, so it can never be taken for an option.
  if (!op->reference.starts_with("op://")) {
    co_return std::unexpected(SecretError::resolve_failed("an op reference must begin with \"op://\""));
  }

  auto child = detail::ChildProcess::spawn(*probe_.op_path, {"read", "--", op->reference});
  if (!child) {
    co_return std::unexpected(SecretError::resolve_failed("failed to spawn `op`: " + child.error().message));
  }
  auto executor = co_await asio::this_coro::executor;
  stream_descriptor out_pipe(executor, child->take_stdout());
  stream_descriptor err_pipe(executor, child->take_stderr());
  // The standard output carries the secret, so it goes into SecretBytes; the error output is kept
  // in an ordinary string, as it ends up in messages.
  SecretBytes out;
  std::string err;
  int wait_status = 0;
  // The clock starts here, after the spawn, and covers the reading as well as the wait for the
  // exit.
  asio::steady_timer limit(executor, time_limit_);

  // Both pipes are read while waiting, because a child that fills a pipe nobody empties would
  // block and never exit. The left side finishes only when all three parts have, and whichever
  // side finishes first cancels the other. Index 1 therefore means that the timer won.
  const auto finished = co_await ((drain(out_pipe, out) && drain(err_pipe, err) && wait_exit(*child, wait_status)) ||
                                  limit.async_wait(asio::use_awaitable));
  if (finished.index() == 1) {
    child->kill_and_reap();
    co_return std::unexpected(SecretError::resolve_failed("op did not finish within " + describe_limit(time_limit_) +
                                                          " and was stopped"));
  }

  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
    co_return std::unexpected(classify_failure(wait_status, err, op->reference));
  }
  // This is a view into out, which has to live until the secret is built. Line ends at the back
  // are cut, so "abc\r\n" becomes "abc", while those inside a multi-line secret stay.
  std::string_view text = view(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!core::is_valid_utf8(text)) {
    co_return std::unexpected(SecretError::resolve_failed("op returned non-UTF-8 bytes"));
  }
  co_return core::SecretString(text);
}

asio::awaitable<SecretResult<void>> OpBackend::enroll(inventory::SecretRef, core::SecretString) {
  co_return std::unexpected(SecretError::unsupported("op", "enroll"));
}

}  // namespace velmora::auth
