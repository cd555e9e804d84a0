// Against the libssh-based test server: what sshd cannot be made to do.

#include <gtest/gtest.h>

#include "sshd_fixture.hpp"
#include "velmora/ssh/connection.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::ssh {
namespace {

using namespace velmora::ssh::testing;

// Runs the server program as a child process for the object's lifetime. The constructor returns
// once the child has printed "ready" or ten seconds have passed, so a test can connect straight
// away.
class TestServer {
 public:
  TestServer(const fs::path& dir, std::vector<std::string> args) : port_(free_port()), log_(dir / "server.log") {
    const auto host_key = dir / "server_host_ed25519";
    // A directory that already holds a key is reused, because ssh-keygen would otherwise ask
    // whether to overwrite the file.
    if (!fs::exists(host_key)) {
      EXPECT_EQ(run("ssh-keygen -q -t ed25519 -N '' -f " + host_key.string()), 0);
    }
    std::vector<std::string> argv = {VELMORA_SSH_TEST_SERVER, "--port", std::to_string(port_), "--host-key",
                                     host_key.string(),       "--log",  log_.string()};
    // The caller's options come last, and the server keeps the last value it reads for an option,
    // so they can override the ones above.
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<velmora::testing::Process>(argv);
    EXPECT_TRUE(process_->wait_for_output("ready", std::chrono::seconds(10)));
  }
  std::uint16_t port() const { return port_; }
  // Reads the file afresh on each call, since the server appends to it while the test runs.
  std::string log() const { return read_file(log_); }

 private:
  std::uint16_t port_;
  fs::path log_;
  std::unique_ptr<velmora::testing::Process> process_;
};

// Builds a request that needs no user at the host key prompt: the callback answers it at once.
SshConnectRequest request_to(std::uint16_t port, inventory::SecretRef secret) {
  SshConnectRequest r;
  r.host = "127.0.0.1";
  r.port = port;
  r.username = "tester";
  r.secret = std::move(secret);
  r.registry = test_registry();
  static TempDir pins;
  static int n = 0;
  // The counter gives each request its own store file (known_hosts_1.toml, known_hosts_2.toml and
  // so on), so a key stored for one server cannot affect a later one that happens to get the same
  // port.
  r.known_hosts = *KnownHostsStore::load(pins.path() / ("known_hosts_" + std::to_string(++n) + ".toml"));
  r.confirm_host_key = [](const HostKeyPrompt&) { return HostKeyAnswer{true, true}; };
  r.timeout = std::chrono::seconds(10);
  return r;
}

const inventory::SecretRef k_prompt{inventory::secret_ref::Prompt{}};

// Answers every prompt with "ok", recording each round.
struct Answerer {
  std::vector<KbiPromptRequest> rounds;
  // The returned function captures `this`, so the Answerer must outlive the request and whatever
  // the request is moved into.
  KbiPromptFn fn() {
    return [this](const KbiPromptRequest& request) {
      rounds.push_back(request);
      std::vector<core::SecretString> answers;
      // The index makes the order visible in the server's log: three prompts are logged as
      // "ok0|ok1|ok2".
      for (std::size_t i = 0; i < request.prompts.size(); ++i) answers.emplace_back("ok" + std::to_string(i));
      return KbiAnswer{true, std::move(answers)};
    };
  }
};

class TestServerTest : public ::testing::Test {
 protected:
  TempDir tmp;
};

// Each case is checked from both ends: the error text and the rounds shown to the user on the
// client side, the log line on the server side. With --rounds 20 the client answers 16 requests
// and gives up on the next, so the server logs "closed after 16 rounds". With nine prompts it
// gives up before answering, hence "closed after 0 rounds".
TEST_F(TestServerTest, KeyboardInteractiveBounds) {
  const std::string user = "authentication failed for user 'tester': ";
  const struct {
    const char* name;
    std::vector<std::string> args;
    // True takes the secret from an environment variable, which then answers the prompts itself,
    // so `asked` is 0 in those cases.
    bool password_form;
    std::string text;       // empty: logged in
    // Rounds without prompts are answered without calling the callback, so they do not count here.
    std::size_t asked;      // rounds shown to the user
    std::string log_line;   // a line the server must have logged
  } cases[] = {
      {"16 rounds, then accepted", {"--rounds", "16", "--accept"}, false, "", 16, "round 16 answers ok0"},
      {"a 17th round",
       {"--rounds", "20"},
       false,
       user + "server issued more than 16 interactive auth rounds without a verdict",
       16,
       "closed after 16 rounds"},
      {"a 17th round, password form",
       {"--rounds", "20"},
       true,
       user + "keyboard-interactive exchange did not converge (server kept prompting)",
       0,
       "closed after 16 rounds"},
      {"password form accepted",
       {"--rounds", "3", "--prompts", "2", "--accept"},
       true,
       "",
       0,
       "round 3 answers pw-value|pw-value"},
      {"8 prompts", {"--prompts", "8", "--accept"}, false, "", 1, "round 1 answers ok0|ok1|ok2|ok3|ok4|ok5|ok6|ok7"},
      {"9 prompts",
       {"--prompts", "9", "--accept"},
       false,
       user + "server asked for 9 fields in one interactive round (max 8)",
       0,
       "closed after 0 rounds"},
      {"rounds without prompts", {"--rounds", "3", "--prompts", "0", "--accept"}, false, "", 0, "round 3 answers "},
      {"refused",
       {"--rounds", "1"},
       false,
       user + "server rejected the credential. Remaining methods: [password, keyboard-interactive], "
              "partial_success=false",
       1,
       "refused"},
  };
  // Must stay set for the whole loop, as the password cases refer to the variable by name; its
  // value is what the server logs as "pw-value|pw-value".
  velmora::testing::EnvGuard env{{"VELMORA_TEST_PW", "pw-value"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory per case means an empty log. The server appends, so in a shared one the line
    // "closed after 16 rounds" from one case would satisfy the next.
    TempDir dir;
    auto args = c.args;
    args.insert(args.end(), {"--mode", "kbi"});
    TestServer server(dir.path(), args);
    // Declared before the request and the result, so it is destroyed after them and the captured
    // pointer stays valid.
    Answerer answerer;
    auto request = request_to(server.port(), c.password_form ? env_ref("VELMORA_TEST_PW") : k_prompt);
    request.kbi_prompt = answerer.fn();
    auto result = SshConnection::connect(std::move(request));
    if (c.text.empty()) {
      // The streamed error() is evaluated only when the expectation fails, which is the only time
      // the result holds an error.
      EXPECT_TRUE(result.has_value()) << display(result.error()) << server.log();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(display(result.error()), c.text);
    }
    EXPECT_EQ(answerer.rounds.size(), c.asked);
    result = std::unexpected(Other{});  // hang up, so that the server logs the end
    // The log is written by another process and may lag behind the client, so it is polled every
    // 20 ms for up to ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.log().find(c.log_line) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(server.log().find(c.log_line), std::string::npos) << server.log();
  }
}

// The doubled backslashes leave "\xNN" as text on the command line, and the server turns it into
// bytes. This is how even a zero byte gets through an argument.
TEST_F(TestServerTest, PromptTextsAreSanitised) {
  std::string instruction(600, 'i');
  // Eight of the 600 letters give way to 16 characters, which the server unescapes to seven bytes,
  // so 599 bytes are sent. Without the carriage return 598 remain, still above the 512 expected
  // below.
  instruction.replace(0, 8, "a\\x09b\\x0ac\\x0dd");  // tab, line feed, carriage return
  // The server appends the prompt's number, but the zero byte ends the C string before it, so the
  // text sent stops at the colon.
  TestServer server(tmp.path(), {"--mode", "kbi", "--accept", "--name", "Na\\x1b[31mme\\xc3\\xa9", "--instruction",
                                 instruction, "--prompt-text", "Pass\\x07word\\xe2\\x80\\x94:\\x00"});
  Answerer answerer;
  auto request = request_to(server.port(), k_prompt);
  request.kbi_prompt = answerer.fn();
  auto result = SshConnection::connect(std::move(request));
  ASSERT_TRUE(result.has_value()) << display(result.error()) << server.log();
  ASSERT_EQ(answerer.rounds.size(), 1u);
  const auto& round = answerer.rounds[0];
  // Only the escape byte and the non-ASCII bytes go; the printable rest of the colour sequence
  // stays.
  EXPECT_EQ(round.name, "Na[31mme");
  EXPECT_EQ(round.instruction.size(), 512u);
  // Tab and line feed survive in an instruction, while the carriage return is dropped.
  EXPECT_TRUE(round.instruction.starts_with("a\tb\ncdiii")) << round.instruction.substr(0, 12);
  ASSERT_EQ(round.prompts.size(), 1u);
  EXPECT_EQ(round.prompts[0].text, "Password:");
  EXPECT_FALSE(round.prompts[0].echo);
}

// Here tabs and line feeds are dropped too, and a text with nothing left is reported like an empty
// one. The last case shows the limit applying after that: "bad[31mthing " is 13 characters, and
// 147 more make 160.
TEST_F(TestServerTest, DisconnectTextsBeforeKeyExchange) {
  const struct {
    std::string code;
    std::string text;
    std::string reason;
  } cases[] = {
      {"11", "bye", "server sent SSH disconnect (ByApplication): \"bye\""},
      {"11", "", "server sent SSH disconnect (ByApplication) with no message"},
      {"11", "\\x1b\\x0d\\x0a\\x07\\xc3\\xa9", "server sent SSH disconnect (ByApplication) with no message"},
      {"2", "bad\\x0d\\x0a\\x09\\x1b[31mthing\\xc3\\xa9 " + std::string(200, 'z'),
       "server sent SSH disconnect (ProtocolError): \"bad[31mthing " + std::string(147, 'z') + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    TestServer server(dir.path(), {"--mode", "disconnect", "--code", c.code, "--text", c.text});
    auto result = SshConnection::connect(request_to(server.port(), k_prompt));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(display(result.error()), display(HandshakeInterrupted{"127.0.0.1", server.port(), c.reason}));
  }
}

// The algorithm names in this offer contain bytes above 0x7f, and the client must report that as
// its own kind of error instead of connecting.
TEST_F(TestServerTest, NonAsciiKeyExchangeOffer) {
  TestServer server(tmp.path(), {"--mode", "bad-kexinit"});
  auto result = SshConnection::connect(request_to(server.port(), k_prompt));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(display(result.error()), display(HandshakeUnparseable{"127.0.0.1", server.port()}));
}

}  // namespace
}  // namespace velmora::ssh
