/*
 * Checks how the text of a page's frame becomes a call, and how a reply becomes the JSON text that
 * answers it. The first test runs a table of frames through parse_page_call and compares every
 * field of the result; the second feeds reply_object one success and two rejections. A frame ends
 * as a call without a refusal, as a call that carries the refusal's text, or as no value when it
 * is refused and has no id to answer under.
 */
#include "velmora/shell/page_bridge.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::shell {
namespace {

TEST(PageCallFrames, ReadStrictly) {
  // Brackets that all close, so depth alone is wrong with them. In the row that uses them 25
  // characters come first, and the error at column 152 is the 127th bracket: with the outer
  // object, the 128th open level.
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  struct Case {
    std::string text;
    bool accepted;
    // Set only for a whole number within 9007199254740991 either way, written as an integer: 1e2
    // gives "100" and -0.0 gives "0".
    std::optional<std::string> id;
    std::optional<std::string> cmd;
    // An absent args reads as {}, an explicit null stays null; a refused frame shows {} whatever
    // it held.
    std::string args;  // compact JSON
    // Any other number or a text, as JSON, so "7" keeps its quotes. An id that is null or an array
    // sets neither field.
    std::optional<std::string> unsafe_id = std::nullopt;
    // The whole text, position included: column 45 in the first refused row is the closing quote
    // of the second "cmd" key.
    std::optional<std::string> refused = std::nullopt;
  } const cases[] = {
      {R"({"id":7,"cmd":"echo","args":{"a":[1,"x"]}})", true, "7", "echo", R"({"a":[1,"x"]})"},
      {R"({"cmd":"list_devices"})", true, std::nullopt, "list_devices", "{}"},
      {R"({"id":"7","cmd":5,"args":null})", true, std::nullopt, std::nullopt, "null", R"("7")"},
      {R"({"id":null,"cmd":"x"})", true, std::nullopt, "x", "{}"},
      {R"({"id":[1],"cmd":"x"})", true, std::nullopt, "x", "{}"},
      {R"({"id":9007199254740991,"cmd":"x"})", true, "9007199254740991", "x", "{}"},
      {R"({"id":-9007199254740991,"cmd":"x"})", true, "-9007199254740991", "x", "{}"},
      {R"({"id":1e2,"cmd":"x"})", true, "100", "x", "{}"},
      {R"({"id":-0.0,"cmd":"x"})", true, "0", "x", "{}"},
      {R"({"id":9007199254740992,"cmd":"x"})", true, std::nullopt, "x", "{}", "9007199254740992"},
      {R"({"id":-9007199254740992,"cmd":"x"})", true, std::nullopt, "x", "{}", "-9007199254740992"},
      {R"({"id":18446744073709551615,"cmd":"x"})", true, std::nullopt, "x", "{}", "18446744073709551615"},
      {R"( {"id":3,"cmd":"x"} )", true, "3", "x", "{}"},
      // Refused whole, under the id read from the frame wherever it stands.
      {R"({"id":16,"cmd":"list_devices","args":{},"cmd":"files_local_delete"})", true, "16", std::nullopt, "{}",
       std::nullopt, "malformed command call: duplicate field `cmd` at line 1 column 45"},
      {R"({"id":17,"cmd":"x","args":{"a":1,"a":2}})", true, "17", std::nullopt, "{}", std::nullopt,
       "malformed command call: duplicate field `a` at line 1 column 36"},
      {R"({"id":1.5,"cmd":"x","cmd":"y"})", true, std::nullopt, std::nullopt, "{}", "1.5",
       "malformed command call: duplicate field `cmd` at line 1 column 25"},
      {R"({"id":4,"cmd":"echo","args":{"n":1e400}})", true, "4", std::nullopt, "{}", std::nullopt,
       "malformed command call: number out of range at line 1 column 38"},
      {R"({"id":5,"cmd":"echo","args":{"t":"\udc80"}})", true, "5", std::nullopt, "{}", std::nullopt,
       "malformed command call: lone trailing surrogate in hex escape at line 1 column 40"},
      {R"({"args":{"t":"\"}\udc80","u":[{"]":"["}]},"id":"six","cmd":"echo"})", true, std::nullopt, std::nullopt, "{}",
       R"("six")", "malformed command call: lone trailing surrogate in hex escape at line 1 column 23"},
      {R"([{"id":3,"cmd":"x"}])", true, "3", std::nullopt, "{}", std::nullopt,
       "malformed command call: a call is one JSON object"},
      {R"({"id":3,"cmd":"x"} trailing)", true, "3", std::nullopt, "{}", std::nullopt,
       "malformed command call: trailing characters at line 1 column 20"},
      {"{\"id\":3,\"cmd\":\"\xff\"}", true, "3", std::nullopt, "{}", std::nullopt,
       "malformed command call: invalid unicode code point at line 1 column 17"},
      {R"({"id":3,"cmd":"x","args":)" + deep + "}", true, "3", std::nullopt, "{}", std::nullopt,
       "malformed command call: recursion limit exceeded at line 1 column 152"},
      {R"({"cmd":"x","id":8,"args":{"a")", true, "8", std::nullopt, "{}", std::nullopt,
       "malformed command call: EOF while parsing an object at line 1 column 29"},
      // Nothing a reply could name.
      {R"([["id",3]])", false, {}, {}, {}},
      {R"({"id":"\udc80","cmd":"x"})", false, {}, {}, {}},
      {R"({"id":[1],"cmd":"x","cmd":"y"})", false, {}, {}, {}},
      {R"({"cmd":"x","cmd":"y"})", false, {}, {}, {}},
      {"not json", false, {}, {}, {}},
      {"", false, {}, {}, {}},
      {R"({"id":1e999,"cmd":"x"})", false, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const auto call = parse_page_call(c.text);
    // Ends the test on a mismatch, since the checks below read through the value.
    ASSERT_EQ(call.has_value(), c.accepted);
    if (!call) continue;
    EXPECT_EQ(call->id, c.id);
    EXPECT_EQ(call->unsafe_id, c.unsafe_id);
    EXPECT_EQ(call->cmd, c.cmd);
    EXPECT_EQ(call->args.dump(), c.args);
    EXPECT_EQ(call->refused, c.refused);
  }
}

TEST(PageCallFrames, ReplyObjects) {
  EXPECT_EQ(reply_object(json::Reply::success(R"({"a":1})")), R"({"ok":{"a":1}})");
  EXPECT_EQ(reply_object(json::Reply::rejection("bad \"x\"\n")), R"({"err":"bad \"x\"\n"})");
  // A byte that is not UTF-8 comes out as U+FFFD, three bytes, so the reply stays valid JSON.
  EXPECT_EQ(reply_object(json::Reply::rejection("\xff")), "{\"err\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace velmora::shell
