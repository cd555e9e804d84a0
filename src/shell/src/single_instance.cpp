/*
 * Keeps one running instance per folder and passes later launches to it. A claim first tries an
 * exclusive lock on a file: the winner binds a Unix socket beside it and serves clients on a
 * background thread, while a loser connects to that socket and sends its launch as length-prefixed
 * JSON. The server runs the handler before it answers with one acknowledgement byte, so a
 * forwarded launch has been handled by the time its sender learns of it. The lock, not the socket
 * file, decides who owns the folder.
 */
#include "velmora/shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "velmora/core/os_error.hpp"
#include "velmora/core/private_folder.hpp"
#include "velmora/core/unique_fd.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/record_reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t max_instance_message = 1u << 20;
constexpr char ack = 'k';

void set_timeouts(int fd, std::chrono::milliseconds limit) {
  // The limit is split into whole seconds and microseconds: 2500 ms becomes 2 s and 500000 us. A
  // limit of zero would switch the timeouts off.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer show up as an error here instead of a SIGPIPE that would
    // end the process. A send may take only part of the data, so the loop moves on by what was
    // accepted.
    const auto n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const auto n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto text = path.string();
  // The terminating null must fit too: sun_path has 108 bytes on Linux, so a path of 107
  // characters passes and one of 108 is refused.
  if (text.size() >= sizeof addr.sun_path) return fail("single-instance socket path is too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

std::optional<Launch> decode_launch(const std::string& text) {
  auto value = json::parse_text(text);
  if (!value) return std::nullopt;
  auto launch = json::read_value<Launch>(*value);
  if (!launch) return std::nullopt;
  return std::move(*launch);
}

// Sends `self` to the running instance; true once it acknowledged.
bool hand_over(const fs::path& socket_path, const Launch& self) {
  auto addr = socket_address(socket_path);
  if (!addr) return false;
  core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return false;
  set_timeouts(fd.get(), std::chrono::seconds(5));
  const auto encoded = json::encode_compact(self);
  if (!encoded) return false;
  const std::string& body = *encoded;
  if (body.size() > max_instance_message) return false;
  const auto size = static_cast<std::uint32_t>(body.size());
  // The length goes out high byte first, the order in which serve_one puts it together: a body of
  // 300 bytes is announced as 0, 0, 1, 44.
  const unsigned char header[4] = {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                                   static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
  if (!write_all(fd.get(), header, 4) || !write_all(fd.get(), body.data(), body.size())) return false;
  char reply = 0;
  return read_all(fd.get(), &reply, 1) && reply == ack;
}

}  // namespace

struct SingleInstance::Impl {
  fs::path socket_path;
  core::UniqueFd lock;
  core::UniqueFd listener;
  core::UniqueFd wake;
  Handler handler;
  std::atomic<bool> stopping{false};
  std::thread thread;

  // Handles one connection to its end. Each early return drops the client without an
  // acknowledgement, which makes hand_over report false and its caller try again.
  void serve_one(int client) {
    // Another user's process learns nothing and hands nothing over.
    if (!peer_is_this_user(client)) return;
    set_timeouts(client, std::chrono::seconds(2));
    unsigned char header[4];
    if (!read_all(client, header, 4)) return;
    const std::uint32_t size = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                               std::uint32_t{header[2]} << 8 | header[3];
    if (size > max_instance_message) return;
    std::string body(size, '\0');
    if (!read_all(client, body.data(), size)) return;
    auto launch = decode_launch(body);
    if (!launch) return;
    // The handler runs on the listener thread, and no other client is served until it returns.
    handler(std::move(*launch));
    write_all(client, &ack, 1);
  }

  void run() {
    while (!stopping.load()) {
      pollfd fds[2] = {{wake.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The wake descriptor is never read, so once written it stays readable and ends the loop
      // even if the write came before the poll.
      if ((fds[0].revents & POLLIN) != 0) return;
      if ((fds[1].revents & POLLIN) == 0) continue;
      core::UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() >= 0) serve_one(client.get());
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() {
  // The thread uses the Impl through a raw pointer, so it is woken and joined before anything is
  // torn down. The socket file goes while the lock is still held; removed later, it could be the
  // file a new owner had just bound.
  impl_->stopping.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] auto put = ::write(impl_->wake.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
  ::unlink(impl_->socket_path.c_str());
}

const fs::path& SingleInstance::socket_path() const { return impl_->socket_path; }

struct SingleInstanceAccess {
  static std::unique_ptr<SingleInstance> make(std::unique_ptr<SingleInstance::Impl> impl) {
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
  }
};

Result<void> ensure_private_folder(const fs::path& folder) {
  if (auto made = core::make_private_folder(folder, {.refuse_shared = true}); !made) {
    return fail("single-instance folder " + made.error().message);
  }
  return {};
}

fs::path instance_folder_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty variable counts as unset. The fallback puts the user id in the name because /tmp is
  // shared: user 1000 gets /tmp/velmora-1000.
  return runtime != nullptr && *runtime != '\0' ? fs::path(runtime) / "velmora"
                                                : fs::path("/tmp") / ("velmora-" + std::to_string(::getuid()));
}

Result<fs::path> instance_folder() {
  fs::path folder = instance_folder_path();
  if (auto ok = ensure_private_folder(folder); !ok) return std::unexpected(ok.error());
  return folder;
}

Result<Claim> claim_single_instance(const fs::path& folder, const Launch& self,
                                    SingleInstance::Handler on_second_launch) {
  if (auto ok = ensure_private_folder(folder); !ok) return std::unexpected(ok.error());
  const auto socket_path = folder / "instance.sock";
  const auto lock_path = folder / "instance.lock";

  // The lock file is not removed on exit, since deleting it could let two processes lock two
  // different files under one name. O_CLOEXEC keeps a program started from here from inheriting
  // the descriptor and holding the lock on.
  core::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return fail("cannot open " + lock_path.string() + ": " + core::os_error_text(errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail("cannot lock " + lock_path.string() + ": " + core::os_error_text(errno));
    // The running instance may still be setting up its socket.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (hand_over(socket_path, self)) return Claim(Forwarded{});
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail("another instance holds " + lock_path.string() + " but does not answer on " + socket_path.string());
  }

  // The lock is ours: any socket file left is a crashed instance's.
  ::unlink(socket_path.c_str());
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  core::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return fail("single-instance socket: " + core::os_error_text(errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return fail("cannot bind " + socket_path.string() + ": " + core::os_error_text(errno));
  }
  // Connecting is refused until listen, so the mode is already narrowed to the owner when the
  // first client can get in.
  if (::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), 8) != 0) {
    return fail("cannot listen on " + socket_path.string() + ": " + core::os_error_text(errno));
  }
  core::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (wake.get() < 0) return fail("single-instance eventfd: " + core::os_error_text(errno));

  auto impl = std::make_unique<SingleInstance::Impl>();
  impl->socket_path = socket_path;
  impl->lock = std::move(lock);
  impl->listener = std::move(listener);
  impl->wake = std::move(wake);
  impl->handler = std::move(on_second_launch);
  // Started last, because run reads these fields without a lock. The raw pointer stays valid when
  // impl is moved below, as only the unique_ptr moves, not the Impl it owns.
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  return Claim(SingleInstanceAccess::make(std::move(impl)));
}

}  // namespace velmora::shell
