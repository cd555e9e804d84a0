/*
 * Opens a terminal session on a device in a task that does not depend on the command that started
 * it. connect_device first plans the connection, so a planning error starts no task, then spawns
 * run_connect_task and waits on a oneshot channel. The task runs setup_terminal_session, which
 * connects, opens the SSH session and registers it, and sends back the new session id or an error.
 */
#include "velmora/commands/terminal/connect_device.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "velmora/commands/kernel/connect_plan.hpp"
#include "velmora/commands/kernel/secrets_state.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/ssh/session.hpp"

namespace velmora::commands {
namespace {

// Runs to the end whether or not anybody still waits for the outcome; an
// outcome nobody takes is dropped, and a registered session stays.
boost::asio::awaitable<void> run_connect_task(connect::ConnectEnv env, connect::ConnectTarget target,
                                              std::string device_id, std::shared_ptr<session::TerminalRegistry> registry,
                                              runtime::OneshotSender<Result<std::string>> outcome) {
  auto done = co_await setup_terminal_session(std::move(env), std::move(target), std::move(device_id),
                                              std::move(registry));
  [[maybe_unused]] auto sent = outcome.send(std::move(done));
}

}  // namespace

boost::asio::awaitable<Result<std::string>> setup_terminal_session(connect::ConnectEnv env,
                                                                   connect::ConnectTarget target, std::string device_id,
                                                                   std::shared_ptr<session::TerminalRegistry> registry) {
  // env and device_id are passed without a move because the registration below still needs env.app
  // and the id.
  auto device = co_await open_device_connection(env, std::move(target), device_id);
  if (!device) co_return std::unexpected(std::move(device.error()));
  auto opened = co_await ssh::SshSession::open(*device->connection, "xterm-256color", 80, 24, device->vendor);
  if (!opened) co_return fail(ssh::display(opened.error()));
  // The session was opened on this connection, so both are handed over together. On the returns
  // above, device still owns the connection and lets go of it when the frame ends.
  auto id = co_await register_ssh_session(env.app, *registry, std::move(device_id), std::move(*opened),
                                          std::move(device->connection));
  co_return id;
}

namespace {

boost::asio::awaitable<Result<std::string>> connect_device(bridge::AppHandle app, std::shared_ptr<SecretsState> secrets,
                                                           std::shared_ptr<TerminalsState> terminals,
                                                           std::string device_id) {
  // device_id is still needed for the task, so it is moved only at the spawn.
  auto plan = co_await plan_device_connect(app, secrets->registry, device_id);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  // The sender goes into the task and the receiver stays here, so the outcome can cross even
  // though the task is detached.
  auto [sender, receiver] = runtime::oneshot<Result<std::string>>();
  // Detached: the task is neither awaited nor aborted from here.
  runtime::spawn(co_await boost::asio::this_coro::executor,
                 run_connect_task(std::move(plan->first), std::move(plan->second), std::move(device_id),
                                  terminals->registry, std::move(sender)));
  auto outcome = co_await receiver.recv();
  // An ordinary connect failure does not end here: it arrives as an error inside outcome. This
  // branch is for a wait that ended with no outcome at all.
  if (!outcome) co_return fail("connect task panicked");
  co_return std::move(*outcome);
}

}  // namespace

void register_connect_commands(bridge::CommandRegistry& registry) { registry.task("connect_device", &connect_device); }

}  // namespace velmora::commands
