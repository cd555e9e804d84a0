/*
 * Checks how a conversation history becomes the message list sent to a model. The history cases
 * build entries with the small builders, run shape_history and read the tool messages back through
 * content. Results above 2048 encoded bytes turn into one-line placeholders once six newer
 * prunable results follow them, while the history vector keeps the full text. The closing tests
 * cover the vendor order of open sessions and the JSON blocks made from message parts.
 */
#include "velmora/agent/history.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace velmora::agent {
namespace {

using test::FakeSessions;
using test::session;
using Json = nlohmann::json;

HistoryEntry calls(std::vector<llm::RawToolCall> c) {
  return {history::AssistantToolCalls{std::nullopt, std::move(c)}};
}
// Without an id the result cannot be paired with a call, and shape_history leaves the entry out.
HistoryEntry outcome(ToolResult r, std::optional<std::string> id) {
  return {history::ToolOutcome{std::move(r), std::move(id), false}};
}
// Takes plain text, not a ToolResult; the true flag arrives as is_error, and the text is sent as
// it is, without a JSON wrapper.
HistoryEntry failure(std::string text, std::string id) {
  return {history::ToolOutcome{std::move(text), std::move(id), true}};
}

// std::get throws if the message is not a tool outcome, so a wrong index fails the test instead of
// comparing unrelated text.
std::string content(const llm::ProviderMessage& m) { return std::get<llm::ToolOutcome>(m).content; }

// A read_scrollback result whose written JSON is exactly `bytes` long.
ReadScrollbackResult scrollback_of_size(std::size_t bytes) {
  // Encoding an empty text measures the fixed JSON around it. Each 'x' needs no escaping and adds
  // exactly one byte. The subtraction is unsigned, so bytes must be at least frame, which is 54
  // here.
  const std::size_t frame = encode_tool_result(ReadScrollbackResult{"", false, std::nullopt}).size();
  return {std::string(bytes - frame, 'x'), false, std::nullopt};
}

// One user entry plus seven call and result pairs give 15 messages, with results at the even
// positions 2 to 14. Seven prunable results less the newest six leave only c0, at position 2, to
// be replaced.
TEST(HistoryShaping, OldLargeResultsBecomePlaceholdersTheNewestSixStay) {
  std::vector<HistoryEntry> h{{history::User{"why is bgp down?"}}};
  for (int i = 0; i < 7; ++i) {
    const std::string id = "c" + std::to_string(i);
    h.push_back(calls({{id, "read_scrollback", {{"session_id", "s1"}}}}));
    h.push_back(outcome(scrollback_of_size(5000), id));
  }
  FakeSessions sessions;
  // The calls use the alias s1, not the id ssh-1, so the "(sw1)" in the placeholder depends on the
  // alias lookup.
  sessions.add(session("ssh-1", "sw1", "cisco_ios", "s1"), {});
  const auto messages = shape_history(h, &sessions);
  ASSERT_EQ(messages.size(), 15u);
  EXPECT_EQ(std::get<llm::UserMessage>(messages[0]).text, "why is bgp down?");
  EXPECT_EQ(content(messages[2]),
            "[Velmora pruned an earlier read_scrollback result on s1 (sw1): 5000 bytes elided to save context "
            "(truncated=false). Re-run read_scrollback on this session to see it again.]");
  for (std::size_t i = 4; i < 15; i += 2) {
    EXPECT_EQ(content(messages[i]).size(), 5000u);
    // Position 4 maps to c1 and position 14 to c6, so each kept result still carries the id of its
    // own call.
    EXPECT_EQ(std::get<llm::ToolOutcome>(messages[i]).call_id, "c" + std::to_string((i - 2) / 2));
  }
  // The full results stay in the history.
  EXPECT_EQ(std::get<ToolResult>(std::get<history::ToolOutcome>(h[2].body).result),
            ToolResult{scrollback_of_size(5000)});
}

TEST(HistoryShaping, ThresholdAndWhatIsNeverPruned) {
  std::vector<HistoryEntry> h;
  h.push_back(outcome(scrollback_of_size(2048), "a"));
  h.push_back(outcome(scrollback_of_size(2049), "b"));
  h.push_back(outcome(ListOpenSessionsResult{std::vector<OpenSessionSummary>(100, {"s1", "d", "junos", "ssh", "t"})},
                      "l"));
  h.push_back(outcome(AskUserResult{std::string(5000, 'a')}, "q"));
  h.push_back(failure(std::string(5000, 'e'), "f"));
  h.push_back(outcome(scrollback_of_size(5000), std::nullopt));  // no call id: not sent at all
  for (int i = 0; i < 6; ++i) h.push_back(outcome(ProposeCommandResult{"ok", true}, "n" + std::to_string(i)));
  // Positions 2 to 5 are missing: a session list, a user's answer, a failure and a result without
  // an id do not count as prunable. Of the eight left, the newest six are 6 to 11, so 0 and 1 are
  // old enough to prune.
  EXPECT_EQ(prunable_result_positions(h), (std::vector<std::size_t>{0, 1, 6, 7, 8, 9, 10, 11}));

  const auto messages = shape_history(h, nullptr);
  ASSERT_EQ(messages.size(), 11u);
  // Exactly 2048 bytes stays; the next message, one byte longer, is replaced.
  EXPECT_EQ(content(messages[0]).size(), 2048u);
  EXPECT_EQ(content(messages[1]),
            "[Velmora pruned an earlier read_scrollback result: 2049 bytes elided to save context (truncated=false). "
            "Re-run read_scrollback on this session to see it again.]");
  EXPECT_GT(content(messages[2]).size(), 2048u);
  EXPECT_EQ(content(messages[3]).size(), std::string(R"({"tool":"ask_user","answer":""})").size() + 5000);
  EXPECT_EQ(content(messages[4]), std::string(5000, 'e'));
  EXPECT_TRUE(std::get<llm::ToolOutcome>(messages[4]).is_error);
  // The entry without an id sat at position 5 of the history, so the first "n" result moves up
  // into that place.
  EXPECT_EQ(content(messages[5]), R"({"tool":"propose_command","output":"ok","executed":true})");
}

// The first case drops backticks, the line break and square brackets from the command, then cuts
// it to 48 characters: "show run| inc " is 14, which leaves room for 34 of the 60 b's.
TEST(HistoryShaping, PlaceholderDetailsPerTool) {
  const std::string big(3000, 'y');
  struct Case {
    const char* name;
    Json input;
    ToolResult result;
    std::string expected;
  };
  const std::string tick = "`";
  const Case cases[] = {
      {"command cleaned and cut",
       {{"session_id", "s1"}, {"command", "show `run`\n| [inc] " + std::string(60, 'b')}},
       ProposeCommandResult{big, true},
       "[Velmora pruned an earlier command output on s1 (sw1), command `show run| inc " + std::string(34, 'b') +
           "`: NN bytes elided to save context (executed=true). The full output is in the device scrollback \u2014 "
           "re-run read_scrollback on this session to recover it.]"},
      {"api path",
       {{"session_id", "ctl-9"}, {"path", "/v1/sites"}},
       ProposeApiCallResult{big, false},
       "[Velmora pruned an earlier API response on ctl-9 (unifi-1), GET /v1/sites: NN bytes elided to save context "
       "(executed=false). Re-run read_scrollback on this API session to see it again.]"},
      {"closed session keeps the id only",
       {{"session_id", "s7"}},
       ReadScrollbackResult{big, true, std::nullopt},
       "[Velmora pruned an earlier read_scrollback result on s7: NN bytes elided to save context (truncated=true). "
       "Re-run read_scrollback on this session to see it again.]"},
      {"numeric session id gives no detail",
       {{"session_id", 5}, {"command", "show clock"}},
       ProposeCommandResult{big, false},
       "[Velmora pruned an earlier command output: NN bytes elided to save context (executed=false). The full "
       "output is in the device scrollback \u2014 re-run read_scrollback on this session to recover it.]"},
      {"capture has no detail",
       {{"session_id", "s1"}},
       QueryCaptureResult{big, std::nullopt, false},
       "[Velmora pruned an earlier query_capture result: NN bytes elided to save context (truncated=false). Re-run "
       "the same query_capture call to see it again.]"},
  };
  FakeSessions sessions;
  sessions.add(session("ssh-1", "sw1", "cisco_ios", "s1"), {});
  sessions.add(session("ctl-9", "unifi-1", "unifi", std::nullopt, SessionKind::api), {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call is named just "tool", so the placeholder's wording has to come from the type of the
    // result; the call supplies only the details.
    std::vector<HistoryEntry> h{calls({{"old", "tool", c.input}}), outcome(c.result, "old")};
    // Six newer prunable results push the old one out of the protected group. With five it would
    // be sent in full.
    for (int i = 0; i < 6; ++i) h.push_back(outcome(QueryCaptureResult{"small", 1, false}, "n" + std::to_string(i)));
    std::string expected = c.expected;
    // The count covers the whole encoded JSON, so it is larger than the 3000 bytes of text. Only
    // the first "NN" is replaced.
    expected.replace(expected.find("NN"), 2, std::to_string(encode_tool_result(c.result).size()));
    EXPECT_EQ(content(shape_history(h, &sessions)[1]), expected);
  }
}

TEST(OpenSessionOrder, StableByVendorName) {
  std::vector<OpenSessionEntry> in{session("a", "d", "linux"),     session("b", "d", "cisco_ios_xe"),
                                   session("c", "d", "cisco_ios"), session("d", "d", "linux"),
                                   session("e", "d", "acme-os"),   session("f", "d", "cisco_ios")};
  std::string order;
  for (const auto& s : sorted_open_sessions(in)) order += s.session_id;
  // acme-os gives e, cisco_ios gives c and f, cisco_ios_xe gives b, linux gives a and d. Sessions
  // of one vendor keep their input order.
  EXPECT_EQ(order, "ecfbad");
}

TEST(MessageBlocks, EmptyPartsLeftOutFlaggedPartsCached) {
  // An empty part is dropped even when its cache flag is set, so no cache mark lands on an empty
  // text block.
  EXPECT_EQ(collect_message_blocks({{"a", false}, {"", true}, {"c", true}}).dump(),
            R"([{"text":"a","type":"text"},{"cache_control":{"type":"ephemeral"},"text":"c","type":"text"}])");
  EXPECT_EQ(collect_message_blocks({}).dump(), "[]");
}

}  // namespace
}  // namespace velmora::agent
