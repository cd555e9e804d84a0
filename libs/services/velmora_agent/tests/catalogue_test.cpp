#include "velmora/agent/catalogue.hpp"

#include <gtest/gtest.h>

#include "velmora/json/writer.hpp"

namespace velmora::agent {
namespace {

using Json = nlohmann::json;

std::string written(const Json& v) { return json::encode_compact(v).value(); }

bool has_key_anywhere(const Json& v, const std::string& key) {
  if (v.is_object()) {
    for (const auto& [k, child] : v.items()) {
      if (k == key || has_key_anywhere(child, key)) return true;
    }
  }
  if (v.is_array()) {
    for (const auto& child : v) {
      if (has_key_anywhere(child, key)) return true;
    }
  }
  return false;
}

TEST(ToolCatalogue, SixToolsInOrderWithExactDescriptionLengths) {
  const auto tools = tool_definitions();
  struct Expected {
    const char* name;
    std::size_t description_bytes;
  };
  const Expected expected[] = {{"list_open_sessions", 480}, {"read_scrollback", 491},  {"propose_command", 634},
                               {"ask_user", 203},           {"propose_api_call", 619}, {"query_capture", 823}};
  ASSERT_EQ(tools.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(tools[i].name, expected[i].name);
    EXPECT_EQ(tools[i].description.size(), expected[i].description_bytes);
    EXPECT_FALSE(has_key_anywhere(tools[i].input_schema, "default"));
  }
  EXPECT_NE(tools[2].description.find("\u2014 both, never one or the other"), std::string::npos);
  EXPECT_NE(tools[0].description.find("(\"s1\", \"s2\", \u2026)"), std::string::npos);
}

TEST(ToolCatalogue, PropertyDescriptionLengths) {
  const auto tools = tool_definitions();
  struct Expected {
    std::size_t tool;
    const char* pointer;
    std::size_t bytes;
  };
  const Expected expected[] = {
      {1, "/properties/session_id/description", 54}, {1, "/properties/max_bytes/description", 43},
      {1, "/properties/match/description", 183},     {1, "/properties/context_lines/description", 69},
      {2, "/properties/session_id/description", 54}, {2, "/properties/command/description", 91},
      {3, "/properties/question/description", 66},   {4, "/properties/session_id/description", 58},
      {4, "/properties/path/description", 92},       {5, "/properties/capture_id/description", 47},
      {5, "/properties/query/description", 29},      {5, "/properties/query/oneOf/2/properties/filter/description", 36},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.pointer);
    EXPECT_EQ(tools[e.tool].input_schema.at(Json::json_pointer(e.pointer)).get<std::string>().size(), e.bytes);
  }
  EXPECT_EQ(tools[4].input_schema.at(Json::json_pointer("/properties/session_id/description")).get<std::string>(),
            "Target API session id from list_open_sessions (e.g. \"s2\").");
}

TEST(ToolCatalogue, SchemasAreWrittenInKeyOrder) {
  const auto tools = tool_definitions();
  const char* expected[] = {
      R"({"additionalProperties":false,"properties":{},"type":"object"})",
      R"({"additionalProperties":false,"properties":{"context_lines":{"description":"Lines of context kept around each match. Defaults to 2; capped at 10.","minimum":0,"type":"integer"},"match":{"description":"Keep only lines containing this LITERAL substring (case-sensitive, not a regex), plus context_lines around each hit. The result reports total_matched so you know what you did not see.","type":"string"},"max_bytes":{"description":"Maximum bytes to return. Defaults to 16384.","minimum":1,"type":"integer"},"session_id":{"description":"Target session id from list_open_sessions (e.g. \"s1\").","type":"string"}},"required":["session_id"],"type":"object"})",
      R"({"additionalProperties":false,"properties":{"command":{"description":"Single command line. Read-only verbs only — write/config commands are denied at the gate.","type":"string"},"session_id":{"description":"Target session id from list_open_sessions (e.g. \"s1\").","type":"string"}},"required":["session_id","command"],"type":"object"})",
      R"({"additionalProperties":false,"properties":{"question":{"description":"Single, focused question. Multi-question prompts confuse the user.","type":"string"}},"required":["question"],"type":"object"})",
      R"({"additionalProperties":false,"properties":{"path":{"description":"Path (with optional ?query) relative to the controller's API base, e.g. /v1/sites. GET only.","type":"string"},"session_id":{"description":"Target API session id from list_open_sessions (e.g. \"s2\").","type":"string"}},"required":["session_id","path"],"type":"object"})",
      R"({"additionalProperties":false,"properties":{"capture_id":{"description":"Which open capture. Omit when only one is open.","type":"string"},"query":{"description":"What to ask. Pick one `kind`.","oneOf":[{"additionalProperties":false,"properties":{"kind":{"const":"list"}},"required":["kind"]},{"additionalProperties":false,"properties":{"kind":{"const":"overview"}},"required":["kind"]},{"additionalProperties":false,"properties":{"filter":{"description":"View filter, e.g. `tcp.port == 443`.","type":"string"},"kind":{"const":"packets"},"limit":{"maximum":500,"minimum":1,"type":"integer"},"offset":{"minimum":0,"type":"integer"}},"required":["kind"]},{"additionalProperties":false,"properties":{"by":{"enum":["bytes","packets","duration","retransmits","start"],"type":"string"},"kind":{"const":"conversations"},"limit":{"maximum":500,"minimum":1,"type":"integer"}},"required":["kind"]},{"additionalProperties":false,"properties":{"flow_id":{"minimum":0,"type":"integer"},"kind":{"const":"flow"}},"required":["kind","flow_id"]},{"additionalProperties":false,"properties":{"kind":{"const":"packet"},"number":{"minimum":1,"type":"integer"}},"required":["kind","number"]},{"additionalProperties":false,"properties":{"kind":{"const":"findings"},"limit":{"maximum":500,"minimum":1,"type":"integer"},"severity":{"enum":["info","low","med","high"],"type":"string"}},"required":["kind"]},{"additionalProperties":false,"properties":{"bucket_ms":{"minimum":1,"type":"integer"},"filter":{"type":"string"},"kind":{"const":"timeline"}},"required":["kind"]}],"type":"object"}},"required":["query"],"type":"object"})",
  };
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(tools[i].name);
    EXPECT_EQ(written(tools[i].input_schema), expected[i]);
  }
  const auto again = tool_definitions();
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(written(again[i].input_schema), written(tools[i].input_schema));
}

}  // namespace
}  // namespace velmora::agent
