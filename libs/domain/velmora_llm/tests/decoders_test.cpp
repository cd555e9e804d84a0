/*
 * Drives the reply decoders with recorded and handwritten streams and compares the items that come
 * out as short texts: "text:", "call:id:name:input", "usage:" with four counts, or "error:" with
 * the user-visible message. Most cases go through `decode_all`, which takes the body, optional cut
 * positions and a context window, so that one expected list can serve several formats and several
 * ways of cutting. The recordings cover the normal path, tables of bad streams cover how a reply
 * ends in an error, and single cases pin down the rules on which the formats differ. The last two
 * tests bypass the decoders and check the event-stream stage and the UTF-8 description directly.
 */
#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/llm/stages.hpp"

namespace velmora::llm {
namespace {

using test::decode_all;
using test::read_data;

// A recorded reply body and the decoder that must read it; `file` is a name for `read_data`.
struct Recorded {
  WireFormat format;
  const char* file;
};
// The recordings share one expected list, so a new one must carry the same reply: two text pieces,
// the same tool call with the same id, and the same token counts.
const Recorded k_recorded[] = {
    {WireFormat::messages, "messages.sse"},
    {WireFormat::responses, "responses.sse"},
    {WireFormat::openai_compat, "compat.sse"},
    {WireFormat::ollama, "ollama.ndjson"},
};

// The call's input is compared as compact JSON with its keys in ascending order. The usage counts
// are uncached input, cache write, cache read and output, in the order of `TokenUsage`.
const std::vector<std::string> k_expected = {
    "text:Hel",
    "text:lo",
    "call:call_1:read_scrollback:{\"max_bytes\":100,\"session_id\":\"s1\"}",
    "usage:100,0,0,7",
};

TEST(Decoders, EveryFormatGivesTheSameEvents) {
  for (const auto& r : k_recorded) {
    SCOPED_TRACE(r.file);
    EXPECT_EQ(decode_all(r.format, read_data(r.file)), k_expected);
  }
}

// Network reads may split a line, a CRLF pair, a JSON escape or a multi-byte character, so the
// items must not depend on where the pieces end.
TEST(Decoders, ChunkBoundariesAnywhereGiveTheSameEvents) {
  for (const auto& r : k_recorded) {
    SCOPED_TRACE(r.file);
    const std::string stream = read_data(r.file);
    // The range includes 0 and the full size, where the whole body lies on one side of the cut.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
      // ASSERT leaves the test at the first bad position; EXPECT would repeat the failure for
      // almost every later cut.
      ASSERT_EQ(decode_all(r.format, stream, {cut}), k_expected) << "cut at " << cut;
    }
    // Cuts at 1 to size - 1 make each piece a single byte, so state has to survive many feeds in a
    // row, not just one break.
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < stream.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(decode_all(r.format, stream, every_byte), k_expected);
  }
}

// Frames one event. An empty name leaves out the "event:" line, which makes the decoder fall back
// to "message"; the closing blank line is what dispatches the event. `data` must be a single line,
// since a line feed inside it would start a new field.
std::string sse(std::string_view name, std::string_view data) {
  std::string out;
  if (!name.empty()) out += "event: " + std::string(name) + "\n";
  return out + "data: " + std::string(data) + "\n\n";
}

// A stream that must end in an error, with the items expected up to and including that error.
struct Malformed {
  const char* name;
  WireFormat format;
  std::string stream;
  std::vector<std::string> items;  // the last one compared as a prefix
};

TEST(Decoders, MalformedStreamsEndWithTheirText) {
  // Opens a tool call named q at index 1 and leaves it open, so a case can either add bad input to
  // it or let the body end.
  const std::string start_q = sse("content_block_start",
                                  R"({"index":1,"content_block":{"type":"tool_use","id":"t1","name":"q"}})");
  const std::string done = "[DONE]";
  // Several cases put more input after the fault to show that nothing follows the error, such as
  // the message_stop after "overloaded, not json". Others sit on a limit: index 4294967296 is one
  // more than 32 unsigned bits hold, and 16128 prompt tokens of a 16384 window is the lowest count
  // reported as truncation. A finish reason alone does not complete a compat stream; without
  // [DONE] it still counts as ended early.
  const std::vector<Malformed> cases = {
      {"messages error event",
       WireFormat::messages,
       sse("error", "overloaded, not json") + sse("message_stop", "{}"),
       {"error:provider returned malformed SSE: provider error: overloaded, not json"}},
      {"messages start without index",
       WireFormat::messages,
       sse("content_block_start", R"({"content_block":{"type":"text"}})"),
       {"error:provider returned malformed SSE: content_block_start: missing field `index`"}},
      {"messages tool without id",
       WireFormat::messages,
       sse("content_block_start", R"({"index":1,"content_block":{"type":"tool_use","name":"q"}})"),
       {"error:provider returned malformed SSE: tool_use start missing id"}},
      {"messages tool without name",
       WireFormat::messages,
       sse("content_block_start", R"({"index":1,"content_block":{"type":"tool_use","id":"t"}})"),
       {"error:provider returned malformed SSE: tool_use start missing name"}},
      {"messages bad tool input",
       WireFormat::messages,
       start_q +
           sse("content_block_delta", R"({"index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})") +
           sse("content_block_stop", R"({"index":1})"),
       {"error:provider returned malformed SSE: tool_use input JSON for q: "}},
      {"messages index out of range",
       WireFormat::messages,
       sse("content_block_stop", R"({"index":4294967296})"),
       {"error:provider returned malformed SSE: content_block_stop: invalid value"}},
      {"messages body ends early",
       WireFormat::messages,
       sse("content_block_delta", R"({"index":0,"delta":{"type":"text_delta","text":"a"}})") + start_q,
       {"text:a", "error:stream ended before a Completed event"}},
      {"messages not UTF-8",
       WireFormat::messages,
       "data: \xff\xfe\n\n",
       {"error:provider returned malformed SSE: event-stream error: UTF8 error: "}},
      {"responses not JSON",
       WireFormat::responses,
       sse("", "hello"),
       {"error:provider returned malformed SSE: responses event: "}},
      {"responses without type",
       WireFormat::responses,
       sse("", R"({"delta":"x"})"),
       {"error:provider returned malformed SSE: responses event: missing field `type`: {\"delta\":\"x\"}"}},
      {"responses done without call id",
       WireFormat::responses,
       sse("", R"({"type":"response.output_item.done","item":{"type":"function_call","name":"q"}})"),
       {"error:provider returned malformed SSE: responses function_call missing call_id"}},
      {"responses done without name",
       WireFormat::responses,
       sse("", R"({"type":"response.output_item.done","item":{"type":"function_call","call_id":"c"}})"),
       {"error:provider returned malformed SSE: responses function_call missing name"}},
      {"responses bad arguments",
       WireFormat::responses,
       sse("",
           R"({"type":"response.output_item.done","item":{"type":"function_call","call_id":"c","name":"q","arguments":"{"}})"),
       {"error:provider returned malformed SSE: responses function_call arguments (q): "}},
      {"responses DONE before completion",
       WireFormat::responses,
       sse("", R"({"type":"response.output_text.delta","delta":"a"})") + sse("", done),
       {"text:a", "error:stream ended before a Completed event"}},
      {"responses error event",
       WireFormat::responses,
       sse("error", R"({"type":"error","code":"rate_limit","message":"Rate limit reached"})") +
           sse("", R"({"type":"response.completed"})"),
       {"error:provider returned malformed SSE: provider error: Rate limit reached"}},
      {"responses failed response",
       WireFormat::responses,
       sse("", R"({"type":"response.output_text.delta","delta":"a"})") +
           sse("",
               R"({"type":"response.failed","response":{"status":"failed","error":{"code":"server_error","message":"The model crashed"}}})"),
       {"text:a", "error:provider returned malformed SSE: provider error: The model crashed"}},
      {"compat bad chunk",
       WireFormat::openai_compat,
       sse("", R"({"choices":null})"),
       {"error:provider returned malformed SSE: chat-completions chunk: invalid type: null, expected a sequence"}},
      {"compat error chunk",
       WireFormat::openai_compat,
       sse("", R"({"error":{"message":"boom","code":500},"choices":[{"delta":{"content":"x"}}]})"),
       {"error:local model error: endpoint error: {\"code\":500,\"message\":\"boom\"}"}},
      {"compat call without name",
       WireFormat::openai_compat,
       sse("",
           R"({"choices":[{"delta":{"tool_calls":[{"id":"a","function":{"arguments":"{}"}}]},"finish_reason":"stop"}]})"),
       {"error:provider returned malformed SSE: tool_call stream ended without a function name"}},
      {"compat arguments not an object",
       WireFormat::openai_compat,
       sse("",
           R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"ok","arguments":"{}"}},{"index":1,"id":"b","function":{"name":"q","arguments":"[1]"}},{"index":2,"id":"c","function":{"name":"lost"}}]}}]})") +
           sse("", done),
       {"call:a:ok:{}", "error:provider returned malformed SSE: tool_call arguments for q: not a JSON object"}},
      {"compat body ends before DONE",
       WireFormat::openai_compat,
       sse("", R"({"choices":[{"delta":{"content":"a"},"finish_reason":"stop"}]})"),
       {"text:a", "error:stream ended before a Completed event"}},
      {"ollama bad line",
       WireFormat::ollama,
       "{\"done\":tru}\n",
       {"error:provider returned malformed SSE: ollama chunk: "}},
      {"ollama error chunk",
       WireFormat::ollama,
       "{\"error\":\"model not found\",\"done\":true}\n",
       {"error:local model error: Ollama error: model not found"}},
      {"ollama string arguments",
       WireFormat::ollama,
       "{\"message\":{\"tool_calls\":[{\"function\":{\"name\":\"q\",\"arguments\":\"[1]\"}}]}}\n",
       {"error:provider returned malformed SSE: tool_call arguments for q: string payload is not a JSON object"}},
      {"ollama number arguments",
       WireFormat::ollama,
       "{\"message\":{\"tool_calls\":[{\"function\":{\"name\":\"q\",\"arguments\":42}}]}}\n",
       {"error:provider returned malformed SSE: tool_call arguments for q: expected object, got 42"}},
      {"ollama call without function",
       WireFormat::ollama,
       "{\"message\":{\"tool_calls\":[{\"id\":\"x\"}]}}\n",
       {"error:provider returned malformed SSE: ollama chunk: missing field `function`"}},
      {"ollama truncation",
       WireFormat::ollama,
       "{\"done\":true,\"prompt_eval_count\":16128}\n",
       {"error:local model error: context truncation detected: the local model evaluated 16128 tokens of a 16384-token "
        "window \u2014 earlier conversation (possibly including system instructions) was silently dropped. Raise the "
        "context window in Settings \u2192 Local models, or start a new chat."}},
      {"ollama not UTF-8",
       WireFormat::ollama,
       "{\"\xff\"}\n",
       {"error:provider returned malformed SSE: invalid UTF-8 in Ollama stream: invalid utf-8 sequence of 1 bytes from "
        "index 2"}},
      {"ollama ends early",
       WireFormat::ollama,
       "{\"message\":{\"content\":\"a\"}}\n",
       {"text:a", "error:stream ended before a Completed event"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode_all(c.format, c.stream);
    // The exact count shows that no item was lost or added after the error. It must also come
    // first, because the lines below index both lists alike and call `back()`, which is undefined
    // on an empty vector.
    ASSERT_EQ(got.size(), c.items.size()) << ::testing::PrintToString(got);
    // Written as `i + 1 < size` so that the last item is left to the prefix check.
    for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], c.items[i]);
    // A prefix is enough here because some texts end with the JSON parser's own wording, for
    // instance after "tool_use input JSON for q: ".
    EXPECT_TRUE(got.back().starts_with(c.items.back())) << got.back();
  }
}

// In the Responses case 9 cached tokens exceed the 5 input tokens, so the uncached count stops at
// 0 instead of wrapping below it. The empty delta still yields an item, and the event after [DONE]
// is not read. In the Messages case the input pieces are collected by block index, so "[1" and "]"
// join to [1] although block 2 is fed in between; a non-object input is accepted here, unlike in
// the compat format. Event names are case-sensitive, a null usage keeps the earlier counts, and a
// second message_stop repeats the usage.
TEST(Decoders, FormatDetailsThatDecideTheEvents) {
  // Usage arithmetic and completion rules of each format.
  EXPECT_EQ(
      decode_all(
          WireFormat::responses,
          sse("",
              R"({"type":"response.incomplete","response":{"usage":{"input_tokens":5,"output_tokens":2,"input_tokens_details":{"cached_tokens":9}}}})") +
              sse("", R"({"type":"response.output_text.delta","delta":""})") + sse("", "[DONE]") +
              sse("", R"({"type":"never read"})")),
      (std::vector<std::string>{"usage:0,0,9,2", "text:"}));
  // The call with index 1 arrives before index 0, yet the calls must come out by index. Blank or
  // absent arguments become {}, and the spaces around [DONE] must not hide the end marker.
  const auto compat = decode_all(
      WireFormat::openai_compat,
      sse("",
          R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"n1"}}]}},{"delta":{"tool_calls":[{"index":0,"function":{"name":"n0","arguments":"  "}}]}}],"usage":{"prompt_tokens":1200,"completion_tokens":85,"prompt_tokens_details":{"cached_tokens":1024}}})") +
          sse("", " [DONE] "));
  ASSERT_EQ(compat.size(), 3u);
  EXPECT_TRUE(compat[0].starts_with("call:compat_")) << compat[0];
  // The made-up id differs from run to run, so only its length is checked: 12 characters of
  // prefix, 36 of id and 6 of ":n0:{}" make 54.
  EXPECT_EQ(compat[0].size(), std::string("call:compat_").size() + 36 + std::string(":n0:{}").size());
  EXPECT_EQ(compat[1], "call:b:n1:{}");
  // Uncached input is the prompt less its cached part: 1200 - 1024 = 176.
  EXPECT_EQ(compat[2], "usage:176,0,1024,85");

  // Messages: usage replaced, not summed; calls stop in their own order;
  // unknown events and a second message_stop.
  EXPECT_EQ(
      decode_all(
          WireFormat::messages,
          sse("message_start", R"({"message":{"usage":{"input_tokens":10}}})") +
              sse("content_block_start", R"({"index":1,"content_block":{"type":"tool_use","id":"x","name":"a"}})") +
              sse("content_block_start", R"({"index":2,"content_block":{"type":"tool_use","id":"y","name":"b"}})") +
              sse("content_block_delta", R"({"index":2,"delta":{"type":"input_json_delta","partial_json":"{\"k\":"}})") +
              sse("content_block_delta", R"({"index":1,"delta":{"type":"input_json_delta","partial_json":"[1"}})") +
              sse("content_block_delta", R"({"index":2,"delta":{"type":"input_json_delta","partial_json":"2}"}})") +
              sse("content_block_delta", R"({"index":1,"delta":{"type":"input_json_delta","partial_json":"]"}})") +
              sse("content_block_stop", R"({"index":2})") + sse("content_block_stop", R"({"index":1})") +
              sse("Message_Stop", "{}") + sse("message_delta", R"({"usage":null})") + sse("message_stop", "{}") +
              sse("message_stop", "{}")),
      (std::vector<std::string>{"call:y:b:{\"k\":2}", "call:x:a:[1]", "usage:10,0,0,0", "usage:10,0,0,0"}));

  // Ollama: ids made up when missing, text before the usage of the final chunk.
  const auto ollama = decode_all(
      WireFormat::ollama,
      "{\"message\":{\"tool_calls\":[{\"function\":{\"name\":\"a\",\"arguments\":\"{\\\"x\\\":1}\"}},{\"id\":\"\",\"function\":{\"name\":\"b\"}}]}}\n"
      "{\"message\":{\"content\":\"end\"},\"done\":true}\n{\"this\":is not read}\n",
      {}, 16384);
  // Four items also prove that the broken third line was skipped: the chunk with "done" ends the
  // stream, otherwise a parse error would follow.
  ASSERT_EQ(ollama.size(), 4u);
  // Arguments given as a string are parsed as JSON text, so the input is the object and not a
  // quoted string.
  EXPECT_TRUE(ollama[0].starts_with("call:ollama_") && ollama[0].ends_with(":a:{\"x\":1}")) << ollama[0];
  // An empty id counts as a missing one, and absent arguments become {}.
  EXPECT_TRUE(ollama[1].starts_with("call:ollama_") && ollama[1].ends_with(":b:{}")) << ollama[1];
  // The 48 characters are the 12 of "call:ollama_" and 36 of the id, so two calls in one chunk
  // must get different ids; the differing names a and b lie beyond that part.
  EXPECT_NE(ollama[0].substr(0, 48), ollama[1].substr(0, 48));
  EXPECT_EQ(ollama[2], "text:end");
  EXPECT_EQ(ollama[3], "usage:0,0,0,0");
  // One token below the truncation limit of the table above, 16127 against 16128, is plain usage.
  // The line has no line feed at its end, so this also shows that the end of the body completes
  // the last line.
  EXPECT_EQ(decode_all(WireFormat::ollama, "{\"done\":true,\"prompt_eval_count\":16127}", {}, 16384),
            (std::vector<std::string>{"usage:16127,0,0,0"}));
}

// A failed read is worded by format: Messages reports it as an event-stream error, Ollama as a
// local model error.
TEST(Decoders, ATransportFailureEndsTheStream) {
  struct Case {
    WireFormat format;
    // Compared for equality below, so this is the whole text despite its name.
    const char* prefix;
  };
  for (const auto& c :
       {Case{WireFormat::messages, "error:provider returned malformed SSE: event-stream error: Transport error: reset"},
        Case{WireFormat::ollama, "error:local model error: stream error: reset"}}) {
    auto decoder = make_decoder(c.format, 16384);
    decoder->fail("reset");
    auto item = decoder->pop();
    // Stops here when nothing was queued, since reading an empty optional below would be
    // undefined.
    ASSERT_TRUE(item);
    EXPECT_EQ(test::describe(*item), c.prefix);
    // True only because the error was popped first; `done` needs the decoder finished and its
    // queue empty.
    EXPECT_TRUE(decoder->done());
  }
}

// One input mixes a byte order mark, a comment and the CRLF, CR and LF line ends. The two data
// lines join to "1\n2" with or without a space after the colon. A bare "data" line counts as empty
// data and gives an event, while blocks with only id and retry, or only a name, give none.
TEST(SseStage, FollowsTheEventStreamFormat) {
  SseDecoder d;
  std::vector<SseEvent> events;
  // `feed` returns an error text or nothing, so false means that the piece was accepted.
  ASSERT_FALSE(d.feed("\xEF\xBB\xBF: comment\r\nevent: a\rdata: 1\r\ndata:2\n\nid: 7\nretry: 5\n\ndata\n\nevent: x\n\n",
                      events));
  // This line is never closed by a blank one, so `finish` has to drop it and the list below holds
  // no "tail".
  d.feed("data: tail", events);
  d.finish(events);
  EXPECT_EQ(events, (std::vector<SseEvent>{{"a", "1\n2"}, {"message", ""}}));

  SseDecoder bad;
  std::vector<SseEvent> before;
  auto error = bad.feed("data: ok\n\ndata: \xC3\x28\n\n", before);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "UTF8 error: line 3: invalid utf-8 sequence of 1 bytes from index 6");
  // Events completed before the bad line stay in the list, so a caller has to handle them even
  // when `feed` returns an error.
  EXPECT_EQ(before, (std::vector<SseEvent>{{"message", "ok"}}));
}

// The length given covers only the bytes that formed a valid start. A text that ends inside a
// character is called incomplete instead and gets no length.
TEST(NdjsonStage, DescribesBadUtf8LikeTheStandardText) {
  EXPECT_EQ(describe_utf8_error("ab\xE2\x82"), "incomplete utf-8 byte sequence from index 2");
  // 0xE2 needs a continuation byte and 0x28 is none, so only the first byte is bad.
  EXPECT_EQ(describe_utf8_error("a\xE2\x28\xA1"), "invalid utf-8 sequence of 1 bytes from index 1");
  // Three bytes of a four-byte character fit before 0x28 breaks it, hence 3.
  EXPECT_EQ(describe_utf8_error("\xF0\x9F\x98\x28"), "invalid utf-8 sequence of 3 bytes from index 0");
  EXPECT_FALSE(describe_utf8_error("h\xC3\xA9llo"));
}

}  // namespace
}  // namespace velmora::llm
