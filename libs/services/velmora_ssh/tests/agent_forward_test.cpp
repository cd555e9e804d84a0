/*
 * Runs commands on a test sshd to see what becomes of the SSH agent forwarded to them. The fixture
 * starts a private ssh-agent, points this process's SSH_AUTH_SOCK at it and loads one key, whose
 * fingerprint then serves as the mark that the remote side reached that agent. Each test opens a
 * connection with forwarding allowed or not, runs a command through run_remote and judges its
 * output and exit status.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "session_fixture.hpp"
#include "velmora/ssh/session.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::ssh {
namespace {

using namespace velmora::ssh::testing;

// Status stays empty when the command could not be run or no exit status arrived, so comparing it
// with an optional 0 fails in those cases as well.
struct RemoteRun {
  std::string output;
  std::optional<std::uint32_t> status;
};

// Folds the messages of one command into its text and status. Data events are appended in order,
// so the output does not depend on how it was cut into chunks; a failed run gives an empty result
// instead of ending the test.
RemoteRun run_remote(SshConnection& connection, const std::string& command, bool ask_forwarding = true) {
  RemoteRun run;
  auto messages = run_command(test_runtime(), connection, command, ask_forwarding);
  if (!messages) return run;
  for (auto& m : *messages) {
    auto e = to_reader_event(std::move(m));
    if (e.kind == ReaderEvent::Kind::data) run.output += e.bytes;
    if (e.kind == ReaderEvent::Kind::exit_status) run.status = e.code;
  }
  return run;
}

// Keeps nine clients of the forwarded agent open at once, each asking for
// the identity list, then frees one place and asks again.
constexpr const char* k_flood_script = R"(import os, socket, struct, time
path = os.environ["SSH_AUTH_SOCK"]
def ask(s):
    s.settimeout(5)
    try:
        s.sendall(struct.pack(">IB", 1, 11))
        head = b""
        while len(head) < 5:
            part = s.recv(5 - len(head))
            if not part:
                return False
            head += part
        return head[4] == 12
    except OSError:
        return False
held = []
answers = ""
for i in range(9):
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    held.append(s)
    answers += "y" if ask(s) else "n"
print("held", answers)
held[0].close()
later = "n"
for i in range(50):
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    if ask(s):
        later = "y"
        held.append(s)
        break
    s.close()
    time.sleep(0.1)
print("after", later)
)";

class AgentForwardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = server.dir() / "agent.sock";
    agent_.emplace(std::vector<std::string>{"ssh-agent", "-D", "-a", socket_.string()});
    // Up to 800 tries 25 ms apart, thus about 20 seconds, for the agent to bind its socket;
    // ssh-add would fail before that.
    for (int i = 0; i < 800 && !unix_socket_accepts(socket_.string()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(unix_socket_accepts(socket_.string()));
    // Must come before ssh-add, which finds the agent through this variable.
    env_.set("SSH_AUTH_SOCK", socket_.string());
    const auto added = velmora::testing::run_program({"ssh-add", server.key().string()});
    ASSERT_EQ(added.exit_code, 0) << added.err;
    const auto listed = velmora::testing::run_program({"ssh-keygen", "-l", "-f", server.key().string() + ".pub"});
    std::istringstream words(listed.out);
    std::string bits;
    // ssh-keygen prints the key's size and then its fingerprint, so the second word is the one
    // wanted.
    words >> bits >> fingerprint_;
    ASSERT_TRUE(fingerprint_.starts_with("SHA256:")) << listed.out;
  }

  // Declared first and so destroyed last: the agent's socket lies in this server's directory.
  KeyedSshd server{{"AllowAgentForwarding yes"}};
  fs::path socket_;
  std::optional<velmora::testing::Process> agent_;
  velmora::testing::EnvGuard env_;
  std::string fingerprint_;
};

TEST_F(AgentForwardTest, RemoteSeesTheLocalAgentOnlyWhenTheConnectionForwardsIt) {
  {
    auto forwarding = server.connect(true);
    ASSERT_NE(forwarding, nullptr);
    const auto run = run_remote(*forwarding, "ssh-add -l");
    EXPECT_EQ(run.status, std::optional<std::uint32_t>(0)) << run.output;
    EXPECT_NE(run.output.find(fingerprint_), std::string::npos) << run.output;
    // The connection goes on serving after the agent channel has ended.
    EXPECT_EQ(run_remote(*forwarding, "echo still here", false).output, "still here\n");
  }
  {
    // The server is asked to forward on the channel, but the device does not
    // allow it: the server's agent channel is refused.
    auto refusing = server.connect(false);
    ASSERT_NE(refusing, nullptr);
    const auto run = run_remote(*refusing, "ssh-add -l");
    EXPECT_NE(run.status, std::optional<std::uint32_t>(0)) << run.output;
    EXPECT_EQ(run.output.find(fingerprint_), std::string::npos) << run.output;
    EXPECT_EQ(run_remote(*refusing, "echo still here", false).output, "still here\n");
  }
}

TEST_F(AgentForwardTest, UnreachableLocalAgentRefusesTheChannel) {
  // Replaces the socket set by SetUp with a path where nothing listens, while forwarding itself
  // stays allowed.
  env_.set("SSH_AUTH_SOCK", (server.dir() / "no-agent.sock").string());
  auto connection = server.connect(true);
  ASSERT_NE(connection, nullptr);
  const auto run = run_remote(*connection, "ssh-add -l");
  EXPECT_NE(run.status, std::optional<std::uint32_t>(0)) << run.output;
  EXPECT_EQ(run.output.find(fingerprint_), std::string::npos) << run.output;
}

TEST_F(AgentForwardTest, AtMostEightAgentChannelsAtOnce) {
  const auto script = server.dir() / "flood.py";
  std::ofstream(script) << k_flood_script;
  auto connection = server.connect(true);
  ASSERT_NE(connection, nullptr);
  const auto run = run_remote(*connection, "/usr/bin/python3 " + script.string() + " 2>&1");
  EXPECT_EQ(run.status, std::optional<std::uint32_t>(0)) << run.output;
  // Eight clients fill the places and the ninth gets no answer. The script then closes the first
  // and tries up to 50 times, since the place may come free with some delay.
  EXPECT_NE(run.output.find("held yyyyyyyyn\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("after y\n"), std::string::npos) << "a place freed is taken again: " << run.output;
}

}  // namespace
}  // namespace velmora::ssh
