/*
 * Runs dumpcap as a child process and stops it once the capture is no longer wanted. The settings
 * travel as key and value pairs written by supervisor_arguments and read by
 * parse_supervisor_arguments, and dumpcap_arguments turns them into dumpcap's options.
 * run_capture_supervisor then polls three things: the child, the sentinel file and the age of the
 * heartbeat file. Supervisor notes and dumpcap's messages share one log, which other code reads by
 * its wording.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

#include "velmora/pcap/live.hpp"
#include "velmora/pcap/live_supervisor.hpp"

namespace velmora::pcap::live {
namespace {

// Each round also spends 50 ms in wait_exit, so a removed sentinel is noticed after about 300 ms.
constexpr auto k_watch_period = std::chrono::milliseconds(250);
// dumpcap, told to stop, drops the packets the kernel has not yet handed to
// it (they wait up to its read timeout); this long a pause lets them arrive.
constexpr auto k_drain_time = std::chrono::seconds(1);
constexpr int k_stop_polls = 200;  // of 50 ms: dumpcap gets 10 s to finish its file

std::string local_time_text() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char head[32];
  std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &local);
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &local);
  std::string z(zone);
  // strftime writes the zone as +0200; the colon makes it +02:00.
  if (z.size() == 5) z.insert(3, ":");
  char frac[32];
  std::snprintf(frac, sizeof frac, ".%06ld", now.tv_nsec / 1000);
  return std::string(head) + frac + z;
}

// Borrows the descriptor and does not close it. Each note goes out in a single write, so on the
// append-mode log it lands at the end, after whatever dumpcap wrote. A failed write is ignored, so
// a full disk does not stop the supervision.
class Log {
 public:
  explicit Log(int fd) : fd_(fd) {}
  void note(const std::string& message) const {
    const auto line = "[" + local_time_text() + "] " + message + "\n";
    [[maybe_unused]] auto written = ::write(fd_, line.data(), line.size());
  }

 private:
  int fd_;
};

// Status 256 gives "exit 1" and a kill gives "exit signal 9". Each form starts with "exit" because
// supervisor_log_failed searches for "failed (exit".
std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "exit signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(status);
}

// A heartbeat file that cannot be examined counts as stale, so deleting it also ends the capture.
// Age is in whole seconds and must exceed the limit: with stale_secs 10, an age of 10 is fresh and
// 11 is stale.
bool heartbeat_stale(const std::filesystem::path& heartbeat, std::uint32_t stale_secs) {
  struct stat st{};
  if (::stat(heartbeat.c_str(), &st) != 0) return true;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - st.st_mtim.tv_sec > static_cast<time_t>(stale_secs);
}

// lstat does not follow links, so a dangling symbolic link still counts as present.
bool path_present(const std::filesystem::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// Starts dumpcap, which writes the capture's ring files itself, with its
// messages in the log; it is ended with the supervisor.
pid_t start_dumpcap(const SupervisorArgs& args, int log_fd) {
  auto arguments = dumpcap_arguments(args);
  std::vector<std::string> owned;
  owned.push_back(args.dumpcap.string());
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into owned, which must not change from here on. The list is built before
  // fork so that the child has no memory to allocate before execv.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  // The parent leaves here with the child's id, or with -1 when fork failed; only the child
  // continues below.
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the supervisor died before prctl took effect, no signal would arrive; a changed parent id
  // reveals that case.
  if (::getppid() != parent) ::_exit(127);
  const int null_fd = ::open("/dev/null", O_RDWR);
  // Input and output go to /dev/null, and only stderr reaches the log. A descriptor made by dup2
  // is not close-on-exec, so stderr survives execv while log_fd itself closes. A failure up to and
  // including execv shows up as exit code 127.
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(log_fd, 2) < 0) ::_exit(127);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Waits for dumpcap to end, at most `polls` × 50 ms; none when it has not.
std::optional<int> wait_exit(pid_t pid, int polls) {
  for (int i = 0; i < polls; ++i) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // The child can no longer be waited for. -1 does not read as a normal exit, so the caller
    // treats it as a failure.
    if (done < 0 && errno != EINTR) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

}  // namespace

// Must stay in step with parse_supervisor_arguments, which expects each key to be followed by its
// value. The filter pair is left out when there is no filter.
std::vector<std::string> supervisor_arguments(const SupervisorArgs& args) {
  std::vector<std::string> out{"--dumpcap",       args.dumpcap.string(),
                               "--interface",     args.interface,
                               "--snaplen",       std::to_string(args.snaplen),
                               "--output",        args.output.string(),
                               "--sentinel",      args.sentinel.string(),
                               "--heartbeat",     args.heartbeat.string(),
                               "--log",           args.log.string(),
                               "--stale-secs",    std::to_string(args.stale_secs),
                               "--ring-file-kb",  std::to_string(args.ring_file_kb),
                               "--ring-files",    std::to_string(args.ring_files),
                               "--duration-secs", std::to_string(args.duration_secs)};
  if (args.filter) {
    out.emplace_back("--filter");
    out.push_back(*args.filter);
  }
  return out;
}

std::optional<SupervisorArgs> parse_supervisor_arguments(const std::vector<std::string>& arguments) {
  if (arguments.size() % 2 != 0) return std::nullopt;
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    // A key given twice is refused instead of letting one value win silently.
    if (!values.emplace(arguments[i], arguments[i + 1]).second) return std::nullopt;
  }
  SupervisorArgs args;
  auto number = [&]<class T>(const char* key, T& into) {
    auto found = values.find(key);
    if (found == values.end()) return false;
    const auto& text = found->second;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), into);
    // The whole text must be a number that fits the field: "10x", an empty value and an
    // out-of-range value all fail.
    return ec == std::errc() && end == text.data() + text.size();
  };
  for (const char* key : {"--dumpcap", "--interface", "--output", "--sentinel", "--heartbeat", "--log"}) {
    // Checked before the lookups below, because operator[] would insert an empty value for a
    // missing key.
    if (!values.contains(key)) return std::nullopt;
  }
  args.dumpcap = values["--dumpcap"];
  args.interface = values["--interface"];
  args.output = values["--output"];
  args.sentinel = values["--sentinel"];
  args.heartbeat = values["--heartbeat"];
  args.log = values["--log"];
  if (values.contains("--filter")) args.filter = values["--filter"];
  if (!number("--snaplen", args.snaplen) || !number("--stale-secs", args.stale_secs) ||
      !number("--ring-file-kb", args.ring_file_kb) || !number("--ring-files", args.ring_files) ||
      !number("--duration-secs", args.duration_secs)) {
    return std::nullopt;
  }
  return args;
}

// -P selects pcap instead of pcapng. The two -b options make a ring: with files:3, starting a
// fourth file removes the oldest.
std::vector<std::string> dumpcap_arguments(const SupervisorArgs& args) {
  std::vector<std::string> out{"-i", args.interface,
                               "-s", std::to_string(args.snaplen),
                               "-P", "-q",
                               "-w", args.output.string(),
                               "-b", "filesize:" + std::to_string(args.ring_file_kb),
                               "-b", "files:" + std::to_string(args.ring_files)};
  // Zero means no time limit, so the option is left out.
  if (args.duration_secs != 0) {
    out.emplace_back("-a");
    out.push_back("duration:" + std::to_string(args.duration_secs));
  }
  if (args.filter) {
    out.emplace_back("-f");
    out.push_back(*args.filter);
  }
  return out;
}

// Returns 0 when the capture finished, 3 when the log cannot be opened, 5 when dumpcap did not
// start or failed by itself, and 6 when it failed while being stopped.
int run_capture_supervisor(const SupervisorArgs& args) {
  // O_NOFOLLOW makes the open fail if the log path is a symbolic link; O_APPEND keeps what an
  // existing log already holds.
  const int log_fd = ::open(args.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (log_fd < 0) return 3;
  const Log log(log_fd);
  log.note("supervisor starting");
  log.note("starting capture on " + args.interface);
  const pid_t dumpcap = start_dumpcap(args, log_fd);
  if (dumpcap < 0) {
    log.note(std::string("FAILED: dumpcap cannot be started: ") + std::strerror(errno));
    return 5;
  }
  log.note("capture started");
  std::optional<int> ended;
  for (;;) {
    // The child is checked first, so when it has already ended, its own status decides and no
    // signal is sent.
    if (auto status = wait_exit(dumpcap, 1)) {
      ended = status;
      break;
    }
    if (!path_present(args.sentinel)) break;
    if (heartbeat_stale(args.heartbeat, args.stale_secs)) {
      log.note("heartbeat went stale; stopping");
      break;
    }
    std::this_thread::sleep_for(k_watch_period);
  }
  if (ended) {
    // dumpcap ends by itself only on a failure or at its time limit.
    if (!WIFEXITED(*ended) || WEXITSTATUS(*ended) != 0) {
      log.note("dumpcap failed (" + exit_text(*ended) + ")");
      return 5;
    }
    log.note("capture reached its time limit");
  } else {
    log.note("stopping");
    std::this_thread::sleep_for(k_drain_time);
    ::kill(dumpcap, SIGTERM);
    ended = wait_exit(dumpcap, k_stop_polls);
    if (!ended) {
      ::kill(dumpcap, SIGKILL);
      // Collects the killed child. The result does not matter, since a forced kill is reported as
      // a failure either way.
      ended = wait_exit(dumpcap, k_stop_polls);
      log.note("dumpcap failed (exit: it did not stop)");
      return 6;
    }
    // dumpcap is expected to handle SIGTERM and exit with 0; dying from the signal itself counts
    // as a failure.
    if (!WIFEXITED(*ended) || WEXITSTATUS(*ended) != 0) {
      log.note("dumpcap failed (" + exit_text(*ended) + ")");
      return 6;
    }
  }
  // Must be the last line of the log, because supervisor_log_done looks at no other.
  log.note(std::string(k_note_done));
  return 0;
}

}  // namespace velmora::pcap::live
