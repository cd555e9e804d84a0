// Prints the page's side of the contract with the backend into a folder
// (ui/src/api/generated): records.ts, the TypeScript types of the records
// declared by field tables and of the enumerations from their text tables,
// commands.ts, one function per row of the command table, and events.ts,
// one typed name per entry of the event table. Tests compare the checked-in
// files with this output, so the page compiles against the records,
// commands and events as they are.

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "velmora/app/page_event_table.hpp"
#include "velmora/bridge/command_table.hpp"
#include "velmora/commands/inventory/import_commands.hpp"
#include "velmora/commands/slice_records.hpp"
#include "velmora/commands/slices.hpp"
#include "velmora/connect/page_records.hpp"
#include "velmora/console/records.hpp"
#include "velmora/core/diff.hpp"
#include "velmora/files/records.hpp"
#include "velmora/inventory/api_session.hpp"
#include "velmora/inventory/inventory_file.hpp"
#include "velmora/json/enums.hpp"
#include "velmora/json/typescript.hpp"
#include "velmora/llm/local_status.hpp"
#include "velmora/net/reachability.hpp"

namespace velmora::json {

// The plain enumerations, written from their text tables below.
#define VELMORA_TS_NAMED(Type, Name)                 \
  template <>                                        \
  struct TsType<Type> {                              \
    static std::string name(TsForm) { return Name; } \
  };
VELMORA_TS_NAMED(inventory::DeviceVendor, "DeviceVendor")
VELMORA_TS_NAMED(inventory::ApiEndpointKind, "ApiEndpointKind")
VELMORA_TS_NAMED(console::HotplugEvent::Kind, "HotplugKind")
VELMORA_TS_NAMED(core::DiffOpKind, "DiffOpKind")
VELMORA_TS_NAMED(net::ReachabilityState, "NetworkState")
VELMORA_TS_NAMED(llm::EndpointKind, "LocalEndpointKind")
VELMORA_TS_NAMED(console::DataBits, "DataBits")
VELMORA_TS_NAMED(console::Parity, "Parity")
VELMORA_TS_NAMED(files::EntryKind, "EntryKind")
VELMORA_TS_NAMED(files::Direction, "Direction")
VELMORA_TS_NAMED(files::OverwritePolicy, "OverwritePolicy")
VELMORA_TS_NAMED(files::TransferState, "TransferState")
VELMORA_TS_NAMED(console::StopBits, "StopBits")
VELMORA_TS_NAMED(console::FlowControl, "FlowControl")
// A value the page reads as it is.
VELMORA_TS_NAMED(nlohmann::json, "unknown")
// An event without a payload.
VELMORA_TS_NAMED(bridge::NoPayload, "null")
#undef VELMORA_TS_NAMED

}  // namespace velmora::json

namespace {

using velmora::bridge::CommandSpec;
using velmora::bridge::ParamKind;
using velmora::bridge::ParamSpec;

// Types the page declares itself (ui/src/api/types.ts), for rows whose
// record has no field table.
const std::set<std::string> k_page_types = {"ApiResponse",      "DialogOptions",   "FilesConflictArgs",
                                            "FilesEnqueueArgs", "ProtocolTreeRow", "TransferTicket",
                                            "UpdateMetadata"};

// Argument records that read themselves, by the page type of what they hold.
std::string argument_type_name(std::string_view name) {
  if (name == velmora::console::ConsoleConnectArgs::json_name) return "ConnectParams";
  return std::string(name);
}

struct Contract {
  std::set<std::string> generated;  // names declared in records.ts
  std::set<std::string> used_generated;
  std::set<std::string> used_page;
  std::vector<std::string> faults;

  std::string name(std::string_view raw, std::string_view command) {
    std::string n(raw);
    if (generated.contains(n)) {
      used_generated.insert(n);
    } else if (k_page_types.contains(n)) {
      used_page.insert(n);
    } else {
      faults.push_back(std::string(command) + ": no page type " + n);
    }
    return n;
  }
};

std::string trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// The TypeScript of a reply type (see CommandSpec::reply).
std::string reply_type(std::string_view text, Contract& contract, std::string_view command) {
  const std::string t = trim(text);
  if (const auto at = t.find(" or "); at != std::string::npos && t.front() != '{') {
    return reply_type(t.substr(0, at), contract, command) + " | " + reply_type(t.substr(at + 4), contract, command);
  }
  if (t == "null") return "null";
  if (t == "boolean") return "boolean";
  if (t == "text" || t == "texts") return "string";
  if (t == "number" || t == "numbers") return "number";
  if (t == "unknown") return "unknown";
  if (t.starts_with("list of ")) {
    const std::string inner = reply_type(t.substr(8), contract, command);
    return inner.find(' ') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
  }
  if (t.starts_with("map of ")) return "Record<string, " + reply_type(t.substr(7), contract, command) + ">";
  if (t.starts_with("{") && t.ends_with("}")) {
    std::string out = "{ ";
    std::string_view body = std::string_view(t).substr(1, t.size() - 2);
    bool first = true;
    while (!body.empty()) {
      const auto comma = body.find(',');
      const std::string_view member = body.substr(0, comma);
      const auto colon = member.find(':');
      if (colon == std::string_view::npos) {
        contract.faults.push_back(std::string(command) + ": member without a type in " + t);
        break;
      }
      if (!first) out += "; ";
      first = false;
      out += trim(member.substr(0, colon)) + ": " + reply_type(member.substr(colon + 1), contract, command);
      body = comma == std::string_view::npos ? std::string_view() : body.substr(comma + 1);
    }
    return out + " }";
  }
  return contract.name(t, command);
}

std::string camel_case(std::string_view command) {
  // "plugin:opener|open_url" → "openerOpenUrl"
  if (command.starts_with("plugin:")) command.remove_prefix(7);
  std::string out;
  bool upper = false;
  for (char c : command) {
    if (c == '_' || c == '|' || c == '-') {
      upper = true;
    } else {
      out += upper ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    }
  }
  return out;
}

std::string param_type(const ParamSpec& p, Contract& contract, std::string_view command) {
  switch (p.kind) {
    case ParamKind::text:
    case ParamKind::path: return "string";
    case ParamKind::boolean: return "boolean";
    case ParamKind::u16:
    case ParamKind::u32:
    case ParamKind::u64: return "number";
    case ParamKind::text_list: return "string[]";
    case ParamKind::text_pair_list: return "[string, string][]";
    case ParamKind::record:
    case ParamKind::enumeration: return contract.name(argument_type_name(p.type_name), command);
    case ParamKind::record_list: return contract.name(argument_type_name(p.type_name), command) + "[]";
    case ParamKind::app:
    case ParamKind::state: break;
  }
  return "never";
}

// One member of the client object per command.
std::string command_function(const CommandSpec& c, Contract& contract) {
  std::string reply(c.reply);
  std::string note;
  if (const auto open = reply.find(" ("); open != std::string::npos && reply.ends_with(")")) {
    note = reply.substr(open + 2, reply.size() - open - 3);
    reply.resize(open);
  }
  const std::string returns = reply_type(reply, contract, c.name);
  std::vector<const ParamSpec*> params;
  for (const auto& p : c.params) {
    if (p.is_json()) params.push_back(&p);
  }
  std::string signature;
  std::string args;
  if (!c.arguments_record.empty()) {
    signature = "args: " + contract.name(c.arguments_record, c.name);
    args = "{ ...args }";
  } else {
    // An optional argument may be left out only when every later one may too.
    std::size_t first_omissible = params.size();
    while (first_omissible > 0 && params[first_omissible - 1]->optional) --first_omissible;
    for (std::size_t i = 0; i < params.size(); ++i) {
      const ParamSpec& p = *params[i];
      if (i > 0) signature += ", ";
      signature += std::string(p.key) + (i >= first_omissible ? "?: " : ": ") + param_type(p, contract, c.name);
      if (p.optional) signature += " | null";
      if (!args.empty()) args += ", ";
      args += std::string(p.key) + (p.optional ? ": " + std::string(p.key) + " ?? null" : "");
    }
    args = args.empty() ? "{}" : "{ " + args + " }";
  }
  std::string out;
  if (!note.empty()) out += "    /** " + note + " */\n";
  out += "    " + camel_case(c.name) + ": ";
  const std::string call = "invoke(\"" + std::string(c.name) + "\", " + args + ")";
  if (returns == "null") {
    // The page drops the null: the call still waits and rejects on failure.
    out += "async (" + signature + "): Promise<void> => {\n      await " + call + ";\n    },\n";
  } else {
    out += "(" + signature + ") =>\n      invoke<" + returns + ">(\"" + std::string(c.name) + "\", " + args + "),\n";
  }
  return out;
}

std::string import_list(const std::set<std::string>& names, std::string_view from) {
  std::string out = "import type {\n";
  for (const auto& n : names) out += "  " + n + ",\n";
  return out + "} from \"" + std::string(from) + "\";\n";
}

std::string commands_ts(Contract& contract) {
  std::string body;
  for (const CommandSpec& c : velmora::bridge::command_table()) body += command_function(c, contract);
  std::string out =
      "// Generated by records_ts from the command table: do not edit.\n"
      "// One function per command, named after it in lowerCamelCase; the page\n"
      "// reaches the backend's commands only through these.\n\n"
      "import type { Invoke } from \"../bridge\";\n";
  out += import_list(contract.used_page, "../types");
  out += import_list(contract.used_generated, "./records");
  out += "\nexport function createCommandClient(invoke: Invoke) {\n  return {\n" + body + "  };\n}\n";
  return out;
}

// "chat:{id}:tool-use-begin" → "chatToolUseBegin": the name's words, the id
// part left out.
std::string event_key(std::string_view pattern) {
  std::string out;
  bool upper = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (pattern.substr(i).starts_with("{id}")) {
      i += 3;
      upper = !out.empty();
    } else if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      upper = !out.empty();
    } else {
      out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
  }
  return out;
}

struct EventLine {
  std::string area;
  std::string pattern;
  std::string member;
};

template <class Payload>
std::string event_payload(Contract& contract, std::string_view pattern) {
  std::string type = velmora::json::TsType<Payload>::name(velmora::json::TsForm::reply);
  if constexpr (velmora::json::Declared<Payload> || velmora::json::DeclaredUnion<Payload>) {
    type = contract.name(type, pattern);
  }
  return type;
}

template <class Payload>
EventLine event_line(const velmora::bridge::PageEvent<Payload>& e, Contract& contract) {
  const std::string type = event_payload<Payload>(contract, e.name);
  return {std::string(e.area), e.pattern(),
          event_key(e.name) + ": named<" + type + ">(\"" + std::string(e.name) + "\"),"};
}

template <class Payload>
EventLine event_line(const velmora::bridge::PageEventPattern<Payload>& e, Contract& contract) {
  const std::string pattern = e.pattern();
  const std::string type = event_payload<Payload>(contract, pattern);
  return {std::string(e.area), pattern,
          event_key(pattern) + ": (id: string) => named<" + type + ">(`" + std::string(e.before) + "${id}" +
              std::string(e.after) + "`),"};
}

std::string events_ts(Contract& contract) {
  std::vector<EventLine> lines;
  std::apply([&](const auto&... e) { (lines.push_back(event_line(e, contract)), ...); },
             velmora::app::page_event_table());
  std::set<std::string> keys;
  std::set<std::string> patterns;
  std::string members;
  std::string by_area;
  std::string area;
  for (const auto& line : lines) {
    const std::string key = line.member.substr(0, line.member.find(':'));
    if (!keys.insert(key).second) contract.faults.push_back(line.pattern + ": another event is also named " + key);
    if (!patterns.insert(line.pattern).second) contract.faults.push_back(line.pattern + ": declared twice");
    if (line.area != area) {
      if (!area.empty()) by_area += "  ],\n";
      area = line.area;
      members += "  // " + area + "\n";
      by_area += "  " + area + ": [\n";
    }
    members += "  /** \"" + line.pattern + "\" */\n  " + line.member + "\n";
    by_area += "    \"" + line.pattern + "\",\n";
  }
  if (!area.empty()) by_area += "  ],\n";
  std::string out =
      "// Generated by records_ts from the event table: do not edit.\n"
      "// Every event the backend sends the page, each name carrying its payload's\n"
      "// type; the page subscribes with these (`subscribe`, `useBackendEvent`).\n\n";
  out += import_list(contract.used_generated, "./records");
  out +=
      "\ndeclare const payloadOf: unique symbol;\n"
      "/** An event's name, carrying the type of its payload. */\n"
      "export type EventName<T> = string & { readonly [payloadOf]: T };\n\n"
      "function named<T>(name: string): EventName<T> {\n  return name as EventName<T>;\n}\n\n"
      "export const backendEvents = {\n" +
      members +
      "} as const;\n\n"
      "/** The names by the area that emits them, \"{id}\" standing for an object's id. */\n"
      "export const backendEventPatterns = {\n" +
      by_area + "} as const;\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using velmora::json::ts_text_union;
  if (argc != 2) {
    std::cerr << "usage: records_ts FOLDER (writes FOLDER/records.ts, FOLDER/commands.ts and FOLDER/events.ts)\n";
    return 2;
  }
  std::string out =
      "// Generated by records_ts from the records' field tables and the\n"
      "// enumerations' text tables: do not edit.\n"
      "// Rebuild and run `records_ts ui/src/api/generated` after changing a record.\n";
  const auto add = [&out](std::string text) { out += "\n" + text; };
  // The vendors a device is given by name; any other lowercase text is a
  // custom vendor.
  {
    std::string values = "export const deviceVendorValues = [\n";
    for (std::string_view v : velmora::inventory::k_device_vendor_texts) values += "  \"" + std::string(v) + "\",\n";
    add(values + "] as const;\n");
    add("export type DeviceVendor = (typeof deviceVendorValues)[number] | (string & {});\n");
  }
  {
    std::string keys = "// The device keys a settings bundle carries.\nexport const bundleDeviceKeys = [\n";
    for (std::string_view k : velmora::commands::k_bundle_device_keys) keys += "  \"" + std::string(k) + "\",\n";
    add(keys + "] as const;\n");
  }
  add(ts_text_union("ApiEndpointKind", velmora::inventory::k_api_endpoint_kind_texts));
  add(ts_text_union("DataBits", velmora::console::k_data_bits_texts));
  add(ts_text_union("Parity", velmora::console::k_parity_texts));
  add(ts_text_union("StopBits", velmora::console::k_stop_bits_texts));
  add(ts_text_union("FlowControl", velmora::console::k_flow_control_texts));
  add(ts_text_union("LocalEndpointKind", velmora::llm::k_endpoint_kind_texts));
  add(ts_text_union("NetworkState", velmora::net::k_reachability_state_texts));
  add(ts_text_union("HotplugKind", velmora::console::k_hotplug_kind_texts));
  add(ts_text_union("DiffOpKind", velmora::core::k_diff_op_kind_texts));
  add(ts_text_union("EntryKind", velmora::files::k_entry_kind_texts));
  add(ts_text_union("Direction", velmora::files::k_direction_texts));
  add(ts_text_union("OverwritePolicy", velmora::files::k_overwrite_policy_texts));
  add(ts_text_union("TransferState", velmora::files::k_transfer_state_texts));
  add(ts_text_union("ImportSource", velmora::json::k_import_source_texts));
  add(ts_text_union("ByokProvider", velmora::json::k_byok_provider_texts));
  // The connect road's records, then every slice's in the order of the list
  // of slices; one listed twice is written once.
  std::set<std::string> written;
  const auto add_records = [&](auto records) {
    std::apply(
        [&](auto... record) {
          const auto add_once = [&](std::string text) {
            if (written.insert(text).second) add(std::move(text));
          };
          (add_once(decltype(record)::typescript()), ...);
        },
        records);
  };
  add_records(velmora::connect::connect_page_records{});
#define VELMORA_ADD_SLICE_RECORDS(area) add_records(velmora::commands::area##_page_records{});
  VELMORA_COMMAND_SLICES(VELMORA_ADD_SLICE_RECORDS)
#undef VELMORA_ADD_SLICE_RECORDS

  Contract contract;
  static const std::regex declared(R"(export (?:interface|type) (\w+))");
  for (std::sregex_iterator it(out.begin(), out.end(), declared), end; it != end; ++it) {
    contract.generated.insert((*it)[1].str());
  }
  const std::string commands = commands_ts(contract);
  Contract event_contract;
  event_contract.generated = contract.generated;
  const std::string events = events_ts(event_contract);
  contract.faults.insert(contract.faults.end(), event_contract.faults.begin(), event_contract.faults.end());
  for (const auto& fault : contract.faults) std::cerr << "records_ts: " << fault << "\n";
  if (!contract.faults.empty()) return 1;

  const std::string folder = argv[1];
  const std::pair<std::string, const std::string*> files[] = {
      {"records.ts", &out}, {"commands.ts", &commands}, {"events.ts", &events}};
  for (const auto& [file, text] : files) {
    std::ofstream f(folder + "/" + file, std::ios::binary | std::ios::trunc);
    f << *text;
    if (!f.good()) {
      std::cerr << "records_ts: cannot write " << folder << "/" << file << "\n";
      return 1;
    }
  }
  return 0;
}
