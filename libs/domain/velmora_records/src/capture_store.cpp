/*
 * Keeps command captures as one JSON file each, named by the record's id. Ids are built from
 * sanitized text, and the methods that take an id check it again before it becomes a path, so it
 * cannot lead out of the folder. Saving claims a free name first and then replaces the claimed
 * file with the full content; loading and listing share one strict parser, but a bad file is an
 * error for the first and skipped by the second.
 */
#include "velmora/records/capture_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "velmora/core/atomic_file.hpp"
#include "velmora/core/os_error.hpp"
#include "velmora/core/paths.hpp"
#include "velmora/core/private_folder.hpp"
#include "velmora/core/read_file.hpp"
#include "velmora/core/rfc3339.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/record_reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::records {
namespace {

namespace fs = std::filesystem;

// Counts the plain id as the first try, so the last name tried ends in "-1000".
constexpr int k_max_id_suffix = 1000;

// Only ids that name a file of their own inside the folder pass.
Result<void> check_id(std::string_view id) {
  std::string slug;
  append_slug(id, slug);
  if (slug != id || id.empty() || id == "." || id == "..") return fail("invalid capture id");
  return {};
}

std::string file_name(std::string_view id) { return std::string(id) + ".json"; }


}  // namespace

CaptureMeta meta_of(const CaptureRecord& record) {
  return {record.id, record.device_id, record.command, record.captured_at};
}

void append_slug(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '-';
    // One mark for a whole UTF-8 character, whatever its length.
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // Stops at the first byte that is no continuation byte, so a cut-off character does not
    // swallow the text after it: C3 A9 becomes one "-", while C3 followed by "a" becomes "-a".
    std::size_t taken = 1;
    while (taken < length && i + taken < text.size() && (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
      ++taken;
    }
    i += taken;
  }
}

std::string capture_timestamp(std::chrono::system_clock::time_point time) {
  const auto days = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{days};
  if (static_cast<int>(date.year()) < 0 || static_cast<int>(date.year()) > 9999) return "unknown";
  return core::format_rfc3339_utc(time);
}

std::string timestamp_now_rfc3339() { return capture_timestamp(std::chrono::system_clock::now()); }

// For device "core/sw1" at "2026-03-05T14:07:09.25Z" this gives
// "2026-03-05T14-07-09.25Z__core-sw1". Different device ids can end up as the same stem, as "a/b"
// and "a:b" do; save() then numbers them apart.
std::string make_capture_stem(std::string_view device_id, std::string_view captured_at) {
  std::string id;
  append_slug(captured_at, id);
  id += "__";
  append_slug(device_id, id);
  return id;
}

Result<fs::path> captures_dir() {
  const auto base = core::app_data_dir();
  if (!base) return fail("no OS config directory");
  return *base / "captures";
}

std::string encode_capture_file(const CaptureRecord& record) {
  auto text = json::encode_pretty(record);
  return text ? std::move(*text) : std::string();
}

Result<CaptureRecord> parse_capture_file(std::string_view text) {
  // A repeated key would leave it open which of its values the file means.
  auto value = json::parse_text(text, {.refuse_repeated_keys = true});
  if (!value) return fail("corrupt capture: " + value.error().message);
  auto record = json::read_value<CaptureRecord>(*value);
  if (!record) return fail("corrupt capture: " + record.error().message);
  return record;
}

Result<void> CaptureStore::save(CaptureRecord& record) const {
  if (auto ok = check_id(record.id); !ok) return ok;
  if (auto ok = core::make_private_folder(folder_, {.tighten_existing = true}); !ok) {
    return fail("cannot create captures dir: " + ok.error().message);
  }
  const std::string stem = record.id;
  for (int n = 1; n <= k_max_id_suffix; ++n) {
    // The id is set before the record is encoded, so the id inside the file agrees with its name.
    record.id = n == 1 ? stem : stem + "-" + std::to_string(n);
    const fs::path path = folder_ / file_name(record.id);
    // The name is claimed with an exclusive create, then filled through the
    // atomic write; a listing meanwhile skips the empty file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return fail("cannot write capture: " + core::os_error_text(errno));
    ::close(fd);
    // If filling fails, the claimed file is removed again; left behind, it would keep the name
    // taken.
    if (auto written = core::persist_via_temp_file(path, encode_capture_file(record)); !written) {
      ::unlink(path.c_str());
      return fail("cannot write capture: " + written.error().cause);
    }
    return {};
  }
  // The loop leaves the last numbered id in the record, so the caller's own id is put back.
  record.id = stem;
  return fail("cannot write capture: too many captures with the id " + stem);
}

Result<CaptureRecord> CaptureStore::load(std::string_view id) const {
  // The error is rewrapped because check_id returns a Result of another type.
  if (auto ok = check_id(id); !ok) return std::unexpected(ok.error());
  const auto text = core::read_file(folder_ / file_name(id));
  if (!text) return fail("capture not found: " + text.error().message);
  return parse_capture_file(*text);
}

Result<void> CaptureStore::remove(std::string_view id) const {
  if (auto ok = check_id(id); !ok) return ok;
  if (::unlink((folder_ / file_name(id)).c_str()) != 0) {
    return fail("cannot delete capture: " + core::os_error_text(errno));
  }
  return {};
}

std::vector<CaptureMeta> CaptureStore::list() const {
  struct Entry {
    CaptureMeta meta;
    std::optional<std::chrono::system_clock::time_point> time;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  // A folder that does not exist yet, or cannot be opened, counts as having no captures.
  if (ec) return {};
  for (const auto& entry : it) {
    const fs::path& path = entry.path();
    if (path.extension() != ".json") continue;
    const auto text = core::read_file(path);
    if (!text) continue;
    auto record = parse_capture_file(*text);
    if (!record) continue;
    // A time that cannot be parsed does not drop the capture; it stays empty and the sort places
    // it last.
    auto time = core::parse_rfc3339(record->captured_at);
    entries.push_back({meta_of(*record), time});
  }
  // Newest first by time; equal times by id, so the order does not depend on
  // the folder's enumeration.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.time.has_value() != b.time.has_value()) return a.time.has_value();
    // Times are compared as instants because their texts can sort wrongly: "09.25Z" comes before
    // "09Z" as text, yet it is the later moment.
    if (a.time && *a.time != *b.time) return *a.time > *b.time;
    // Also orders the captures without a time. The larger id goes first, so "x-2" precedes "x".
    return a.meta.id > b.meta.id;
  });
  std::vector<CaptureMeta> out;
  out.reserve(entries.size());
  for (auto& entry : entries) out.push_back(std::move(entry.meta));
  return out;
}

}  // namespace velmora::records
