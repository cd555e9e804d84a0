#include "velmora/session/session_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::session {
namespace {

std::vector<std::string> drained(runtime::BroadcastReceiver<OutputChunk>& rx) {
  std::vector<std::string> out;
  for (int i = 0; i < 100; ++i) {
    auto r = rx.try_recv();
    if (!r) break;
    out.push_back(**r);
  }
  return out;
}

// A prompt printed before anyone shows the session must still be shown: the
// session is handed to the page only after the device may have spoken.
TEST(SessionOutput, TheFirstViewFromTheStartSeesWhatCameBeforeIt) {
  SessionOutput output;
  output.publish("banner\r\n");
  output.publish("router# ");
  auto late = output.subscribe_output();
  auto first = output.subscribe_output_from_start();
  auto second = output.subscribe_output_from_start();
  output.publish("show clock\r\n");

  EXPECT_EQ(drained(first), (std::vector<std::string>{"banner\r\n", "router# ", "show clock\r\n"}));
  EXPECT_EQ(drained(second), (std::vector<std::string>{"show clock\r\n"}));
  EXPECT_EQ(drained(late), (std::vector<std::string>{"show clock\r\n"}));
}

}  // namespace
}  // namespace velmora::session
