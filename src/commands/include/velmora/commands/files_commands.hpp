#pragma once

// File-transfer sessions: each one an SFTP client on an SSH connection of
// its own, kept in FilesState under a session id, and the remote and local
// file commands of the file browser.
//
//   auto started = co_await start_files_session(env, std::move(target), "core1");
//   // started->client, started->connection (keeps the jump hosts), started->home

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/app_handle.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/ssh_connect.hpp"
#include "velmora/core/error.hpp"
#include "velmora/files/records.hpp"
#include "velmora/files/sftp_client.hpp"
#include "velmora/files/transfer_queue.hpp"
#include "velmora/runtime/async_mutex.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/ssh/connection.hpp"

namespace velmora::commands {

inline constexpr std::string_view k_files_disabled = "file transfer is disabled by configuration";
inline constexpr std::string_view k_files_closed_reason = "the file-transfer connection closed";

struct FilesSession {
  std::string device_id;
  std::shared_ptr<files::SftpClient> client;
  // Holding it keeps the SSH connection and its jump hosts open.
  std::shared_ptr<ssh::SshConnection> connection;
  std::shared_ptr<files::TransferQueue> transfers;
  runtime::TaskHandle<void> closed_watcher;
  // Set before the watcher is aborted: a close the user asked for (or a
  // reconnect's swap) is not announced, whichever wakes the watcher first.
  std::shared_ptr<std::atomic<bool>> silenced = std::make_shared<std::atomic<bool>>(false);

  void silence() {
    silenced->store(true);
    if (closed_watcher.valid()) closed_watcher.abort();
  }
};

struct FilesState {
  static constexpr std::string_view state_name = "FilesState";
  runtime::AsyncMutex mutex;
  std::unordered_map<std::string, FilesSession> sessions;
};

struct StartedFilesSession {
  std::shared_ptr<files::SftpClient> client;
  std::shared_ptr<ssh::SshConnection> connection;
  std::string home;
};

// The "sftp" subsystem on a new channel of `connection` and a client on it.
boost::asio::awaitable<Result<std::shared_ptr<files::SftpClient>>> open_sftp_session(
    std::shared_ptr<ssh::SshConnection> connection);

// A new connection to the device (its own, never shared), the SFTP client on
// it within the start-up window, and the remote home folder.
boost::asio::awaitable<Result<StartedFilesSession>> start_files_session(ConnectEnv env, ConnectTarget target,
                                                                        std::string device_id);

// Sends end-of-file on the client's channel and marks it closed.
boost::asio::awaitable<void> close_sftp_client(std::shared_ptr<files::SftpClient> client);

// Announces "files:<id>:closed" once, when the client's stream is gone.
runtime::TaskHandle<void> spawn_files_closed_watcher(const boost::asio::any_io_executor& executor, bridge::AppHandle app,
                                                     std::string session_id, const files::SftpClient& client,
                                                     std::shared_ptr<std::atomic<bool>> silenced);

// The connect command's detached task: opens and registers the session and
// sends its record; when the command has gone away meanwhile, the session is
// taken out again and closed.
boost::asio::awaitable<void> run_files_connect_task(ConnectEnv env, ConnectTarget target, std::string device_id,
                                                    std::shared_ptr<FilesState> state,
                                                    runtime::OneshotSender<Result<files::FilesSessionInfo>> reply);

// For the quit check, without waiting: true while another holder has the
// state's lock or a session has a transfer queued or running.
bool files_transfers_live(FilesState& state);

void register_files_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool);

}  // namespace velmora::commands
