#pragma once

// One local sshd for a benchmark run: an ed25519 host key and client key in
// a fresh temporary folder, the client key authorised, listening on a free
// loopback port, its "sftp" subsystem the server given (OpenSSH's by
// default). Stopped and removed at the end of the run. The remote side's
// HOME is an empty folder of the run's own, so that no rc file of the test
// user's (a slow .bashrc, say) runs in its logins.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../libs/services/velmora_ssh/tests/loopback.hpp"

namespace velmora::bench {

inline std::string user() {
  const char* u = std::getenv("USER");
  return u != nullptr && *u != '\0' ? u : (getuid() == 0 ? "root" : "");
}

struct BenchSshd {
  explicit BenchSshd(const std::string& sftp_server = "/usr/lib/openssh/sftp-server") {
    std::string t = (std::filesystem::temp_directory_path() / "velmora-ssh-bench-XXXXXX").string();
    dir = ::mkdtemp(t.data());
    port = ssh::testing::free_port();
    std::error_code ignored;
    std::filesystem::create_directories("/run/sshd", ignored);
    std::system(("ssh-keygen -q -t ed25519 -N '' -f " + (dir / "host").string()).c_str());
    std::system(("ssh-keygen -q -t ed25519 -N '' -f " + key().string()).c_str());
    std::filesystem::copy_file(dir / "id.pub", dir / "authorized_keys");
    std::filesystem::create_directories(remote_home());
    std::ofstream(dir / "sshd_config") << "ListenAddress 127.0.0.1:" << port << "\nHostKey " << (dir / "host").string()
                                       << "\nAuthorizedKeysFile " << (dir / "authorized_keys").string()
                                       << "\nStrictModes no\nUsePAM no\nPidFile none\nPermitRootLogin yes\n"
                                          "PasswordAuthentication no\nLogLevel ERROR\nMaxStartups 100\n"
                                          "PermitUserRC no\nPermitUserEnvironment no\nSetEnv HOME="
                                       << remote_home().string() << "\nSubsystem sftp " << sftp_server << "\n";
    const auto config = (dir / "sshd_config").string();
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !ssh::testing::port_open(port); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~BenchSshd() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  BenchSshd(const BenchSshd&) = delete;
  BenchSshd& operator=(const BenchSshd&) = delete;

  std::filesystem::path key() const { return dir / "id"; }
  std::filesystem::path host_public_key() const { return dir / "host.pub"; }
  // The remote side's HOME: empty, so its shells read no rc file of the user's.
  std::filesystem::path remote_home() const { return dir / "remote-home"; }

  // OpenSSH's client to this server with the client key, asking nothing.
  std::string ssh_command(const std::string& remote) const {
    return "ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
           "-o LogLevel=ERROR -i " +
           key().string() + " -p " + std::to_string(port) + " " + user() + "@127.0.0.1 " + remote;
  }

  std::filesystem::path dir;
  std::uint16_t port = 0;
  pid_t pid = -1;
};

}  // namespace velmora::bench
