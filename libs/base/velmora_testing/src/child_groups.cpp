#include "velmora/testing/testing.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace velmora::testing {
namespace {

// Read from signal handlers: a fixed table of atomics, 0 for a free slot.
std::array<std::atomic<pid_t>, 64> g_groups{};
constexpr std::array<int, 7> k_fatal_signals{SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTERM, SIGINT};
std::array<struct sigaction, 65> g_previous{};

void kill_tracked_groups() noexcept {
  for (auto& slot : g_groups) {
    const pid_t group = slot.exchange(0);
    if (group > 0) ::kill(-group, SIGKILL);
  }
}

// The children go first; then the signal takes its earlier course: a sent
// signal is sent again, and a fault runs its instruction again, so a
// sanitizer's own handler still reports it.
void on_fatal_signal(int sig, siginfo_t* info, void*) {
  kill_tracked_groups();
  ::sigaction(sig, &g_previous[static_cast<std::size_t>(sig)], nullptr);
  if (info == nullptr || info->si_code <= 0 || sig == SIGABRT) ::raise(sig);
}

void install_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : k_fatal_signals) {
      struct sigaction action{};
      action.sa_sigaction = on_fatal_signal;
      ::sigemptyset(&action.sa_mask);
      action.sa_flags = SA_SIGINFO | SA_NODEFER;
      ::sigaction(sig, &action, &g_previous[static_cast<std::size_t>(sig)]);
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    __sanitizer_set_death_callback(kill_tracked_groups);
#endif
    std::atexit(kill_tracked_groups);
  });
}

}  // namespace

void end_with_test_in_child(pid_t test_pid) noexcept {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The test may have ended between the fork and the line above.
  if (::getppid() != test_pid) ::_exit(127);
}

void track_child_group(pid_t group) {
  install_once();
  for (auto& slot : g_groups) {
    pid_t free_slot = 0;
    if (slot.compare_exchange_strong(free_slot, group)) return;
  }
}

void forget_child_group(pid_t group) noexcept {
  if (group <= 0) return;
  for (auto& slot : g_groups) {
    pid_t tracked = group;
    slot.compare_exchange_strong(tracked, 0);
  }
}

void kill_child_group(pid_t group) noexcept {
  if (group <= 0) return;
  forget_child_group(group);
  ::kill(-group, SIGKILL);
}

}  // namespace velmora::testing
