/*
 * Opens an SFTP client on an SSH connection of its own and tells the page when that client's
 * stream has ended. start_files_session connects to the device, races open_sftp_session against a
 * timer, then asks for the remote home folder; it returns client and connection together, because
 * the client's channel runs on that connection. The client reaches the channel through
 * ChannelSftpTransport, which is handed over to it. The close watcher runs as a separate task and
 * shares one atomic flag with its session, which decides whether the close is announced.
 */
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "velmora/commands/files/events.hpp"
#include "velmora/commands/files/files_commands.hpp"
#include "velmora/core/log.hpp"
#include "velmora/files/remote.hpp"
#include "velmora/session/records.hpp"
#include "velmora/ssh/session_channel.hpp"

namespace velmora::commands {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view k_files_session_target = "velmora_app_lib::files";

// The subsystem's channel as the client's byte stream: its data both ways,
// end-of-file or close as the end, standard error left out.
class ChannelSftpTransport final : public files::SftpTransport {
 public:
  // Splits the channel into its two halves, so that a waiting receive and a send work on separate
  // objects.
  explicit ChannelSftpTransport(ssh::SessionChannel channel)
      : read_(std::move(channel.read)), write_(std::move(channel.write)) {}

  asio::awaitable<Result<void>> send(std::shared_ptr<const std::string> bytes) override {
    co_return co_await write_.data(std::move(bytes));
  }

  // Gives bytes, an empty optional for an orderly end, or an error when the stream ended with a
  // reason. Message kinds not named in the loop are passed over, so a return means data or the
  // end. A data message of no bytes is still data, since the optional then holds an empty string.
  asio::awaitable<Result<std::optional<std::string>>> receive() override {
    for (;;) {
      auto message = co_await read_.next();
      if (!message) {
        auto reason = read_.end_reason();
        if (!reason.empty()) co_return fail(std::move(reason));
        co_return std::optional<std::string>();
      }
      if (auto* data = std::get_if<ssh::ChannelData>(&*message)) {
        co_return std::optional<std::string>(std::move(data->bytes));
      }
      if (std::holds_alternative<ssh::ChannelEof>(*message) || std::holds_alternative<ssh::ChannelClose>(*message)) {
        co_return std::optional<std::string>();
      }
    }
  }

  // A failed end-of-file is dropped, as the void result leaves no way to report it.
  asio::awaitable<void> shutdown() override { [[maybe_unused]] auto sent = co_await write_.eof(); }

  void deliver_data_to(std::function<void(std::string)> sink) override { read_.deliver_output_to(std::move(sink)); }

 private:
  ssh::ChannelReadHalf read_;
  ssh::ChannelWriteHalf write_;
};

asio::awaitable<void> files_watch_closed(bridge::AppHandle app, std::string session_id,
                                         runtime::WatchReceiver<bool> closed,
                                         std::shared_ptr<std::atomic<bool>> silenced) {
  // The value is looked at before the first wait, so a client that closed before this task began
  // is announced at once. A failed wait leaves the loop and counts as closed too.
  for (int turn = 0; !*closed.borrow(); ++turn) {
    auto changed = co_await closed.changed();
    if (!changed) break;  // the client is gone
  }
  // Read after the wait, because silence() sets the flag before it aborts the task: when the
  // closing stream wakes this task first, the flag is already set.
  if (silenced->load()) co_return;
  const session::SessionClosed payload{session_id, std::string(k_files_closed_reason)};
  if (auto emitted = app.events().emit(page_events::files_closed.of(session_id), payload); !emitted) {
    VLOG_WARN(k_files_session_target, {{"e", emitted.error().message}}, "failed to emit files closed");
  }
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<files::SftpClient>>> open_sftp_session(
    std::shared_ptr<ssh::SshConnection> connection) {
  auto channel = co_await ssh::open_subsystem(connection, "sftp");
  if (!channel) co_return fail(ssh::display(channel.error()));
  auto transport = std::make_unique<ChannelSftpTransport>(std::move(*channel));
  auto client = co_await files::SftpClient::start(std::move(transport));
  if (!client) co_return fail(files::display(client.error()));
  co_return std::move(*client);
}

asio::awaitable<Result<StartedFilesSession>> start_files_session(connect::ConnectEnv env, connect::ConnectTarget target,
                                                                 std::string device_id) {
  const auto limit = env.attempt_limit;
  auto device = co_await open_device_connection(env, std::move(target), device_id);
  if (!device) co_return std::unexpected(std::move(device.error()));
  auto connection = std::move(device->connection);
  // The window starts once the connection is up, after every prompt, and is
  // the connection's own: the server starts its SFTP server through the
  // user's login shell, which may take its time, as OpenSSH's sftp waits.
  asio::steady_timer window(co_await asio::this_coro::executor, limit);
  // The operator takes whichever side completes first and cancels the other; index 0 is the timer,
  // index 1 the open. A failed open is still a completed one, so its error is returned at once and
  // not after the whole window.
  auto started = co_await (window.async_wait(asio::use_awaitable) || open_sftp_session(connection));
  if (started.index() == 0) {
    co_return fail(fmt::format(
        "the server has not started its SFTP server yet after {} s \u2014 the connection is up; a slow login shell "
        "on the server (a busy .bashrc or .profile) is a common cause",
        std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }
  auto client = std::move(std::get<1>(started));
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto home = co_await files::resolve_remote_home(*client);
  if (!home) {
    // On this path the caller gets no client, so it is shut down here.
    co_await close_sftp_client(std::move(*client));
    co_return fail(files::display(home.error()));
  }
  co_return StartedFilesSession{std::move(*client), std::move(connection), std::move(*home)};
}

asio::awaitable<void> close_sftp_client(std::shared_ptr<files::SftpClient> client) {
  if (!client) co_return;
  co_await client->shutdown();
}

runtime::TaskHandle<void> spawn_files_closed_watcher(const boost::asio::any_io_executor& executor, bridge::AppHandle app,
                                                     std::string session_id, const files::SftpClient& client,
                                                     std::shared_ptr<std::atomic<bool>> silenced) {
  // The task is given the watch and not the client, so it does not keep the client alive.
  return runtime::spawn(executor,
                        files_watch_closed(app, std::move(session_id), client.closed_watch(), std::move(silenced)));
}

}  // namespace velmora::commands
