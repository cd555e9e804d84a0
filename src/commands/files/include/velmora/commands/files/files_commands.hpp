#pragma once

// File-transfer sessions: each one an SFTP client on an SSH connection of
// its own, kept in FilesState under a session id, and the remote and local
// file commands of the file browser.
//
//   auto started = co_await start_files_session(env, std::move(target), "core1");
//   // started->client, started->connection (keeps the jump hosts), started->home

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/app_handle.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/connect/ssh_connect.hpp"
#include "velmora/core/error.hpp"
#include "velmora/files/records.hpp"
#include "velmora/files/sftp_client.hpp"
#include "velmora/files/transfer_queue.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/runtime/async_mutex.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/ssh/connection.hpp"

namespace velmora::commands {

inline constexpr std::string_view k_files_disabled = "file transfer is disabled by configuration";
inline constexpr std::string_view k_files_closed_reason = "the file-transfer connection closed";
// Inside the settings folder: where running downloads note their partial
// files (files::clean_stale_partials).
inline constexpr std::string_view k_files_journal_folder = "transfers";

// Removes the partial files that transfers of an earlier run left behind.
void clean_files_left_behind();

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

// The last update of every transfer still queued or running, in the order
// they were queued, so that a page loaded later shows them again.
class LiveTransfers {
 public:
  void note(const files::TransferUpdate& update);
  std::vector<files::TransferUpdate> list() const;

 private:
  mutable std::mutex mutex_;
  std::vector<files::TransferUpdate> rows_;
};

struct FilesState {
  static constexpr std::string_view state_name = "FilesState";
  // Where the transfers' local file-system calls run.
  runtime::BlockingPool* pool = nullptr;
  runtime::AsyncMutex mutex;
  std::unordered_map<std::string, FilesSession> sessions;
  std::shared_ptr<LiveTransfers> live = std::make_shared<LiveTransfers>();
};

// One open terminal session as a page loaded later reattaches it as a tab.
struct OpenTerminalTab {
  std::string session_id;
  // "ssh", "console" or "local".
  std::string kind;
  std::string device_id;
  std::string display_name;
  // What the session has shown so far, base64.
  std::string scrollback_b64;

  static constexpr json::RecordInfo record{.name = "OpenTerminalTab"};
  static constexpr auto fields() {
    return std::tuple{json::required("session_id", &OpenTerminalTab::session_id),
                      json::required("kind", &OpenTerminalTab::kind),
                      json::required("device_id", &OpenTerminalTab::device_id),
                      json::required("display_name", &OpenTerminalTab::display_name),
                      json::required("scrollback_b64", &OpenTerminalTab::scrollback_b64)};
  }
};

struct OpenFilesTab {
  std::string session_id;
  std::string device_id;

  static constexpr json::RecordInfo record{.name = "OpenFilesTab"};
  static constexpr auto fields() {
    return std::tuple{json::required("session_id", &OpenFilesTab::session_id),
                      json::required("device_id", &OpenFilesTab::device_id)};
  }
};

// What the program still has open for the page: terminal and files sessions
// and the transfers that have not finished.
struct OpenWorkspace {
  std::vector<OpenTerminalTab> terminals;
  std::vector<OpenFilesTab> files;
  std::vector<files::TransferUpdate> transfers;

  static constexpr json::RecordInfo record{.name = "OpenWorkspace"};
  static constexpr auto fields() {
    return std::tuple{json::required("terminals", &OpenWorkspace::terminals),
                      json::required("files", &OpenWorkspace::files),
                      json::required("transfers", &OpenWorkspace::transfers)};
  }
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
boost::asio::awaitable<Result<StartedFilesSession>> start_files_session(connect::ConnectEnv env,
                                                                        connect::ConnectTarget target,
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
boost::asio::awaitable<void> run_files_connect_task(connect::ConnectEnv env, connect::ConnectTarget target,
                                                    std::string device_id, std::shared_ptr<FilesState> state,
                                                    runtime::OneshotSender<Result<files::FilesSessionInfo>> reply);

// Ends every files session as the program ends: running and queued
// transfers are cancelled and their partial files removed, as files_cancel
// does, side by side, within `limit`.
boost::asio::awaitable<void> end_files_sessions_on_exit(std::shared_ptr<FilesState> state,
                                                        std::chrono::steady_clock::duration limit);

// For the quit check, without waiting: true while another holder has the
// state's lock or a session has a transfer queued or running.
bool files_transfers_live(FilesState& state);

void register_files_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool);

}  // namespace velmora::commands
