// Which addresses the cloud client may be pointed at.
#include <gtest/gtest.h>

#include "velmora/app/desktop_shell.hpp"

namespace velmora::app {
namespace {

TEST(CloudOrigin, HttpsAnywhereAndPlainHttpOnlyOnLoopback) {
  struct Case {
    const char* origin;
    bool usable;
  };
  const Case cases[] = {
      {"https://api.velmora.app", true},
      {"https://10.0.0.5:8443", true},
      {"http://127.0.0.1:4000", true},
      {"http://127.8.9.1", true},
      {"http://[::1]:4000", true},
      {"http://api.velmora.app", false},
      {"http://localhost:4000", true},
      {"http://127.0.0.1.evil.example:4000", false},
      {"http://[::1]@10.0.0.1:4000", false},
      {"http://127.0.0.1:4000/#x", false},
      {"http://10.0.0.5:4000", false},
      {"ftp://127.0.0.1", false},
      {"https://", false},
      {"https://user@api.velmora.app", false},
      {"https://api.velmora.app/?x=1", false},
      {"api.velmora.app", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // All cases share one expectation, so the trace tells which origin failed.
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(usable_cloud_origin(c.origin), c.usable);
  }
}

}  // namespace
}  // namespace velmora::app
