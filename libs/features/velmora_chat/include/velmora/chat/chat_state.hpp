#pragma once

// The open chats of the process and the operations of the chat commands on
// them; the turn driver that turns one agent turn's events into the chat's
// events and transcript entries; the saving of a chat's history.
//
// One asynchronous mutex guards the table; it is held for a lookup or a
// short update only, never across a spawn, an emit or file work.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/agent/agent_loop.hpp"
#include "velmora/agent/history.hpp"
#include "velmora/chat/always_allow.hpp"
#include "velmora/chat/records.hpp"
#include "velmora/chat/session_scope.hpp"
#include "velmora/core/error.hpp"
#include "velmora/llm/provider.hpp"
#include "velmora/runtime/async_mutex.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::runtime {
class BlockingPool;
}

namespace velmora::chat {

struct ChatSession {
  std::vector<ChatMessage> transcript;
  std::string model;
  std::shared_ptr<agent::CancelSignal> cancel_signal = std::make_shared<agent::CancelSignal>();
  std::shared_ptr<AlwaysAllowLists> always_allow = std::make_shared<AlwaysAllowLists>();
  std::shared_ptr<DeviceScope> scope = std::make_shared<DeviceScope>();
  std::shared_ptr<std::atomic<bool>> auto_approve_gets = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ChatSessionAliases> session_aliases = std::make_shared<ChatSessionAliases>();
  std::uint64_t created_at = 0;
  std::optional<runtime::TaskHandle<void>> running_turn;
};

// One open chat as chat_list starts from: whole seconds since 1970 when it
// was created, and its summary.
struct ChatEntry {
  std::uint64_t created_secs = 0;
  ChatSummary summary;
};

// One entry per chat in map order; the caller holds the table's lock and
// sorts.
std::vector<ChatEntry> collect_chat_entries(const std::unordered_map<std::string, ChatSession>& chats);

struct HistorySettings {
  std::filesystem::path folder;
  bool enabled = false;
};

// Where the chat's collaborators come from; every member is set.
struct ChatServices {
  // The provider of a model id; never fails.
  std::function<std::shared_ptr<const llm::ModelProvider>(std::string_view model_id)> resolve;
  // The history folder and switch, read afresh at every call.
  std::function<Result<HistorySettings>()> history_settings;
  runtime::BlockingPool* blocking = nullptr;
};

// The page's events of one chat's turn, each told apart by its payload's type.
using ChatEventSink = std::function<void(const ChatEvent& payload)>;

// Withdraws the pending round trips of a chat; the chat commands wait for it.
using WithdrawPending = std::function<boost::asio::awaitable<void>(std::string chat_id)>;

inline constexpr std::size_t k_restore_tab_cap = 8;

class ChatState {
 public:
  static constexpr std::string_view state_name = "ChatState";

  explicit ChatState(ChatServices services) : services(std::move(services)) {}

  ChatServices services;
  runtime::AsyncMutex mutex;
  std::unordered_map<std::string, ChatSession> chats;

  // The single restore of chat_list.
  runtime::AsyncMutex restore_mutex;
  bool restored = false;  // guarded by restore_mutex
};

// The commands' bodies.
boost::asio::awaitable<std::string> create_chat(ChatState& state, std::string model);
boost::asio::awaitable<std::vector<ChatSummary>> list_chats(ChatState& state);
boost::asio::awaitable<Result<std::vector<ChatMessage>>> chat_messages(ChatState& state, std::string chat_id);
boost::asio::awaitable<Result<void>> set_chat_model(ChatState& state, std::string chat_id, std::string model);
boost::asio::awaitable<Result<void>> set_chat_scope(ChatState& state, std::string chat_id,
                                                    std::optional<std::vector<std::string>> device_ids);
boost::asio::awaitable<Result<void>> set_chat_auto_approve_gets(ChatState& state, std::string chat_id, bool enabled);
boost::asio::awaitable<Result<void>> cancel_chat(ChatState& state, std::string chat_id, WithdrawPending withdraw);
boost::asio::awaitable<void> destroy_chat(ChatState& state, std::string chat_id, WithdrawPending withdraw);

// Saves the chat's history file when history is on; logs its failures.
boost::asio::awaitable<void> persist_chat_history(ChatState& state, std::string chat_id);

// What a new turn of a chat starts from, taken under the table lock after
// the user entry was appended and an earlier turn was stopped.
struct TurnStart {
  std::string model;
  std::vector<ChatMessage> transcript;
  std::shared_ptr<agent::CancelSignal> cancel;
  std::shared_ptr<AlwaysAllowLists> always_allow;
  std::shared_ptr<DeviceScope> scope;
  std::shared_ptr<std::atomic<bool>> auto_approve_gets;
  std::shared_ptr<ChatSessionAliases> session_aliases;
};

// The model id of the chat, or "chat not found".
boost::asio::awaitable<Result<std::string>> chat_model(ChatState& state, const std::string& chat_id);
// Stops a running turn (its driver and its loop), gives the chat a fresh
// cancel signal and appends the user entry.
boost::asio::awaitable<Result<TurnStart>> begin_turn(ChatState& state, const std::string& chat_id, std::string text);
// Keeps the driver's handle as the chat's running turn; a chat destroyed
// meanwhile leaves the turn running unattended.
boost::asio::awaitable<void> attach_turn(ChatState& state, const std::string& chat_id, runtime::TaskHandle<void> driver);

// The history of a turn, one entry per transcript entry.
std::vector<agent::HistoryEntry> history_from_transcript(const std::vector<ChatMessage>& transcript);

// "end_turn" and the like.
std::string_view stop_reason_text(const agent::StopReason& reason);

// "read_scrollback" and the like, "(error)" for an error text.
std::string tool_result_name(const agent::ToolOutcomeValue& outcome);

// The body of the turn task: runs the agent loop and follows it to its end.
boost::asio::awaitable<void> drive_chat_turn(std::shared_ptr<ChatState> state, ChatEventSink sink, std::string chat_id,
                                             agent::TurnInput input);

}  // namespace velmora::chat
