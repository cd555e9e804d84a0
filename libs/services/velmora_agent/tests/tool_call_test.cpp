/*
 * Checks the reading of tool calls written by a model, their JSON form, and the encoding of tool
 * results. tool_call_from_tool_use takes the tool name and its input separately, while
 * decode_tool_call_json expects the name inside the object under "tool". The error texts are
 * compared in full, so their wording, the order of checks and the listed field names are all part
 * of what is tested. Calls written by tool_call_to_json must read back as equal values.
 */
#include "velmora/agent/tool_call.hpp"

#include <gtest/gtest.h>

namespace velmora::agent {
namespace {

using Json = nlohmann::json;

// Returns "ok" when the call is accepted, so one table can hold rejected and accepted inputs.
// Json::parse throws on malformed text, so inputs must be valid JSON even where the reader is
// meant to refuse them.
std::string read_error(std::string_view name, std::string_view input) {
  auto call = tool_call_from_tool_use({"id1", std::string(name), Json::parse(input)});
  return call ? std::string("ok") : call.error();
}

// On a failed read it records the error and returns a default call, so the loop goes on to the
// remaining cases instead of reading a value that is not there.
ToolCall read_ok(std::string_view name, std::string_view input) {
  auto call = tool_call_from_tool_use({"id1", std::string(name), Json::parse(input)});
  EXPECT_TRUE(call.has_value()) << (call ? "" : call.error());
  return call ? *call : ToolCall{};
}

// The tool name is checked before its fields: run_shell with a wrong session_id and an unknown key
// reports only the unknown name. Names are case-sensitive. When several required fields are
// absent, the first in declared order is reported, so an empty propose_command names session_id
// and not command.
TEST(ToolCallReader, ErrorTexts) {
  struct Case {
    const char* name;
    // Raw JSON text, so that number forms survive: 4096.0 and 1e3 both parse as floating point and
    // are refused where an integer is expected, although their values are whole.
    const char* input;
    // The list of expected names changes with its length: no fields gives "there are no fields",
    // one is named alone, two are joined by "or", and three or more follow "one of".
    const char* error;
  };
  // A query may be an object with "kind", or an array whose first element is the kind and whose
  // other elements are the fields in order. Lengths in the array errors leave out the kind:
  // ["packets", null, 0, 50, 1] has length 4 where 3 is the most. An empty array lacks the kind
  // itself. The kind may also be an index from 0 to 7, so 9 is a bad value, while -1 and 1.0 are
  // bad types. flow_id is limited to 32 bits, and 4294967296 is one past its top.
  const Case cases[] = {
      {"read_scrollback", "{}", "missing field `session_id`"},
      {"read_scrollback", R"({"session_id":"s1","max_bytes":-5})", "invalid value: integer `-5`, expected usize"},
      {"read_scrollback", R"({"session_id":"s1","max_bytes":4096.0})",
       "invalid type: floating point `4096.0`, expected usize"},
      {"read_scrollback", R"({"session_id":"s1","max_bytes":1e3})",
       "invalid type: floating point `1000.0`, expected usize"},
      {"read_scrollback", R"({"session_id":"s1","max_bytes":"4096"})", "invalid type: string, expected usize"},
      {"read_scrollback", R"({"session_id":"s1","context_lines":true})", "invalid type: boolean `true`, expected usize"},
      {"read_scrollback", R"({"session_id":5})", "invalid type: integer `5`, expected a string"},
      {"read_scrollback", R"({"session_id":null})", "invalid type: unit value, expected a string"},
      {"read_scrollback", R"({"session_id":["s1"]})", "invalid type: sequence, expected a string"},
      {"read_scrollback", R"({"session_id":{}})", "invalid type: map, expected a string"},
      {"read_scrollback", R"({"session_id":"s1","match":7})", "invalid type: integer `7`, expected a string"},
      {"read_scrollback", R"({"session_id":"s1","extra":1})",
       "unknown field `extra`, expected one of `session_id`, `max_bytes`, `match`, `context_lines`"},
      // Keys are looked at in ascending byte order: "aaa" before the bad "max_bytes".
      {"read_scrollback", R"({"session_id":"s1","max_bytes":"x","aaa":1})",
       "unknown field `aaa`, expected one of `session_id`, `max_bytes`, `match`, `context_lines`"},
      {"propose_command", R"({"session_id":"s1","command":"show ip route","reason":"x"})",
       "unknown field `reason`, expected `session_id` or `command`"},
      {"propose_command", "{}", "missing field `session_id`"},
      {"propose_command", R"({"session_id":"s1"})", "missing field `command`"},
      {"ask_user", R"({"question":"q","q2":"x"})", "unknown field `q2`, expected `question`"},
      {"ask_user", R"({"question":"a\"b\\c\nd\te\u0001"})", "ok"},
      {"ask_user", R"({"question":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {"propose_api_call", R"({"session_id":"s2"})", "missing field `path`"},
      {"list_open_sessions", R"({"x":1})", "unknown field `x`, there are no fields"},
      {"list_open_sessions", "[]", "tool input must be a JSON object, got array"},
      {"list_open_sessions", "\"text\"", "tool input must be a JSON object, got string"},
      {"list_open_sessions", "3", "tool input must be a JSON object, got number"},
      {"list_open_sessions", "false", "tool input must be a JSON object, got bool"},
      {"run_shell", R"({"session_id":5,"bogus":1})",
       "unknown variant `run_shell`, expected one of `list_open_sessions`, `read_scrollback`, `propose_command`, "
       "`ask_user`, `propose_api_call`, `query_capture`"},
      {"Read_Scrollback", R"({"session_id":"s1"})",
       "unknown variant `Read_Scrollback`, expected one of `list_open_sessions`, `read_scrollback`, "
       "`propose_command`, `ask_user`, `propose_api_call`, `query_capture`"},
      {"query_capture", "{}", "missing field `query`"},
      {"query_capture", R"({"capture_id":3,"query":7})", "invalid type: integer `3`, expected a string"},
      {"query_capture", R"({"query":"overview"})",
       "invalid type: string, expected internally tagged enum CaptureQueryWire"},
      {"query_capture", R"({"query":{}})", "missing field `kind`"},
      {"query_capture", R"({"query":{"kind":"Overview"}})",
       "unknown variant `Overview`, expected one of `list`, `overview`, `packets`, `conversations`, `flow`, "
       "`packet`, `findings`, `timeline`"},
      {"query_capture", R"({"query":{"kind":9}})", "invalid value: integer `9`, expected variant index 0 <= i < 8"},
      {"query_capture", R"({"query":{"kind":true}})", "invalid type: boolean `true`, expected variant identifier"},
      {"query_capture", R"({"query":{"kind":-1}})", "invalid type: integer `-1`, expected variant identifier"},
      {"query_capture", R"({"query":{"kind":1.0}})", "invalid type: floating point `1.0`, expected variant identifier"},
      {"query_capture", R"({"query":{"kind":"overview","filter":"tcp"}})",
       "unknown field `filter`, there are no fields"},
      {"query_capture", R"({"query":{"kind":"flow"}})", "missing field `flow_id`"},
      {"query_capture", R"({"query":{"kind":"flow","flow_id":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {"query_capture", R"({"query":{"kind":"packets","limit":5000000000}})",
       "invalid value: integer `5000000000`, expected u32"},
      {"query_capture", R"({"query":{"kind":"packet","number":-3}})", "invalid value: integer `-3`, expected u64"},
      {"query_capture", R"({"query":{"kind":"conversations","by":null}})",
       "invalid type: unit value, expected a string"},
      {"query_capture", R"({"query":{"kind":"conversations","order":"x"}})",
       "unknown field `order`, expected `by` or `limit`"},
      {"query_capture", R"({"query":{"kind":"packets","bogus":1}})",
       "unknown field `bogus`, expected one of `filter`, `offset`, `limit`"},
      {"query_capture", R"({"query":[]})", "missing field `kind`"},
      {"query_capture", R"({"query":["flow"]})",
       "invalid length 0, expected struct variant CaptureQueryWire::Flow with 1 element"},
      {"query_capture", R"({"query":["packet"]})",
       "invalid length 0, expected struct variant CaptureQueryWire::Packet with 1 element"},
      {"query_capture", R"({"query":["list", 1]})", "invalid length 1, expected 0 elements in sequence"},
      {"query_capture", R"({"query":["flow", 1, 2]})", "invalid length 2, expected 1 element in sequence"},
      {"query_capture", R"({"query":["packets", null, 0, 50, 1]})", "invalid length 4, expected 3 elements in sequence"},
      {"query_capture", R"({"query":["packets", 5]})", "invalid type: integer `5`, expected a string"},
      {"query_capture", R"({"query":["bogus"]})",
       "unknown variant `bogus`, expected one of `list`, `overview`, `packets`, `conversations`, `flow`, `packet`, "
       "`findings`, `timeline`"},
  };
  for (const auto& c : cases) {
    // Tool names repeat throughout the table, so the input is needed to tell which case failed.
    SCOPED_TRACE(std::string(c.name) + " " + c.input);
    EXPECT_EQ(read_error(c.name, c.input), c.error);
  }
}

// A text where another type belongs may be a secret the model put in the
// wrong field: the error names the type it found, never the text.
TEST(ToolCallReader, TypeErrorsNameATextsTypeButNeverTheText) {
  // The quote inside the text would end a JSON string early, so the next line uses dump() to quote
  // and escape it before it is pasted into the inputs.
  const std::string secret = "sk-live-51Hx\"Qz";
  const std::string quoted = Json(secret).dump();
  // Four inputs put the text where a number belongs, and one puts it where the query object
  // belongs, because that error is worded on its own path.
  const std::pair<const char*, std::string> cases[] = {
      {"read_scrollback", R"({"session_id":"s1","max_bytes":)" + quoted + "}"},
      {"read_scrollback", R"({"session_id":"s1","context_lines":)" + quoted + "}"},
      {"query_capture", R"({"query":)" + quoted + "}"},
      {"query_capture", R"({"query":{"kind":"flow","flow_id":)" + quoted + "}}"},
      {"query_capture", R"({"query":{"kind":"packets","limit":)" + quoted + "}}"},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(input);
    const std::string error = read_error(name, input);
    EXPECT_TRUE(error.starts_with("invalid type: string, expected ")) << error;
    // The prefix check above leaves the rest of the message open, so this one searches the whole
    // of it for the start of the text.
    EXPECT_EQ(error.find("sk-live"), std::string::npos) << error;
  }
}

TEST(ToolCallReader, DefaultsAndForms) {
  using namespace capture_query;
  struct Case {
    const char* name;
    const char* input;
    ToolCall expected;
  };
  // Omitted fields take defaults: 16384 bytes and 2 context lines for scrollback, a limit of 100
  // for packets, conversations and findings, and 1000 for the first timeline field. Null counts as
  // absent for optional fields such as match and capture_id. In the array form, missing trailing
  // fields get the same defaults, so [7, 250] is index 7, timeline, with 250 as its first field. A
  // null input works as an empty object for a tool without fields. The packet number is 64 bits
  // wide, so 4294967296 passes here.
  const Case cases[] = {
      {"read_scrollback", R"({"session_id":"s1"})", ReadScrollbackInput{"s1", 16384, std::nullopt, 2}},
      {"read_scrollback", R"({"session_id":"s1","match":null})", ReadScrollbackInput{"s1", 16384, std::nullopt, 2}},
      {"read_scrollback", R"({"session_id":"s1","max_bytes":18446744073709551615,"match":"up","context_lines":0})",
       ReadScrollbackInput{"s1", 18446744073709551615ULL, "up", 0}},
      {"list_open_sessions", "null", ListOpenSessionsInput{}},
      {"list_open_sessions", "{}", ListOpenSessionsInput{}},
      // The model's own "tool" key is replaced by the canonical name.
      {"read_scrollback", R"({"tool":"ask_user","session_id":"s1"})", ReadScrollbackInput{"s1", 16384, std::nullopt, 2}},
      {"propose_command", R"({"session_id":"s1","command":"show version"})", ProposeCommandInput{"s1", "show version"}},
      {"ask_user", R"({"question":"Which VRF?"})", AskUserInput{"Which VRF?"}},
      {"propose_api_call", R"({"session_id":"s2","path":"/v1/sites"})", ProposeApiCallInput{"s2", "/v1/sites"}},
      {"query_capture", R"({"query":{"kind":"overview"}})", QueryCaptureInput{std::nullopt, Overview{}}},
      {"query_capture", R"({"capture_id":null,"query":{"kind":1}})", QueryCaptureInput{std::nullopt, Overview{}}},
      {"query_capture", R"({"capture_id":"c1","query":{"kind":"list"}})", QueryCaptureInput{"c1", List{}}},
      {"query_capture", R"({"query":{"kind":"packets"}})",
       QueryCaptureInput{std::nullopt, Packets{std::nullopt, 0, 100}}},
      {"query_capture", R"({"query":{"kind":"conversations"}})",
       QueryCaptureInput{std::nullopt, Conversations{"bytes", 100}}},
      {"query_capture", R"({"query":{"kind":"findings"}})",
       QueryCaptureInput{std::nullopt, Findings{std::nullopt, 100}}},
      {"query_capture", R"({"query":{"kind":"timeline"}})",
       QueryCaptureInput{std::nullopt, Timeline{1000, std::nullopt}}},
      {"query_capture", R"({"query":{"kind":"packet","number":4294967296}})",
       QueryCaptureInput{std::nullopt, Packet{4294967296ULL}}},
      {"query_capture", R"({"query":{"kind":"flow","flow_id":7}})", QueryCaptureInput{std::nullopt, Flow{7}}},
      {"query_capture", R"({"query":["packets","tcp",0,50]})", QueryCaptureInput{std::nullopt, Packets{"tcp", 0, 50}}},
      {"query_capture", R"({"query":[7, 250]})", QueryCaptureInput{std::nullopt, Timeline{250, std::nullopt}}},
      {"query_capture", R"({"query":["findings", "high"]})", QueryCaptureInput{std::nullopt, Findings{"high", 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.input);
    EXPECT_EQ(read_ok(c.name, c.input), c.expected);
  }
}

TEST(ToolCallReader, DirectReaderRejectsNonObjectsAndMissingTag) {
  // The same array passed through tool_call_from_tool_use gives a different text, "tool input must
  // be a JSON object", because that function checks the input's shape itself.
  EXPECT_EQ(decode_tool_call_json(Json::array()).error(),
            "invalid type: sequence, expected internally tagged enum ToolCall");
  // Only the direct reader can meet a missing name, since the other entry point fills in "tool"
  // from its own argument.
  EXPECT_EQ(decode_tool_call_json(Json::object()).error(), "missing field `tool`");
  // A bad tool name hides every problem of the fields.
  EXPECT_EQ(decode_tool_call_json(Json::parse(R"({"tool":"nope","session_id":3})")).error().substr(0, 22),
            "unknown variant `nope`");
}

TEST(ToolCallReader, CallAsJsonListsEveryMemberAndReadsBack) {
  using namespace capture_query;
  // The scrollback values 10 and 3 differ from the defaults 16384 and 2, so a member lost in
  // writing would come back as a default and fail the comparison. The expectations below pick
  // entries by index, so new calls belong at the end.
  const ToolCall calls[] = {
      ListOpenSessionsInput{},
      ReadScrollbackInput{"s1", 10, std::nullopt, 3},
      ProposeCommandInput{"s1", "show clock"},
      AskUserInput{"why?"},
      ProposeApiCallInput{"s2", "/v1/sites"},
      QueryCaptureInput{std::nullopt, Packets{std::nullopt, 0, 100}},
      QueryCaptureInput{"c1", Timeline{5, "dns"}},
  };
  EXPECT_EQ(tool_call_to_json(calls[0]).dump(), R"({"tool":"list_open_sessions"})");
  // The keys come out in alphabetical order because nlohmann::json keeps object members sorted.
  // Absent options are written as null, which the reader accepts as absent again.
  EXPECT_EQ(tool_call_to_json(calls[1]).dump(),
            R"({"context_lines":3,"match":null,"max_bytes":10,"session_id":"s1","tool":"read_scrollback"})");
  EXPECT_EQ(
      tool_call_to_json(calls[5]).dump(),
      R"({"capture_id":null,"query":{"filter":null,"kind":"packets","limit":100,"offset":0},"tool":"query_capture"})");
  for (const auto& call : calls) {
    auto back = decode_tool_call_json(tool_call_to_json(call));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, call);
  }
}

TEST(ToolResultWriter, ShapesOfEachVariant) {
  struct Case {
    ToolResult result;
    const char* json;
  };
  const Case cases[] = {
      {ListOpenSessionsResult{}, R"({"tool":"list_open_sessions","sessions":[]})"},
      {ListOpenSessionsResult{{{"s1", "r1", "junos", "ssh", "2026-01-01T00:00:00Z"}, {"s2", "c1", "unifi", "api", "t"}}},
       R"({"tool":"list_open_sessions","sessions":[{"session_id":"s1","device_id":"r1","vendor":"junos","kind":"ssh","opened_at":"2026-01-01T00:00:00Z"},{"session_id":"s2","device_id":"c1","vendor":"unifi","kind":"api","opened_at":"t"}]})"},
      {ReadScrollbackResult{"a\"b", false, std::nullopt},
       R"({"tool":"read_scrollback","text":"a\"b","truncated":false})"},
      {ReadScrollbackResult{"x", true, 3},
       R"({"tool":"read_scrollback","text":"x","truncated":true,"total_matched":3})"},
      {ProposeCommandResult{"denied", false}, R"({"tool":"propose_command","output":"denied","executed":false})"},
      {AskUserResult{"yes\n\u00e9\x01"}, "{\"tool\":\"ask_user\",\"answer\":\"yes\\n\u00e9\\u0001\"}"},
      {ProposeApiCallResult{"{}", true}, R"({"tool":"propose_api_call","output":"{}","executed":true})"},
      {QueryCaptureResult{"t", std::nullopt, false},
       R"({"tool":"query_capture","text":"t","total_matched":null,"truncated":false})"},
      {QueryCaptureResult{"t", 0, true}, R"({"tool":"query_capture","text":"t","total_matched":0,"truncated":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_tool_result(c.result), c.json);
  }
}

}  // namespace
}  // namespace velmora::agent
