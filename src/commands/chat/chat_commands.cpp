/*
 * Provides the chat commands and assembles everything an agent turn needs. Sending a message
 * checks the model, begins the turn, builds a gated tool dispatcher over sessions, captures and
 * policies, and then spawns a driver that reports through page events. The other commands mostly
 * forward to the chat module, with cancel and destroy also supplying a way to withdraw approval
 * requests still waiting on the page. The chat state is shared with the driver, so it stays alive
 * while a turn runs.
 */
#include "velmora/commands/chat/chat_commands.hpp"

#include <utility>

#include "velmora/agent/catalogue.hpp"
#include "velmora/agent/dispatcher.hpp"
#include "velmora/agent/pricing.hpp"
#include "velmora/chat/approvals.hpp"
#include "velmora/chat/command_runner.hpp"
#include "velmora/chat/gated_dispatcher.hpp"
#include "velmora/chat/system_prompt.hpp"
#include "velmora/chat/turn_errors.hpp"
#include "velmora/commands/chat/agent_gate.hpp"
#include "velmora/commands/chat/agent_ports.hpp"
#include "velmora/commands/chat/events.hpp"
#include "velmora/commands/kernel/open_sessions.hpp"
#include "velmora/commands/kernel/policy_tables.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/config/data_paths.hpp"
#include "velmora/config/local_models.hpp"
#include "velmora/core/log.hpp"
#include "velmora/redaction/redactor.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::commands {
namespace {

namespace asio = boost::asio;
constexpr std::string_view k_chat_target = "velmora_app_lib::chat";

// The tool dispatcher of one turn, with the scoped view it reads.
std::shared_ptr<chat::GatedToolDispatcher> make_turn_dispatcher(chat::GateSources sources) {
  return std::make_shared<chat::GatedToolDispatcher>(chat::make_gate_parts(std::move(sources)));
}

// Builds the callback that cancels a chat's waiting proposals and tells the page. It owns its app
// handle and a share of the approval state because it runs after this function has returned. The
// coroutine reads both from the closure, so the closure must outlive the awaited call.
chat::WithdrawPending withdraw_pending(bridge::AppHandle app, std::shared_ptr<chat::ApprovalState> approvals) {
  return [app, approvals](std::string chat_id) -> asio::awaitable<void> {
    AppApprovalEvents events(app);
    chat::cancel_pending_proposals(*approvals, events, chat_id);
    co_return;
  };
}

// The chat's event of each payload type.
const auto& chat_event(const chat::ChatDeltaEvent&) { return page_events::chat_text_delta; }
const auto& chat_event(const chat::ToolCallEvent&) { return page_events::chat_tool_use_begin; }
const auto& chat_event(const chat::ToolOutputEvent&) { return page_events::chat_tool_use_end; }
const auto& chat_event(const chat::ChatIterationEvent&) { return page_events::chat_iteration; }
const auto& chat_event(const chat::ChatNoticeEvent&) { return page_events::chat_error; }
const auto& chat_event(const chat::ChatDoneEvent&) { return page_events::chat_completed; }

// Copies the chat id because the sink is used after the sending command's own variables are gone.
// The visit picks the chat_event overload by payload type, so a new payload type needs an overload
// too.
chat::ChatEventSink event_sink(bridge::AppHandle app, const std::string& chat_id) {
  return [app, chat_id](const chat::ChatEvent& payload) {
    // The event is addressed to this one chat through of(chat_id). A failed emit is dropped on
    // purpose, so the sink reports no error to the turn.
    std::visit([&](const auto& p) { [[maybe_unused]] auto ignored = app.events().emit(chat_event(p).of(chat_id), p); },
               payload);
  };
}

// Prepares and starts one turn. Checks that can refuse the message come before begin_turn, so a
// refused model leaves no turn begun. Both references are read after suspension points and must
// stay valid until this coroutine ends.
asio::awaitable<Result<void>> send_chat_message(bridge::AppHandle app, std::shared_ptr<chat::ChatState> state,
                                                const TerminalsState& terminals, const PolicyState& policy,
                                                std::string chat_id, std::string text) {
  // Read for each message, so a changed setting applies from the next one. A rejected value is
  // only logged, and the turn goes on with the default.
  const auto local = config::local_models_settings();
  if (local.warning) {
    VLOG_WARN(k_chat_target, {{"warning", *local.warning}}, "local-models config value rejected; using default");
  }
  auto model = co_await chat::chat_model(*state, chat_id);
  if (!model) co_return std::unexpected(model.error());
  // The enabled switch matters only for local model ids; other models skip this check.
  if (chat::is_local_model_id(*model)) {
    if (auto ok = chat::check_local_models_enabled(local.enabled); !ok) co_return ok;
  }
  auto start = co_await chat::begin_turn(*state, chat_id, std::move(text));
  if (!start) co_return std::unexpected(start.error());

  // One engine is held for the whole setup, so the policy entries in the prompt and the checks in
  // the gate come from the same tables.
  const auto engine = policy.tables->engine;
  auto policies = chat::vendor_policy_entries(*engine);
  auto redactor = std::make_shared<redaction::ConversationRedactor>();

  chat::GateSources sources;
  sources.chat_id = chat_id;
  // The ports are optional, and so is each function in them, which is why every use tests both.
  // Without them the turn still runs, with no API caller and no API sessions.
  const auto ports = app.states().try_get<AgentPorts>();
  std::shared_ptr<ApiSessionSource> api_sessions;
  if (ports && ports->api_sessions) api_sessions = ports->api_sessions(app);
  if (ports && ports->api_caller) sources.api = ports->api_caller(app);
  sources.open_sessions = std::make_shared<const AgentSessionsSource>(
      std::make_shared<OpenSessionsSource>(terminals.registry, std::move(api_sessions)));
  std::shared_ptr<const agent::CaptureSource> captures;
  if (ports && ports->captures) captures = ports->captures(app);
  // An empty source stands in when no port supplies captures, so the code below always has an
  // object to pass on.
  if (!captures) captures = std::make_shared<const agent::NoCaptures>();
  // Copied, not moved, because the turn input needs the same source further down.
  sources.captures = captures;
  sources.runner = make_session_command_runner(terminals);
  sources.policies = engine;
  sources.approval_state = app.state<chat::ApprovalState>();
  sources.events = std::make_shared<AppApprovalEvents>(app);
  // Scope, aliases and approval settings come from what begin_turn returned, so the gate works
  // with the values of this turn.
  sources.scope = start->scope;
  sources.aliases = start->session_aliases;
  sources.always_allow = start->always_allow;
  sources.auto_approve_gets = start->auto_approve_gets;
  sources.redactor = redactor;
  auto dispatcher = make_turn_dispatcher(std::move(sources));
  // The loop gets the dispatcher's view and not sources.open_sessions, so it sees the sessions
  // under the same scope as the tools.
  std::shared_ptr<const agent::ScrollbackSource> view = dispatcher->sessions();

  agent::TurnInput input;
  // The history comes from the transcript that begin_turn returned, so begin_turn has to run
  // first.
  input.history = chat::history_from_transcript(start->transcript);
  input.dispatcher = dispatcher;
  input.sessions = view;
  input.captures = captures;
  // A function, not a fixed string, so the prompt can be built from the sessions passed in at each
  // call. Capture entries are fetched anew each time as well, and the list is empty without a
  // port. It owns its captures because the input outlives this coroutine.
  input.system_prompt = [policies = std::move(policies), ports, app](const std::vector<agent::OpenSessionEntry>& current,
                                                                     const std::vector<agent::OpenSessionEntry>&,
                                                                     const std::vector<agent::OpenCaptureEntry>&) {
    return chat::build_prompt_sections(current, policies,
                                       ports && ports->capture_entries ? ports->capture_entries(app)
                                                                       : std::vector<chat::AgentCaptureEntry>{});
  };
  input.tools = agent::tool_definitions();
  // The limits and the provider are both derived from start->model, the model recorded for this
  // turn, and not from the one checked earlier.
  input.model_id = start->model;
  input.limits = agent::loop_limits_for_model(start->model);
  input.provider = state->services.resolve(start->model);
  input.cancel = start->cancel;

  auto ex = co_await asio::this_coro::executor;
  // The turn runs as its own task, and its handle goes to attach_turn so that the chat keeps hold
  // of it. This coroutine does not await the driver itself; progress reaches the page through the
  // event sink.
  auto driver = runtime::spawn(ex, chat::drive_chat_turn(state, event_sink(app, chat_id), chat_id, std::move(input)));
  co_await chat::attach_turn(*state, chat_id, std::move(driver));
  co_return Result<void>{};
}

asio::awaitable<Result<std::string>> chat_create(chat::ChatState& state, std::string model) {
  auto id = co_await chat::create_chat(state, std::move(model));
  co_return id;
}

asio::awaitable<Result<std::vector<chat::ChatSummary>>> chat_list(chat::ChatState& state) {
  auto list = co_await chat::list_chats(state);
  co_return list;
}

asio::awaitable<Result<std::vector<chat::ChatMessage>>> chat_messages(chat::ChatState& state, std::string chat_id) {
  auto messages = co_await chat::chat_messages(state, std::move(chat_id));
  co_return messages;
}

asio::awaitable<Result<void>> chat_set_model(chat::ChatState& state, std::string chat_id, std::string model) {
  auto done = co_await chat::set_chat_model(state, std::move(chat_id), std::move(model));
  co_return done;
}

// The optional is passed on untouched, so a missing list and an empty list remain distinct for
// set_chat_scope.
asio::awaitable<Result<void>> chat_set_scope(chat::ChatState& state, std::string chat_id,
                                             std::optional<std::vector<std::string>> device_ids) {
  auto done = co_await chat::set_chat_scope(state, std::move(chat_id), std::move(device_ids));
  co_return done;
}

asio::awaitable<Result<void>> chat_set_auto_approve_gets(chat::ChatState& state, std::string chat_id, bool enabled) {
  auto done = co_await chat::set_chat_auto_approve_gets(state, std::move(chat_id), enabled);
  co_return done;
}

asio::awaitable<Result<void>> chat_send_message(bridge::AppHandle app, std::shared_ptr<chat::ChatState> state,
                                                TerminalsState& terminals, PolicyState& policy, chat::ApprovalState&,
                                                std::string chat_id, std::string text) {
  auto sent = co_await send_chat_message(app, std::move(state), terminals, policy, std::move(chat_id), std::move(text));
  co_return sent;
}

// The withdraw callback goes along with the request, so cancel_chat can clear proposals that the
// page is still showing for this chat.
asio::awaitable<Result<void>> chat_cancel(bridge::AppHandle app, chat::ChatState& state,
                                          std::shared_ptr<chat::ApprovalState> approvals, std::string chat_id) {
  auto done = co_await chat::cancel_chat(state, std::move(chat_id), withdraw_pending(app, approvals));
  co_return done;
}

// Uses the same withdraw callback as chat_cancel but reports success once destroy_chat has
// finished, with no result of its own to pass on.
asio::awaitable<Result<void>> chat_destroy(bridge::AppHandle app, chat::ChatState& state,
                                           std::shared_ptr<chat::ApprovalState> approvals, std::string chat_id) {
  co_await chat::destroy_chat(state, std::move(chat_id), withdraw_pending(app, approvals));
  co_return Result<void>{};
}

}  // namespace

// Bundles what the chat module needs from the application. The resolver is shared with the
// callback, but the pool is kept as a plain pointer and must outlive the returned services.
chat::ChatServices chat_services(std::shared_ptr<const llm::ProviderResolver> resolver, runtime::BlockingPool& pool) {
  chat::ChatServices services;
  services.resolve = [resolver](std::string_view model_id) -> std::shared_ptr<const llm::ModelProvider> {
    return resolver->resolve(model_id);
  };
  // Looked up on each call, so a change to the history folder or its enabled flag is seen without
  // rebuilding the services.
  services.history_settings = []() -> Result<chat::HistorySettings> {
    auto dirs = config::chat_history_dir();
    if (!dirs) return std::unexpected(dirs.error());
    return chat::HistorySettings{dirs->folder, dirs->enabled};
  };
  services.blocking = &pool;
  return services;
}

// The strings are the names under which the commands are called, so renaming one means changing
// its callers too.
void register_chat_commands(bridge::CommandRegistry& registry) {
  registry.task("chat_create", &chat_create);
  registry.task("chat_list", &chat_list);
  registry.task("chat_messages", &chat_messages);
  registry.task("chat_set_model", &chat_set_model);
  registry.task("chat_set_scope", &chat_set_scope);
  registry.task("chat_set_auto_approve_gets", &chat_set_auto_approve_gets);
  registry.task("chat_send_message", &chat_send_message);
  registry.task("chat_cancel", &chat_cancel);
  registry.task("chat_destroy", &chat_destroy);
}

}  // namespace velmora::commands
