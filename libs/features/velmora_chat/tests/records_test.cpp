/*
 * Pins the JSON form of chat messages and of the event payloads, comparing whole strings so that a
 * renamed, moved or missing key fails. Messages are checked in both directions, with reading
 * stricter than a plain key lookup, while events are only encoded. The tests share nothing but the
 * encode helper.
 */
#include <gtest/gtest.h>

#include "velmora/chat/records.hpp"

namespace velmora::chat {
namespace {

std::string encode(const ChatMessage& m) { return json::encode_compact(m).value(); }

TEST(ChatMessageJson, WritesEachRoleWithItsKeysInOrder) {
  // The input is given with b before a but is written with a first, because nlohmann::json keeps
  // object keys sorted. The message's own keys follow a fixed order instead.
  ChatMessage tool{ChatMessage::ToolUse{"t1", "read_scrollback", nlohmann::json::parse(R"({"b":1,"a":[true]})"),
                                        "out \"q\"\n", true}};
  EXPECT_EQ(encode(ChatMessage::user("hi")), R"({"role":"user","text":"hi"})");
  // An empty text is still written as a key, not left out.
  EXPECT_EQ(encode(ChatMessage::assistant("")), R"({"role":"assistant","text":""})");
  EXPECT_EQ(
      encode(tool),
      R"({"role":"tool_use","id":"t1","name":"read_scrollback","input":{"a":[true],"b":1},"output":"out \"q\"\n","is_error":true})");
  std::vector<ChatMessage> none;
  EXPECT_EQ(json::encode_compact(none).value(), "[]");
}

// Objects may list keys in any order and carry unknown ones, while arrays are positional and must
// have the exact length. A null input is a value and is accepted, but a missing input key is
// refused, as is a number where is_error needs a bool.
TEST(ChatMessageJson, ReadsObjectsAndArraysStrictlyByRole) {
  struct Case {
    const char* text;
    std::optional<ChatMessage> expected;  // none: refused
  } cases[] = {
      {R"({"text":"hi","role":"user"})", ChatMessage::user("hi")},
      {R"(["assistant","done"])", ChatMessage::assistant("done")},
      {R"({"role":"tool_use","id":"x","name":"n","input":null,"output":"o","is_error":false,"extra":1})",
       ChatMessage{ChatMessage::ToolUse{"x", "n", nullptr, "o", false}}},
      {R"({"role":"User","text":"hi"})", std::nullopt},
      {R"({"role":"tool_use","id":"x","name":"n","input":null,"output":null,"is_error":false})", std::nullopt},
      {R"({"role":"tool_use","id":"x","name":"n","output":"o","is_error":false})", std::nullopt},
      {R"({"role":"tool_use","id":"x","name":"n","input":1,"output":"o","is_error":0})", std::nullopt},
      {R"(["assistant"])", std::nullopt},
      {R"(["assistant","a","b"])", std::nullopt},
      {R"("user")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = ChatMessage::read_json(nlohmann::json::parse(c.text));
    if (c.expected) {
      // Stops the test here on a refusal, before the result is dereferenced.
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, *c.expected);
    } else {
      EXPECT_FALSE(read);
    }
  }
  auto capital = ChatMessage::read_json(nlohmann::json::parse(R"({"role":"User","text":"hi"})"));
  ASSERT_FALSE(capital);
  // The refusal of a wrongly capitalised role has to name the accepted spelling tool_use.
  EXPECT_NE(capital.error().message.find("`tool_use`"), std::string::npos) << capital.error().message;
}

TEST(ChatEventJson, PayloadKeysInTheirOrder) {
  // Four different numbers, so two swapped counters would change the text.
  const TokenUsage usage{1, 2, 3, 4};
  const std::string u = R"({"input_uncached":1,"input_cache_write":2,"input_cache_read":3,"output":4})";
  EXPECT_EQ(json::encode_compact(ChatDoneEvent{usage, "checkpoint", 12}).value(),
            R"({"usage":)" + u + R"(,"stop_reason":"checkpoint","rounds":12})");
  EXPECT_EQ(json::encode_compact(ChatIterationEvent{2, usage}).value(),
            R"({"iteration":2,"cumulative_usage":)" + u + "}");
  EXPECT_EQ(json::encode_compact(ChatNoticeEvent{"m", "other"}).value(), R"({"message":"m","kind":"other"})");
  EXPECT_EQ(json::encode_compact(ToolOutputEvent{"i", "o", true}).value(), R"({"id":"i","output":"o","is_error":true})");
  // An absent call is written as null, so the key is present either way.
  EXPECT_EQ(json::encode_compact(ToolCallEvent{"i", nullptr}).value(), R"({"id":"i","call":null})");
  EXPECT_EQ(json::encode_compact(ChatDeltaEvent{"d"}).value(), R"({"delta":"d"})");
}

}  // namespace
}  // namespace velmora::chat
