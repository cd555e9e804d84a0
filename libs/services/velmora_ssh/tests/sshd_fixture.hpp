#pragma once

// A real OpenSSH server on 127.0.0.1 for one test: its own host keys, client
// keys, authorized_keys and configuration in a fresh temporary folder.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loopback.hpp"
#include "velmora/auth/registry.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::ssh::testing {

namespace fs = std::filesystem;

using ::velmora::testing::end_with_test_in_child;
using ::velmora::testing::forget_child_group;
using ::velmora::testing::kill_child_group;
using ::velmora::testing::read_file;
using ::velmora::testing::track_child_group;
using ::velmora::testing::TempDir;

inline int run(const std::string& command) { return std::system(command.c_str()); }

inline std::string current_user() {
  const char* user = std::getenv("USER");
  if (user != nullptr && *user != '\0') return user;
  return getuid() == 0 ? "root" : std::to_string(getuid());
}

// A registry whose agent backend counts as available; the agent is the one
// SSH_AUTH_SOCK names when a connection asks.
inline std::shared_ptr<auth::SecretRegistry> test_registry() {
  // Kept to the end of the process: its threads must not outlive the crypto
  // library's own clean-up at exit, which would strand their error state.
  static auto* pool = new runtime::BlockingPool(2);
  auth::ProbeResults probes;
  probes.keyring = auth::BackendAvailability::needs_install("no Secret Service in this test");
  probes.op.availability = auth::BackendAvailability::needs_install("no op in this test");
  probes.ssh_agent = auth::BackendAvailability::ready();
  auth::RegistryOptions options;
  options.blocking = pool;
  return std::make_shared<auth::SecretRegistry>(std::move(probes), std::move(options));
}

inline inventory::SecretRef key_ref(const std::string& path,
                                    std::shared_ptr<const inventory::SecretRef> passphrase = {}) {
  return {inventory::secret_ref::SshKey{path, std::move(passphrase)}};
}
inline inventory::SecretRef env_ref(const std::string& var) { return {inventory::secret_ref::Env{var}}; }

// A local account with a known password, for password and PAM logins.
inline constexpr const char* k_password_user = "velmoratest";
inline constexpr const char* k_password = "Velmora-test-pw-1";
// Makes the account (root only); empty when it is ready, else what failed.
// Test programs run at once may all set it up: they take turns, holding a
// lock around the check and the changes. The lock is on the /etc folder, which
// useradd never replaces (it replaces /etc/passwd, and a lock on the old file
// would not keep out a process that opens the new one); nothing is created.
inline std::string make_account(const std::string& name, const std::string& password) {
  const int lock = ::open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0) return "cannot open /etc";
  if (::flock(lock, LOCK_EX) != 0) {
    ::close(lock);
    return "cannot lock /etc";
  }
  std::string problem;
  if (run("id -u " + name + " >/dev/null 2>&1") != 0) {
    const int made = run("useradd -M -d /tmp -s /bin/sh " + name + " 2>&1");
    if (made != 0) problem = "useradd returned " + std::to_string(made);
  }
  if (problem.empty()) {
    const int set = run("echo '" + name + ":" + password + "' | chpasswd 2>&1");
    if (set != 0) problem = "chpasswd returned " + std::to_string(set);
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return problem;
}
inline std::string make_password_user() { return make_account(k_password_user, k_password); }
// Skips the test when not root; as root a failed set-up fails it.
#define VELMORA_NEED_PASSWORD_USER()                                                           \
  do {                                                                                         \
    if (::getuid() != 0) GTEST_SKIP() << "only root can create the password account";          \
    const std::string velmora_account_problem = ::velmora::ssh::testing::make_password_user(); \
    ASSERT_EQ(velmora_account_problem, "") << "the password account could not be set up";      \
  } while (false)

// Generates an unencrypted (or passphrase-protected) client key pair.
inline fs::path make_key(const fs::path& dir, const std::string& name, const std::string& type,
                         const std::string& passphrase = "") {
  const auto path = dir / name;
  const std::string bits = type == "rsa" ? " -b 3072" : "";
  EXPECT_EQ(run("ssh-keygen -q -t " + type + bits + " -N '" + passphrase + "' -C velmora-test -f " + path.string()), 0);
  return path;
}

inline std::string public_key(const fs::path& key) {
  auto text = read_file(key.string() + ".pub");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// "SHA256:..." of a public key file, as ssh-keygen shows it.
inline std::string key_fingerprint(const fs::path& public_key_file) {
  const auto out = public_key_file.parent_path() / "fp.txt";
  run("ssh-keygen -l -E sha256 -f " + public_key_file.string() + " > " + out.string());
  std::istringstream line(read_file(out));
  std::string bits, fingerprint;
  line >> bits >> fingerprint;
  return fingerprint;
}

// The socket listening on 127.0.0.1:port as /proc/<pid>/fd links name it
// ("socket:[inode]"), or empty when nothing listens there.
inline std::string listening_socket(std::uint16_t port) {
  std::istringstream table(read_file("/proc/net/tcp"));
  std::string line, inode;
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
    if (local == wanted && state == "0A") inode = node;
  }
  return inode.empty() ? std::string() : "socket:[" + inode + "]";
}

class Sshd {
 public:
  // `extra` lines override the defaults below.
  explicit Sshd(const fs::path& dir, std::vector<std::string> extra = {},
                std::vector<std::string> host_key_types = {"ed25519"})
      : dir_(dir), port_(free_port()), extra_(std::move(extra)) {
    std::error_code ignored;
    fs::create_directories("/run/sshd", ignored);  // privilege separation directory sshd insists on
    for (const auto& type : host_key_types) {
      const auto key = dir / ("host_" + type);
      if (!fs::exists(key)) {
        EXPECT_EQ(run("ssh-keygen -q -t " + type + " -N '' -f " + key.string()), 0);
      }
      host_keys_.push_back(key);
    }
    std::ofstream(dir / "authorized_keys", std::ios::app).close();
    fs::create_directories(dir / "home", ignored);
    launch(false);
  }
  ~Sshd() { stop(); }

  void authorize(const fs::path& key) {
    std::ofstream(dir_ / "authorized_keys", std::ios::app) << public_key(key) << "\n";
  }

  // Starts the stopped server again on its own port, which the test's
  // inventory names: a port that another socket holds for a moment is
  // waited for.
  void start() { launch(true); }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      forget_child_group(pid_);
      pid_ = -1;
    }
  }

  // Ends the per-connection server processes too, so that open connections
  // to this server die the way a crashed host's would.
  void kill_with_sessions() {
    if (pid_ <= 0) return;
    std::istringstream children(read_file("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                                          "/children"));
    kill_child_group(pid_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    for (pid_t child; children >> child;) ::kill(child, SIGKILL);
  }

  std::uint16_t port() const { return port_; }
  std::string log() const { return read_file(dir_ / "sshd.log"); }

 private:
  // A first start takes a fresh port when another process took the chosen
  // one before sshd could bind it. sshd slow to listen on a loaded machine is
  // waited for as long as it runs.
  void launch(bool keep_port) {
    const auto log = (dir_ / "sshd.log").string();
    const auto config = (dir_ / "sshd_config").string();
    const int attempts = keep_port ? 100 : 5;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      write_config();
      // Nothing is allocated in the child: another thread may have held the
      // allocator's lock at the fork.
      const pid_t test_pid = ::getpid();
      pid_ = ::fork();
      if (pid_ == 0) {
        // Its connections' processes leave its group, so none may hold the
        // test's output either.
        end_with_test_in_child(test_pid);
        const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log_fd >= 0) ::dup2(log_fd, 2);
        ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), nullptr);
        ::_exit(127);
      }
      if (pid_ > 0) track_child_group(pid_);
      for (int i = 0; i < 2400 && !listening_in(pid_, port_); ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          forget_child_group(pid_);
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (pid_ > 0 && listening_in(pid_, port_)) return;
      stop();
      if (keep_port) {
        ::velmora::testing::eventually([&] { return port_bindable(port_); });
      } else {
        port_ = free_port();
      }
    }
    FAIL() << "sshd did not start listening on port " << port_ << ": " << read_file(log);
  }

  void write_config() const {
    std::ofstream cfg(dir_ / "sshd_config");
    // sshd keeps the first value it reads, so the test's own lines go first.
    for (const auto& line : extra_) cfg << line << "\n";
    cfg << "ListenAddress 127.0.0.1:" << port_ << "\n";
    for (const auto& key : host_keys_) cfg << "HostKey " << key.string() << "\n";
    cfg << "AuthorizedKeysFile " << (dir_ / "authorized_keys").string() << "\n"
        << "StrictModes no\nUsePAM no\nPidFile none\nPermitRootLogin yes\n"
        << "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
        << "AllowTcpForwarding yes\nAllowAgentForwarding no\nLogLevel ERROR\n"
        // The sessions' shells start from an empty home of their own, so the
        // account's start-up files (slow on some machines) stay out of them.
        << "SetEnv HOME=" << (dir_ / "home").string() << "\n";
  }

  // Whether the socket listening on 127.0.0.1:port belongs to `pid`, so that
  // a port another process took meanwhile is not mistaken for sshd's.
  static bool listening_in(pid_t pid, std::uint16_t port) {
    const std::string target = listening_socket(port);
    if (target.empty()) return false;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(it->path(), link_ec).string() == target) return true;
    }
    return false;
  }

  fs::path dir_;
  std::uint16_t port_;
  std::vector<std::string> extra_;
  std::vector<fs::path> host_keys_;
  pid_t pid_ = -1;
};

}  // namespace velmora::ssh::testing
