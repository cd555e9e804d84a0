// A test process that starts children the way the fixtures do, writes their
// process ids to a file, then ends as argv[2] says: "abort", "segv",
// "sanitizer" (a sanitizer's report) or "kill" (SIGKILL, which no handler sees).

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "velmora/testing/testing.hpp"

namespace {

// Reached through a volatile pointer, so no compiler sees the fault coming.
int read_freed() {
  int* volatile cell = new int(7);
  delete cell;
  return *cell;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // A child that starts one of its own in its group, as sshd does.
  velmora::testing::Process shell({"sh", "-c", "sleep 600 & echo $!; exec sleep 600"});
  if (!shell.wait_for_output("\n", std::chrono::seconds(10))) return 3;
  {
    std::ofstream pids(argv[1]);
    pids << shell.pid() << "\n";
  }
  // The grandchild's id comes on the shell's output; the test reads it from
  // /proc, as the group's members.
  const std::string how = argv[2];
  if (how == "abort") std::abort();
  if (how == "segv") ::raise(SIGSEGV);
  if (how == "kill") ::raise(SIGKILL);
  if (how == "sanitizer") return read_freed();
  return 4;
}
