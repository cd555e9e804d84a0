#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/json/fields.hpp"

namespace velmora::records {

// One stored command capture; `content` is the redacted output.
struct CaptureRecord {
  std::string id;
  std::string device_id;
  std::string command;
  std::string captured_at;
  std::string content;

  static constexpr json::RecordInfo record{.name = "CaptureRecord"};
  static constexpr auto fields() {
    using R = CaptureRecord;
    return std::tuple{json::required("id", &R::id), json::required("device_id", &R::device_id),
                      json::required("command", &R::command), json::required("captured_at", &R::captured_at),
                      json::required("content", &R::content)};
  }
};

// A capture without its content.
struct CaptureMeta {
  std::string id;
  std::string device_id;
  std::string command;
  std::string captured_at;

  static constexpr json::RecordInfo record{.name = "CaptureMeta"};
  static constexpr auto fields() {
    using M = CaptureMeta;
    return std::tuple{json::required("id", &M::id), json::required("device_id", &M::device_id),
                      json::required("command", &M::command), json::required("captured_at", &M::captured_at)};
  }
};

CaptureMeta meta_of(const CaptureRecord& record);

// Appends `text` to `out` with every character other than an ASCII letter,
// digit, "-", "." or "_" replaced by one "-".
void append_slug(std::string_view text, std::string& out);

// "2026-03-05T14:07:09.25Z"; "unknown" for a year outside 0 to 9999.
std::string capture_timestamp(std::chrono::system_clock::time_point time);
std::string timestamp_now_rfc3339();

// The sanitized time, "__", the sanitized device id.
std::string make_capture_stem(std::string_view device_id, std::string_view captured_at);

// "captures" in the application data folder; "no OS config directory" when
// there is none. Touches nothing on disk.
Result<std::filesystem::path> captures_dir();

// The capture files of one folder: "<id>.json", pretty-printed JSON, 0600 in
// a 0700 folder.
class CaptureStore {
 public:
  explicit CaptureStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }

  // Writes a new file for `record` under an id no other capture has: when
  // its id is taken, "-2", "-3", ... is added to it (and to `record.id`).
  Result<void> save(CaptureRecord& record) const;
  Result<CaptureRecord> load(std::string_view id) const;
  Result<void> remove(std::string_view id) const;
  // Every readable capture, newest first by the time it was taken (texts
  // that are no time come last); unreadable files are left out.
  std::vector<CaptureMeta> list() const;

 private:
  std::filesystem::path folder_;
};

// The file's text of a record, and the record of a file's text.
std::string encode_capture_file(const CaptureRecord& record);
Result<CaptureRecord> parse_capture_file(std::string_view text);

}  // namespace velmora::records
