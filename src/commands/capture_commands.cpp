/*
 * Registers the commands that list, read, delete and compare saved captures, and writes their
 * results as JSON. Commands that need the store open it anew through one helper, and a failure at
 * any step is returned to the caller as the command's error. Comparing loads both captures, diffs
 * their text and sends back only the diff.
 */
#include "velmora/commands/capture_commands.hpp"

#include <string>
#include <vector>

namespace velmora::records {

// Placed in the namespace of its type, where argument-dependent lookup can find it from generic
// JSON code.
void write_json(json::Writer& w, const CaptureMeta& meta) {
  w.begin_object();
  json::write_member(w, "id", meta.id);
  json::write_member(w, "device_id", meta.device_id);
  json::write_member(w, "command", meta.command);
  json::write_member(w, "captured_at", meta.captured_at);
  w.end_object();
}

}  // namespace velmora::records

namespace velmora::core {

// Writes one object per line with its operation and text, followed by the added and removed
// totals.
void write_json(json::Writer& w, const LineDiff& diff) {
  w.begin_object();
  w.key("lines");
  w.begin_array();
  for (const auto& line : diff.lines) {
    w.begin_object();
    json::write_member(w, "op", diff_op_name(line.op));
    json::write_member(w, "text", line.text);
    w.end_object();
  }
  w.end_array();
  json::write_member(w, "added", diff.added);
  json::write_member(w, "removed", diff.removed);
  w.end_object();
}

}  // namespace velmora::core

namespace velmora::commands {

// Only the inner diff is written; the two full texts held by CaptureDiff do not reach the JSON.
void write_json(json::Writer& w, const CaptureDiff& diff) { core::write_json(w, diff.diff); }

namespace {

template <class T>
using awaitable = boost::asio::awaitable<T>;

// Resolves the folder on each call, so no store is kept between commands and a folder error
// surfaces in the command that hit it.
Result<records::CaptureStore> store() {
  auto folder = records::captures_dir();
  if (!folder) return std::unexpected(folder.error());
  return records::CaptureStore(std::move(*folder));
}

}  // namespace

void register_capture_commands(bridge::CommandRegistry& registry) {
  registry.task("list_captures", []() -> awaitable<Result<std::vector<records::CaptureMeta>>> {
    auto captures = store();
    if (!captures) co_return std::unexpected(captures.error());
    co_return captures->list();
  });
  registry.task("captures_dir_path", []() -> awaitable<Result<std::string>> {
    auto folder = records::captures_dir();
    if (!folder) co_return std::unexpected(folder.error());
    co_return folder->string();
  });
  registry.task("read_capture", [](std::string id) -> awaitable<Result<std::string>> {
    auto captures = store();
    if (!captures) co_return std::unexpected(captures.error());
    auto record = captures->load(id);
    if (!record) co_return std::unexpected(record.error());
    // The explicit move is needed because a member of a local is not moved from automatically on
    // return.
    co_return std::move(record->content);
  });
  registry.task("delete_capture", [](std::string id) -> awaitable<Result<void>> {
    auto captures = store();
    if (!captures) co_return std::unexpected(captures.error());
    co_return captures->remove(id);
  });
  registry.task("diff_captures", [](std::string a, std::string b) -> awaitable<Result<CaptureDiff>> {
    auto captures = store();
    if (!captures) co_return std::unexpected(captures.error());
    auto first = captures->load(a);
    if (!first) co_return std::unexpected(first.error());
    auto second = captures->load(b);
    if (!second) co_return std::unexpected(second.error());
    CaptureDiff result;
    // The texts move into shared strings before the diff, which therefore has to read them from
    // the result and not from the emptied records. Copies of the result share these strings
    // instead of duplicating them.
    result.first = std::make_shared<const std::string>(std::move(first->content));
    result.second = std::make_shared<const std::string>(std::move(second->content));
    result.diff = core::line_diff(*result.first, *result.second);
    co_return result;
  });
}

}  // namespace velmora::commands
