/*
 * Starts a program with posix_spawn and keeps what the parent needs to follow it: the pid, the
 * read ends of two pipes and, where the kernel offers one, a descriptor for its exit. The take_
 * methods pass descriptors to the caller, try_reap polls for the end, and the destructor kills and
 * reaps a child still unreaped. reaped_ is the state they share: once it is true the pid is
 * neither signalled nor waited for again.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "velmora/core/os_error.hpp"

extern char** environ;

namespace velmora::auth::detail {
namespace {

void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int open_exit_descriptor(pid_t pid) noexcept {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps these pipe ends out of programs started meanwhile; the dup2 actions below give
  // the child copies without that flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(core::os_error_text(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return fail(core::os_error_text(error));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is reset in case this process ignores
  // it; the empty mask likewise undoes signals blocked here.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program_text = program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number itself, so errno is not consulted.
  const int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv.data(), environ);
  // The write ends are closed right after this on success and failure alike; while the parent held
  // them, its reads would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return fail(core::os_error_text(spawned));
  }

  ChildProcess child;
  child.pid_ = pid;
  child.stdout_fd_ = out_pipe[0];
  child.stderr_fd_ = err_pipe[0];
  child.exit_fd_ = open_exit_descriptor(pid);
  child.reaped_ = false;
  return child;
}

// The source is left marked as reaped, so its destructor does not kill the child that now belongs
// here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      exit_fd_(std::exchange(other.exit_fd_, -1)),
      reaped_(std::exchange(other.reaped_, true)) {}

ChildProcess::~ChildProcess() {
  kill_and_reap();
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  close_fd(exit_fd_);
}

int ChildProcess::take_stdout() noexcept { return std::exchange(stdout_fd_, -1); }
int ChildProcess::take_stderr() noexcept { return std::exchange(stderr_fd_, -1); }
int ChildProcess::take_exit_descriptor() noexcept { return std::exchange(exit_fd_, -1); }

bool ChildProcess::try_reap(int& wait_status) noexcept {
  if (reaped_) return false;
  pid_t done;
  do {
    done = ::waitpid(pid_, &wait_status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  // ECHILD means there is nothing left to wait for, so the child counts as reaped, but the result
  // is false because wait_status was not filled in.
  if (done == pid_ || (done < 0 && errno == ECHILD)) {
    reaped_ = true;
    return done == pid_;
  }
  return false;
}

void ChildProcess::kill_and_reap() noexcept {
  if (reaped_) return;
  // Until it is reaped the pid cannot be reused, so the signal reaches our child.
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  reaped_ = true;
}

}  // namespace velmora::auth::detail
