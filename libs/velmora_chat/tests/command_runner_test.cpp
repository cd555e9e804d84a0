/*
 * Tests how a capture of command output ends and what text it yields, and how the SSH runner
 * answers commands it cannot send. The capture cases queue their chunks before the capture starts,
 * so the chunks do not race with the reader. The runner cases use a registry to which no session
 * was added, so each send fails and the error text shows which check came first.
 */
#include "velmora/chat/command_runner.hpp"

#include <gtest/gtest.h>

#include "velmora/runtime/runtime.hpp"
#include "velmora/ssh/agent_session.hpp"

namespace velmora::chat {
namespace {

using namespace std::chrono_literals;

session::OutputChunk chunk(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

TEST(CaptureOutputTest, EndsAndKeepsWhatArrived) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::size_t capacity;
    bool close;
    std::chrono::milliseconds timeout;
    std::string output;
    CaptureEnd end;
  };
  // A character split over two chunks is joined again, while a lone 0xff becomes U+FFFD (ef bf
  // bd). In the last row a capacity of 2 keeps d and e of five chunks, so the gap line counts 3.
  const Case cases[] = {
      {"nothing arrives", {}, 8, false, 30s, "", CaptureEnd::silence},
      {"output then quiet", {"show\r\n", "R1#"}, 8, false, 30s, "show\r\nR1#", CaptureEnd::silence},
      {"session ends", {"bye"}, 8, true, 30s, "bye", CaptureEnd::closed},
      {"zero timeout", {"x"}, 8, false, 0ms, "", CaptureEnd::timeout},
      {"character split across chunks", {"caf\xc3", "\xa9"}, 8, true, 30s, "caf\xc3\xa9", CaptureEnd::closed},
      {"invalid bytes", {"a\xff", "b"}, 8, true, 30s, "a\xef\xbf\xbd" "b", CaptureEnd::closed},
      {"receiver fell behind", {"a", "b", "c", "d", "e"}, 2, true, 30s,
       "\n[velmora: output gap — 3 chunks dropped]\nde", CaptureEnd::closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = runtime::broadcast<session::OutputChunk>(c.capacity);
    for (const auto& text : c.chunks) tx.send(chunk(text));
    // The moved sender dies at the end of this block, which closes the channel; otherwise it stays
    // alive and the capture must end by silence or timeout.
    if (c.close) {
      auto gone = std::move(tx);
    }
    auto captured = runtime::block_on(capture_output(rx, c.timeout, 50ms));
    EXPECT_EQ(captured.output, c.output);
    EXPECT_EQ(captured.end, c.end);
  }
}

TEST(CommandRunnerTest, ControlCharactersAreRefusedBeforeAnyLookup) {
  struct Case {
    const char* command;
    bool refused;
  };
  // The two-byte controls are refused too: c2 85 and c2 9f are, while c2 a0, just past that range,
  // is not.
  const Case cases[] = {
      {"show version\n", true}, {"a\tb", true},      {"\x1b[A", true},        {"x\x7f", true},
      {"x\xc2\x85", true},      {"x\xc2\x9f", true}, {"x\xc2\xa0y", false},   {"", false},
      {"caf\xc3\xa9", false},   {"show | match x", false},
  };
  SshCommandRunner runner(std::make_shared<ssh::SshSessionRegistry>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(has_control_character(c.command), c.refused);
    auto out = runtime::block_on(runner.send_and_capture("nope", c.command, 1s, 10ms));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), c.refused ? "dispatcher error: refusing to send command containing control characters"
                                            : "session not found: nope");
  }
}

}  // namespace
}  // namespace velmora::chat
