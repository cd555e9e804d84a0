/*
 * Defines the plain structs and enums that cross the JSON boundary between the page and the file
 * code. Each struct carries a `record` name and a `fields()` tuple that ties JSON keys to member
 * pointers, with `required` or `optional` saying whether a key may be missing. Enums travel as
 * words: `write_json` looks the word up by the enum's numeric value, and the `ValueReader`
 * specializations at the end hand incoming values to the `read_*` functions. A member left out of
 * `fields()` exists in C++ only, so the two lists have to be changed together.
 */
#pragma once

// What the file browser and the transfer queue exchange with the page.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velmora/core/error.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/json/value_reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::files {

// The enumerators' order is part of the contract: their values, counted from 0, index the text
// arrays below.
enum class EntryKind : std::uint8_t { file, dir, symlink, other };
enum class Direction : std::uint8_t { upload, download };
enum class OverwritePolicy : std::uint8_t { overwrite, skip };
enum class TransferState : std::uint8_t { queued, running, done, error, cancelled };

// Each array follows its enum's order, one word per enumerator. For example, `EntryKind::symlink`
// is 2 and picks "symlink". Reordering only one side would send wrong words without a compile
// error.
inline constexpr std::array<std::string_view, 4> k_entry_kind_texts = {"file", "dir", "symlink", "other"};
inline constexpr std::array<std::string_view, 2> k_direction_texts = {"upload", "download"};
inline constexpr std::array<std::string_view, 2> k_overwrite_policy_texts = {"overwrite", "skip"};
inline constexpr std::array<std::string_view, 5> k_transfer_state_texts = {"queued", "running", "done", "error",
                                                                           "cancelled"};

// Declared without bodies because only the forward declarations of nlohmann::json are included
// here. A failed read comes back in the `Result`.
Result<EntryKind> read_entry_kind(const nlohmann::json& v);
Result<Direction> read_direction(const nlohmann::json& v);
Result<OverwritePolicy> read_overwrite_policy(const nlohmann::json& v);
Result<TransferState> read_transfer_state(const nlohmann::json& v);

// These overloads live in the enums' own namespace, so an unqualified `write_json` call finds them
// by argument-dependent lookup. The index is not checked, so the value must be one of the declared
// enumerators.
inline void write_json(json::Writer& w, EntryKind v) { w.value(k_entry_kind_texts[static_cast<std::size_t>(v)]); }
inline void write_json(json::Writer& w, Direction v) { w.value(k_direction_texts[static_cast<std::size_t>(v)]); }
inline void write_json(json::Writer& w, OverwritePolicy v) {
  w.value(k_overwrite_policy_texts[static_cast<std::size_t>(v)]);
}
inline void write_json(json::Writer& w, TransferState v) {
  w.value(k_transfer_state_texts[static_cast<std::size_t>(v)]);
}

// One entry of a local or remote folder listing.
struct FileEntry {
  std::string name;
  EntryKind kind = EntryKind::other;
  // Unset means the size is not known, which differs from a size of 0.
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime;
  std::optional<std::string> perms;  // remote entries only
  std::optional<std::string> symlink_target;

  static constexpr json::RecordInfo record{.name = "FileEntry"};
  static constexpr auto fields() {
    return std::tuple{
        json::required("name", &FileEntry::name),   json::required("kind", &FileEntry::kind),
        json::optional("size", &FileEntry::size),   json::optional("mtime", &FileEntry::mtime),
        json::optional("perms", &FileEntry::perms), json::optional("symlink_target", &FileEntry::symlink_target)};
  }
};

struct DirectoryListing {
  std::string path;
  // Absent, not an empty string, when there is no parent to offer.
  std::optional<std::string> parent;
  std::vector<FileEntry> entries;
  // For remote listings, names left out count against the cap too, so a cut listing can hold fewer
  // entries than the cap.
  bool truncated = false;
  // Names left out of `entries` because no file name here may hold them (a
  // backslash, a newline, a tab or another control character).
  std::uint64_t skipped = 0;

  static constexpr json::RecordInfo record{.name = "DirectoryListing"};
  static constexpr auto fields() {
    return std::tuple{json::required("path", &DirectoryListing::path),
                      json::optional("parent", &DirectoryListing::parent),
                      json::required("entries", &DirectoryListing::entries),
                      json::required("truncated", &DirectoryListing::truncated),
                      json::required("skipped", &DirectoryListing::skipped)};
  }
};

struct FilesSessionInfo {
  std::string session_id;
  std::string label;
  std::string home;

  static constexpr json::RecordInfo record{.name = "FilesSessionInfo"};
  static constexpr auto fields() {
    return std::tuple{json::required("session_id", &FilesSessionInfo::session_id),
                      json::required("label", &FilesSessionInfo::label),
                      json::required("home", &FilesSessionInfo::home)};
  }
};

struct LocalRoot {
  std::string path;
  std::string label;

  static constexpr json::RecordInfo record{.name = "LocalRoot"};
  static constexpr auto fields() {
    return std::tuple{json::required("path", &LocalRoot::path), json::required("label", &LocalRoot::label)};
  }
};

struct TransferItem {
  std::string source_path;
  std::string dest_dir;

  static constexpr json::RecordInfo record{.name = "TransferItem"};
  static constexpr auto fields() {
    return std::tuple{json::required("source_path", &TransferItem::source_path),
                      json::required("dest_dir", &TransferItem::dest_dir)};
  }
};

struct FilesConflictArgs {
  std::string session_id;
  Direction direction = Direction::upload;
  std::vector<TransferItem> items;

  static constexpr json::RecordInfo record{.name = "FilesConflictArgs"};
  static constexpr auto fields() {
    return std::tuple{json::required("session_id", &FilesConflictArgs::session_id),
                      json::required("direction", &FilesConflictArgs::direction),
                      json::required("items", &FilesConflictArgs::items)};
  }
};

// Inherits the session, direction and items, and adds what to do when a target exists. Its own
// `record` and `fields()` hide the base's; without them it would be described as a
// FilesConflictArgs and `policy` would be lost.
struct FilesEnqueueArgs : FilesConflictArgs {
  OverwritePolicy policy = OverwritePolicy::overwrite;

  static constexpr json::RecordInfo record{.name = "FilesEnqueueArgs"};
  static constexpr auto fields() {
    // The base lists three fields, matching the 3 here, and `policy` is joined on after them as
    // the fourth. A change to the number of fields in FilesConflictArgs has to be carried over to
    // this call.
    return std::tuple_cat(json::inherited_fields<FilesEnqueueArgs, FilesConflictArgs, 0, 3>(),
                          std::tuple{json::required("policy", &FilesEnqueueArgs::policy)});
  }
};

struct TransferTicket {
  std::string id;
  Direction direction = Direction::upload;
  std::string name;

  static constexpr json::RecordInfo record{.name = "TransferTicket"};
  static constexpr auto fields() {
    return std::tuple{json::required("id", &TransferTicket::id), json::required("direction", &TransferTicket::direction),
                      json::required("name", &TransferTicket::name)};
  }
};

// The payload of "files:transfer:update" (the page's TransferProgress).
struct TransferUpdate {
  std::string session_id;
  std::string id;
  Direction direction = Direction::upload;
  TransferState state = TransferState::queued;
  // The transfer's own name, or that of the file being shown while one stands in for it.
  std::string name;
  // Counts within the file being shown, not the whole transfer: it starts again at 0 with a new
  // file, so it may fall from one update to the next.
  std::uint64_t bytes_done = 0;
  std::optional<std::uint64_t> bytes_total;
  std::uint64_t files_done = 0;
  std::optional<std::uint64_t> files_total;
  // Unset until the transfer has run for `k_rate_threshold`, since a rate over a shorter time
  // would mean little.
  std::optional<std::uint64_t> rate_bps;
  // Not the length of `warnings`: skips go on being counted after the cap on kept texts is
  // reached, while a warning about something copied adds a text but no skip.
  std::uint64_t skipped = 0;
  std::vector<std::string> warnings;
  std::optional<std::string> error;

  // The JSON record name differs from the struct's because `TransferProgress` is already the
  // progress callback type in this namespace, in sftp_client.hpp.
  static constexpr json::RecordInfo record{.name = "TransferProgress"};
  static constexpr auto fields() {
    return std::tuple{json::required("session_id", &TransferUpdate::session_id),
                      json::required("id", &TransferUpdate::id),
                      json::required("direction", &TransferUpdate::direction),
                      json::required("state", &TransferUpdate::state),
                      json::required("name", &TransferUpdate::name),
                      json::required("bytes_done", &TransferUpdate::bytes_done),
                      json::optional("bytes_total", &TransferUpdate::bytes_total),
                      json::required("files_done", &TransferUpdate::files_done),
                      json::optional("files_total", &TransferUpdate::files_total),
                      json::optional("rate_bps", &TransferUpdate::rate_bps),
                      json::required("skipped", &TransferUpdate::skipped),
                      json::required("warnings", &TransferUpdate::warnings),
                      json::optional("error", &TransferUpdate::error)};
  }
};

}  // namespace velmora::files

// Specializations must be declared in a namespace enclosing the primary template, hence outside
// velmora::files. They also have to be seen before any code instantiates the reader for these
// enums, so they belong in the header that defines the enums.
template <>
struct velmora::json::ValueReader<velmora::files::EntryKind> {
  static constexpr std::string_view name = "EntryKind";
  static Result<files::EntryKind> read(const nlohmann::json& v) { return files::read_entry_kind(v); }
};
template <>
struct velmora::json::ValueReader<velmora::files::Direction> {
  static constexpr std::string_view name = "Direction";
  static Result<files::Direction> read(const nlohmann::json& v) { return files::read_direction(v); }
};
template <>
struct velmora::json::ValueReader<velmora::files::OverwritePolicy> {
  static constexpr std::string_view name = "OverwritePolicy";
  static Result<files::OverwritePolicy> read(const nlohmann::json& v) { return files::read_overwrite_policy(v); }
};
template <>
struct velmora::json::ValueReader<velmora::files::TransferState> {
  static constexpr std::string_view name = "TransferState";
  static Result<files::TransferState> read(const nlohmann::json& v) { return files::read_transfer_state(v); }
};
