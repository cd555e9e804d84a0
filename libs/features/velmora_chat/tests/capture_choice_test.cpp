/*
 * Checks which open capture a query applies to and the texts shown when none can be chosen. A
 * requested id must match an open capture; without one, the choice succeeds only if exactly one is
 * open.
 */
#include "velmora/chat/capture_choice.hpp"

#include <gtest/gtest.h>

namespace velmora::chat {
namespace {

AgentCaptureEntry capture_entry(std::string id, std::string name) {
  return {std::move(id), std::move(name), "00:00:01.000", 3, false};
}

TEST(CaptureChoice, ChoosesTheNamedOrTheOnlyCaptureElseSaysWhy) {
  const std::vector<AgentCaptureEntry> none;
  const std::vector<AgentCaptureEntry> one{capture_entry("c1", "a.pcap")};
  const std::vector<AgentCaptureEntry> two{capture_entry("c1", "a.pcap"), capture_entry("c2", "b.pcapng")};
  struct Case {
    const char* what;
    std::optional<std::string> requested;
    // Points at one of the vectors above, which outlive the table.
    const std::vector<AgentCaptureEntry>* open;
    std::string chosen_or_error;
  };
  // nullopt means no name was given, whereas "" is a name that matches nothing. A wrong name fails
  // even if only one capture is open; there is no fallback to it.
  const Case cases[] = {
      {"only one, none named", std::nullopt, &one, "c1"},
      {"one open, another named", "c9", &one, "no capture is open with id `c9`"},
      {"two open, one named", "c2", &two, "c2"},
      {"two open, none named", std::nullopt, &two,
       "several captures are open — name one with capture_id: c1 (a.pcap), c2 (b.pcapng)"},
      {"none open, none named", std::nullopt, &none, "no captures are open"},
      {"none open, one named", "c1", &none, "no capture is open with id `c1`"},
      {"an empty name is a name", "", &one, "no capture is open with id ``"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto chosen = resolve_capture_id(c.requested, *c.open);
    // A chosen id and an error text share one expected column.
    EXPECT_EQ(chosen ? *chosen : capture_query_error_text(chosen.error()), c.chosen_or_error);
  }
}

// Filter errors gain a prefix, NotFound text passes through unchanged and Disabled has a fixed
// sentence.
TEST(CaptureChoice, ErrorTexts) {
  EXPECT_EQ(capture_query_error_text(capture_error::Filter{"unknown field `x` (at character 1)"}),
            "filter error: unknown field `x` (at character 1)");
  EXPECT_EQ(capture_query_error_text(capture_error::NotFound{"no conversation with id f7"}),
            "no conversation with id f7");
  EXPECT_EQ(capture_query_error_text(capture_error::Disabled{}),
            "the assistant's access to packet captures is disabled on this installation");
}

}  // namespace
}  // namespace velmora::chat
