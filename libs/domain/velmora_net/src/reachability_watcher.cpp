/*
 * Keeps a published reachability state current from a background thread. The thread sleeps in poll
 * until an eventfd is written or, if asked for, the kernel reports a link or address change; it
 * then takes a fresh snapshot and publishes the state if it differs. The starter evaluates once
 * before the thread exists, so readers have a value from the beginning. Destruction stops and
 * joins the thread.
 */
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
#include <optional>
#include <string>
#include <thread>

#include "velmora/core/log.hpp"
#include "velmora/core/os_error.hpp"
#include "velmora/core/unique_fd.hpp"

namespace velmora::net {

namespace {

Result<core::UniqueFd> open_route_monitor() {
  core::UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (fd.get() < 0) return fail("rtnetlink socket: " + core::os_error_text(errno));
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  // Subscribes to link changes and to IPv4 and IPv6 address changes.
  addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail("rtnetlink bind: " + core::os_error_text(errno));
  }
  return fd;
}

}  // namespace

struct ReachabilityWatcher::Impl {
  WatcherOptions options;
  std::optional<runtime::WatchSender<ReachabilityState>> writer;
  ReachabilityReceiver first_reader;
  core::UniqueFd route;
  core::UniqueFd wake;
  std::atomic<bool> stopping{false};
  std::thread thread;

  void evaluate() {
    const auto state = evaluate_reachability(options.source());
    // Sending only on a difference keeps repeated wake-ups from reaching readers.
    if (*writer->borrow() != state) writer->send(state);
  }

  void run() {
    while (!stopping.load()) {
      std::array<pollfd, 2> fds{};
      fds[0] = {wake.get(), POLLIN, 0};
      fds[1] = {route.get(), POLLIN, 0};
      // Without a route socket only the eventfd is polled.
      const nfds_t count = route.get() >= 0 ? 2 : 1;
      if (::poll(fds.data(), count, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t value = 0;
        // Reading resets the eventfd counter; otherwise poll would return at once again. Refreshes
        // made before this read collapse into one evaluation.
        [[maybe_unused]] auto got = ::read(wake.get(), &value, sizeof value);
        if (stopping.load()) break;
      }
      if (count == 2 && (fds[1].revents & POLLIN) != 0) {
        // The messages only say that something changed; the snapshot says what.
        std::array<char, 8192> buf{};
        // Drains the queue, so a burst of messages costs one evaluation.
        while (::recv(route.get(), buf.data(), buf.size(), MSG_DONTWAIT) > 0) {}
      }
      evaluate();
    }
    // Dropping the sender when the loop ends is what tells readers the watcher has closed.
    writer.reset();
  }
};

ReachabilityWatcher::ReachabilityWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ReachabilityWatcher::~ReachabilityWatcher() {
  // The flag must be set before the write, so that the woken thread sees it. Without the write,
  // poll has no timeout and the join could wait forever.
  impl_->stopping.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] auto put = ::write(impl_->wake.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
}

ReachabilityReceiver ReachabilityWatcher::subscribe() const { return impl_->first_reader; }

void ReachabilityWatcher::refresh() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto put = ::write(impl_->wake.get(), &one, sizeof one);
}

Result<std::unique_ptr<ReachabilityWatcher>> start_reachability_watcher(std::string_view host, WatcherOptions options) {
  const std::string prefix = "failed to start the reachability watcher: ";
  core::UniqueFd route;
  if (options.follow_kernel) {
    auto opened = open_route_monitor();
    if (!opened) return fail(prefix + opened.error().message);
    route = std::move(*opened);
  }
  core::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (wake.get() < 0) return fail(prefix + "eventfd: " + core::os_error_text(errno));

  auto impl = std::make_unique<ReachabilityWatcher::Impl>();
  impl->options = std::move(options);
  const auto initial = evaluate_reachability(impl->options.source());
  auto [writer, reader] = runtime::watch<ReachabilityState>(initial);
  // The thread uses these members without a lock, so all are in place before it starts.
  impl->writer.emplace(std::move(writer));
  impl->first_reader = std::move(reader);
  impl->route = std::move(route);
  impl->wake = std::move(wake);
  try {
    // The raw pointer stays valid when the unique_ptr moves, and the destructor joins before Impl
    // is freed.
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return fail(prefix + e.what());
  }
  VLOG_INFO("velmora_net::platform", {{"host", host}, {"state", to_string(initial)}},
            "velmora_net: following interface state");
  return std::unique_ptr<ReachabilityWatcher>(new ReachabilityWatcher(std::move(impl)));
}

}  // namespace velmora::net
