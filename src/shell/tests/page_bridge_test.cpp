#include "velmora/shell/page_bridge.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::shell {
namespace {

TEST(PageCallFrames, ReadStrictly) {
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  struct Case {
    std::string text;
    bool accepted;
    std::optional<std::string> id;
    std::optional<std::string> cmd;
    std::string args;  // compact JSON
    std::optional<std::string> unsafe_id = std::nullopt;
  } const cases[] = {
      {R"({"id":7,"cmd":"echo","args":{"a":[1,"x"]}})", true, "7", "echo", R"({"a":[1,"x"]})"},
      {R"({"cmd":"list_devices"})", true, std::nullopt, "list_devices", "{}"},
      {R"({"id":"7","cmd":5,"args":null})", true, std::nullopt, std::nullopt, "null", R"("7")"},
      {R"({"id":null,"cmd":"x"})", true, std::nullopt, "x", "{}"},
      {R"({"id":[1],"cmd":"x"})", true, std::nullopt, "x", "{}"},
      {R"({"id":1.5,"cmd":"x","cmd":"y"})", true, std::nullopt, "y", "{}", "1.5"},
      {R"({"id":9007199254740991,"cmd":"x"})", true, "9007199254740991", "x", "{}"},
      {R"({"id":-9007199254740991,"cmd":"x"})", true, "-9007199254740991", "x", "{}"},
      {R"({"id":1e2,"cmd":"x"})", true, "100", "x", "{}"},
      {R"({"id":-0.0,"cmd":"x"})", true, "0", "x", "{}"},
      {R"({"id":9007199254740992,"cmd":"x"})", true, std::nullopt, "x", "{}", "9007199254740992"},
      {R"({"id":-9007199254740992,"cmd":"x"})", true, std::nullopt, "x", "{}", "-9007199254740992"},
      {R"({"id":18446744073709551615,"cmd":"x"})", true, std::nullopt, "x", "{}", "18446744073709551615"},
      {R"( {"id":3,"cmd":"x"} )", true, "3", "x", "{}"},
      {R"({"id":3,"cmd":"x"} trailing)", false, {}, {}, {}},
      {R"([{"id":3,"cmd":"x"}])", false, {}, {}, {}},
      {"not json", false, {}, {}, {}},
      {"", false, {}, {}, {}},
      {"{\"id\":3,\"cmd\":\"\xff\"}", false, {}, {}, {}},
      {R"({"id":3,"cmd":"x","args":)" + deep + "}", false, {}, {}, {}},
      {R"({"id":1e999,"cmd":"x"})", false, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const auto call = parse_page_call(c.text);
    ASSERT_EQ(call.has_value(), c.accepted);
    if (!call) continue;
    EXPECT_EQ(call->id, c.id);
    EXPECT_EQ(call->unsafe_id, c.unsafe_id);
    EXPECT_EQ(call->cmd, c.cmd);
    EXPECT_EQ(call->args.dump(), c.args);
  }
}

TEST(PageCallFrames, ReplyObjects) {
  EXPECT_EQ(reply_object(json::Reply::success(R"({"a":1})")), R"({"ok":{"a":1}})");
  EXPECT_EQ(reply_object(json::Reply::rejection("bad \"x\"\n")), R"({"err":"bad \"x\"\n"})");
  EXPECT_EQ(reply_object(json::Reply::rejection("\xff")), "{\"err\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace velmora::shell
