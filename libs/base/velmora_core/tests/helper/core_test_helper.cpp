// Child process of velmora_core_tests. Modes:
//   log [DIR LEVEL]        install the real logger (with a file in DIR) and log
//   persist-savers TARGET FIFO  per "g" read from FIFO, fork a saver that
//                          saves two contents in turn; per "k", kill it with
//                          SIGKILL and reap it
//   persist-fsize TARGET   save past a small file-size limit
//   persist-as-nobody TARGET  save as an unprivileged user
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crash_contents.hpp"
#include "velmora/core/atomic_file.hpp"
#include "velmora/core/log.hpp"

namespace {

using namespace velmora::core;

void print_result(const std::expected<void, IoError>& result) {
  std::printf("%s\n", result ? "saved" : result.error().message().c_str());
}

int run_log(int argc, char** argv) {
  std::optional<FileLogSettings> file;
  if (argc >= 4) file = FileLogSettings{parse_log_level(argv[3]), argv[2], 7, false};
  VLOG_ERROR("velmora_child::alpha", "early event, before the logger exists");
  if (!init_logging(file)) return 3;

  VLOG_TRACE("velmora_child::alpha", "trace event");
  VLOG_DEBUG("velmora_child::alpha", "debug event");
  VLOG_INFO("velmora_child::alpha", {{"answer", 42}, {"strict_tls", true}}, "info event {}", "one");
  VLOG_WARN("velmora_child::beta", "warn event");
  VLOG_ERROR("velmora_child::beta", "error event");
  spdlog::info("classic event");
  spdlog::debug("classic debug event");

  const auto second = init_logging(std::nullopt);
  std::printf("second init: %s\n", second ? "installed" : second.error().message.c_str());
  return 0;
}

// Saves two contents in turn until killed; says "ready N" after the first save.
[[noreturn]] void save_until_killed(const char* target, long n) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::string contents[2] = {test_support::crash_content(0), test_support::crash_content(1)};
  for (long i = 0; i < 10'000'000; ++i) {
    if (!persist_via_temp_file(target, contents[i % 2])) _exit(4);
    if (i == 0) {
      std::printf("ready %ld\n", n);
      std::fflush(stdout);
    }
  }
  _exit(0);
}

// A forked saver starts in a few milliseconds, where a fresh sanitized
// process takes far longer; the kill is the same SIGKILL either way.
int run_persist_savers(const char* target, const char* fifo) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::FILE* control = std::fopen(fifo, "r");
  if (control == nullptr) return 7;
  pid_t saver = -1;
  long started = 0;
  for (int c; (c = std::fgetc(control)) != EOF;) {
    if (c == 'g' && saver < 0) {
      ++started;
      std::fflush(stdout);
      saver = fork();
      if (saver < 0) return 8;
      if (saver == 0) save_until_killed(target, started);
    } else if (c == 'k' && saver > 0) {
      kill(saver, SIGKILL);
      int status = 0;
      waitpid(saver, &status, 0);
      saver = -1;
      std::printf("ended %ld %s\n", started, WIFSIGNALED(status) ? "killed" : "exited");
      std::fflush(stdout);
    }
  }
  return 0;
}

int run_persist_fsize(const char* target) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{4096, 4096};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 5;
  print_result(persist_via_temp_file(target, std::string(64 * 1024, 'x')));
  return 0;
}

int run_persist_as_nobody(const char* target) {
  if (geteuid() == 0) {
    constexpr uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) return 6;
  }
  print_result(persist_via_temp_file(target, "content"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view mode = argv[1];
  if (mode == "log") return run_log(argc, argv);
  if (argc < 3) return 2;
  if (mode == "persist-savers" && argc >= 4) return run_persist_savers(argv[2], argv[3]);
  if (mode == "persist-fsize") return run_persist_fsize(argv[2]);
  if (mode == "persist-as-nobody") return run_persist_as_nobody(argv[2]);
  return 2;
}
