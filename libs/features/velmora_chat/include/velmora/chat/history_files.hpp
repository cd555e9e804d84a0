#pragma once

// Chat history files: one compact JSON file per chat, "<chat id>.json" in the
// history folder, written redacted and replaced atomically; read back when
// saved chats are restored. Synchronous file work: callers run it on the
// blocking pool.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/chat/records.hpp"
#include "velmora/core/error.hpp"

namespace velmora::chat {

inline constexpr std::uintmax_t k_max_history_file_bytes = 8388608;
inline constexpr std::size_t k_max_restored_messages = 400;

struct LoadedChat {
  std::string chat_id;
  std::string model;
  std::vector<ChatMessage> messages;
  std::uint64_t saved_at = 0;
};

// Redacts the texts and outputs, then replaces the file. Missing folders are
// created private to the user (0700), the file is 0600.
Result<void> write_chat_history(const std::filesystem::path& folder, std::string_view chat_id, std::string_view model,
                                std::vector<ChatMessage> messages);

// At most `restore_count` chats, oldest first; bad files are skipped with a
// warning. Never fails.
std::vector<LoadedChat> load_chat_histories(const std::filesystem::path& folder, std::size_t restore_count);

// A missing file is success.
Result<void> remove_chat_history(const std::filesystem::path& folder, std::string_view chat_id);

// The file's last path component, or "<unnamed>".
std::string history_log_name(const std::filesystem::path& path);

// Whole seconds since 1970, 0 before it.
std::uint64_t unix_seconds_now();

}  // namespace velmora::chat
