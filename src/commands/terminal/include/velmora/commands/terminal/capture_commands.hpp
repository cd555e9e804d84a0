#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/terminal/terminal_states.hpp"
#include "velmora/core/diff.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/records/capture_store.hpp"

namespace velmora::core {
// "equal", "insert" or "delete".
void write_json(json::Writer& w, DiffOpKind op);
}  // namespace velmora::core

namespace velmora::commands {

// A diff of two capture contents, holding the texts its lines point into.
struct CaptureDiff {
  std::shared_ptr<const std::string> first;
  std::shared_ptr<const std::string> second;
  core::LineDiff diff;
};

// What diff_captures answers; the texts are views into a CaptureDiff's texts.
struct DiffLineRow {
  core::DiffOpKind op = core::DiffOpKind::equal;
  std::string_view text;

  static constexpr json::RecordInfo record{.name = "DiffOp"};
  static constexpr auto fields() {
    return std::tuple{json::required("op", &DiffLineRow::op), json::required("text", &DiffLineRow::text)};
  }
};
struct DiffResult {
  std::vector<DiffLineRow> lines;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;

  static constexpr json::RecordInfo record{.name = "DiffResult"};
  static constexpr auto fields() {
    return std::tuple{json::required("lines", &DiffResult::lines), json::required("added", &DiffResult::added),
                      json::required("removed", &DiffResult::removed)};
  }
};
DiffResult diff_result(const core::LineDiff& diff);
void write_json(json::Writer& w, const CaptureDiff& diff);

struct TerminalsState;

// Runs one command on a terminal session of any kind and stores its output as
// redacted text, without the prompt that follows it.
boost::asio::awaitable<Result<records::CaptureRecord>> capture_on_session(TerminalsState& terminals,
                                                                          const records::CaptureStore& store,
                                                                          const std::string& session_id,
                                                                          const std::string& command);

// capture_command and run_collection on SSH sessions; list_captures,
// captures_dir_path, read_capture, delete_capture and diff_captures over the
// capture files of the application data folder.
void register_capture_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands
