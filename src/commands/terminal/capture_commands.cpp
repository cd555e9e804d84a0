/*
 * Runs commands on open terminal sessions, keeps their output as capture files, and lists, reads,
 * deletes and compares those files. capture_on_session does the work for both capture_command and
 * run_collection: it finds the session, collects the output, redacts it and saves the record.
 * Commands that work on the files build their own CaptureStore on each call, so a folder that
 * cannot be resolved is reported as that call's error.
 */
#include "velmora/commands/terminal/capture_commands.hpp"

#include <string>
#include <vector>

#include "velmora/chat/command_runner.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"
#include "velmora/core/white_space.hpp"
#include "velmora/redaction/redactor.hpp"
#include "velmora/session/paging.hpp"

namespace velmora::core {

// Stands in the namespace of DiffOpKind so that argument-dependent lookup can find it.
void write_json(json::Writer& w, DiffOpKind op) { w.value(diff_op_name(op)); }

}  // namespace velmora::core

namespace velmora::commands {

// Copies views rather than text, so the result is usable only while the strings behind diff are
// alive.
DiffResult diff_result(const core::LineDiff& diff) {
  DiffResult out{{}, diff.added, diff.removed};
  out.lines.reserve(diff.lines.size());
  for (const auto& line : diff.lines) out.lines.push_back({line.op, line.text});
  return out;
}

void write_json(json::Writer& w, const CaptureDiff& diff) { json::write_json(w, diff_result(diff.diff)); }

namespace {

template <class T>
using awaitable = boost::asio::awaitable<T>;

Result<records::CaptureStore> store() {
  auto folder = records::captures_dir();
  if (!folder) return std::unexpected(folder.error());
  return records::CaptureStore(std::move(*folder));
}

}  // namespace

awaitable<Result<records::CaptureRecord>> capture_on_session(TerminalsState& terminals,
                                                             const records::CaptureStore& store,
                                                             const std::string& session_id, const std::string& command) {
  auto found = co_await find_terminal_session(terminals, session_id);
  if (!found) co_return fail("session " + session_id + " not found");
  auto ran = co_await chat::send_and_capture_on(found->session, command, chat::k_capture_timeout,
                                                chat::k_capture_silence);
  if (!ran) co_return fail(ran.error().text());
  // When nothing was sent, output holds the reason rather than terminal text, so it becomes the
  // error. Any other end goes on to be stored.
  if (ran->end == chat::CaptureEnd::not_sent) co_return fail(std::move(ran->output));
  records::CaptureRecord record;
  // The trailing prompt is cut before redaction, and only the redacted text enters the record, so
  // neither the file nor the caller gets the raw output.
  record.content = redaction::redact_text(redaction::Redactor(), session::without_trailing_prompt(ran->output));
  record.captured_at = records::timestamp_now_rfc3339();
  // Needs captured_at already set, and must come before the next line moves display_name away.
  record.id = records::make_capture_stem(found->display_name, record.captured_at);
  record.device_id = std::move(found->display_name);
  record.command = command;
  // The record is returned only once it is saved; a failed save discards the captured output.
  if (auto saved = store.save(record); !saved) co_return std::unexpected(saved.error());
  co_return record;
}

namespace {

// Takes its strings by value because capture_on_session holds references to them, and to the
// store, across its suspensions; this frame keeps them alive.
awaitable<Result<records::CaptureMeta>> capture_command(TerminalsState& terminals, std::string session_id,
                                                        std::string command) {
  auto captures = store();
  if (!captures) co_return std::unexpected(captures.error());
  auto record = co_await capture_on_session(terminals, *captures, session_id, command);
  if (!record) co_return std::unexpected(record.error());
  co_return records::meta_of(*record);
}

// Runs the commands one after another on the same session, and a failed one does not stop those
// after it.
awaitable<Result<std::vector<records::CaptureMeta>>> run_collection(TerminalsState& terminals, std::string session_id,
                                                                    std::vector<std::string> commands) {
  auto captures = store();
  if (!captures) co_return std::unexpected(captures.error());
  std::vector<records::CaptureMeta> stored;
  std::string failures;
  for (const auto& command : commands) {
    if (core::trim_white_space(command).empty()) continue;
    auto record = co_await capture_on_session(terminals, *captures, session_id, command);
    if (record) {
      stored.push_back(records::meta_of(*record));
    } else {
      if (!failures.empty()) failures += "; ";
      failures += command + ": " + record.error().message;
    }
  }
  // Fails only if nothing was stored. If one of three commands fails, the other two are returned
  // and its message is dropped; if "a" and "b" both fail, the error reads "a: ...; b: ...". A list
  // with only blank commands succeeds with an empty result.
  if (stored.empty() && !failures.empty()) co_return fail(std::move(failures));
  co_return stored;
}

awaitable<Result<std::vector<records::CaptureMeta>>> list_captures() {
  auto captures = store();
  if (!captures) co_return std::unexpected(captures.error());
  co_return captures->list();
}

awaitable<Result<std::string>> captures_dir_path() {
  auto folder = records::captures_dir();
  if (!folder) co_return std::unexpected(folder.error());
  co_return folder->string();
}

awaitable<Result<std::string>> read_capture(std::string id) {
  auto captures = store();
  if (!captures) co_return std::unexpected(captures.error());
  auto record = captures->load(id);
  if (!record) co_return std::unexpected(record.error());
  co_return std::move(record->content);
}

awaitable<Result<void>> delete_capture(std::string id) {
  auto captures = store();
  if (!captures) co_return std::unexpected(captures.error());
  co_return captures->remove(id);
}

awaitable<Result<CaptureDiff>> diff_captures(std::string a, std::string b) {
  auto captures = store();
  if (!captures) co_return std::unexpected(captures.error());
  auto first = captures->load(a);
  if (!first) co_return std::unexpected(first.error());
  auto second = captures->load(b);
  if (!second) co_return std::unexpected(second.error());
  CaptureDiff result;
  // The texts move to their final place before line_diff runs, since the diff's lines point into
  // them. Shared ownership keeps those addresses valid when result is moved or copied.
  result.first = std::make_shared<const std::string>(std::move(first->content));
  result.second = std::make_shared<const std::string>(std::move(second->content));
  result.diff = core::line_diff(*result.first, *result.second);
  co_return result;
}

}  // namespace

void register_capture_commands(bridge::CommandRegistry& registry) {
  registry.task("capture_command", &capture_command);
  registry.task("run_collection", &run_collection);
  registry.task("list_captures", &list_captures);
  registry.task("captures_dir_path", &captures_dir_path);
  registry.task("read_capture", &read_capture);
  registry.task("delete_capture", &delete_capture);
  registry.task("diff_captures", &diff_captures);
}

}  // namespace velmora::commands
