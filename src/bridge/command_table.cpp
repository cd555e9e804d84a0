/*
 * Builds the command table from the installed row function on first use and finds commands through
 * an index grouped by name length. Both are function-local statics, built once and constant
 * afterwards, so pointers to rows stay valid for the rest of the program. Rows must be installed
 * before the first look: a table built without them stays empty.
 */
#include "velmora/bridge/command_table.hpp"

#include <array>

namespace velmora::bridge {

namespace {

// Set once, before the first look; read without a lock from then on.
std::vector<CommandSpec> (*installed_rows)() = nullptr;

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> commands = installed_rows != nullptr ? installed_rows()
                                                                             : std::vector<CommandSpec>{};
  return commands;
}

// Names are 8 to 35 bytes long; matching first narrows by length.
constexpr std::size_t k_max_name = 48;

const std::array<std::vector<const CommandSpec*>, k_max_name>& by_length() {
  static const auto buckets = [] {
    std::array<std::vector<const CommandSpec*>, k_max_name> out;
    // The name's length is the array index, so a row's name must be shorter than k_max_name; a
    // 10-byte name goes to out[10].
    for (const auto& c : table()) out[c.name.size()].push_back(&c);
    return out;
  }();
  return buckets;
}

}  // namespace

bool CommandSpec::takes_json() const {
  for (const auto& p : params) {
    if (p.is_json()) return true;
  }
  return false;
}

// Pointer distance from the first row, so it holds only for a row inside the table, not for a copy
// of one.
std::size_t CommandSpec::index() const { return static_cast<std::size_t>(this - table().data()); }

void install_command_table(std::vector<CommandSpec> (*rows)()) {
  if (installed_rows == nullptr) installed_rows = rows;
}

std::span<const CommandSpec> command_table() { return table(); }

const CommandSpec* find_command(std::string_view name) {
  // Keeps the index below inside the array: 47 bytes is the longest name looked up.
  if (name.size() >= k_max_name) return nullptr;
  for (const CommandSpec* c : by_length()[name.size()]) {
    if (c->name == name) return c;
  }
  return nullptr;
}

std::string_view to_text(ParamKind kind) {
  switch (kind) {
    case ParamKind::app: return "application handle";
    case ParamKind::state: return "state";
    case ParamKind::text: return "text";
    case ParamKind::path: return "path";
    case ParamKind::boolean: return "boolean";
    case ParamKind::u16: return "u16";
    case ParamKind::u32: return "u32";
    case ParamKind::u64: return "u64";
    case ParamKind::text_list: return "list of texts";
    case ParamKind::text_pair_list: return "list of text pairs";
    case ParamKind::record: return "record";
    case ParamKind::record_list: return "list of records";
    case ParamKind::enumeration: return "enumeration";
  }
  return "?";
}

}  // namespace velmora::bridge
