/*
 * Saves, removes and restores chat histories, one JSON file per chat, named after the chat id.
 * Saving redacts the messages, encodes them and writes them through a temporary file. Loading
 * chooses candidates by file time, parses them, then orders the survivors by the save time stored
 * inside. Files that cannot be used are skipped and left on disk, so one bad file does not stop
 * the rest from loading. Writing and removing report failures to the caller, while loading logs or
 * passes over them and returns what it could read.
 */
#include "velmora/chat/history_files.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

#include "velmora/core/atomic_file.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/private_folder.hpp"
#include "velmora/core/read_file.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/redaction/redactor.hpp"

namespace velmora::chat {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view k_history_target = "velmora_app_lib::chat_history";

// The chat id in double quotes, with backslash escapes for quotes,
// backslashes and control characters.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\u{";
      if (u >= 0x10) out += hex[u >> 4];
      out += hex[u & 0xf];
      out += '}';
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// The id becomes part of a file name, so writing and removing call this before they build a path;
// something like "../x" is refused here.
Result<void> check_chat_id(std::string_view chat_id) {
  if (!core::is_uuid(chat_id)) return fail("refusing a non-UUID chat id: " + quoted(chat_id));
  return {};
}

// Built on first use and then shared by later saves; C++ makes that first construction happen once
// even with several threads.
const redaction::Redactor& history_redactor() {
  static const redaction::Redactor redactor;
  return redactor;
}

// What is known about a file before it is opened: enough to sort and cut the list without reading
// the contents.
struct Candidate {
  fs::path path;
  fs::file_time_type written;
  std::string stem;
};

}  // namespace

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string history_log_name(const fs::path& path) {
  const auto name = path.filename().string();
  // A path that ends in a separator, such as "chats/", has an empty file name.
  if (name.empty()) return "<unnamed>";
  return core::decode_utf8_lossy(name);
}

// Takes the messages by value, so redaction changes this copy and not the caller's own. The file
// replaces the chat's earlier one as a whole; nothing is appended.
Result<void> write_chat_history(const fs::path& folder, std::string_view chat_id, std::string_view model,
                                std::vector<ChatMessage> messages) {
  if (auto ok = check_chat_id(chat_id); !ok) return ok;
  const auto& redactor = history_redactor();
  for (auto& m : messages) {
    std::visit(
        [&redactor](auto& entry) {
          // ToolUse keeps its text in output, the other alternatives in text. The choice is made
          // at compile time, so a new alternative without a text member will not build until it is
          // handled here.
          if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, ChatMessage::ToolUse>) {
            entry.output = redaction::redact_text(redactor, entry.output);
          } else {
            entry.text = redaction::redact_text(redactor, entry.text);
          }
        },
        m.value);
  }
  ChatHistoryFile file;
  file.chat_id = std::string(chat_id);
  file.model = std::string(model);
  file.saved_at = unix_seconds_now();
  file.messages = std::move(messages);
  // Encoding comes before any disk work, so a failure here leaves an earlier saved file as it was.
  auto bytes = json::encode_compact(file);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto made = core::make_private_folder(folder); !made) {
    return fail("cannot create the history folder: " + made.error().message);
  }
  auto written = core::persist_via_temp_file(folder / (std::string(chat_id) + ".json"), *bytes);
  if (!written) return fail(written.error().message());
  return {};
}

Result<void> remove_chat_history(const fs::path& folder, std::string_view chat_id) {
  if (auto ok = check_chat_id(chat_id); !ok) return ok;
  std::error_code ec;
  fs::remove(folder / (std::string(chat_id) + ".json"), ec);
  // A file that is already gone counts as removed, so calling this twice for the same chat
  // succeeds.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return fail("could not remove the chat history file: " + ec.message());
  }
  return {};
}

// Returns at most restore_count chats, oldest save first. The work is done in two rounds: a cheap
// one on file times to limit how many files are read, and a final one on the saved_at values
// inside them.
std::vector<LoadedChat> load_chat_histories(const fs::path& folder, std::size_t restore_count) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened, for instance because nothing was ever saved, gives an empty
  // list and not an error.
  if (ec) return {};
  std::vector<Candidate> candidates;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // If listing fails midway, the files gathered so far are still used.
    if (ec) break;
    const fs::path& path = it->path();
    const std::string ext = path.extension().string();
    const std::string stem = path.stem().string();
    if (ext != ".json" || !core::is_valid_utf8(stem)) continue;
    if (!core::is_uuid(stem)) {
      VLOG_WARN(k_history_target, {{"file", history_log_name(path)}},
                "ignoring non-UUID file in the chat history folder");
      continue;
    }
    std::error_code size_ec;
    const auto size = it->file_size(size_ec);
    // Checked before reading, so an oversized file is never loaded into memory here. When the size
    // cannot be read the file stays in, and the later read decides.
    if (!size_ec && size > k_max_history_file_bytes) {
      VLOG_WARN(k_history_target, {{"file", history_log_name(path)}, {"bytes", size}},
                "skipping oversized chat history file");
      continue;
    }
    std::error_code time_ec;
    // On failure the library returns the smallest file time, which sorts the file as the oldest.
    const auto written = it->last_write_time(time_ec);
    candidates.push_back({path, written, stem});
  }
  // Newest first, so the cut below drops the oldest. Equal times fall back to the name, which
  // keeps the choice the same between runs.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.written != b.written) return a.written > b.written;
    return a.stem > b.stem;
  });
  // Twice the wanted number is kept as a reserve for files that turn out unreadable, corrupt or
  // empty. With restore_count 5 and 12 candidates, 10 are read and 2 are skipped. Very large
  // counts are held at the maximum, since doubling them would wrap around.
  const std::size_t limit = restore_count > std::numeric_limits<std::size_t>::max() / 2
                                ? std::numeric_limits<std::size_t>::max()
                                : restore_count * 2;
  if (candidates.size() > limit) {
    VLOG_WARN(k_history_target, {{"skipped", candidates.size() - limit}},
              "older chat histories left on disk (tab cap); they are not deleted");
    candidates.resize(limit);
  }
  std::vector<LoadedChat> loaded;
  for (const auto& c : candidates) {
    auto bytes = core::read_file(c.path);
    if (!bytes) {
      VLOG_WARN(k_history_target, {{"file", history_log_name(c.path)}}, "skipping unreadable chat history file");
      continue;
    }
    auto file = read_chat_history_file(*bytes);
    if (!file) {
      VLOG_WARN(k_history_target, {{"file", history_log_name(c.path)}}, "skipping corrupt chat history file");
      continue;
    }
    if (file->version != k_chat_history_version) {
      VLOG_WARN(k_history_target, {{"file", history_log_name(c.path)}, {"version", file->version}},
                "skipping chat history from an unknown format version");
      continue;
    }
    if (file->messages.empty()) continue;
    auto& messages = file->messages;
    if (messages.size() > k_max_restored_messages) {
      // Keeps the tail of the conversation and drops messages from the front.
      messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(k_max_restored_messages));
    }
    // The chat id is taken from the file name, which was checked as a UUID above, and not from the
    // contents.
    loaded.push_back({c.stem, std::move(file->model), std::move(messages), file->saved_at});
  }
  // File times only picked the candidates; the final order follows the stored save time, oldest
  // first, with the id breaking ties.
  std::sort(loaded.begin(), loaded.end(), [](const LoadedChat& a, const LoadedChat& b) {
    if (a.saved_at != b.saved_at) return a.saved_at < b.saved_at;
    return a.chat_id < b.chat_id;
  });
  if (loaded.size() > restore_count) {
    // The oldest are at the front now, so the surplus goes from there: 7 loaded with restore_count
    // 5 drops the first 2.
    loaded.erase(loaded.begin(), loaded.end() - static_cast<std::ptrdiff_t>(restore_count));
  }
  return loaded;
}

}  // namespace velmora::chat
