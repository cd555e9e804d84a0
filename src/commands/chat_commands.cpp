/*
 * Registers the chat commands and builds the services they run on. Sending a message takes the
 * longest path: it checks the chat's model, begins a turn, gathers the history, a scope-limited
 * view of the open sessions, the tools and the model provider into one input, then spawns a driver
 * and attaches it to the chat. The driver runs as a task of its own and reports through app
 * events, so the command's result says only whether the turn got started. The other commands await
 * a single chat function on the shared chat state.
 */
#include "velmora/commands/chat_commands.hpp"

#include <utility>

#include "velmora/agent/catalogue.hpp"
#include "velmora/agent/dispatcher.hpp"
#include "velmora/agent/pricing.hpp"
#include "velmora/chat/system_prompt.hpp"
#include "velmora/chat/turn_errors.hpp"
#include "velmora/commands/app_state.hpp"
#include "velmora/commands/models.hpp"
#include "velmora/commands/open_sessions.hpp"
#include "velmora/config/data_paths.hpp"
#include "velmora/config/local_models.hpp"
#include "velmora/core/log.hpp"
#include "velmora/redaction/redactor.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::commands {
namespace {

namespace asio = boost::asio;
constexpr std::string_view k_target = "velmora_app_lib::chat";

// The switch has no default, so a compiler with switch warnings can point out an enumerator added
// later. Until it gets a case, such a value falls through to the last return and is treated as
// ssh.
agent::SessionKind agent_kind(session::SessionKind kind) {
  switch (kind) {
    case session::SessionKind::ssh: return agent::SessionKind::ssh;
    case session::SessionKind::console: return agent::SessionKind::console;
    case session::SessionKind::api: return agent::SessionKind::api;
  }
  return agent::SessionKind::ssh;
}

// The open SSH and console sessions as the agent engine reads them, limited
// to the devices of the chat's scope.
class ChatSessionView final : public agent::ScrollbackSource {
 public:
  ChatSessionView(std::shared_ptr<commands::ScrollbackSource> open, std::shared_ptr<const chat::ChatScope> scope)
      : open_(std::move(open)), scope_(std::move(scope)) {}

  std::vector<agent::OpenSessionEntry> list() const override {
    std::vector<agent::OpenSessionEntry> out;
    for (auto& s : open_->list()) {
      // The scope test has to come before the moves below, since device_id is moved out of the
      // entry and would no longer hold the id afterwards.
      if (!scope_->admits(s.device_id)) continue;
      agent::OpenSessionEntry e;
      e.session_id = std::move(s.session_id);
      e.device_id = std::move(s.device_id);
      e.vendor = std::move(s.vendor);
      e.kind = agent_kind(s.kind);
      e.opened_at = std::move(s.opened_at);
      e.api_endpoints = std::move(s.api_endpoints);
      e.listed_id = std::move(s.alias);
      // An entry without a byte count keeps the default of the target field instead of reading an
      // empty optional.
      if (s.scrollback_bytes) e.scrollback_bytes = *s.scrollback_bytes;
      e.commands_this_chat = s.commands_this_chat;
      out.push_back(std::move(e));
    }
    return out;
  }

  // Looks the id up in a new listing and checks its device against the scope before touching any
  // text. With device A in scope and B outside it, reading a session of B returns nullopt without
  // a call to open_->read, the same answer an unknown id gets, so the caller can't tell the two
  // apart.
  std::optional<agent::ScrollbackRead> read(std::string_view session_id) const override {
    const std::string id(session_id);
    bool admitted = false;
    for (const auto& s : open_->list()) admitted = admitted || (s.session_id == id && scope_->admits(s.device_id));
    if (!admitted) return std::nullopt;
    // Being listed doesn't guarantee a result: the read can still come back empty, and that too
    // becomes nullopt.
    auto read = open_->read(id);
    if (!read) return std::nullopt;
    return agent::ScrollbackRead{std::move(read->text), read->at_capacity, read->from_api_session};
  }

 private:
  std::shared_ptr<commands::ScrollbackSource> open_;
  std::shared_ptr<const chat::ChatScope> scope_;
};

// The tool dispatcher of one turn.
std::shared_ptr<agent::ToolDispatcher> make_turn_dispatcher(std::shared_ptr<const agent::ScrollbackSource> sessions,
                                                            std::shared_ptr<redaction::ConversationRedactor> redactor) {
  return std::make_shared<agent::DispatcherImpl>(std::move(sessions), std::move(redactor));
}

// The sink holds its own copy of the app handle because the turn goes on using it after the
// command has returned. Visiting the variant emits the concrete event type under the given name,
// and the result of emit is dropped, so an error returned there doesn't stop the turn.
chat::ChatEventSink event_sink(bridge::AppHandle app) {
  return [app](const std::string& name, const chat::ChatEvent& payload) {
    std::visit([&](const auto& p) { [[maybe_unused]] auto ignored = app.events().emit(name, p); }, payload);
  };
}

// Both model checks come before begin_turn, so a send refused by them leaves no turn begun.
// app_state is a reference that is read after several suspension points, so it must stay alive
// until this coroutine ends.
asio::awaitable<Result<void>> send_chat_message(bridge::AppHandle app, std::shared_ptr<chat::ChatState> state,
                                                const AppState& app_state, std::string chat_id, std::string text) {
  const auto local = config::local_models_settings();
  // A rejected setting is logged and doesn't fail the send.
  if (local.warning) {
    VLOG_WARN(k_target, {{"warning", *local.warning}}, "local-models config value rejected; using default");
  }
  auto model = co_await chat::chat_model(*state, chat_id);
  if (!model) co_return std::unexpected(model.error());
  if (chat::is_local_model_id(*model)) {
    if (auto ok = chat::check_local_models_enabled(local.enabled); !ok) co_return ok;
  }
  // The text is moved because it has no further use here, while chat_id stays intact for the
  // driver and for attach_turn.
  auto start = co_await chat::begin_turn(*state, chat_id, std::move(text));
  if (!start) co_return std::unexpected(start.error());

  const auto engine = app_state.policies->engine;
  // The policy entries are worked out once and moved into the prompt callback, so they stay fixed
  // for the turn, while the session list is handed in anew on each call.
  auto policies = chat::vendor_policy_entries(*engine);
  auto consoles = app.state<ConsoleState>();
  auto open = std::make_shared<OpenSessionsSource>(app_state.ssh, consoles, nullptr);
  // One view serves both the dispatcher and the turn input, so tools and prompt work under the
  // same device scope, the one begin_turn returned.
  auto view = std::make_shared<const ChatSessionView>(std::move(open), start->scope);
  auto redactor = std::make_shared<redaction::ConversationRedactor>();

  agent::TurnInput input;
  input.history = chat::history_from_transcript(start->transcript);
  input.dispatcher = make_turn_dispatcher(view, redactor);
  input.sessions = view;
  input.captures = std::make_shared<const agent::NoCaptures>();
  input.system_prompt = [policies = std::move(policies)](const std::vector<agent::OpenSessionEntry>& current,
                                                         const std::vector<agent::OpenSessionEntry>&,
                                                         const std::vector<agent::OpenCaptureEntry>&) {
    return chat::build_prompt_sections(current, policies, {});
  };
  input.tools = agent::tool_definitions();
  // Model id, limits and provider all derive from start->model and must stay in step; taking one
  // of them from elsewhere could pair a provider with another model's limits.
  input.model_id = start->model;
  input.limits = agent::loop_limits_for_model(start->model);
  input.provider = state->services.resolve(start->model);
  // This is the handle begin_turn returned; one created here would have no link to the turn it
  // began.
  input.cancel = start->cancel;

  auto ex = co_await asio::this_coro::executor;
  // The driver shares ownership of the chat state and gets its own chat_id and input, because it
  // can outlive this coroutine's frame.
  auto driver = runtime::spawn(ex, chat::drive_chat_turn(state, event_sink(app), chat_id, std::move(input)));
  // Attaching needs the task handle, so it can only follow the spawn. Nothing holds the driver
  // back until then, so don't assume it is still unstarted here.
  co_await chat::attach_turn(*state, chat_id, std::move(driver));
  co_return Result<void>{};
}

}  // namespace

// The services keep only a plain pointer to the pool, so the pool must outlive them and every copy
// of them.
chat::ChatServices chat_services(std::shared_ptr<llm::CloudClient> cloud, runtime::BlockingPool& pool) {
  chat::ChatServices services;
  // Held by shared pointer so that copies of the resolve callback use one resolver and keep it
  // alive.
  auto resolver = std::make_shared<const llm::ProviderResolver>(make_provider_resolver(std::move(cloud)));
  services.resolve = [resolver](std::string_view model_id) -> std::shared_ptr<const llm::ModelProvider> {
    return resolver->resolve(model_id);
  };
  // The folder and the enabled flag are asked for on each call, not stored here, and a failed
  // lookup is passed on as the error.
  services.history_settings = []() -> Result<chat::HistorySettings> {
    auto dirs = config::chat_history_dir();
    if (!dirs) return std::unexpected(dirs.error());
    return chat::HistorySettings{dirs->folder, dirs->enabled};
  };
  services.blocking = &pool;
  return services;
}

// The handlers are coroutine lambdas without captures, and should stay so: captures live in the
// closure, not in the coroutine frame, and would dangle if the closure went away while a call was
// suspended. What a handler needs comes in as a parameter.
void register_chat_commands(bridge::CommandRegistry& registry) {
  registry.task("chat_create", [](chat::ChatState& state, std::string model) -> asio::awaitable<Result<std::string>> {
    auto id = co_await chat::create_chat(state, std::move(model));
    co_return id;
  });
  registry.task("chat_list", [](chat::ChatState& state) -> asio::awaitable<Result<std::vector<chat::ChatSummary>>> {
    auto list = co_await chat::list_chats(state);
    co_return list;
  });
  registry.task("chat_messages",
                [](chat::ChatState& state, std::string chat_id) -> asio::awaitable<Result<std::vector<chat::ChatMessage>>> {
                  auto messages = co_await chat::chat_messages(state, std::move(chat_id));
                  co_return messages;
                });
  registry.task("chat_set_model",
                [](chat::ChatState& state, std::string chat_id, std::string model) -> asio::awaitable<Result<void>> {
                  auto done = co_await chat::set_chat_model(state, std::move(chat_id), std::move(model));
                  co_return done;
                });
  // A missing device list and an empty one are different values, and both reach set_chat_scope
  // unchanged.
  registry.task("chat_set_scope",
                [](chat::ChatState& state, std::string chat_id,
                   std::optional<std::vector<std::string>> device_ids) -> asio::awaitable<Result<void>> {
                  auto done = co_await chat::set_chat_scope(state, std::move(chat_id), std::move(device_ids));
                  co_return done;
                });
  registry.task("chat_set_auto_approve_gets",
                [](chat::ChatState& state, std::string chat_id, bool enabled) -> asio::awaitable<Result<void>> {
                  auto done = co_await chat::set_chat_auto_approve_gets(state, std::move(chat_id), enabled);
                  co_return done;
                });
  // Takes the chat state as a shared pointer, unlike the commands that use a plain reference,
  // because the spawned driver needs it after this command has finished.
  registry.task("chat_send_message",
                [](bridge::AppHandle app, std::shared_ptr<chat::ChatState> state, AppState& app_state,
                   ApprovalState&, std::string chat_id, std::string text) -> asio::awaitable<Result<void>> {
                  auto sent = co_await send_chat_message(app, std::move(state), app_state, std::move(chat_id),
                                                         std::move(text));
                  co_return sent;
                });
  registry.task("chat_cancel",
                [](bridge::AppHandle, chat::ChatState& state, ApprovalState&,
                   std::string chat_id) -> asio::awaitable<Result<void>> {
                  auto done = co_await chat::cancel_chat(state, std::move(chat_id), nullptr);
                  co_return done;
                });
  // No result is read from destroy_chat, so the command reports success once the await completes.
  registry.task("chat_destroy",
                [](bridge::AppHandle, chat::ChatState& state, ApprovalState&,
                   std::string chat_id) -> asio::awaitable<Result<void>> {
                  co_await chat::destroy_chat(state, std::move(chat_id), nullptr);
                  co_return Result<void>{};
                });
}

}  // namespace velmora::commands
