#pragma once

// The table of every command the page can call: its exact name, where it runs,
// its parameters in decoding order, the shape of its success reply and the
// grant it needs. Each slice of the program writes its own rows
// (velmora/bridge/command_rows.hpp); argument decoding, the registration
// checks of command bodies and the tests are all driven by the joined table.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::bridge {

enum class RunsOn { main, task };

enum class ParamKind {
  app,             // the application handle
  state,           // a managed state, looked up by type
  text,
  path,
  boolean,
  u16,
  u32,
  u64,
  text_list,
  text_pair_list,  // array of [a, b] string pairs
  record,          // one argument record, read by its own reader
  record_list,
  enumeration,     // a plain enumeration (text or single-key map)
};

struct ParamSpec {
  ParamKind kind;
  std::string_view key;        // camelCase payload key; for states/app only used in texts
  bool optional = false;       // absent or null give none
  std::string_view type_name;  // state type, record or enumeration name

  bool is_json() const { return kind != ParamKind::app && kind != ParamKind::state; }
};

struct CommandSpec {
  std::string_view name;
  RunsOn runs_on;
  // The success reply's type, which the page's generated command function
  // returns: "null", "boolean", "text", "number", a record name, "list of T",
  // "map of T" (keyed by text), "T or U", "{key: T, ...}"; a note in
  // parentheses at the end is the function's comment.
  std::string_view reply;
  std::vector<ParamSpec> params;
  // The framework grant a call needs (the page's "plugin:" commands); empty
  // for the program's own commands.
  std::string_view permission = {};
  // The record whose keys are the arguments, when the page sends them as one
  // record (its page function takes the record); empty otherwise.
  std::string_view arguments_record = {};

  bool takes_json() const;
  std::size_t index() const;  // position in command_table()
};

// The program's rows, joined from its slices (src/commands): every target
// that links velmora_commands installs them before main. The first function
// installed is kept, and called at the first look at the table.
void install_command_table(std::vector<CommandSpec> (*rows)());

// All commands, in a fixed order (the installed rows; none before).
std::span<const CommandSpec> command_table();

// Exact, case-sensitive, byte-for-byte match; nullptr for any other name.
const CommandSpec* find_command(std::string_view name);

std::string_view to_text(ParamKind kind);

}  // namespace velmora::bridge
