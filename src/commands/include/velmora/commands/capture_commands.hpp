#pragma once

#include <memory>
#include <string>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/core/diff.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/records/capture_store.hpp"

namespace velmora::records {
// {"id","device_id","command","captured_at"}
void write_json(json::Writer& w, const CaptureMeta& meta);
}  // namespace velmora::records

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

// list_captures, captures_dir_path, read_capture, delete_capture and
// diff_captures over the capture files of the application data folder.
void register_capture_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands
