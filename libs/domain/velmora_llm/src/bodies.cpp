/*
 * Turns one TurnRequest into the JSON body of each of four wire formats, and estimates whether the
 * request fits a context window. Each builder visits the messages in order, maps them to the roles
 * and shapes of its format, then adds model, limits, system text and tools. The messages builder
 * alone merges neighbouring user texts and tool results into one turn; the others emit them one by
 * one. The compat and Ollama builders take their output limit from output_token_reserve, which
 * context_preflight also uses for its budget, so a change there moves both.
 */
#include <algorithm>
#include <map>
#include <variant>

#include "velmora/json/writer.hpp"
#include "velmora/llm/budget.hpp"
#include "velmora/llm/request_bodies.hpp"

namespace velmora::llm {
namespace {

using Json = nlohmann::json;

// Merges the call operators of several lambdas into one object, so that std::visit picks the
// lambda by message type. A message type without a matching lambda fails to compile, which shows
// every place that needs a new case.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// A function_call item carries its arguments as a string of JSON text, not as a nested object.
Json tool_calls_text_arguments(const RawToolCall& call) { return compact_json(call.input); }

}  // namespace

// Serialises through the project's own writer instead of dump(). If the writer reports a failure
// the result is "{}", so callers get a JSON object and no error signal.
std::string compact_json(const nlohmann::json& value) {
  velmora::json::Writer w;
  w.value(value);
  auto text = std::move(w).finish();
  return text ? std::move(*text) : std::string("{}");
}

// A plain string comes back unchanged. A list of parts is joined so that each part ends its line
// and is followed by one more newline: "a" and "b\n" become "a\n\nb\n\n". An empty part still adds
// two newlines.
std::string join_text_parts(const SystemPrompt& prompt) {
  if (const auto* text = std::get_if<std::string>(&prompt)) return *text;
  std::string out;
  for (const auto& part : std::get<std::vector<SystemPart>>(prompt)) {
    out += part.text;
    if (part.text.empty() || part.text.back() != '\n') out += '\n';
    out += '\n';
  }
  return out;
}

// User texts and tool results collect in pending until an assistant message or the end of the list
// flushes them as one user turn. Several tool results in a row, or results followed by a user
// text, therefore share one message.
nlohmann::json build_messages_request(const TurnRequest& request, std::optional<std::string_view> own_key) {
  Json messages = Json::array();
  Json pending = Json::array();
  auto flush = [&] {
    if (pending.empty()) return;
    // A lone text block is shortened to a plain string, so a single "Hi" becomes content "Hi". A
    // lone tool_result, or two and more blocks, must stay an array.
    if (pending.size() == 1 && pending[0].value("type", Json()) == "text" && pending[0].contains("text") &&
        pending[0]["text"].is_string()) {
      messages.push_back(Json{{"role", "user"}, {"content", pending[0]["text"]}});
    } else {
      messages.push_back(Json{{"role", "user"}, {"content", std::move(pending)}});
    }
    // The string branch only copies the text out of pending, so without this reset the same block
    // would be sent again with the next turn.
    pending = Json::array();
  };
  for (const auto& message : request.messages) {
    std::visit(Overload{
                   [&](const UserMessage& m) { pending.push_back(Json{{"type", "text"}, {"text", m.text}}); },
                   [&](const ToolOutcome& m) {
                     pending.push_back(Json{{"type", "tool_result"},
                                            {"tool_use_id", m.call_id},
                                            {"content", m.content},
                                            {"is_error", m.is_error}});
                   },
                   [&](const AssistantMessage& m) {
                     // User content gathered so far has to go out before the assistant entry, or
                     // the turns would change order.
                     flush();
                     messages.push_back(Json{{"role", "assistant"}, {"content", m.text}});
                   },
                   [&](const AssistantToolCalls& m) {
                     flush();
                     Json blocks = Json::array();
                     // Absent or empty text gives no block; the turn then holds just its tool_use
                     // blocks.
                     if (m.text && !m.text->empty()) blocks.push_back(Json{{"type", "text"}, {"text", *m.text}});
                     for (const auto& call : m.calls) {
                       blocks.push_back(Json{
                           {"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.input}});
                     }
                     messages.push_back(Json{{"role", "assistant"}, {"content", std::move(blocks)}});
                   },
               },
               message);
  }
  // Sends the user content that no assistant message follows, which is the usual end of a
  // conversation.
  flush();

  Json body = Json::object();
  body["model"] = request.model;
  body["stream"] = true;
  // The default applies only when no limit was given. Unlike the compat and Ollama bodies, this
  // one is not capped by a window size.
  body["max_tokens"] = request.max_tokens ? *request.max_tokens : 4096u;
  if (request.system) {
    if (const auto* text = std::get_if<std::string>(&*request.system)) {
      body["system"] = *text;
    } else {
      Json parts = Json::array();
      for (const auto& part : std::get<std::vector<SystemPart>>(*request.system)) {
        // Empty parts are left out here, although join_text_parts keeps a place for them in the
        // other formats.
        if (part.text.empty()) continue;
        Json block{{"type", "text"}, {"text", part.text}};
        // The marker sits on the individual part, which is why the parts stay separate blocks
        // instead of being joined into one string.
        if (part.cache) block["cache_control"] = Json{{"type", "ephemeral"}};
        parts.push_back(std::move(block));
      }
      body["system"] = std::move(parts);
    }
  }
  if (request.tools) {
    Json tools = Json::array();
    for (const auto& t : *request.tools) {
      tools.push_back(Json{{"name", t.name}, {"description", t.description}, {"input_schema", t.input_schema}});
    }
    body["tools"] = std::move(tools);
    // With tools present, the last block of the last user message also gets a cache marker. The
    // search runs backwards and stops at the first user message it meets, so at most one message
    // is marked.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      const auto role = it->find("role");
      if (role == it->end() || *role != "user") continue;
      Json& content = (*it)["content"];
      // Only a block can carry cache_control, so the string form made by flush is turned back into
      // a one-element array first.
      if (content.is_string()) content = Json::array({Json{{"type", "text"}, {"text", content}}});
      if (content.is_array() && !content.empty() && content.back().is_object()) {
        content.back()["cache_control"] = Json{{"type", "ephemeral"}};
      }
      break;
    }
  }
  body["messages"] = std::move(messages);
  // The key is copied into the body, so the view need not outlive this call, and the returned JSON
  // contains the key itself.
  if (own_key) {
    body["_byok"] = true;
    body["_byok_key"] = std::string(*own_key);
  }
  return body;
}

// Builds a flat input list: a tool call is an item of its own, not a part of the assistant
// message, and call_id ties its output to it. ToolOutcome's is_error has no field here, so the
// model learns of a failure only through the content.
nlohmann::json build_responses_request(const TurnRequest& request, std::optional<std::string_view> own_key) {
  Json input = Json::array();
  for (const auto& message : request.messages) {
    std::visit(
        Overload{
            [&](const UserMessage& m) { input.push_back(Json{{"role", "user"}, {"content", m.text}}); },
            [&](const AssistantMessage& m) { input.push_back(Json{{"role", "assistant"}, {"content", m.text}}); },
            [&](const AssistantToolCalls& m) {
              // The text goes in ahead of the calls it came with, as its own assistant item.
              if (m.text && !m.text->empty()) input.push_back(Json{{"role", "assistant"}, {"content", *m.text}});
              for (const auto& call : m.calls) {
                input.push_back(Json{{"type", "function_call"},
                                     {"call_id", call.id},
                                     {"name", call.name},
                                     {"arguments", tool_calls_text_arguments(call)}});
              }
            },
            [&](const ToolOutcome& m) {
              input.push_back(Json{{"type", "function_call_output"}, {"call_id", m.call_id}, {"output", m.content}});
            },
        },
        message);
  }
  Json body = Json::object();
  body["model"] = request.model;
  body["input"] = std::move(input);
  body["stream"] = true;
  body["store"] = false;
  body["reasoning"] = Json{{"effort", "low"}};
  if (request.system) body["instructions"] = join_text_parts(*request.system);
  // Without a limit the field is left out; no default is filled in as in the messages body.
  if (request.max_tokens) body["max_output_tokens"] = *request.max_tokens;
  if (request.tools) {
    Json tools = Json::array();
    for (const auto& t : *request.tools) {
      tools.push_back(Json{
          {"type", "function"}, {"name", t.name}, {"description", t.description}, {"parameters", t.input_schema}});
    }
    body["tools"] = std::move(tools);
  }
  if (own_key) {
    body["_byok"] = true;
    body["_byok_key"] = std::string(*own_key);
  }
  return body;
}

namespace {

// Shared by the compat and Ollama bodies, which both nest name, description and parameters under
// "function". The Responses format keeps these fields flat and so builds its own list.
Json function_tools(const std::vector<ToolDefinition>& tools) {
  Json out = Json::array();
  for (const auto& t : tools) {
    out.push_back(Json{
        {"type", "function"},
        {"function", Json{{"name", t.name}, {"description", t.description}, {"parameters", t.input_schema}}}});
  }
  return out;
}

}  // namespace

// The system text becomes the first message, since this format has no separate field for it. The
// output limit is capped by context_length, so 4096 with no requested limit yields 2048.
nlohmann::json build_compat_request(const TurnRequest& request, std::uint32_t context_length) {
  Json messages = Json::array();
  if (request.system) messages.push_back(Json{{"role", "system"}, {"content", join_text_parts(*request.system)}});
  for (const auto& message : request.messages) {
    std::visit(
        Overload{
            [&](const UserMessage& m) { messages.push_back(Json{{"role", "user"}, {"content", m.text}}); },
            [&](const AssistantMessage& m) { messages.push_back(Json{{"role", "assistant"}, {"content", m.text}}); },
            [&](const AssistantToolCalls& m) {
              Json calls = Json::array();
              for (const auto& call : m.calls) {
                // Arguments are sent as JSON text here, while the Ollama body passes the object
                // itself.
                calls.push_back(Json{{"id", call.id},
                                     {"type", "function"},
                                     {"function", Json{{"name", call.name}, {"arguments", compact_json(call.input)}}}});
              }
              messages.push_back(Json{
                  {"role", "assistant"}, {"content", m.text.value_or("")}, {"tool_calls", std::move(calls)}});
            },
            [&](const ToolOutcome& m) {
              messages.push_back(Json{{"role", "tool"}, {"tool_call_id", m.call_id}, {"content", m.content}});
            },
        },
        message);
  }
  Json body = Json::object();
  body["max_tokens"] = output_token_reserve(context_length, request.max_tokens);
  body["messages"] = std::move(messages);
  body["model"] = std::string(wire_model_name(request.model));
  body["stream"] = true;
  // Asks for a usage report within the stream; CompatDecoder stores it and passes it on at the
  // end.
  body["stream_options"] = Json{{"include_usage", true}};
  if (request.tools) body["tools"] = function_tools(*request.tools);
  return body;
}

nlohmann::json build_ollama_request(const TurnRequest& request, std::string_view keep_alive, std::uint32_t num_ctx) {
  Json messages = Json::array();
  if (request.system) messages.push_back(Json{{"role", "system"}, {"content", join_text_parts(*request.system)}});
  // Maps call ids to tool names, because a ToolOutcome holds just the id. The views point into
  // request, which outlives the map. The map fills as the messages are walked, so a result finds
  // its name only if its call came earlier.
  std::map<std::string_view, std::string_view> names;
  for (const auto& message : request.messages) {
    std::visit(Overload{
                   [&](const UserMessage& m) { messages.push_back(Json{{"role", "user"}, {"content", m.text}}); },
                   [&](const AssistantMessage& m) {
                     messages.push_back(Json{{"role", "assistant"}, {"content", m.text}});
                   },
                   [&](const AssistantToolCalls& m) {
                     Json calls = Json::array();
                     for (const auto& call : m.calls) {
                       names[call.id] = call.name;
                       calls.push_back(Json{{"id", call.id},
                                            {"function", Json{{"name", call.name}, {"arguments", call.input}}}});
                     }
                     messages.push_back(Json{
                         {"role", "assistant"}, {"content", m.text.value_or("")}, {"tool_calls", std::move(calls)}});
                   },
                   [&](const ToolOutcome& m) {
                     Json out{{"role", "tool"}, {"content", m.content}, {"tool_call_id", m.call_id}};
                     // A result whose call is not in the history is still sent, only without
                     // tool_name.
                     if (auto it = names.find(m.call_id); it != names.end()) out["tool_name"] = std::string(it->second);
                     messages.push_back(std::move(out));
                   },
               },
               message);
  }
  Json body = Json::object();
  body["keep_alive"] = std::string(keep_alive);
  body["messages"] = std::move(messages);
  body["model"] = std::string(wire_model_name(request.model));
  // num_predict is derived from the same num_ctx that is sent, so the reply may claim at most half
  // of the window.
  body["options"] = Json{{"num_ctx", num_ctx}, {"num_predict", output_token_reserve(num_ctx, request.max_tokens)}};
  body["stream"] = true;
  if (request.tools) body["tools"] = function_tools(*request.tools);
  return body;
}

// Strips the routing prefix from a model id. "ollama:m" gives "m", and "endpoint:box/a/b" gives
// "a/b", since only the first slash separates. If either side of that slash is empty, or there is
// no slash, the id is returned whole. The result is a view into id, so the builders copy it into a
// string.
std::string_view wire_model_name(std::string_view id) {
  if (id.starts_with("ollama:")) return id.substr(7);
  if (id.size() >= 9 && id.starts_with("endpoint:")) {
    const std::string_view rest = id.substr(9);
    const auto slash = rest.find('/');
    if (slash != std::string_view::npos && slash > 0 && slash + 1 < rest.size()) return rest.substr(slash + 1);
  }
  return id;
}

// Counts bytes and takes four of them as one token. Each message adds 16 bytes for its framing, so
// one user message of 20 bytes counts (16 + 20) / 4 = 9. The division comes once at the end, so
// short fields don't each lose their remainder.
std::uint64_t estimate_request_tokens(const TurnRequest& request) {
  std::uint64_t sum = 0;
  if (request.system) sum += join_text_parts(*request.system).size();
  for (const auto& message : request.messages) {
    sum += 16;
    std::visit(Overload{
                   [&](const UserMessage& m) { sum += m.text.size(); },
                   [&](const AssistantMessage& m) { sum += m.text.size(); },
                   [&](const AssistantToolCalls& m) {
                     sum += m.text ? m.text->size() : 0;
                     for (const auto& call : m.calls)
                       sum += call.id.size() + call.name.size() + compact_json(call.input).size();
                   },
                   [&](const ToolOutcome& m) { sum += m.call_id.size() + m.content.size(); },
               },
               message);
  }
  if (request.tools) {
    for (const auto& t : *request.tools)
      sum += t.name.size() + t.description.size() + compact_json(t.input_schema).size();
  }
  return sum / 4;
}

// Tokens kept free for the reply: the requested limit or 4096, but at most half the window and at
// least 1. A window of 4096 with 3000 requested gives 2048; a window of 1 halves to 0 and is
// raised to 1.
std::uint32_t output_token_reserve(std::uint32_t window, std::optional<std::uint32_t> max_tokens) {
  const std::uint32_t wanted = max_tokens ? *max_tokens : 4096u;
  const std::uint32_t reserve = std::min(window / 2, wanted);
  return reserve == 0 ? 1 : reserve;
}

// Refuses a request whose estimate exceeds 90 percent of the window less the reply reserve. For a
// window of 8192 and no limit that is 7372 - 4096 = 3276 tokens; an estimate of exactly 3276 still
// passes.
std::expected<void, ProviderStreamError> context_preflight(const TurnRequest& request, std::uint32_t window) {
  const std::uint64_t reserve = output_token_reserve(window, request.max_tokens);
  // Widened before the multiplication, because nine times a large 32-bit window would overflow.
  const std::uint64_t ninety = static_cast<std::uint64_t>(window) * 9 / 10;
  // The values are unsigned, so subtracting a larger reserve would wrap to a huge budget; it is
  // held at 0 instead.
  const std::uint64_t budget = ninety > reserve ? ninety - reserve : 0;
  const std::uint64_t estimate = estimate_request_tokens(request);
  if (estimate > budget) return std::unexpected(ProviderStreamError::context(estimate, window));
  return {};
}

}  // namespace velmora::llm
