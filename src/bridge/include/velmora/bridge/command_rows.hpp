/*
 * Builds the parameter and command values of the table from short words, so that a row reads like
 * a signature. A parameter function fixes the kind and the optional flag, and takes a type name
 * only where the kind needs one; the results form a row's parameter list, in decoding order. Texts
 * are held as string_views, so what is passed in must outlive the table, as string literals do.
 */
#pragma once

// The words a slice writes its command rows in (see CommandSpec):
//
//   {"resize_pty", task, "null",
//    {state("terminals", "TerminalsState"), text("sessionId"), u16("cols"), u16("rows")}},

#include <string_view>
#include <utility>
#include <vector>

#include "velmora/bridge/command_table.hpp"

namespace velmora::bridge::rows {

// An ordinary constant inside this namespace, not the program's entry point; it lets a row say
// main without the enumeration's name.
inline constexpr RunsOn main = RunsOn::main;
inline constexpr RunsOn task = RunsOn::task;

inline ParamSpec app() { return {ParamKind::app, "app", false, {}}; }
inline ParamSpec state(std::string_view key, std::string_view type) { return {ParamKind::state, key, false, type}; }
inline ParamSpec text(std::string_view key) { return {ParamKind::text, key, false, {}}; }
// The body must take std::optional<std::string> for this row, or its registration aborts.
inline ParamSpec optional_text(std::string_view key) { return {ParamKind::text, key, true, {}}; }
inline ParamSpec path(std::string_view key) { return {ParamKind::path, key, false, {}}; }
inline ParamSpec optional_path(std::string_view key) { return {ParamKind::path, key, true, {}}; }
inline ParamSpec boolean(std::string_view key) { return {ParamKind::boolean, key, false, {}}; }
inline ParamSpec optional_boolean(std::string_view key) { return {ParamKind::boolean, key, true, {}}; }
inline ParamSpec u16(std::string_view key) { return {ParamKind::u16, key, false, {}}; }
inline ParamSpec u32(std::string_view key) { return {ParamKind::u32, key, false, {}}; }
inline ParamSpec u64(std::string_view key) { return {ParamKind::u64, key, false, {}}; }
inline ParamSpec text_list(std::string_view key) { return {ParamKind::text_list, key, false, {}}; }
inline ParamSpec optional_text_list(std::string_view key) { return {ParamKind::text_list, key, true, {}}; }
inline ParamSpec text_pair_list(std::string_view key) { return {ParamKind::text_pair_list, key, false, {}}; }
inline ParamSpec optional_text_pair_list(std::string_view key) { return {ParamKind::text_pair_list, key, true, {}}; }
// The type text must equal the name that json::ValueReader gives for the body's parameter type,
// since registration compares the two.
inline ParamSpec record(std::string_view key, std::string_view type) { return {ParamKind::record, key, false, type}; }
inline ParamSpec optional_record(std::string_view key, std::string_view type) {
  return {ParamKind::record, key, true, type};
}
inline ParamSpec record_list(std::string_view key, std::string_view type) {
  return {ParamKind::record_list, key, false, type};
}
inline ParamSpec enumeration(std::string_view key, std::string_view type) {
  return {ParamKind::enumeration, key, false, type};
}

// A command whose arguments the page sends as one record: its keys are the
// argument keys.
inline CommandSpec arguments_of(std::string_view record, CommandSpec spec) {
  // Works on its own copy of the row and leaves the parameter list as it was.
  spec.arguments_record = record;
  return spec;
}

// A framework command: it needs the grant of its own name.
inline CommandSpec framework(std::string_view name, RunsOn runs_on, std::string_view reply,
                             std::vector<ParamSpec> params) {
  // Values follow CommandSpec's member order. The name appears twice, first as the command and
  // last as its permission, so the dispatcher asks for a grant of exactly that name before the
  // body runs.
  return {name, runs_on, reply, std::move(params), name};
}

}  // namespace velmora::bridge::rows
