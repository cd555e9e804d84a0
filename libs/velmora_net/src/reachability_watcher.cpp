#include "velmora/net/reachability_watcher.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::net {

namespace detail {

struct WatchShared {
  mutable std::mutex mutex;
  std::condition_variable cv;
  ReachabilityState value = ReachabilityState::connected;
  std::uint64_t version = 0;
  bool writer_alive = true;
};

}  // namespace detail

ReachabilityReader::ReachabilityReader(std::shared_ptr<detail::WatchShared> shared)
    : shared_(std::move(shared)) {
  std::lock_guard lock(shared_->mutex);
  seen_ = shared_->version;
}

ReachabilityState ReachabilityReader::current() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->value;
}

ReachabilityReader::Wait ReachabilityReader::wait_change(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  const bool woke = shared_->cv.wait_for(lock, limit, [&] {
    return shared_->version != seen_ || !shared_->writer_alive;
  });
  if (!woke) return Wait::timed_out;
  if (shared_->version != seen_) {
    seen_ = shared_->version;
    return Wait::changed;
  }
  return Wait::closed;
}

ReachabilityWriter::ReachabilityWriter(ReachabilityState initial)
    : shared_(std::make_shared<detail::WatchShared>()) {
  shared_->value = initial;
}

ReachabilityWriter& ReachabilityWriter::operator=(ReachabilityWriter&& other) noexcept {
  if (this != &other) {
    close();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

ReachabilityWriter::~ReachabilityWriter() { close(); }

void ReachabilityWriter::close() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->writer_alive = false;
  }
  shared_->cv.notify_all();
  shared_.reset();
}

void ReachabilityWriter::publish(ReachabilityState state) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->value == state) return;
    shared_->value = state;
    ++shared_->version;
  }
  shared_->cv.notify_all();
}

ReachabilityReader ReachabilityWriter::subscribe() const { return ReachabilityReader(shared_); }

namespace {

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

Result<Fd> open_route_monitor() {
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (fd.get() < 0) return fail("rtnetlink socket: " + os_error(errno));
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail("rtnetlink bind: " + os_error(errno));
  }
  return fd;
}

}  // namespace

struct ReachabilityWatcher::Impl {
  WatcherOptions options;
  ReachabilityWriter writer;
  Fd route;
  Fd wake;
  std::atomic<bool> stopping{false};
  std::thread thread;

  Impl(WatcherOptions o, ReachabilityState initial)
      : options(std::move(o)), writer(initial) {}

  void evaluate() {
    const auto snapshot = options.source();
    writer.publish(evaluate_reachability(snapshot));
  }

  void drain(int fd) {
    std::array<char, 8192> buf{};
    while (::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
    }
  }

  void run() {
    while (!stopping.load()) {
      std::array<pollfd, 2> fds{};
      fds[0] = {wake.get(), POLLIN, 0};
      fds[1] = {route.get(), POLLIN, 0};
      const nfds_t count = route.get() >= 0 ? 2 : 1;
      const int n = ::poll(fds.data(), count, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t value = 0;
        [[maybe_unused]] auto got = ::read(wake.get(), &value, sizeof value);
        if (stopping.load()) break;
      }
      if (count == 2 && (fds[1].revents & POLLIN) != 0) drain(route.get());
      evaluate();
    }
    // Dropping the writer here tells every reader that no change will come.
    writer = ReachabilityWriter(ReachabilityState::connected);
  }
};

ReachabilityWatcher::ReachabilityWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ReachabilityWatcher::~ReachabilityWatcher() {
  impl_->stopping.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] auto put = ::write(impl_->wake.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
}

ReachabilityReader ReachabilityWatcher::subscribe() const { return impl_->writer.subscribe(); }

void ReachabilityWatcher::refresh() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto put = ::write(impl_->wake.get(), &one, sizeof one);
}

Result<std::unique_ptr<ReachabilityWatcher>> start_reachability_watcher(std::string_view host,
                                                                         WatcherOptions options) {
  (void)host;
  const auto prefix = std::string("failed to start the reachability watcher: ");
  Fd route;
  if (options.follow_kernel) {
    auto opened = open_route_monitor();
    if (!opened) return fail(prefix + opened.error().message);
    route = std::move(*opened);
  }
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (wake.get() < 0) return fail(prefix + "eventfd: " + os_error(errno));

  const auto initial = evaluate_reachability(options.source());
  auto impl = std::make_unique<ReachabilityWatcher::Impl>(std::move(options), initial);
  impl->route = std::move(route);
  impl->wake = std::move(wake);
  try {
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return fail(prefix + e.what());
  }
  return std::unique_ptr<ReachabilityWatcher>(new ReachabilityWatcher(std::move(impl)));
}

}  // namespace velmora::net
