/*
 * Converts tool calls between JSON and the ToolCall variant, and writes tool results as JSON text.
 * Decoding finds the tag, looks up that variant's field table, lets read_entries convert the
 * remaining entries into slots, and has a builder move the slots into the typed input. Capture
 * questions nested in a call go through the same steps with their own tables. The first problem
 * met is returned as an error string. Name tables, dispatch switches and variant alternatives are
 * tied together by index, so they must be changed together.
 */
#include "velmora/agent/tool_call.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <span>
#include <utility>

#include "velmora/core/log.hpp"
#include "velmora/json/messages.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::agent {
namespace {

using Json = nlohmann::json;
using Failure = std::unexpected<std::string>;

// The position here is the case number in with_tool_variant and also the index of the alternative
// in both ToolCall and ToolResult. Inserting or moving a name without the same change in those
// places would pair a name with the wrong type.
constexpr std::array<std::string_view, 6> k_tools{"list_open_sessions", "read_scrollback",  "propose_command",
                                                  "ask_user",           "propose_api_call", "query_capture"};
// Follows the order of the CaptureQueryWire alternatives and of the cases in with_capture_variant.
// A numeric tag is an index into this list too, so reordering changes what such input means.
constexpr std::array<std::string_view, 8> k_kinds{"list", "overview", "packets",  "conversations",
                                                  "flow", "packet",   "findings", "timeline"};
constexpr std::array<std::string_view, 8> k_variant_names{"List", "Overview", "Packets",  "Conversations",
                                                          "Flow", "Packet",   "Findings", "Timeline"};

// Shortest round-trip digits in plain notation, always with a decimal point.
std::string float_text(double v) {
  // Fixed notation writes large exponents out in full, up to 309 digits before the point, hence a
  // buffer far bigger than scientific notation would need.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string out = ec == std::errc{} ? std::string(buf, end) : std::to_string(v);
  // The letters n and i catch "nan" and "inf", which get no suffix, while 3 becomes "3.0".
  if (out.find_first_of(".ni") == std::string::npos) out += ".0";
  return out;
}

std::string found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "unit value";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    // Never the text itself: a secret may sit in the wrong field.
    case Json::value_t::string: return json::found_string(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    default: return "map";
  }
}

Failure invalid_type(const Json& v, std::string_view expected) {
  return Failure("invalid type: " + found(v) + ", expected " + std::string(expected));
}

std::string ticked(std::string_view s) { return "`" + std::string(s) + "`"; }

// Gives `a`, then `a` or `b`, then one of `a`, `b`, `c` as the count grows. An empty list has no
// sensible wording here, so read_entries handles that case itself.
template <class Names>
std::string names_text(const Names& names) {
  if (names.size() == 1) return ticked(names[0]);
  if (names.size() == 2) return ticked(names[0]) + " or " + ticked(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += ticked(names[i]);
  }
  return out;
}

// The kind of JSON value a field accepts. text demands a string, optional_text also takes null,
// and the three number kinds differ in their upper bound or in the name used in errors.
enum class Type : unsigned char { text, optional_text, usize, u32, u64, capture_query };

// required is about the key being present. A field that is not required may be left out, but a
// value given for it must still have the right type.
struct Field {
  std::string_view name;
  Type type;
  bool required;
};

// One converted field: absent, a text, a number or a capture question.
using Value = std::variant<std::monostate, std::string, std::uint64_t, CaptureQueryWire>;

// Declared ahead because convert calls it for a nested question and it calls convert for the
// question's own fields. No capture field has type capture_query, so the nesting stops after one
// level.
std::expected<CaptureQueryWire, std::string> decode_capture_query_wire(const Json& value);

std::expected<std::uint64_t, std::string> read_unsigned(const Json& v, std::string_view expected, std::uint64_t max) {
  // Must come before the signed branch: is_number_integer is also true for unsigned values, and
  // reading one above the int64 maximum as signed would give a negative number.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return Failure("invalid value: " + found(v) + ", expected " + std::string(expected));
    return n;
  }
  // Reached by signed integers, which may still be non-negative when the JSON was built in code.
  // The sign is tested before the cast, as -1 would otherwise turn into 2^64 - 1. Floating values
  // such as 3.0 fall through to the type error.
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) {
      return Failure("invalid value: " + found(v) + ", expected " + std::string(expected));
    }
    return static_cast<std::uint64_t>(n);
  }
  return invalid_type(v, expected);
}

std::expected<Value, std::string> convert(const Json& v, Type type) {
  switch (type) {
    case Type::optional_text:
      // An explicit null yields the same empty value as an absent key, so the destination keeps
      // its default.
      if (v.is_null()) return Value{};
      [[fallthrough]];
    case Type::text:
      if (!v.is_string()) return invalid_type(v, "a string");
      return Value{v.get<std::string>()};
    case Type::usize: return read_unsigned(v, "usize", std::numeric_limits<std::uint64_t>::max());
    case Type::u64: return read_unsigned(v, "u64", std::numeric_limits<std::uint64_t>::max());
    case Type::u32: return read_unsigned(v, "u32", std::numeric_limits<std::uint32_t>::max());
    case Type::capture_query: {
      // The decoder handles just these two shapes, so other types are turned away here with an
      // error that names the expected type.
      if (!v.is_object() && !v.is_array()) return invalid_type(v, "internally tagged enum CaptureQueryWire");
      auto q = decode_capture_query_wire(v);
      if (!q) return Failure(std::move(q.error()));
      return Value{std::move(*q)};
    }
  }
  return Value{};
}

// Slot i belongs to fields[i] of the matching table. An empty slot, holding std::monostate, means
// the field was absent or null.
template <std::size_t N>
using Slots = std::array<Value, N>;

// Reads buffered (key, value) entries into the slots of `fields`, then checks
// the required ones in declared order.
template <std::size_t N>
std::expected<Slots<N>, std::string> read_entries(const std::vector<std::pair<std::string, const Json*>>& entries,
                                                  const std::array<Field, N>& fields) {
  Slots<N> slots;
  for (const auto& [key, value] : entries) {
    std::size_t i = 0;
    while (i < N && fields[i].name != key) ++i;
    // Unknown keys are an error, not ignored, and the message lists the fields this variant
    // accepts.
    if (i == N) {
      if constexpr (N == 0) {
        return Failure("unknown field " + ticked(key) + ", there are no fields");
      } else {
        std::array<std::string_view, N> names;
        for (std::size_t j = 0; j < N; ++j) names[j] = fields[j].name;
        return Failure("unknown field " + ticked(key) + ", expected " + names_text(names));
      }
    }
    auto converted = convert(*value, fields[i].type);
    if (!converted) return Failure(std::move(converted.error()));
    slots[i] = std::move(*converted);
  }
  // Runs after the whole input has been read, so an unknown field or a wrong type is reported
  // ahead of a missing one. The types used for required fields reject null in convert, so an empty
  // slot here means that the key was absent.
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && std::holds_alternative<std::monostate>(slots[i])) {
      return Failure("missing field " + ticked(fields[i].name));
    }
  }
  return slots;
}

// The overloads are picked by destination type. If the slot does not hold the matching alternative
// they leave out untouched, which is how an omitted field keeps the default its struct was built
// with.
void take(Value& v, std::string& out) {
  if (auto* s = std::get_if<std::string>(&v)) out = std::move(*s);
}
void take(Value& v, std::optional<std::string>& out) {
  if (auto* s = std::get_if<std::string>(&v)) out = std::move(*s);
}
void take(Value& v, std::uint64_t& out) {
  if (auto* n = std::get_if<std::uint64_t>(&v)) out = *n;
}
void take(Value& v, std::uint32_t& out) {
  // Type::u32 values were limited to 2^32 - 1 in convert, so the narrowing keeps them unchanged.
  if (auto* n = std::get_if<std::uint64_t>(&v)) out = static_cast<std::uint32_t>(*n);
}
void take(Value& v, CaptureQueryWire& out) {
  if (auto* q = std::get_if<CaptureQueryWire>(&v)) out = std::move(*q);
}

// The declared fields of each capture question, in declared order.
constexpr std::array<Field, 0> k_no_fields{};
// Field order matters twice: the builders read slots by position, and the array form of a question
// supplies its values in this order. A reordered table needs the same change in its builder, and
// alters how arrays are read.
constexpr std::array<Field, 3> k_packets{
    {{"filter", Type::optional_text, false}, {"offset", Type::u32, false}, {"limit", Type::u32, false}}};
constexpr std::array<Field, 2> k_conversations{{{"by", Type::text, false}, {"limit", Type::u32, false}}};
constexpr std::array<Field, 1> k_flow{{{"flow_id", Type::u32, true}}};
constexpr std::array<Field, 1> k_packet{{{"number", Type::u64, true}}};
constexpr std::array<Field, 2> k_findings{{{"severity", Type::optional_text, false}, {"limit", Type::u32, false}}};
constexpr std::array<Field, 2> k_timeline{{{"bucket_ms", Type::u32, false}, {"filter", Type::optional_text, false}}};

// Applies `fn(fields, build)` for the variant at `index`, where `build` turns
// filled slots into the question.
template <class Fn>
auto with_capture_variant(std::size_t index, Fn&& fn) {
  using namespace capture_query;
  // Each case passes a table of a different length, so fn has to be generic yet return one type
  // throughout. The default case serves index 7, and capture_tag lets no larger index through.
  switch (index) {
    case 0: return fn(k_no_fields, [](Slots<0>&) -> CaptureQueryWire { return List{}; });
    case 1: return fn(k_no_fields, [](Slots<0>&) -> CaptureQueryWire { return Overview{}; });
    case 2:
      return fn(k_packets, [](Slots<3>& s) -> CaptureQueryWire {
        Packets q;
        take(s[0], q.filter);
        take(s[1], q.offset);
        take(s[2], q.limit);
        return q;
      });
    case 3:
      return fn(k_conversations, [](Slots<2>& s) -> CaptureQueryWire {
        Conversations q;
        take(s[0], q.by);
        take(s[1], q.limit);
        return q;
      });
    case 4:
      return fn(k_flow, [](Slots<1>& s) -> CaptureQueryWire {
        Flow q;
        take(s[0], q.flow_id);
        return q;
      });
    case 5:
      return fn(k_packet, [](Slots<1>& s) -> CaptureQueryWire {
        Packet q;
        take(s[0], q.number);
        return q;
      });
    case 6:
      return fn(k_findings, [](Slots<2>& s) -> CaptureQueryWire {
        Findings q;
        take(s[0], q.severity);
        take(s[1], q.limit);
        return q;
      });
    default:
      return fn(k_timeline, [](Slots<2>& s) -> CaptureQueryWire {
        Timeline q;
        take(s[0], q.bucket_ms);
        take(s[1], q.filter);
        return q;
      });
  }
}

// Accepts a kind by name or by position, so "flow" and 4 both give index 4. Negative and floating
// numbers are reported as a wrong type, while a whole number of 8 or more is reported as an
// invalid value.
std::expected<std::size_t, std::string> capture_tag(const Json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < k_kinds.size(); ++i) {
      if (k_kinds[i] == s) return i;
    }
    return Failure("unknown variant " + ticked(s) + ", expected " + names_text(k_kinds));
  }
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    const auto n = v.get<std::uint64_t>();
    if (n < k_kinds.size()) return static_cast<std::size_t>(n);
    return Failure("invalid value: " + found(v) + ", expected variant index 0 <= i < 8");
  }
  return invalid_type(v, "variant identifier");
}

std::string elements_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }

// Decodes the positional form, in which the kind comes first and its fields follow in table order.
// For example, ["packets", null, 10] leaves filter empty, sets offset to 10 and keeps the default
// limit.
std::expected<CaptureQueryWire, std::string> decode_capture_sequence(const Json& array) {
  // Also guards the access to array[0] and the size() - 1 below, which would wrap on an empty
  // array.
  if (array.empty()) return Failure("missing field `kind`");
  auto tag = capture_tag(array[0]);
  if (!tag) return Failure(std::move(tag.error()));
  const std::size_t rest = array.size() - 1;
  return with_capture_variant(*tag, [&](const auto& fields, auto build) -> std::expected<CaptureQueryWire, std::string> {
    // Taken from the type because fields is a reference parameter, whose value cannot be used as a
    // constant expression, and Slots needs the length at compile time.
    constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    Slots<n> slots;
    for (std::size_t i = 0; i < n; ++i) {
      // The array has run out at field i. Optional fields stay empty, but a required one is an
      // error: ["flow"] reports invalid length 0 and an expected 1 element.
      if (i + 1 > rest) {
        if (fields[i].required) {
          return Failure("invalid length " + std::to_string(i) + ", expected struct variant CaptureQueryWire::" +
                         std::string(k_variant_names[*tag]) + " with " + elements_text(n));
        }
        continue;
      }
      auto converted = convert(array[i + 1], fields[i].type);
      if (!converted) return Failure(std::move(converted.error()));
      slots[i] = std::move(*converted);
    }
    // Surplus elements are counted after the known ones are converted, so a bad value is reported
    // first. ["list", 1] fails here with length 1 against 0 elements.
    if (rest > n) {
      return Failure("invalid length " + std::to_string(rest) + ", expected " + elements_text(n) + " in sequence");
    }
    return build(slots);
  });
}

// Expects an object or an array, which convert has checked. In the object form the fields are
// buffered until the kind is known, since keys arrive sorted and "filter" or "bucket_ms" comes
// before "kind". The buffered pointers refer into value, which outlives them.
std::expected<CaptureQueryWire, std::string> decode_capture_query_wire(const Json& value) {
  if (value.is_array()) return decode_capture_sequence(value);
  std::optional<std::size_t> tag;
  std::vector<std::pair<std::string, const Json*>> entries;
  for (const auto& [key, v] : value.items()) {
    if (key == "kind") {
      auto t = capture_tag(v);
      if (!t) return Failure(std::move(t.error()));
      tag = *t;
    } else {
      entries.emplace_back(key, &v);
    }
  }
  if (!tag) return Failure("missing field `kind`");
  return with_capture_variant(*tag, [&](const auto& fields, auto build) -> std::expected<CaptureQueryWire, std::string> {
    auto slots = read_entries(entries, fields);
    if (!slots) return Failure(std::move(slots.error()));
    return build(*slots);
  });
}

// These tables describe the tool inputs, and each row's position must match the slot index its
// builder in with_tool_variant reads. max_bytes, match and context_lines may be omitted.
constexpr std::array<Field, 4> k_read_scrollback{{{"session_id", Type::text, true},
                                                  {"max_bytes", Type::usize, false},
                                                  {"match", Type::optional_text, false},
                                                  {"context_lines", Type::usize, false}}};
constexpr std::array<Field, 2> k_propose_command{{{"session_id", Type::text, true}, {"command", Type::text, true}}};
constexpr std::array<Field, 1> k_ask_user{{{"question", Type::text, true}}};
constexpr std::array<Field, 2> k_propose_api_call{{{"session_id", Type::text, true}, {"path", Type::text, true}}};
constexpr std::array<Field, 2> k_query_capture{
    {{"capture_id", Type::optional_text, false}, {"query", Type::capture_query, true}}};

// Tool counterpart of with_capture_variant. Case numbers follow k_tools and the default case
// serves query_capture, so a new tool needs its own case as well as a name in the table. Without
// one it would be decoded with the query_capture fields.
template <class Fn>
auto with_tool_variant(std::size_t index, Fn&& fn) {
  switch (index) {
    case 0: return fn(k_no_fields, [](Slots<0>&) -> ToolCall { return ListOpenSessionsInput{}; });
    case 1:
      return fn(k_read_scrollback, [](Slots<4>& s) -> ToolCall {
        ReadScrollbackInput in;
        take(s[0], in.session_id);
        take(s[1], in.max_bytes);
        take(s[2], in.match);
        take(s[3], in.context_lines);
        return in;
      });
    case 2:
      return fn(k_propose_command, [](Slots<2>& s) -> ToolCall {
        ProposeCommandInput in;
        take(s[0], in.session_id);
        take(s[1], in.command);
        return in;
      });
    case 3:
      return fn(k_ask_user, [](Slots<1>& s) -> ToolCall {
        AskUserInput in;
        take(s[0], in.question);
        return in;
      });
    case 4:
      return fn(k_propose_api_call, [](Slots<2>& s) -> ToolCall {
        ProposeApiCallInput in;
        take(s[0], in.session_id);
        take(s[1], in.path);
        return in;
      });
    default:
      return fn(k_query_capture, [](Slots<2>& s) -> ToolCall {
        QueryCaptureInput in;
        take(s[0], in.capture_id);
        take(s[1], in.query);
        return in;
      });
  }
}

std::string_view json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    // Signed, unsigned and floating numbers share this one name.
    default: return "number";
  }
}

}  // namespace

std::string_view tool_name(const ToolCall& call) { return k_tools[call.index()]; }
std::string_view tool_name(const ToolResult& result) { return k_tools[result.index()]; }
std::string_view capture_query_kind(const CaptureQueryWire& query) { return k_kinds[query.index()]; }

// Takes value by value and keeps pointers into it in entries, so it must stay unmodified until the
// builder has run. The tag may sit anywhere among the keys, because the other entries are merely
// collected on this pass and converted later.
std::expected<ToolCall, std::string> decode_tool_call_json(Json value) {
  if (!value.is_object()) return invalid_type(value, "internally tagged enum ToolCall");
  std::optional<std::size_t> tag;
  std::vector<std::pair<std::string, const Json*>> entries;
  for (const auto& [key, v] : value.items()) {
    if (key != "tool") {
      entries.emplace_back(key, &v);
      continue;
    }
    // Unlike capture_tag, a tool is accepted by name alone, not by position.
    if (!v.is_string()) return invalid_type(v, "variant identifier");
    const auto& name = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < k_tools.size() && !tag; ++i) {
      if (k_tools[i] == name) tag = i;
    }
    if (!tag) return Failure("unknown variant " + ticked(name) + ", expected " + names_text(k_tools));
  }
  if (!tag) return Failure("missing field `tool`");
  return with_tool_variant(*tag, [&](const auto& fields, auto build) -> std::expected<ToolCall, std::string> {
    auto slots = read_entries(entries, fields);
    if (!slots) return Failure(std::move(slots.error()));
    return build(*slots);
  });
}

std::expected<ToolCall, std::string> tool_call_from_tool_use(const llm::RawToolCall& use) {
  // Null input is treated as an empty object, so a tool without required fields can be called with
  // no arguments. Either way input is a separate value, and the edits below do not reach use.
  Json input = use.input.is_null() ? Json::object() : use.input;
  if (!input.is_object()) return Failure("tool input must be a JSON object, got " + std::string(json_kind(input)));
  // The assignment below would replace the field anyway. Erasing it first tells from the returned
  // count whether the input carried its own tool name, which is worth a warning because use.name
  // takes precedence.
  if (input.erase("tool") > 0) {
    VLOG_WARN("velmora_agent::agent_loop", {{"tool_name", use.name}},
              "tool_use input contained a `tool` field \u2014 overriding with the canonical name");
  }
  input["tool"] = use.name;
  return decode_tool_call_json(std::move(input));
}

namespace {

// Absent text is written as null, not left out, and convert reads that null back as absent, so the
// value survives a round trip.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// Writes the object form that decode_capture_query_wire reads. List and Overview match no branch
// below and so consist of the kind alone.
Json capture_query_json(const CaptureQueryWire& query) {
  using namespace capture_query;
  Json out = Json::object();
  out["kind"] = std::string(capture_query_kind(query));
  std::visit(
      [&out](const auto& q) {
        using Q = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<Q, Packets>) {
          out["filter"] = optional_text(q.filter);
          out["offset"] = q.offset;
          out["limit"] = q.limit;
        } else if constexpr (std::is_same_v<Q, Conversations>) {
          out["by"] = q.by;
          out["limit"] = q.limit;
        } else if constexpr (std::is_same_v<Q, Flow>) {
          out["flow_id"] = q.flow_id;
        } else if constexpr (std::is_same_v<Q, Packet>) {
          out["number"] = q.number;
        } else if constexpr (std::is_same_v<Q, Findings>) {
          out["severity"] = optional_text(q.severity);
          out["limit"] = q.limit;
        } else if constexpr (std::is_same_v<Q, Timeline>) {
          out["bucket_ms"] = q.bucket_ms;
          out["filter"] = optional_text(q.filter);
        }
      },
      query);
  return out;
}

}  // namespace

// Writes the shape decode_tool_call_json accepts, with the tool name beside the fields. An
// AskUserInput gives an object with "question" and "tool", while ListOpenSessionsInput matches no
// branch and carries the tool name alone.
Json tool_call_to_json(const ToolCall& call) {
  Json out = Json::object();
  out["tool"] = std::string(tool_name(call));
  std::visit(
      [&out](const auto& in) {
        using In = std::decay_t<decltype(in)>;
        if constexpr (std::is_same_v<In, ReadScrollbackInput>) {
          out["session_id"] = in.session_id;
          out["max_bytes"] = in.max_bytes;
          out["match"] = optional_text(in.match);
          out["context_lines"] = in.context_lines;
        } else if constexpr (std::is_same_v<In, ProposeCommandInput>) {
          out["session_id"] = in.session_id;
          out["command"] = in.command;
        } else if constexpr (std::is_same_v<In, AskUserInput>) {
          out["question"] = in.question;
        } else if constexpr (std::is_same_v<In, ProposeApiCallInput>) {
          out["session_id"] = in.session_id;
          out["path"] = in.path;
        } else if constexpr (std::is_same_v<In, QueryCaptureInput>) {
          out["capture_id"] = optional_text(in.capture_id);
          out["query"] = capture_query_json(in.query);
        }
      },
      call);
  return out;
}

namespace {

// Starts with a comma, so it can only follow a member already written. The encoders below write
// their first member by hand for that reason.
void key(std::string& out, std::string_view name) {
  out += ',';
  json::append_json_string(out, name);
  out += ':';
}
void put(std::string& out, std::string_view name, std::string_view text) {
  key(out, name);
  json::append_json_string(out, text);
}
// A plain char pointer would convert to bool in preference to string_view, so text has to be
// passed as a std::string or string_view to reach the right overload.
void put(std::string& out, std::string_view name, bool flag) {
  key(out, name);
  out += flag ? "true" : "false";
}
void put(std::string& out, std::string_view name, std::uint64_t n) {
  key(out, name);
  out += std::to_string(n);
}

}  // namespace

// Appends to out without clearing it, which lets encode_tool_result place rows inside its array.
// Writing text directly also fixes the member order, where a Json object would sort the keys.
void encode_open_session_summary(const OpenSessionSummary& row, std::string& out) {
  out += "{\"session_id\":";
  json::append_json_string(out, row.session_id);
  put(out, "device_id", row.device_id);
  put(out, "vendor", row.vendor);
  put(out, "kind", row.kind);
  put(out, "opened_at", row.opened_at);
  out += '}';
}

void encode_tool_result(const ToolResult& result, std::string& out) {
  out += "{\"tool\":";
  json::append_json_string(out, tool_name(result));
  std::visit(
      [&out](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ListOpenSessionsResult>) {
          key(out, "sessions");
          out += '[';
          for (std::size_t i = 0; i < r.sessions.size(); ++i) {
            if (i) out += ',';
            encode_open_session_summary(r.sessions[i], out);
          }
          out += ']';
        } else if constexpr (std::is_same_v<R, ReadScrollbackResult>) {
          put(out, "text", r.text);
          put(out, "truncated", r.truncated);
          // Here an absent count is left out entirely, whereas the last branch below writes it as
          // null. Readers of the two results therefore see different shapes.
          if (r.total_matched) put(out, "total_matched", *r.total_matched);
        } else if constexpr (std::is_same_v<R, ProposeCommandResult> || std::is_same_v<R, ProposeApiCallResult>) {
          put(out, "output", r.output);
          put(out, "executed", r.executed);
        } else if constexpr (std::is_same_v<R, AskUserResult>) {
          put(out, "answer", r.answer);
        } else {
          put(out, "text", r.text);
          // This last branch takes the one remaining alternative, the capture query result. Its
          // total_matched key is written even when there is no count.
          if (r.total_matched) {
            put(out, "total_matched", *r.total_matched);
          } else {
            key(out, "total_matched");
            out += "null";
          }
          put(out, "truncated", r.truncated);
        }
      },
      result);
  out += '}';
}

// Convenience form that returns a new string. The reserved 128 bytes are just a starting size, and
// longer results grow the string.
std::string encode_tool_result(const ToolResult& result) {
  std::string out;
  out.reserve(128);
  encode_tool_result(result, out);
  return out;
}

}  // namespace velmora::agent
