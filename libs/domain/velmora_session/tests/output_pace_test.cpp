/*
 * Checks the switch that pauses a session's reader: hold sets it, release clears it and runs the
 * registered hooks, and close clears it for good. Holds are not counted, so one release ends two
 * of them.
 */
#include "velmora/session/output_pace.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velmora::session {
namespace {

TEST(OutputPace, EachEndOfAHoldCallsTheHooksOnce) {
  OutputPace pace;
  int calls = 0;
  pace.on_release([&] {
    ++calls;
    EXPECT_FALSE(pace.holding()) << "a hook sees the hold over";
  });
  pace.release();
  EXPECT_EQ(calls, 0) << "nothing was held";
  pace.hold();
  pace.hold();
  EXPECT_TRUE(pace.holding());
  pace.release();
  pace.release();
  EXPECT_EQ(calls, 1);
  pace.hold();
  pace.release();
  EXPECT_EQ(calls, 2);
}

TEST(OutputPace, AClosedPaceLetsGoAndHoldsNoMore) {
  OutputPace pace;
  int calls = 0;
  pace.on_release([&] { ++calls; });
  pace.hold();
  // Closing during a hold ends it like a release, hooks included.
  pace.close();
  EXPECT_FALSE(pace.holding());
  EXPECT_EQ(calls, 1);
  pace.hold();
  EXPECT_FALSE(pace.holding());
  pace.wait_released();  // returns at once
}

TEST(OutputPace, AReaderWaitingOutAHoldGoesOnWhenItEnds) {
  OutputPace pace;
  pace.hold();
  std::atomic<bool> went_on = false;
  std::thread reader([&] {
    pace.wait_released();
    went_on = true;
  });
  // The hold began before the thread did, so the reader cannot have passed it yet, however the
  // threads are scheduled.
  EXPECT_FALSE(went_on.load());
  pace.release();
  reader.join();
  EXPECT_TRUE(went_on.load());
}

}  // namespace
}  // namespace velmora::session
