/*
 * Implements the test helpers on POSIX calls and Linux's /proc. A Process forks and executes its
 * program, learns over a separate close-on-exec pipe whether the exec worked, and then gathers the
 * child's output through pump, which wait_for_output and finish share. A pid_ above zero marks a
 * child still to be reaped, and a descriptor of -1 a pipe already closed. The functions at the end
 * combine a process's state and write count from /proc to tell a writer blocked by its reader from
 * one that still makes progress.
 */
#include "velmora/testing/testing.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace velmora::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
  // afterwards pattern holds the real name.
  std::string pattern = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders a test made read-only must become writable again to be removed.
  for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // Reads to the end instead of asking for the size first: files in /proc, which are read through
  // here too, report a size of zero.
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, std::string_view content) {
  std::error_code ec;
  // The error is not looked at here; a folder that could not be made shows up as a failed open,
  // and the check of out below throws.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened sets ec and gives an empty list.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

EnvGuard::EnvGuard(std::initializer_list<std::pair<std::string, std::optional<std::string>>> changes) {
  for (const auto& [name, value] : changes) {
    if (value) {
      set(name, *value);
    } else {
      unset(name);
    }
  }
}

EnvGuard::~EnvGuard() {
  // Newest first, so that a variable changed twice ends at its oldest value. If X was absent and
  // was set to a and then b, the saved entries are nothing and a; undoing writes a, then removes
  // X.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

// Has to run before the change it guards. The value is copied because a later setenv may
// invalidate the pointer getenv returned.
void EnvGuard::remember(const std::string& name) {
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

EnvGuard& EnvGuard::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
  return *this;
}

EnvGuard& EnvGuard::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
  return *this;
}

std::vector<std::string> environment_with(const EnvChanges& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    // Splits at the first equals sign, so A=b=c gives the name A and the value b=c. Entries
    // without one are left out.
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Returns once the program has been started, and throws if it could not be. The pointer arrays
// refer to the bytes of env_text and argv_text, so neither may change between here and the fork.
// argv must name at least the program.
Process::Process(const std::vector<std::string>& argv, const EnvChanges& env) {
  std::vector<std::string> env_text = environment_with(env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = argv;
  std::vector<char*> args;
  for (auto& a : argv_text) args.push_back(a.data());
  args.push_back(nullptr);

  // Looked up before the fork: the child only makes system calls.
  std::string program = argv_text[0];
  if (program.find('/') == std::string::npos) {
    // The search uses this process's PATH, not one that env sets for the child.
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
      // An empty entry in PATH stands for the current folder.
      const auto candidate = (fs::path(folder.empty() ? "." : folder) / program).string();
      if (::access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
    }
  }

  int out[2];
  int err[2];
  // dup2 clears the close-on-exec flag on its copies, so the program keeps only descriptors 0 to
  // 2. Without the flag on the originals, another child could inherit a write end and delay end of
  // file.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int started[2];
  if (pipe2(started, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // After a fork only the calling thread exists in the child, so a lock held by another thread
    // would stay locked; hence nothing here allocates or uses streams.
    end_with_test_in_child(parent);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(program.c_str(), args.data(), envp.data());
    const int code = errno;
    [[maybe_unused]] auto told = ::write(started[1], &code, sizeof code);
    ::_exit(127);
  }
  ::close(started[1]);
  ::close(out[1]);
  ::close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  int code = pid_ < 0 ? errno : 0;
  if (pid_ > 0) {
    track_child_group(pid_);
    // The write end closes at exec; a code arrives only when exec failed.
    ssize_t n = 0;
    // Relies on the parent having closed its own copy of started[1] above. While that was open, a
    // successful exec would never appear as end of file and this read would hang.
    while ((n = ::read(started[0], &code, sizeof code)) < 0 && errno == EINTR) {}
    if (n != static_cast<ssize_t>(sizeof code)) code = 0;
  }
  ::close(started[0]);
  if (code != 0) {
    // The child leaves by itself after a failed exec but still has to be reaped, and the
    // destructor does not run for a constructor that throws.
    if (pid_ > 0) kill_and_reap();
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv_text[0] + ": " + std::strerror(code));
  }
}

Process::~Process() {
  if (pid_ > 0) kill_and_reap();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// With until_eof it reads until both pipes are closed and returns true only then. Without it, it
// returns true after one chunk from either pipe, and false when both are closed. Both modes return
// false at the deadline or when poll fails.
bool Process::pump(std::chrono::steady_clock::time_point deadline, bool until_eof) {
  char buffer[4096];
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so less than one counts as time up.
    if (left.count() <= 0) return false;
    pollfd fds[2];
    nfds_t count = 0;
    if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
    const int ready = ::poll(fds, count, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    // After an interrupted poll, ready is -1: the loop is skipped and the time left is worked out
    // again.
    for (nfds_t i = 0; i < count && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (fds[i].fd == out_fd_ ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
        if (!until_eof) return true;
      } else if (n == 0 || errno != EINTR) {
        int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
        ::close(fd);
        fd = -1;
      }
    }
  }
  return until_eof;
}

bool Process::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Searches everything received so far, so text that arrived during an earlier call is found at
  // once.
  while (out_.find(text) == std::string::npos) {
    // A chunk of standard error also makes pump return true, hence the loop. Draining it here
    // keeps the child from blocking on a full error pipe.
    if (out_fd_ < 0 || !pump(deadline, false)) return out_.find(text) != std::string::npos;
  }
  return true;
}

void Process::kill_and_reap() {
  if (pid_ <= 0) return;
  // The group is dropped from the tracking table before the child is reaped, while its id cannot
  // yet have been given to another process.
  kill_child_group(pid_);
  ::kill(pid_, SIGKILL);  // before the child made its group
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  pid_ = -1;
}

ChildResult Process::finish(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ChildResult result;
  // The result is ignored on purpose: closed pipes do not mean the child has ended, and pipes held
  // open by a grandchild do not mean it is running. The loop below asks waitpid at least once,
  // even when the time is used up.
  pump(deadline, true);
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      forget_child_group(pid_);
      pid_ = -1;
      result.exited = true;
      // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // exited stays false and exit_code stays -1, which is how a caller recognises a timeout.
      kill_and_reap();
      break;
    }
    ::usleep(1000);
  }
  result.out = out_;
  result.err = err_;
  return result;
}

ChildResult run_program(const std::vector<std::string>& argv, const EnvChanges& env, std::chrono::milliseconds timeout) {
  Process child(argv, env);
  return child.finish(timeout);
}

ChildResult age_decrypt(const std::filesystem::path& in, const std::filesystem::path& out,
                        const std::string& passphrase) {
  const std::string inner = "age -d -o '" + out.string() + "' '" + in.string() + "'";
  // The shell receives the passphrase as $0 and the age command as $1, so the passphrase is never
  // parsed as script text. script provides the terminal, passes the line on as typed input, and
  // with -e returns the command's exit status.
  return run_program({"sh", "-c", "printf '%s\\n' \"$0\" | script -qec \"$1\" /dev/null", passphrase, inner}, {},
                     std::chrono::seconds(60));
}

std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error(std::string("no socket for a free port: ") + std::strerror(errno));
  sockaddr_in addr{};
  // The port stays 0 from the initialisation, which lets the kernel choose one; getsockname then
  // reads back its choice.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  // Kept now because close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!bound) throw std::runtime_error(std::string("no free port on 127.0.0.1: ") + std::strerror(error));
  return ntohs(addr.sin_port);
}

namespace {

// The process id a pid file holds, as text; empty while it holds none.
std::string pid_in(const std::filesystem::path& pid_file) {
  // Trailing newlines are removed since the text becomes a path component below /proc.
  auto pid = read_file(pid_file);
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  return pid;
}

bool sleeps_in_write(const std::string& pid) {
  const auto dir = std::filesystem::path("/proc") / pid;
  const auto stat = read_file(dir / "stat");
  // The program name stands in parentheses and may itself contain a closing one, so the last match
  // counts: in 42 (a) b) S 1 the state is S, an interruptible sleep. No match means the file could
  // not be read.
  const auto state = stat.rfind(") ");
  if (state == std::string::npos || stat.compare(state + 2, 1, "S") != 0) return false;
  // A pipe's writer waits in its write; a terminal's in the generic wait.
  const auto wchan = read_file(dir / "wchan");
  return wchan.find("write") != std::string::npos || wchan == "wait_woken";
}

}  // namespace

std::optional<std::uint64_t> bytes_written_by(const std::filesystem::path& pid_file) {
  const auto pid = pid_in(pid_file);
  if (pid.empty()) return std::nullopt;
  std::istringstream io(read_file(std::filesystem::path("/proc") / pid / "io"));
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    if (!(io >> value)) break;
    // wchar counts the bytes handed to write calls, pipes and terminals included, whereas
    // write_bytes counts storage only.
    if (key == "wchar:") return value;
  }
  return std::nullopt;
}

// Looks in a row that must find nothing moved: a reader that is merely slow
// leaves its writer still for a moment, never for this many looks.
constexpr int k_held_looks = 10;

std::optional<std::size_t> wait_held_in_write(const std::filesystem::path& pid_file,
                                              const std::function<std::size_t()>& received,
                                              std::chrono::milliseconds limit) {
  // No real count equals this value, so the first look never counts as still. Success therefore
  // takes at least eleven looks, about 100 ms at eventually's pace of one every 10 ms.
  std::size_t seen = std::string::npos;
  std::optional<std::uint64_t> written;
  int still_looks = 0;
  const bool held = eventually(
      [&] {
        const auto pid = pid_in(pid_file);
        const auto now = received();
        const auto wrote = bytes_written_by(pid_file);
        // wrote is tested on its own because two failed readings would compare equal and pass for
        // a process that stands still.
        const bool still = !pid.empty() && now == seen && wrote && wrote == written && sleeps_in_write(pid);
        seen = now;
        written = wrote;
        // One look that finds movement starts the count again from zero.
        still_looks = still ? still_looks + 1 : 0;
        return still_looks >= k_held_looks;
      },
      limit);
  if (!held) return std::nullopt;
  return seen;
}

}  // namespace velmora::testing
