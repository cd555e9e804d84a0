/*
 * Pins the exact JSON text of the request bodies built for the four model APIs. full_request
 * supplies one conversation with a system prompt, a tool call and its result, and every test sends
 * it through its own builder; smaller requests then cover defaults and edge cases. The comparison
 * is on compact text, so a change in key order, spacing or an extra key fails a test. Keys are
 * expected in alphabetical order.
 */
#include <gtest/gtest.h>

#include "velmora/llm/request_bodies.hpp"

namespace velmora::llm {
namespace {

TurnRequest full_request(std::string model) {
  TurnRequest r;
  r.model = std::move(model);
  // The empty middle part and the newline at the end of S2 are there to test joining. The Messages
  // format drops the empty part and marks S1 for caching but not S2, following the flags. The
  // other formats expect each part to end in two newlines: "S1" gains two, the empty part becomes
  // two, and "S2\n" gains one.
  r.system = SystemPrompt{std::vector<SystemPart>{{"S1", true}, {"", true}, {"S2\n", false}}};
  r.messages.push_back(UserMessage{"a"});
  // The text is empty but set, and b is written before a, so the expected bodies also show how
  // empty text and key order are handled.
  r.messages.push_back(AssistantToolCalls{"",
                                          {RawToolCall{"c1", "read_scrollback", nlohmann::json{{"b", 1}, {"a", 2}}}}});
  // Carries the same id as the call above, which is how a result finds its call.
  r.messages.push_back(ToolOutcome{"c1", "out", false});
  r.tools = std::vector<ToolDefinition>{
      {"ask_user", "Ask.", nlohmann::json{{"type", "object"}, {"properties", nlohmann::json::object()}}}};
  r.max_tokens = 1000;
  return r;
}

TEST(RequestBodies, MessagesFormat) {
  // The empty assistant text produces no text block here, and the tool result travels in a user
  // message. That last user message carries the cache marker.
  EXPECT_EQ(
      compact_json(build_messages_request(full_request("claude-x"), "sk-own")),
      R"({"_byok":true,"_byok_key":"sk-own","max_tokens":1000,"messages":[{"content":"a","role":"user"},)"
      R"({"content":[{"id":"c1","input":{"a":2,"b":1},"name":"read_scrollback","type":"tool_use"}],"role":"assistant"},)"
      R"({"content":[{"cache_control":{"type":"ephemeral"},"content":"out","is_error":false,"tool_use_id":"c1","type":"tool_result"}],"role":"user"}],)"
      R"("model":"claude-x","stream":true,"system":[{"cache_control":{"type":"ephemeral"},"text":"S1","type":"text"},)"
      R"({"text":"S2\n","type":"text"}],"tools":[{"description":"Ask.","input_schema":{"properties":{},"type":"object"},"name":"ask_user"}]})");

  // With a single message the content stays a plain string without a cache marker, the token limit
  // falls back to 4096, and unset tools and system are left out.
  TurnRequest one;
  one.model = "m";
  one.messages.push_back(UserMessage{"a"});
  EXPECT_EQ(compact_json(build_messages_request(one, std::nullopt)),
            R"({"max_tokens":4096,"messages":[{"content":"a","role":"user"}],"model":"m","stream":true})");
  // Tools and system that are set but empty must still be written, as [] and "". With more
  // messages after it, the user message becomes a list of blocks with a cache marker.
  one.tools = std::vector<ToolDefinition>{};
  one.system = SystemPrompt{std::string()};
  one.messages.push_back(AssistantMessage{"x"});
  one.messages.push_back(AssistantToolCalls{std::nullopt, {}});
  EXPECT_EQ(
      compact_json(build_messages_request(one, std::nullopt)),
      R"({"max_tokens":4096,"messages":[{"content":[{"cache_control":{"type":"ephemeral"},"text":"a","type":"text"}],"role":"user"},)"
      R"({"content":"x","role":"assistant"},{"content":[],"role":"assistant"}],"model":"m","stream":true,"system":"","tools":[]})");

  // A user message and the tool result that follows it are merged into one user message with two
  // blocks.
  TurnRequest mixed;
  mixed.model = "m";
  mixed.messages = {UserMessage{"q"}, ToolOutcome{"c", "r", true}};
  EXPECT_EQ(
      compact_json(build_messages_request(mixed, std::nullopt)),
      R"({"max_tokens":4096,"messages":[{"content":[{"text":"q","type":"text"},)"
      R"({"content":"r","is_error":true,"tool_use_id":"c","type":"tool_result"}],"role":"user"}],"model":"m","stream":true})");
}

TEST(RequestBodies, ResponsesFormat) {
  // Tool calls and results are items of their own in "input", the arguments are JSON packed in a
  // string, and the system prompt moves to "instructions".
  EXPECT_EQ(
      compact_json(build_responses_request(full_request("gpt-x"), "sk-own")),
      R"({"_byok":true,"_byok_key":"sk-own","input":[{"content":"a","role":"user"},)"
      R"({"arguments":"{\"a\":2,\"b\":1}","call_id":"c1","name":"read_scrollback","type":"function_call"},)"
      R"({"call_id":"c1","output":"out","type":"function_call_output"}],"instructions":"S1\n\n\n\nS2\n\n",)"
      R"("max_output_tokens":1000,"model":"gpt-x","reasoning":{"effort":"low"},"store":false,"stream":true,)"
      R"("tools":[{"description":"Ask.","name":"ask_user","parameters":{"properties":{},"type":"object"},"type":"function"}]})");
  // Neighbouring user messages stay separate in this format, and assistant text goes before its
  // call. The string argument s is encoded as JSON, so it keeps its quotes. No token limit is
  // written when none is set.
  TurnRequest one;
  one.model = "m";
  one.messages = {UserMessage{"a"}, UserMessage{"b"}, AssistantToolCalls{"t", {RawToolCall{"i", "n", "s"}}}};
  EXPECT_EQ(
      compact_json(build_responses_request(one, std::nullopt)),
      R"({"input":[{"content":"a","role":"user"},{"content":"b","role":"user"},{"content":"t","role":"assistant"},)"
      R"({"arguments":"\"s\"","call_id":"i","name":"n","type":"function_call"}],"model":"m","reasoning":{"effort":"low"},"store":false,"stream":true})");
}

TEST(RequestBodies, OpenAiCompatibleFormat) {
  // Only the part up to the first slash is cut from the model name, so "qwen/q3" keeps its own
  // slash. Here the empty assistant text is written as an empty content string.
  EXPECT_EQ(
      compact_json(build_compat_request(full_request("endpoint:lab/qwen/q3"), 32768)),
      R"({"max_tokens":1000,"messages":[{"content":"S1\n\n\n\nS2\n\n","role":"system"},{"content":"a","role":"user"},)"
      R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"a\":2,\"b\":1}","name":"read_scrollback"},"id":"c1","type":"function"}]},)"
      R"({"content":"out","role":"tool","tool_call_id":"c1"}],"model":"qwen/q3","stream":true,"stream_options":{"include_usage":true},)"
      R"("tools":[{"function":{"description":"Ask.","name":"ask_user","parameters":{"properties":{},"type":"object"}},"type":"function"}]})");
  // Without a limit in the request, max_tokens comes out as half of the size passed in: 4096 gives
  // 2048.
  TurnRequest empty;
  empty.model = "endpoint:lab/m";
  EXPECT_EQ(compact_json(build_compat_request(empty, 4096)),
            R"({"max_tokens":2048,"messages":[],"model":"m","stream":true,"stream_options":{"include_usage":true}})");
}

TEST(RequestBodies, OllamaFormat) {
  // The prefix ends at the first colon, so the tag in "qwen2.5:7b" survives. The arguments stay a
  // JSON object, and the tool result also names its tool, found through the call id.
  EXPECT_EQ(
      compact_json(build_ollama_request(full_request("ollama:qwen2.5:7b"), "15m", 16384)),
      R"({"keep_alive":"15m","messages":[{"content":"S1\n\n\n\nS2\n\n","role":"system"},{"content":"a","role":"user"},)"
      R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":{"a":2,"b":1},"name":"read_scrollback"},"id":"c1"}]},)"
      R"({"content":"out","role":"tool","tool_call_id":"c1","tool_name":"read_scrollback"}],"model":"qwen2.5:7b",)"
      R"("options":{"num_ctx":16384,"num_predict":1000},"stream":true,)"
      R"("tools":[{"function":{"description":"Ask.","name":"ask_user","parameters":{"properties":{},"type":"object"}},"type":"function"}]})");
  // The first result comes before any call, so it gets no tool_name. Both calls then share the id
  // x, and the last result must take its name from the nearer one, "second". The size of 2048
  // gives a num_predict of 1024.
  TurnRequest early;
  early.model = "endpoint:lab/llama3";
  early.messages = {ToolOutcome{"x", "r", false}, AssistantToolCalls{std::nullopt, {RawToolCall{"x", "first", {}}}},
                    AssistantToolCalls{std::nullopt, {RawToolCall{"x", "second", {}}}}, ToolOutcome{"x", "r2", false}};
  EXPECT_EQ(
      compact_json(build_ollama_request(early, "0", 2048)),
      R"({"keep_alive":"0","messages":[{"content":"r","role":"tool","tool_call_id":"x"},)"
      R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":null,"name":"first"},"id":"x"}]},)"
      R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":null,"name":"second"},"id":"x"}]},)"
      R"({"content":"r2","role":"tool","tool_call_id":"x","tool_name":"second"}],"model":"llama3",)"
      R"("options":{"num_ctx":2048,"num_predict":1024},"stream":true})");
}

}  // namespace
}  // namespace velmora::llm
