/*
 * Holds the open chats in one map and runs their life: create, restore, change, start and cancel
 * turns, destroy. A turn begins with begin_turn, which records the user text and hands out copies
 * and shared objects; drive_chat_turn then consumes the agent loop's events, and attach_turn
 * stores the driver's handle so that the turn can be aborted. The map is used under state.mutex,
 * while history files are read, written and removed on the blocking pool with that mutex released.
 * Transcripts therefore go to disk as snapshots, and a write checks afterwards whether its chat
 * still exists.
 */
#include "velmora/chat/chat_state.hpp"

#include <algorithm>
#include <exception>

#include <boost/asio/this_coro.hpp>

#include "velmora/chat/history_files.hpp"
#include "velmora/chat/turn_errors.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::chat {
namespace {

namespace asio = boost::asio;
constexpr std::string_view k_target = "velmora_app_lib::chat";
constexpr std::string_view k_not_found = "chat not found";

ChatSession new_session(std::string model, std::uint64_t created_at) {
  ChatSession s;
  s.model = std::move(model);
  s.created_at = created_at;
  return s;
}

// Runs `fn` on the blocking pool; a failure of the job itself is its text.
template <class F>
asio::awaitable<std::expected<std::invoke_result_t<F&>, std::string>> on_pool(runtime::BlockingPool& pool, F fn) {
  try {
    // For the file jobs that return a Result, the caller gets two layers: the outer error means
    // the job threw, the inner one that the file operation itself failed. Both need checking.
    auto value = co_await pool.spawn_blocking(std::move(fn));
    co_return value;
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
}

std::vector<ChatSummary> sorted_entries(const std::unordered_map<std::string, ChatSession>& chats) {
  auto rows = collect_chat_entries(chats);
  // Equal times are settled by id, because the map's iteration order is not fixed: b at 100, a at
  // 100 and c at 90 come out as c, a, b.
  std::sort(rows.begin(), rows.end(), [](const ChatEntry& a, const ChatEntry& b) {
    if (a.created_secs != b.created_secs) return a.created_secs < b.created_secs;
    return a.summary.chat_id < b.summary.chat_id;
  });
  std::vector<ChatSummary> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.summary));
  return out;
}

void restore_chat_sessions(std::unordered_map<std::string, ChatSession>& chats, std::vector<LoadedChat> loaded) {
  for (auto& l : loaded) {
    // A chat already open wins over its file, whose content may be older than the transcript in
    // memory.
    if (chats.contains(l.chat_id)) continue;
    // The save time stands in for the creation time, so restored chats are listed by when they
    // were last written.
    auto session = new_session(std::move(l.model), l.saved_at);
    session.transcript = std::move(l.messages);
    chats.emplace(std::move(l.chat_id), std::move(session));
  }
}

asio::awaitable<void> restore_once(ChatState& state, const std::filesystem::path& folder) {
  // Held through the whole restore: a second caller waits here, then sees `restored` and returns,
  // so that its list includes the restored chats.
  auto once = co_await state.restore_mutex.lock();
  if (state.restored) co_return;
  std::size_t open = 0;
  {
    auto guard = co_await state.mutex.lock();
    open = state.chats.size();
  }
  // Only the free places are filled: with a cap of 10 and 3 chats open, at most 7 files are
  // restored. At or above the cap the subtraction would wrap around, so the load is skipped.
  if (open < k_restore_tab_cap) {
    auto load = [folder, count = k_restore_tab_cap - open] { return load_chat_histories(folder, count); };
    auto loaded = co_await on_pool(*state.services.blocking, std::move(load));
    // The chat mutex was free during the file reads, so chats may have been added meanwhile;
    // restore_chat_sessions checks each id again.
    if (loaded && !loaded->empty()) {
      auto guard = co_await state.mutex.lock();
      restore_chat_sessions(state.chats, std::move(*loaded));
    }
  }
  // Set even when nothing was loaded, so the folder is read for restoring only once per state.
  state.restored = true;
}

std::string compact(const agent::ToolResult& result) { return agent::encode_tool_result(result); }

// The text and error flag of a finished tool call, for its event and entry.
std::pair<std::string, bool> output_of(const agent::ToolOutcomeValue& outcome) {
  // A plain string is the outcome of a failed call: its text becomes the output and the flag is
  // set.
  if (const auto* text = std::get_if<std::string>(&outcome)) return {*text, true};
  const auto& result = std::get<agent::ToolResult>(outcome);
  bool is_error = false;
  // A proposal that was not carried out is a valid result, but it counts as an error for the page
  // and the transcript.
  if (const auto* proposed = std::get_if<agent::ProposeCommandResult>(&result)) is_error = !proposed->executed;
  return {compact(result), is_error};
}

nlohmann::json tool_call_json(const agent::ToolCall& call) {
  try {
    return agent::tool_call_to_json(call);
  } catch (const std::exception&) {
    // The event still goes out with a null call, so one value that cannot be converted does not
    // end the turn.
    return nullptr;
  }
}

// Writes an earlier tool call as text for the model: a marker line, then a JSON object with its
// name, input, result and error flag. If encoding fails, "{}" follows the marker.
std::string prior_tool_round(const ChatMessage::ToolUse& t) {
  nlohmann::json body = nlohmann::json::object();
  body["input"] = t.input;
  body["is_error"] = t.is_error;
  body["result"] = t.output;
  body["tool_called"] = t.name;
  auto text = json::encode_pretty(body);
  return "[prior tool round]\n" + (text ? *text : std::string("{}"));
}

}  // namespace

asio::awaitable<std::string> create_chat(ChatState& state, std::string model) {
  std::string id = core::new_uuid_v4();
  auto guard = co_await state.mutex.lock();
  // The id is copied into the map because it is also returned. Nothing is written to disk yet; the
  // first file appears when the chat is persisted.
  state.chats.emplace(id, new_session(std::move(model), unix_seconds_now()));
  co_return id;
}

// Reads the map without locking, so the caller must hold the chat mutex.
std::vector<ChatEntry> collect_chat_entries(const std::unordered_map<std::string, ChatSession>& chats) {
  std::vector<ChatEntry> out;
  out.reserve(chats.size());
  for (const auto& [id, chat] : chats) out.push_back({chat.created_at, ChatSummary{id, chat.model}});
  return out;
}

asio::awaitable<std::vector<ChatSummary>> list_chats(ChatState& state) {
  auto settings = state.services.history_settings();
  if (!settings) {
    // A settings error only skips the restore; the chats in memory are still listed. With history
    // disabled, `restored` stays false, so enabling it later still restores.
    VLOG_WARN(k_target, {{"error", settings.error().message}}, "chat history misconfigured; restore skipped");
  } else if (settings->enabled) {
    co_await restore_once(state, settings->folder);
  }
  auto guard = co_await state.mutex.lock();
  co_return sorted_entries(state.chats);
}

asio::awaitable<Result<std::vector<ChatMessage>>> chat_messages(ChatState& state, std::string chat_id) {
  auto guard = co_await state.mutex.lock();
  const auto it = state.chats.find(chat_id);
  if (it == state.chats.end()) co_return fail(std::string(k_not_found));
  // Returns a copy, so a running turn can go on adding entries after the lock is released.
  co_return it->second.transcript;
}

asio::awaitable<Result<void>> set_chat_model(ChatState& state, std::string chat_id, std::string model) {
  {
    auto guard = co_await state.mutex.lock();
    const auto it = state.chats.find(chat_id);
    if (it == state.chats.end()) co_return fail(std::string(k_not_found));
    it->second.model = std::move(model);
  }
  // Called after the guard's block has ended, because persist_chat_history takes the same mutex.
  co_await persist_chat_history(state, chat_id);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> set_chat_scope(ChatState& state, std::string chat_id,
                                             std::optional<std::vector<std::string>> device_ids) {
  auto guard = co_await state.mutex.lock();
  const auto it = state.chats.find(chat_id);
  if (it == state.chats.end()) co_return fail(std::string(k_not_found));
  // Changed through the shared object that begin_turn also hands out, so a turn already running
  // sees the new scope.
  it->second.scope->set(std::move(device_ids));
  co_return Result<void>{};
}

asio::awaitable<Result<void>> set_chat_auto_approve_gets(ChatState& state, std::string chat_id, bool enabled) {
  auto guard = co_await state.mutex.lock();
  const auto it = state.chats.find(chat_id);
  if (it == state.chats.end()) co_return fail(std::string(k_not_found));
  // Shared with a running turn in the same way as the scope, so the switch takes effect without a
  // new turn.
  it->second.auto_approve_gets->store(enabled);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> cancel_chat(ChatState& state, std::string chat_id, WithdrawPending withdraw) {
  std::shared_ptr<agent::CancelSignal> signal;
  {
    auto guard = co_await state.mutex.lock();
    const auto it = state.chats.find(chat_id);
    if (it == state.chats.end()) co_return fail(std::string(k_not_found));
    // Emptying the handle before the abort leaves the chat without a running turn, so the next
    // begin_turn does not abort it again.
    if (auto turn = std::exchange(it->second.running_turn, std::nullopt)) turn->abort();
    signal = it->second.cancel_signal;
  }
  // The agent loop is separate from the driver just aborted and needs its own signal to stop.
  signal->cancel();
  // Ends the waits of approvals and questions still open for this chat; an empty callback is
  // skipped.
  if (withdraw) co_await withdraw(chat_id);
  // The aborted driver may not reach its own save, so the entries recorded so far are written
  // here.
  co_await persist_chat_history(state, chat_id);
  co_return Result<void>{};
}

// An unknown id is not an error: the map step is skipped and the file is still removed.
asio::awaitable<void> destroy_chat(ChatState& state, std::string chat_id, WithdrawPending withdraw) {
  if (withdraw) co_await withdraw(chat_id);
  {
    auto guard = co_await state.mutex.lock();
    const auto it = state.chats.find(chat_id);
    if (it != state.chats.end()) {
      if (it->second.running_turn) it->second.running_turn->abort();
      // The loop is a task of its own: its signal stops it too, so that no
      // loop outlives its chat.
      it->second.cancel_signal->cancel();
      state.chats.erase(it);
    }
  }
  auto settings = state.services.history_settings();
  if (!settings) {
    VLOG_WARN(k_target, {{"chat_id", chat_id}, {"error", settings.error().message}},
              "chat history misconfigured; close-time delete skipped");
    co_return;
  }
  // Runs whether or not history is enabled, so a file saved before it was switched off goes too.
  // The chat was erased first, which lets a write still under way notice that its chat is gone.
  auto remove = [folder = settings->folder, chat_id] { return remove_chat_history(folder, chat_id); };
  auto removed = co_await on_pool(*state.services.blocking, std::move(remove));
  if (!removed) {
    VLOG_WARN(k_target, {{"chat_id", chat_id}, {"error", removed.error()}}, "chat history delete task failed");
  } else if (!*removed) {
    VLOG_WARN(k_target, {{"chat_id", chat_id}, {"error", removed->error().message}}, "chat history delete failed");
  }
}

asio::awaitable<void> persist_chat_history(ChatState& state, std::string chat_id) {
  auto settings = state.services.history_settings();
  if (!settings) {
    VLOG_WARN(k_target, {{"chat_id", chat_id}, {"error", settings.error().message}},
              "chat history misconfigured; write skipped");
    co_return;
  }
  if (!settings->enabled) co_return;
  std::string model;
  std::vector<ChatMessage> transcript;
  {
    auto guard = co_await state.mutex.lock();
    const auto it = state.chats.find(chat_id);
    if (it == state.chats.end()) co_return;
    // Model and transcript are copied under one lock, so the file describes a single moment, and
    // the slow write runs without blocking other chats.
    model = it->second.model;
    transcript = it->second.transcript;
  }
  auto write = [folder = settings->folder, chat_id, model = std::move(model),
                transcript = std::move(transcript)]() mutable {
    return write_chat_history(folder, chat_id, model, std::move(transcript));
  };
  auto written = co_await on_pool(*state.services.blocking, std::move(write));
  if (!written) {
    VLOG_WARN(k_target, {{"chat_id", chat_id}, {"error", written.error()}}, "chat history write task failed");
    co_return;
  }
  if (!*written) {
    VLOG_WARN(k_target, {{"chat_id", chat_id}, {"error", written->error().message}}, "chat history write failed");
    co_return;
  }
  // A destroy may slip in during the write: the snapshot is taken, destroy_chat erases the chat
  // and removes its file, then the write puts the file back. Finding the chat gone here means that
  // the file must be removed again.
  bool present = false;
  {
    auto guard = co_await state.mutex.lock();
    present = state.chats.contains(chat_id);
  }
  if (present) co_return;
  auto remove = [folder = settings->folder, chat_id] { return remove_chat_history(folder, chat_id); };
  auto removed = co_await on_pool(*state.services.blocking, std::move(remove));
  if (!removed || !*removed) {
    const std::string error = !removed ? removed.error() : removed->error().message;
    VLOG_WARN(k_target, {{"chat_id", chat_id}, {"error", error}}, "post-destroy history cleanup failed");
  }
}

// The id is taken by reference, so the caller's string must live until the awaitable has finished.
asio::awaitable<Result<std::string>> chat_model(ChatState& state, const std::string& chat_id) {
  auto guard = co_await state.mutex.lock();
  const auto it = state.chats.find(chat_id);
  if (it == state.chats.end()) co_return fail(std::string(k_not_found));
  co_return it->second.model;
}

asio::awaitable<Result<TurnStart>> begin_turn(ChatState& state, const std::string& chat_id, std::string text) {
  auto guard = co_await state.mutex.lock();
  const auto it = state.chats.find(chat_id);
  if (it == state.chats.end()) co_return fail(std::string(k_not_found));
  auto& chat = it->second;
  if (auto turn = std::exchange(chat.running_turn, std::nullopt)) {
    turn->abort();
    // The earlier turn's loop would otherwise run on unseen, still able to
    // raise approval requests for this chat.
    chat.cancel_signal->cancel();
  }
  // Each turn gets its own signal: the previous one may already be cancelled, and cancelling the
  // old loop must not stop the new one.
  chat.cancel_signal = std::make_shared<agent::CancelSignal>();
  // Added before the copy below, so the transcript in TurnStart ends with the new user text.
  chat.transcript.push_back(ChatMessage::user(std::move(text)));
  // Model and transcript are snapshots for this turn; the scope and the auto-approve switch are
  // shared with the chat, so later changes reach the turn.
  co_return TurnStart{chat.model, chat.transcript,        chat.cancel_signal,  chat.always_allow,
                      chat.scope, chat.auto_approve_gets, chat.session_aliases};
}

asio::awaitable<void> attach_turn(ChatState& state, const std::string& chat_id, runtime::TaskHandle<void> driver) {
  auto guard = co_await state.mutex.lock();
  const auto it = state.chats.find(chat_id);
  // The chat can be destroyed between begin_turn and this call; then there is no session to hold
  // the handle, and it is dropped.
  if (it == state.chats.end()) {
    VLOG_WARN(k_target, {{"chat_id", chat_id}}, "chat session destroyed mid-send");
    co_return;
  }
  it->second.running_turn = std::move(driver);
}

std::vector<agent::HistoryEntry> history_from_transcript(const std::vector<ChatMessage>& transcript) {
  std::vector<agent::HistoryEntry> out;
  out.reserve(transcript.size());
  // Transcript entries carry no times, so the whole history gets the same one.
  const auto now = std::chrono::system_clock::now();
  for (const auto& m : transcript) {
    std::visit(
        [&](const auto& entry) {
          using T = std::decay_t<decltype(entry)>;
          if constexpr (std::is_same_v<T, ChatMessage::User>) {
            out.push_back({agent::history::User{entry.text}, now});
          } else if constexpr (std::is_same_v<T, ChatMessage::Assistant>) {
            out.push_back({agent::history::Assistant{entry.text}, now});
          } else {
            // Earlier tool calls are replayed as assistant text, not as real calls, because the
            // transcript keeps only their outcome.
            out.push_back({agent::history::Assistant{prior_tool_round(entry)}, now});
          }
        },
        m.value);
  }
  return out;
}

std::string_view stop_reason_text(const agent::StopReason& reason) {
  using K = agent::StopReason::Kind;
  switch (reason.kind) {
    case K::end_turn: return "end_turn";
    case K::checkpoint: return "checkpoint";
    case K::stream_timeout: return "stream_timeout";
    case K::user_aborted: return "user_aborted";
    case K::provider_error: return "provider_error";
  }
  // Reached only for a value outside the enumerators; the switch covers each listed kind.
  return "end_turn";
}

std::string tool_result_name(const agent::ToolOutcomeValue& outcome) {
  if (std::holds_alternative<std::string>(outcome)) return "(error)";
  return std::string(agent::tool_name(std::get<agent::ToolResult>(outcome)));
}

// Shares ownership of the state, so the state stays valid for as long as the driver runs.
asio::awaitable<void> drive_chat_turn(std::shared_ptr<ChatState> state, ChatEventSink sink, std::string chat_id,
                                      agent::TurnInput input) {
  auto ex = co_await asio::this_coro::executor;
  auto events = agent::start_agent_loop(ex, std::move(input));
  // Collects the text of the whole turn. Tool entries go into the transcript as they finish and
  // this text only at completion: "A", a tool call, "B" is stored as the tool entry followed by
  // "AB".
  std::string buffer;
  for (;;) {
    auto next = co_await events.recv();
    if (!next) break;
    auto& item = *next;
    if (auto* delta = std::get_if<agent::event::TextDelta>(&item)) {
      // Appended before the next line moves the text into the event.
      buffer += delta->text;
      sink(ChatDeltaEvent{std::move(delta->text)});
    } else if (auto* begin = std::get_if<agent::event::ToolUseBegin>(&item)) {
      sink(ToolCallEvent{begin->id, tool_call_json(begin->call)});
    } else if (auto* end = std::get_if<agent::event::ToolUseEnd>(&item)) {
      auto [output, is_error] = output_of(end->outcome);
      {
        auto guard = co_await state->mutex.lock();
        // Looked up anew for each event, because the chat may have been destroyed since the last
        // one and a kept iterator would dangle.
        const auto it = state->chats.find(chat_id);
        if (it != state->chats.end()) {
          // The output is copied here and moved only into the event below; the order matters.
          it->second.transcript.push_back({ChatMessage::ToolUse{end->id, tool_result_name(end->outcome), nullptr,
                                                                output, is_error}});
        }
      }
      sink(ToolOutputEvent{end->id, std::move(output), is_error});
    } else if (auto* round = std::get_if<agent::event::Iteration>(&item)) {
      sink(ChatIterationEvent{round->round, TokenUsage::of(round->cumulative_usage)});
    } else {
      auto& done = std::get<agent::event::Completed>(item);
      if (done.stop_reason.kind == agent::StopReason::Kind::provider_error) {
        sink(ChatNoticeEvent{provider_error_text(done.stop_reason.error),
                             classify_provider_error(done.stop_reason.error)});
      }
      {
        auto guard = co_await state->mutex.lock();
        const auto it = state->chats.find(chat_id);
        if (it != state->chats.end()) {
          if (!buffer.empty()) it->second.transcript.push_back(ChatMessage::assistant(std::move(buffer)));
          // The transcript is complete and the handle cleared before ChatDoneEvent goes out, so a
          // receiver that then reads the messages finds the final text.
          it->second.running_turn.reset();
        } else if (!buffer.empty()) {
          VLOG_WARN(k_target, {{"chat_id", chat_id}}, "chat session vanished before completion");
        }
      }
      // Only a checkpoint reports its round count; the other reasons send 0.
      const std::uint32_t rounds = done.stop_reason.kind == agent::StopReason::Kind::checkpoint
                                       ? done.stop_reason.rounds
                                       : 0;
      sink(ChatDoneEvent{TokenUsage::of(done.usage), std::string(stop_reason_text(done.stop_reason)), rounds});
      // Comes after the done event, so the page does not wait for the disk. If the chat is gone by
      // now, this returns without writing.
      co_await persist_chat_history(*state, chat_id);
      VLOG_INFO(k_target, {{"chat_id", chat_id}, {"stop_reason", stop_reason_text(done.stop_reason)}},
                "agent loop complete");
      co_return;
    }
  }
  VLOG_WARN(k_target, {{"chat_id", chat_id}}, "agent loop stream ended without Completed");
  {
    auto guard = co_await state->mutex.lock();
    const auto it = state->chats.find(chat_id);
    // Clears the handle here as well, since the Completed branch that normally does it was not
    // reached.
    if (it != state->chats.end()) it->second.running_turn.reset();
  }
  co_await persist_chat_history(*state, chat_id);
}

}  // namespace velmora::chat
