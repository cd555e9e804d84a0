/*
 * Runs tables of cases through the control character check and the output capture. Each capture
 * case subscribes first and publishes its chunks before the capture starts, so they already wait
 * in the receiver and one thread is enough.
 */
#include "velmora/session/command_capture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "velmora/runtime/runtime.hpp"
#include "velmora/session/session_output.hpp"

namespace velmora::session {
namespace {

using namespace std::chrono_literals;

TEST(CommandCapture, ControlCharactersMakeMoreThanOneLine) {
  struct Case {
    std::string text;
    bool refused;
  };
  // The last text is built with an explicit length, since a plain literal would end at its NUL.
  // The C2 A0 and C3 A9 cases show that bytes above 7F are not refused as such.
  const Case cases[] = {
      {"show version", false}, {"", false},           {"show\tver", true},      {"show\n", true},
      {"a\rb", true},          {"a\x1b[0m", true},    {"del\x7f", true},        {"nel\xc2\x85", true},
      {"nbsp\xc2\xa0", false}, {"caf\xc3\xa9", false}, {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(has_control_character(c.text), c.refused);
  }
}

TEST(CommandCapture, EndsAndWhatIsKept) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // published before the capture starts
    std::size_t extra_chunks;         // more than the broadcast holds: a gap
    bool close;                       // the session's output ends after the chunks
    std::chrono::milliseconds limit;
    std::string output;
    CaptureEnd end;
  };
  // The 3 must equal extra_chunks in the slow receiver case.
  const std::string gap = "\n[velmora: output gap \xE2\x80\x94 3 chunks dropped]\n";
  const Case cases[] = {
      {"quiet after the answer", {"show clock\r\n", "12:00\r\nrouter#"}, 0, false, 30s,
       "show clock\r\n12:00\r\nrouter#", CaptureEnd::silence},
      {"nothing printed", {}, 0, false, 30s, "", CaptureEnd::silence},
      {"a character split across chunks", {"caf\xC3", "\xA9\n"}, 0, false, 30s, "caf\xC3\xA9\n", CaptureEnd::silence},
      {"invalid bytes", {"a\xFFz"}, 0, false, 30s, "a\xEF\xBF\xBDz", CaptureEnd::silence},
      {"the session ends", {"bye\n"}, 0, true, 30s, "bye\n", CaptureEnd::closed},
      {"no time at all", {"late"}, 0, false, 0ms, "", CaptureEnd::timeout},
      {"a slow receiver", {}, 3, false, 30s, "", CaptureEnd::silence},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = std::make_unique<SessionOutput>();
    auto receiver = output->subscribe_output();
    std::string expected = c.output;
    if (c.extra_chunks > 0) {
      std::string kept;
      // With a capacity of 256 and 3 extra, 259 chunks are published; the first 3 are pushed out,
      // so the gap notice is followed by 256 times "x".
      for (std::size_t i = 0; i < k_output_capacity + c.extra_chunks; ++i) {
        output->publish("x");
        if (i >= c.extra_chunks) kept += "x";
      }
      expected = gap + kept;
    }
    for (const auto& chunk : c.chunks) output->publish(chunk);
    // Destroying the publisher ends the broadcast, yet the queued "bye" is still delivered before
    // the receiver reports closed.
    if (c.close) output.reset();
    // The 100 ms window is far below the 30 s limit, so open sessions end by silence except in the
    // 0 ms case.
    const auto got = runtime::block_on(capture_output(std::move(receiver), c.limit, 100ms));
    EXPECT_EQ(got.output, expected);
    EXPECT_EQ(got.end, c.end);
  }
}

}  // namespace
}  // namespace velmora::session
