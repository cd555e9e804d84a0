/*
 * Builds the list of tools offered to the model, each with a name, a description and a JSON Schema
 * for its input. Small helpers assemble the schemas: property and bounded make single fields,
 * schema wraps them in a closed object, and alternative makes one branch of the query_capture
 * union. Nothing here runs a tool or enforces a limit; the texts describe behaviour that belongs
 * to whatever executes the call, so the two have to change together.
 */
#include "velmora/agent/catalogue.hpp"

#include <string>
#include <utility>

namespace velmora::agent {
namespace {

using Json = nlohmann::json;

constexpr const char* k_list_open_sessions =
    "List currently-open sessions. Call this first when you need to know which devices are reachable. Takes no "
    "input. Returns each session's id, device id, vendor, transport kind, and opened-at timestamp. Session ids are "
    "short stable aliases (\"s1\", \"s2\", \u2026) \u2014 use them verbatim in every session_id parameter. The device "
    "id is the connection name the user chose for the device (e.g. \"R1\") \u2014 when the user refers to a device "
    "by name, match it against device_id to pick the session.";

// The needle is matched after redaction: DispatcherImpl::read_scrollback filters the redacted
// text, so a search for a secret's own characters finds nothing where a marker has replaced them.
constexpr const char* k_read_scrollback =
    "Read recent PTY output from an open session. Call this to observe what's already on the user's screen \u2014 "
    "config dumps, log lines, prompts. Output is filtered through the redaction filter before you see it (PEM keys, "
    "passwords, tokens replaced with [REDACTED:\u2026] markers). PREFER a `match` needle over reading whole rings "
    "\u2014 it keeps only matching lines plus context and reports `total_matched`, so you spend context on the lines "
    "that answer the question. Cap plain reads with `max_bytes`.";

// The gate and the approval are promised to the model here but not carried out here; the schema
// merely requires session_id and command.
constexpr const char* k_propose_command =
    "Propose a command to execute in a session. Every proposal runs through both the per-vendor policy gate AND a UI "
    "approval modal \u2014 both, never one or the other. The user can approve, deny, or approve-and-remember (a regex "
    "allowlist scoped to this chat session). On approval, the command runs and the captured output is returned "
    "(already redacted). A `capture=\"silence\"` attribute on the result envelope means the output ended on quiet "
    "with no prompt \u2014 the command may still be running; re-read the scrollback rather than inventing the missing "
    "tail. On deny / gate-block, `executed: false` plus a reason is returned so you can pivot.";

constexpr const char* k_ask_user =
    "Ask the user a clarifying question. Use this when you genuinely need information you can't derive from "
    "scrollback \u2014 never as a substitute for proposing a command. The user's reply is returned verbatim.";

// The missing `method` field is backed by the schema: only session_id and path are listed, and
// additionalProperties is false, so an input with a method does not validate.
constexpr const char* k_propose_api_call =
    "Propose a read-only GET against an API/controller session (e.g. a UniFi controller shown by "
    "list_open_sessions). GET-ONLY: there is deliberately no `method` field \u2014 you cannot request a write. Like "
    "propose_command it runs the gate (GET-only + host-pin) AND a user approval modal \u2014 both, every call. `path` "
    "is relative to the controller's fixed API base (e.g. \"/v1/sites\"); the host is fixed to the controller. On "
    "approval the GET runs and the already-redacted JSON body is returned; on deny/decline `executed: false` plus a "
    "reason. Use this for API/controller sessions; use propose_command for SSH/console sessions.";

// The kinds named here have to match the branches in capture_query_property. That union also has a
// `list` branch, which this text leaves out.
constexpr const char* k_query_capture =
    "Query an open packet capture. START WITH `{\"kind\": \"overview\"}` \u2014 it is a precomputed digest (protocol "
    "mix, top talkers, conversations, TCP health, DNS/TLS/HTTP summaries, and deterministic findings) that costs the "
    "same whether the capture holds a thousand packets or ten million. Then drill in: `packets` for rows matching a "
    "view filter, `conversations` for the flow table, `flow` for one conversation's story, `packet` for one "
    "packet's fields, `findings` for the full problem list, `timeline` for rates over time. Findings carry a "
    "ready-made filter showing their evidence \u2014 use it. Filters use Velmora's syntax: `tcp.port == 443 and "
    "ip.src == 10.0.0.0/24 and dns.rcode != 0`. This tool reads a local file and changes nothing. It returns "
    "dissected fields and summaries only; packet payload is not available through it.";

// Shared by read_scrollback and propose_command; propose_api_call has its own wording, which
// points at API sessions.
constexpr const char* k_session_id = "Target session id from list_open_sessions (e.g. \"s1\").";

Json property(const char* type, const char* description = nullptr) {
  Json p = {{"type", type}};
  // Without a description the key is left out altogether, rather than written as null.
  if (description) p["description"] = description;
  return p;
}

// The minimum is inclusive and unsigned, so a negative bound cannot be expressed.
// bounded("integer", 1) accepts 1 and refuses 0.
Json bounded(const char* type, std::uint64_t minimum, const char* description = nullptr) {
  Json p = property(type, description);
  p["minimum"] = minimum;
  return p;
}

// Closes the object against unknown keys. A null `required` leaves that keyword out, which makes
// every property optional; an object with no properties, as for list_open_sessions, uses this.
Json schema(Json properties, Json required) {
  Json s = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.is_null()) s["required"] = std::move(required);
  return s;
}

Json alternative(const char* kind, Json properties, Json required) {
  // The const pins the branch to one kind. As the kinds differ between branches, an input can
  // match at most one of them, which is what oneOf demands.
  properties["kind"] = {{"const", kind}};
  return {{"properties", std::move(properties)}, {"required", std::move(required)}, {"additionalProperties", false}};
}

// Builds the union for `query`. {"kind": "flow", "flow_id": 7} matches the flow branch alone;
// without flow_id it matches none, and {"kind": "overview", "limit": 5} fails because the overview
// branch lists no limit.
Json capture_query_property() {
  // One 1 to 500 range, copied into the packets, conversations and findings branches, so a change
  // here affects all three.
  Json limit = bounded("integer", 1);
  limit["maximum"] = 500;
  Json by = property("string");
  by["enum"] = {"bytes", "packets", "duration", "retransmits", "start"};
  Json severity = property("string");
  // A braced list of plain strings becomes a JSON array; a list made up of string-and-value pairs
  // would become an object.
  severity["enum"] = {"info", "low", "med", "high"};
  // For branches where everything but `kind` may be omitted. Only flow and packet need a second
  // key, since they address a single item.
  const Json kind_only = Json::array({"kind"});
  Json one_of = Json::array({
      alternative("list", Json::object(), kind_only),
      alternative("overview", Json::object(), kind_only),
      alternative("packets",
                  {{"filter", property("string", "View filter, e.g. `tcp.port == 443`.")},
                   {"offset", bounded("integer", 0)},
                   {"limit", limit}},
                  kind_only),
      alternative("conversations", {{"by", by}, {"limit", limit}}, kind_only),
      alternative("flow", {{"flow_id", bounded("integer", 0)}}, Json::array({"kind", "flow_id"})),
      alternative("packet", {{"number", bounded("integer", 1)}}, Json::array({"kind", "number"})),
      alternative("findings", {{"severity", severity}, {"limit", limit}}, kind_only),
      alternative("timeline", {{"bucket_ms", bounded("integer", 1)}, {"filter", property("string")}}, kind_only),
  });
  // Unknown keys are refused inside each branch, not at this level: additionalProperties looks
  // only at properties declared beside it, so setting it here, where none are declared, would
  // reject every key, `kind` included.
  return {{"type", "object"}, {"description", "What to ask. Pick one `kind`."}, {"oneOf", std::move(one_of)}};
}

}  // namespace

// Returns a freshly built list in a fixed order. A new tool needs an entry here and also handling
// in the dispatcher, since DispatcherImpl::run answers a call type it does not know with
// not_implemented.
std::vector<llm::ToolDefinition> tool_definitions() {
  std::vector<llm::ToolDefinition> tools;
  tools.reserve(6);
  // Json::object() yields an empty `properties` object; a default-constructed Json would be null
  // there, which is not a valid value for that keyword.
  tools.push_back({"list_open_sessions", k_list_open_sessions, schema(Json::object(), nullptr)});
  // The numbers in these texts mirror k_scrollback_cap and k_max_context_lines in the dispatcher.
  // The schema sets no maximum, so a context_lines of 25 validates and is lowered to 10 when the
  // call runs; a large max_bytes likewise still meets the 16384 cap.
  tools.push_back(
      {"read_scrollback", k_read_scrollback,
       schema({{"session_id", property("string", k_session_id)},
               {"max_bytes", bounded("integer", 1, "Maximum bytes to return. Defaults to 16384.")},
               {"match", property("string",
                                  "Keep only lines containing this LITERAL substring (case-sensitive, not a regex), "
                                  "plus context_lines around each hit. The result reports total_matched so you know "
                                  "what you did not see.")},
               {"context_lines",
                bounded("integer", 0, "Lines of context kept around each match. Defaults to 2; capped at 10.")}},
              Json::array({"session_id"}))});
  // The last argument is a braced pair of strings. Neither element is itself a pair, so it becomes
  // the array of required names and not an object.
  tools.push_back({"propose_command", k_propose_command,
                   schema({{"session_id", property("string", k_session_id)},
                           {"command", property("string",
                                                "Single command line. Read-only verbs only \u2014 write/config "
                                                "commands are denied at the gate.")}},
                          {"session_id", "command"})});
  tools.push_back(
      {"ask_user", k_ask_user,
       schema({{"question", property("string", "Single, focused question. Multi-question prompts confuse the user.")}},
              Json::array({"question"}))});
  tools.push_back(
      {"propose_api_call", k_propose_api_call,
       schema({{"session_id", property("string", "Target API session id from list_open_sessions (e.g. \"s2\").")},
               {"path", property("string",
                                 "Path (with optional ?query) relative to the controller's API base, e.g. /v1/sites. "
                                 "GET only.")}},
              {"session_id", "path"})});
  // Only `query` is required. When capture_id is absent, the dispatcher hands the empty optional
  // to the capture source and labels the answer "open".
  tools.push_back({"query_capture", k_query_capture,
                   schema({{"capture_id", property("string", "Which open capture. Omit when only one is open.")},
                           {"query", capture_query_property()}},
                          Json::array({"query"}))});
  return tools;
}

}  // namespace velmora::agent
