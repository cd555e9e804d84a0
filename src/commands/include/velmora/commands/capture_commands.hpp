#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/terminal_states.hpp"
#include "velmora/core/diff.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/records/capture_store.hpp"

namespace velmora::core {
// {"lines":[{"op","text"}...],"added","removed"}
void write_json(json::Writer& w, const LineDiff& diff);
}  // namespace velmora::core

namespace velmora::commands {

// A diff of two capture contents, holding the texts its lines point into.
struct CaptureDiff {
  std::shared_ptr<const std::string> first;
  std::shared_ptr<const std::string> second;
  core::LineDiff diff;
};
void write_json(json::Writer& w, const CaptureDiff& diff);

// Runs one command on an SSH session and stores its redacted output.
boost::asio::awaitable<Result<records::CaptureRecord>> capture_on_session(std::shared_ptr<SshContext> ssh,
                                                                         const records::CaptureStore& store,
                                                                         const std::string& session_id,
                                                                         const std::string& command);

// capture_command and run_collection on SSH sessions; list_captures,
// captures_dir_path, read_capture, delete_capture and diff_captures over the
// capture files of the application data folder.
void register_capture_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands
