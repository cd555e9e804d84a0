/*
 * Runs the desktop program from command line to exit code. run() checks arguments and settings,
 * hands over to an already running instance if there is one, builds the context, and lets
 * DesktopShell::start wire states, commands, dispatcher and router for a window or a page server.
 * Page calls go through the router to the dispatcher, and events go back through the emitter. Exit
 * requests meet on the main loop, where live work can hold them back. The destructor ends sessions
 * first, then the runtime, then the states.
 */
#include "velmora/app/desktop_shell.hpp"
#include "velmora/app/start_states.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "velmora/app/agent_ports.hpp"
#include "velmora/app/command_bodies.hpp"
#include "velmora/app/policy_setup.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/bridge/page_calls.hpp"
#include "velmora/chat/approvals.hpp"
#include "velmora/commands/api/api_registry.hpp"
#include "velmora/commands/chat/agent_gate.hpp"
#include "velmora/commands/chat/chat_commands.hpp"
#include "velmora/commands/chat/chat_snippet.hpp"
#include "velmora/commands/chat/models.hpp"
#include "velmora/commands/files/files_commands.hpp"
#include "velmora/commands/frame/cloud_commands.hpp"
#include "velmora/commands/frame/fonts.hpp"
#include "velmora/commands/frame/framework.hpp"
#include "velmora/commands/frame/menu.hpp"
#include "velmora/commands/frame/network.hpp"
#include "velmora/commands/frame/second_instance.hpp"
#include "velmora/commands/frame/settings_commands.hpp"
#include "velmora/commands/frame/shell_states.hpp"
#include "velmora/commands/inventory/inventory_commands.hpp"
#include "velmora/commands/inventory/secret_commands.hpp"
#include "velmora/commands/kernel/api_trust_state.hpp"
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/commands/kernel/policy_tables.hpp"
#include "velmora/commands/kernel/secrets_state.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/commands/pcap/pcap_commands.hpp"
#include "velmora/commands/terminal/capture_commands.hpp"
#include "velmora/commands/terminal/local_terminal_commands.hpp"
#include "velmora/commands/terminal/session_record_commands.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"
#include "velmora/commands/terminal/terminal_states.hpp"
#include "velmora/config/config_file.hpp"
#include "velmora/config/data_paths.hpp"
#include "velmora/config/settings.hpp"
#include "velmora/config/switches.hpp"
#include "velmora/connect/connect_state.hpp"
#include "velmora/core/log.hpp"
#include "velmora/http/url.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/shell/desktop_window.hpp"
#include "velmora/shell/opener.hpp"
#include "velmora/shell/page_server.hpp"
#include "velmora/shell/save_dialog.hpp"
#include "velmora/ssh/host_key.hpp"

namespace velmora::app {

namespace {

using bridge::App;
using bridge::CommandRegistry;
using bridge::Dispatcher;
using commands::CheckItem;
using commands::MenuHost;

// Shows a folder with the desktop's file manager.
class DesktopFolderOpener final : public config::FolderOpener {
 public:
  Result<void> open_folder(const std::filesystem::path& folder) override {
    if (auto opened = shell::open_folder_with_default_handler(folder); !opened) return fail(opened.error());
    return {};
  }
};

// Lets the dispatcher queue work on the shell's loop. It keeps only a reference, so the loop has
// to outlive it; run() declares the loop before the shell for that reason.
class GlibMainThread final : public bridge::MainThread {
 public:
  explicit GlibMainThread(shell::MainLoop& loop) : loop_(loop) {}
  void execute(std::function<void()> work) override { loop_.execute(std::move(work)); }

 private:
  shell::MainLoop& loop_;
};

// A check item that names its window weakly. The menu state keeps such items after the window may
// have gone; set_checked then fails with a message and checked() reads false.
class WindowCheckItem final : public CheckItem {
 public:
  WindowCheckItem(std::weak_ptr<shell::DesktopWindow> window, std::string id)
      : window_(std::move(window)), id_(std::move(id)) {}
  Result<void> set_checked(bool checked) override {
    auto window = window_.lock();
    if (!window || !window->set_checked(id_, checked)) return fail("menu item " + id_ + " is gone");
    return {};
  }
  bool checked() const override {
    auto window = window_.lock();
    return window && window->is_checked(id_).value_or(false);
  }

 private:
  std::weak_ptr<shell::DesktopWindow> window_;
  std::string id_;
};

class WindowMenu final : public MenuHost {
 public:
  explicit WindowMenu(std::shared_ptr<shell::DesktopWindow> window) : window_(std::move(window)) {}
  Result<void> install(const shell::MenuSpec& spec) override { return window_->install_menu(spec); }
  std::shared_ptr<CheckItem> check_item(std::string_view id) override {
    // This tests whether the item exists, not whether it is ticked: an unticked item gives an
    // optional holding false, which still counts as present, and only an unknown id gives nullptr.
    if (!window_->is_checked(id)) return nullptr;
    return std::make_shared<WindowCheckItem>(window_, std::string(id));
  }

 private:
  std::shared_ptr<shell::DesktopWindow> window_;
};

// The save dialog over the window, shown on the main thread. The window is
// made before the page can call and kept until the shell ends.
class WindowSaveDialog final : public commands::SaveFileDialog {
 public:
  // Takes a getter instead of a window pointer because start() makes this dialog before
  // build_window() has run. The window is looked up afresh on each use, and in serve mode it stays
  // null, so available() is false.
  WindowSaveDialog(shell::MainLoop& loop, std::function<shell::DesktopWindow*()> window)
      : loop_(loop), window_(std::move(window)) {}
  bool available() const override { return window_() != nullptr; }
  void ask(std::filesystem::path start_folder, std::string proposed_name,
           std::move_only_function<void(commands::SaveDialogAnswer)> done) override {
    auto* window = window_();
    if (window == nullptr) return;
    shell::ask_save_location(loop_, window->native_window(), std::move(start_folder), std::move(proposed_name),
                             std::move(done));
  }

 private:
  shell::MainLoop& loop_;
  std::function<shell::DesktopWindow*()> window_;
};

class WindowPresenterAdapter final : public commands::WindowPresenter {
 public:
  explicit WindowPresenterAdapter(shell::DesktopWindow& window) : window_(window) {}
  void present() override { window_.present(); }

 private:
  shell::DesktopWindow& window_;
};

}  // namespace

// Holds all that the shell owns. Members are destroyed in reverse order, so the dispatcher goes
// before the registry, application and runtime it was built on; keep that in mind when moving a
// field. Callbacks capture this object's address, so it must stay in one place on the heap.
struct DesktopShell::Impl {
  shell::MainLoop* loop = nullptr;
  ShellOptions options;
  const shell::AppContext* context = nullptr;
  runtime::Runtime runtime;
  // Events go to every transport that carries the page.
  std::shared_ptr<shell::PageEventsFanout> emitter = std::make_shared<shell::PageEventsFanout>();
  std::unique_ptr<App> app;
  CommandRegistry registry;
  std::unique_ptr<GlibMainThread> main_thread;
  std::unique_ptr<Dispatcher> dispatcher;
  std::shared_ptr<commands::DeepLinkFacility> deep_links = std::make_shared<commands::DeepLinkFacility>();
  std::shared_ptr<bridge::PageCallRouter> router;
  commands::LiveSessions live;
  std::shared_ptr<shell::DesktopWindow> window;
  std::shared_ptr<shell::PageServer> server;
  // Atomic because it is set by whichever thread calls the restart hook, while run() reads it
  // after the loop has ended.
  std::atomic<bool> restart{false};
  // Set by final_exit, which runs only in work handed to the loop. Once it is true, further exit
  // requests do nothing and the window closes without asking again.
  bool exiting = false;
  runtime::TaskHandle<void> secret_cache_sweep;

  // Asks for an exit, which live sessions or transfers may refuse. The check and the change of
  // state happen together in one piece of loop work, so two requests cannot both get through.
  void request_exit(int code) {
    loop->execute([this, code] {
      if (exiting) return;
      if (!commands::allow_close_or_exit(app->handle(), live)) return;
      final_exit(code);
    });
  }

  // A termination signal is its sender's decision, taken where no one may
  // be at the page to answer the quit question: the program ends, and
  // running transfers are cancelled on the way out.
  void exit_on_signal(int code) {
    loop->execute([this, code] {
      if (!exiting) final_exit(code);
    });
  }

  // The loop has decided to end; the transports end with the shell.
  void final_exit(int code) {
    exiting = true;
    loop->quit(code);
  }

  Result<void> build_window() {
    shell::DesktopHooks hooks;
    hooks.menu_item = [this](std::string_view id) { commands::route_menu_event(app->handle(), id); };
    // An exit already decided comes first in the test, so closing the window on the way out does
    // not raise the quit question a second time.
    hooks.close_requested = [this] { return exiting || commands::allow_close_or_exit(app->handle(), live); };
    // The last window is gone: that is an exit request.
    hooks.closed = [this] { request_exit(0); };
    hooks.quit_requested = [this] { request_exit(0); };
    auto created = shell::DesktopWindow::create(*context, *loop, router, std::move(hooks),
                                                {options.web_data_dir, shell::page_times_from_environment()});
    if (!created) return std::unexpected(created.error());
    window = *created;
    // From here on, events sent through the application reach the page in this window; in serve
    // mode the page server is added to the same fanout instead.
    emitter->add(window);
    return {};
  }

  // The set-up step: the states and background work that need the application.
  Result<void> setup_app() {
    // Policy tables are loaded before any state is registered, so an unreadable table stops the
    // start early. They are moved into the shared PolicyState further down.
    auto policies = load_policy_tables(config::resolve_policies_dir(program_resource_folder()),
                                       config::user_policies_settings());
    if (!policies) return std::unexpected(policies.error());
    const auto inventory_path = config::inventory_file_path();
    auth::RegistryOptions secret_options;
    // A borrowed pointer: the pool belongs to the runtime, which is declared before the
    // application in Impl and so is destroyed after it.
    secret_options.blocking = &runtime.blocking_pool();
    auto secrets = auth::build_secret_registry(std::move(secret_options));
    secret_cache_sweep = runtime::spawn(runtime.executor(), auth::sweep_secret_cache(secrets));
    if (auto managed = manage_state(app->states(), std::make_shared<commands::InventoryStore>(
                                                       inventory_path, commands::reload_inventory(inventory_path)));
        !managed) {
      return managed;
    }
    auto hosts_path = ssh::known_hosts_path();
    // Both a lacking known-hosts path and a failed load end the set-up, so the shell never starts
    // with no host key store behind ConnectState.
    if (!hosts_path) return fail(ssh::display(hosts_path.error()));
    auto known_hosts = ssh::KnownHostsStore::load(*hosts_path);
    if (!known_hosts) return fail(ssh::display(known_hosts.error()));
    auto policy = std::make_shared<commands::PolicyState>();
    policy->tables = std::make_shared<const commands::PolicyTables>(std::move(*policies));
    auto terminals = std::make_shared<commands::TerminalsState>();
    // Local shells do not hold the quit back; a busy registry counts as live,
    // so that the check never waits on the main thread.
    live.add([registry = terminals->registry] {
      return registry->try_any_open({session::TerminalKind::ssh, session::TerminalKind::console}).value_or(true);
    });
    // The states are added in one chain and the outcome is read once at the end through result(),
    // so no single add needs a check of its own.
    StartStates shared(app->states());
    shared.add(std::make_shared<connect::ConnectState>(std::move(*known_hosts)))
        .add(std::make_shared<commands::SecretsState>(std::move(secrets)))
        .add(terminals)
        .add(std::move(policy))
        .add(std::make_shared<commands::ApiTrustState>());
    if (!shared.result()) return std::unexpected(shared.result().error());
    if (auto managed = manage_state(app->states(), std::make_shared<commands::ApiState>()); !managed) return managed;
    // Leftovers are cleared before the loop runs and, in serve mode, before the page server
    // starts, so the clean-up comes ahead of new work from the page.
    commands::clean_files_left_behind();
    commands::clean_captures_left_behind();
    auto files = std::make_shared<commands::FilesState>();
    files->pool = &runtime.blocking_pool();
    // The lambda copies the shared pointer, so this must come before the move into manage_state
    // below; afterwards files is null and the transfer check would dereference nothing.
    live.add([files] { return commands::files_transfers_live(*files); });
    if (auto managed = manage_state(app->states(), std::move(files)); !managed) return managed;
    commands::install_signin_listener(app->handle(), runtime.executor());
    // Unlike the steps around it, a failure here is only logged, and the program starts without
    // the network watcher.
    if (auto installed = commands::install_network_watcher(app->handle(), runtime.executor(), shell::cloud_api_host);
        !installed) {
      VLOG_WARN("velmora_app_lib", {{"e", installed.error().message}}, "network watcher install failed");
    }
    // The host serves only while the menu is built and goes at the end of this function. What the
    // menu keeps are the check items, which hold the window themselves. With no window, as in
    // serve mode, a detached menu takes its place.
    std::unique_ptr<MenuHost> host;
    if (window) {
      host = std::make_unique<WindowMenu>(window);
    } else {
      host = std::make_unique<commands::DetachedMenu>();
    }
    auto menu = commands::build_app_menu(*host);
    if (!menu) return std::unexpected(menu.error());
    return manage_state(app->states(), std::move(*menu));
  }
};

namespace {

// Sessions, transfers and captures end side by side.
boost::asio::awaitable<void> end_on_exit(bridge::AppHandle app) {
  auto executor = co_await boost::asio::this_coro::executor;
  // Each step is spawned before the first join, so the waits overlap: two steps that each use up
  // their 5 seconds take about 5 together, not 10. Joining them all keeps the caller from going on
  // while one still runs.
  std::vector<runtime::TaskHandle<void>> steps;
  steps.push_back(runtime::spawn(executor, commands::end_sessions_on_exit(app, std::chrono::seconds(5))));
  // A state that was never registered is simply passed over, so the clean-up also works for an
  // application that holds only some of them.
  if (auto files = app.states().try_get<commands::FilesState>()) {
    steps.push_back(runtime::spawn(executor, commands::end_files_sessions_on_exit(files, std::chrono::seconds(5))));
  }
  if (auto pcap = app.states().try_get<commands::PcapState>()) {
    steps.push_back(runtime::spawn(executor, commands::stop_captures_on_exit(std::move(pcap))));
  }
  for (auto& step : steps) [[maybe_unused]]
    auto ended = co_await step.join();
}

}  // namespace

DesktopShell::DesktopShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DesktopShell::~DesktopShell() {
  // The server is told to stop before the sessions are ended, so the page is not served while its
  // sessions are being taken down.
  if (impl_->server) impl_->server->stop();
  // What runs on threads of its own (sessions' connections and readers,
  // transfers, live captures) ends while the runtime and the application
  // it emits into are still whole; each step is bounded.
  auto ending = runtime::spawn(impl_->runtime.executor(), end_on_exit(impl_->app->handle()));
  // This blocks the destroying thread, so the wait has a ceiling. After 30 seconds a warning is
  // logged and the shutdown goes on with the runtime.
  if (!ending.wait_for(std::chrono::seconds(30))) VLOG_WARN("velmora_app_lib", "the exit's clean-up did not finish");
  // Tasks end before the states and the application they use.
  impl_->runtime.stop();
  if (impl_->window) {
    impl_->window.reset();
  }
}

// Builds the whole shell or returns an error, with the steps in an order that matters: base
// states, commands, dispatcher and router, then the window, then set-up, then the page server.
// Nothing is processed by the main loop until run() is called.
Result<std::unique_ptr<DesktopShell>> DesktopShell::start(const shell::AppContext& context, shell::MainLoop& loop,
                                                          ShellOptions options) {
  auto impl = std::make_unique<Impl>();
  // The callbacks below keep this raw pointer. It stays valid when impl is moved into the
  // DesktopShell at the end, since that moves the owning pointer and not the Impl itself.
  Impl* self = impl.get();
  impl->loop = &loop;
  impl->context = &context;
  impl->options = std::move(options);
  impl->app = std::make_unique<App>(impl->emitter, [self](int code) { self->request_exit(code); });
  // The launch arguments are offered before the window or server exists, so the deep-link facility
  // already has them when the page first comes up.
  impl->deep_links->offer(impl->options.argv);
  set_program_own_folders();

  auto cloud = cloud_client::default_client(impl->options.cloud_api_origin, impl->options.strict_tls,
                                            impl->runtime.blocking_pool());
  if (!cloud) return fail("velmora_cloud_client::default_client must succeed: " + cloud.error().message);
  StartStates states(impl->app->states());
  states.add(std::make_shared<commands::CloudState>(std::move(*cloud), impl->options.cloud_api_origin))
      .add(std::make_shared<commands::ExitState>());
  if (!states.result()) return std::unexpected(states.result().error());
  if (auto managed = commands::manage_console_state(impl->app->handle(), impl->runtime.executor(),
                                                    impl->runtime.blocking_pool());
      !managed) {
    return std::unexpected(managed.error());
  }
  auto host = std::make_shared<commands::FrameworkHost>();
  host->deep_links = impl->deep_links;
  host->version = context.package.version;
  host->name = context.config.product_name;
  host->identifier = context.config.identifier;
  // Read at call time, because the window is built further down. It gives null in serve mode.
  host->window = [self] { return self->window.get(); };
  host->open_url = shell::open_with_default_handler;
  // The flag is set before the exit is asked for, so run() finds it once the loop has ended.
  host->restart = [self] {
    self->restart = true;
    self->request_exit(0);
  };
  host->on_main_thread = [&loop](std::function<void()> work) { loop.execute(std::move(work)); };
  // This needs the CloudState registered above, since the resolver is made from its client. Moving
  // it ahead of that block would look up a state that is not there yet.
  auto resolver = std::make_shared<const llm::ProviderResolver>(
      commands::make_provider_resolver(impl->app->states().get<commands::CloudState>()->client));
  states.add(std::make_shared<chat::ApprovalState>())
      .add(std::make_shared<commands::SessionLogState>())
      .add(std::make_shared<commands::PcapState>())
      .add(std::move(host))
      .add(std::make_shared<chat::ChatState>(commands::chat_services(std::move(resolver), impl->runtime.blocking_pool())))
      .add(std::make_shared<commands::AgentPorts>(agent_ports()))
      .add(std::make_shared<commands::SaveDialogState>(commands::SaveDialogState{
          std::make_shared<WindowSaveDialog>(loop, [self] { return self->window.get(); })}));
  if (!states.result()) return std::unexpected(states.result().error());

  register_command_bodies(impl->registry, {impl->runtime.blocking_pool(), std::make_shared<DesktopFolderOpener>()});

  impl->main_thread = std::make_unique<GlibMainThread>(loop);
  // The dispatcher works on the registry, main thread and runtime owned by Impl and is limited by
  // the grant taken from the context's access list. The router then puts a page-facing layer over
  // it, shared by window and server.
  impl->dispatcher = std::make_unique<Dispatcher>(impl->registry, impl->app->handle(), *impl->main_thread,
                                                  impl->runtime.executor(), bridge::framework_grant(context.acl));
  impl->router = std::make_shared<bridge::PageCallRouter>(*impl->dispatcher);

  // The window has to come before setup_app(), which looks at it to choose between a real menu and
  // a detached one.
  if (impl->options.mode == ShellOptions::Mode::window) {
    if (auto built = impl->build_window(); !built) {
      return fail("building the application failed: " + built.error().message);
    }
  }
  if (auto ready = impl->setup_app(); !ready) return fail("Failed to setup app: " + ready.error().message);
  // The server starts last, after set-up has registered its states, because requests may arrive as
  // soon as it listens.
  if (impl->options.mode == ShellOptions::Mode::serve) {
    shell::PageServer::Options served;
    served.port = impl->options.port;
    served.times = shell::page_times_from_environment();
    auto started = shell::PageServer::start(impl->runtime.executor(), *context.assets,
                                            std::string(context.config.content_security_policy), impl->router,
                                            std::move(served));
    if (!started) return fail("building the application failed: " + started.error().message);
    impl->server = *started;
    // Added before the address is announced, so a browser that connects at once does not miss
    // events for lack of a registered transport.
    impl->emitter->add(impl->server);
    if (impl->options.on_listening) impl->options.on_listening(impl->server->url());
  }
  loop.on_termination_signal([self] { self->exit_on_signal(0); });
  return std::unique_ptr<DesktopShell>(new DesktopShell(std::move(impl)));
}

int DesktopShell::run() { return impl_->loop->run(); }

void DesktopShell::second_launch(const shell::Launch& launch) {
  impl_->deep_links->offer(launch.argv);
  // Stays empty in serve mode or when the window is closed, and then a null presenter is passed.
  // The adapter lives on this stack frame and is good only for the length of the call.
  std::optional<WindowPresenterAdapter> presenter;
  if (impl_->window && impl_->window->is_open()) presenter.emplace(*impl_->window);
  commands::on_second_instance(impl_->app->handle(), presenter ? &*presenter : nullptr, launch.argv, launch.cwd);
}

void DesktopShell::request_exit(int code) { impl_->request_exit(code); }

bool DesktopShell::restart_requested() const { return impl_->restart.load(); }

bridge::App& DesktopShell::app() { return *impl_->app; }

commands::LiveSessions& DesktopShell::live_sessions() { return impl_->live; }

shell::DesktopWindow* DesktopShell::window() { return impl_->window.get(); }

shell::PageServer* DesktopShell::server() { return impl_->server.get(); }

// --- start-up ---------------------------------------------------------------

namespace {

struct Arguments {
  bool serve = false;
  std::uint16_t port = 0;
  std::vector<std::string> launch;  // program path first, then what is not ours
};

// Takes out --serve and --port and keeps everything else, in order, in launch. On a bad port it
// fills error and returns nullopt. When --port is given twice, the later value wins.
std::optional<Arguments> parse_arguments(int argc, char** argv, std::string& error) {
  Arguments a;
  a.launch.emplace_back(argc > 0 ? argv[0] : "velmora");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::optional<std::string> port_text;
    if (arg == "--serve") {
      a.serve = true;
    } else if (arg == "--port") {
      if (i + 1 >= argc) {
        error = "--port needs a number";
        return std::nullopt;
      }
      // Steps over the number as well, so that the loop does not take it for a launch argument.
      port_text = argv[++i];
    } else if (arg.starts_with("--port=")) {
      // The prefix is 7 characters long, so --port=8080 leaves 8080 and a bare --port= leaves an
      // empty text, refused below.
      port_text = arg.substr(7);
    } else {
      a.launch.push_back(arg);
    }
    if (port_text) {
      unsigned long n = 0;
      const bool digits = !port_text->empty() && port_text->find_first_not_of("0123456789") == std::string::npos;
      // The length limit comes before the conversion, so stoul cannot overflow or throw. 70000 has
      // five digits and is converted, then fails the range test; 000080 is refused for its six
      // characters, though its value would fit.
      if (digits && port_text->size() <= 5) n = std::stoul(*port_text);
      if (!digits || port_text->size() > 5 || n > 65535) {
        error = "--port needs a number from 0 to 65535, not " + *port_text;
        return std::nullopt;
      }
      a.port = static_cast<std::uint16_t>(n);
    }
  }
  return a;
}

// The per-user folder the web view keeps its profile in, named after the
// application's identifier.
std::filesystem::path web_data_dir(std::string_view identifier) {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative path is ignored, and HOME is tried next under the same rule. With XDG_DATA_HOME set
  // to /data the result is /data/ plus the identifier; with neither usable, the path is empty.
  if (data != nullptr && data[0] == '/') return std::filesystem::path(data) / identifier;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".local/share" / identifier;
  return {};
}

// Passes the result from the building thread to run(). It needs no lock, because run() reads it
// only after joining that thread.
struct ContextJob {
  std::optional<shell::AppContext> context;
  bool failed = false;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // An exception that left a thread's start function would end the whole process, so it is turned
  // into a flag that run() reports.
  try {
    job->context.emplace(shell::build_app_context(shell::embedded_assets()));
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

// Accepts only an origin that parses, has no user info, query or fragment, and whose URL may carry
// credentials. run() calls this before the cloud client is built.
bool usable_cloud_origin(std::string_view origin) {
  auto url = http::parse_url(origin);
  if (!url || url->has_userinfo || url->query || url->fragment) return false;
  return url->may_carry_credentials();
}

// Returns 2 for bad arguments, 101 when the cloud origin is unusable or the context cannot be
// built, 1 for a missing display, a failed start or a failed restart, 0 after handing over to a
// running instance, and otherwise the loop's own code.
int run(int argc, char** argv) {
  std::string argument_error;
  const auto args = parse_arguments(argc, argv, argument_error);
  if (!args) {
    std::fprintf(stderr, "velmora: %s\n", argument_error.c_str());
    return 2;
  }

  // Logging, with the file the developer settings ask for; a failure is not fatal.
  (void)core::init_logging(config::apply_log_settings_at_start());
  const auto config_path = config::config_file_path();
  if (auto problem = config::config_file_problem(config_path)) {
    VLOG_WARN("velmora_app_lib", {{"file", config_path.string()}, {"e", *problem}},
              "the settings file cannot be read; every setting reads its default");
  }

  // The strict-TLS switch and the cloud endpoint the cloud client is built for.
  const bool strict_tls = config::network_settings_body();
  VLOG_INFO("velmora_app_lib", {{"strict_tls", strict_tls}}, "configuring cloud TLS trust");
  std::string cloud_origin(shell::cloud_api_origin);
  // An empty variable counts as unset and leaves the built-in origin in place.
  if (const char* chosen = std::getenv("VELMORA_CLOUD_URL"); chosen != nullptr && *chosen != '\0') {
    cloud_origin = chosen;
  }
  if (!usable_cloud_origin(cloud_origin)) {
    std::fprintf(stderr, "velmora_cloud_client::default_client must succeed: invalid base URL %s\n",
                 cloud_origin.c_str());
    return 101;
  }

  shell::MainLoop loop;
  const auto mode = args->serve ? ShellOptions::Mode::serve : ShellOptions::Mode::window;

  // Single instance: a second launch hands its arguments over and ends.
  auto shell_box = std::make_shared<DesktopShell*>(nullptr);
  // Null until the shell has started and again once its loop has ended, so a launch forwarded
  // outside that span is dropped. The box is shared with the callback, which may still hold it
  // later.
  std::unique_ptr<shell::SingleInstance> instance;
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) cwd.clear();
  // Cuts the 4096-byte buffer down to the text before the first zero byte, so /home leaves 5
  // characters. After a failed getcwd the string is already empty and stays so.
  cwd.resize(std::strlen(cwd.c_str()));
  if (auto folder = shell::instance_folder()) {
    auto claim = shell::claim_single_instance(*folder, {args->launch, cwd}, [&loop, shell_box](shell::Launch l) {
      // The callback only posts, so second_launch runs on the loop and not wherever the forwarded
      // launch came in.
      loop.post([shell_box, l = std::move(l)] {
        if (*shell_box != nullptr) (*shell_box)->second_launch(l);
      });
    });
    // The other instance has the arguments now. This comes before the display check and the
    // context build, so a second launch ends quickly and needs no display of its own.
    if (claim && std::holds_alternative<shell::Forwarded>(*claim)) return 0;
    if (claim) {
      instance = std::move(std::get<std::unique_ptr<shell::SingleInstance>>(*claim));
    } else {
      // Not fatal: the program goes on without the guard, and a second copy may then run beside
      // it.
      VLOG_WARN("velmora_app_lib", {{"e", claim.error().message}}, "single instance unavailable");
    }
  } else {
    VLOG_WARN("velmora_app_lib", {{"e", folder.error().message}}, "single instance unavailable");
  }

  if (mode == ShellOptions::Mode::window && !shell::display_available()) {
    std::fprintf(stderr, "velmora: no display to open the window on; start `velmora --serve` to use a browser\n");
    return 1;
  }

  // The built-in configuration, on a thread of its own with an 8 MiB stack.
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 0x800000 is 8 × 1024 × 1024 = 8388608 bytes.
  pthread_attr_setstacksize(&attr, 0x800000);
  pthread_t thread{};
  const int started = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    // pthread_create returns its error number and does not set errno, which is why started is what
    // gets printed.
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(started));
    return 101;
  }
  pthread_setname_np(thread, "app-context");
  // The thread writes into job on this stack frame, so it has to finish before job is read or goes
  // out of scope.
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    return 101;
  }

  // The application: window or page server; the set-up step runs before the loop.
  ShellOptions options;
  options.mode = mode;
  options.port = args->port;
  options.argv = args->launch;
  options.web_data_dir = web_data_dir(job.context->config.identifier);
  options.strict_tls = strict_tls;
  options.cloud_api_origin = std::move(cloud_origin);
  // endl also flushes, so a program reading this output through a pipe sees the address at once.
  options.on_listening = [](const std::string& url) { std::cout << url << std::endl; };
  // The shell keeps a pointer to the context, so job has to stay alive until app is reset below.
  auto app = DesktopShell::start(*job.context, loop, std::move(options));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message.c_str());
    return 1;
  }
  *shell_box = app->get();

  // The event loop, until an exit gets through.
  const int code = (*app)->run();
  // Read before the reset, which destroys the flag along with the shell.
  const bool restart = (*app)->restart_requested();
  *shell_box = nullptr;
  // The shell goes first, with its sessions and states, and only then is the instance claim given
  // up. Both happen before a restart, so the new program does not find its predecessor still
  // holding the claim.
  app->reset();
  instance.reset();
  if (restart) {
    // Uses the full original argv and not args->launch, from which --serve and --port were
    // removed, so a restarted server keeps its mode and port. execv needs the closing null
    // pointer.
    std::vector<char*> again;
    for (int i = 0; i < argc; ++i) again.push_back(argv[i]);
    again.push_back(nullptr);
    ::execv("/proc/self/exe", again.data());
    // Reached only when execv fails, since on success it does not return.
    std::fprintf(stderr, "velmora: restart failed: %s\n", std::strerror(errno));
    return 1;
  }
  return code;
}

}  // namespace velmora::app
