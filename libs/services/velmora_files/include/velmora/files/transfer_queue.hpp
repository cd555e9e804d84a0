#pragma once

// A files session's transfer queue: transfers run one after another on a
// worker task, each one cancellable by its id, and every change of one is
// told as a TransferUpdate.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "velmora/files/records.hpp"
#include "velmora/files/remote.hpp"
#include "velmora/files/sftp_client.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::files {

// Folders deeper than this below a transferred folder are refused.
inline constexpr std::uint64_t k_transfer_depth_limit = 64;
// Listed entries one transfer may meet, skipped ones and folders included.
inline constexpr std::uint64_t k_transfer_entry_limit = 100000;
// Warning texts one transfer keeps; later skips are only counted.
inline constexpr std::size_t k_transfer_warning_cap = 20;
// How long a close waits for the running transfer to wind down.
inline constexpr std::chrono::seconds k_transfer_drain_limit{2};

// Removes the partial files that transfers noted in `journal_dir` and left
// behind (a quit or a crash in the middle of a download): only regular files
// named as a partial file of the noting transfer. Gives how many went.
std::uint64_t clean_stale_partials(const std::string& journal_dir);

struct TransferQueueOptions {
  // Why the program must not write to a local path; nothing when it may.
  std::function<std::optional<std::string>(const std::string& path)> guard;
  // Where each running download notes its local partial files until it has
  // ended (clean_stale_partials).
  std::optional<std::string> journal_dir;
  // Where the transfers' local file-system calls run.
  runtime::BlockingPool* pool = nullptr;
};

// A transfer that ended because its session was lost, as it was queued.
struct RetryableTransfer {
  Direction direction = Direction::upload;
  TransferItem item;
  std::string name;
  OverwritePolicy policy = OverwritePolicy::overwrite;
};

class TransferQueue {
 public:
  using Emit = std::function<void(const TransferUpdate&)>;
  struct State;

  TransferQueue(const boost::asio::any_io_executor& executor, std::shared_ptr<SftpClient> client,
                std::string session_id, Emit emit, TransferQueueOptions options = {});
  ~TransferQueue();
  TransferQueue(const TransferQueue&) = delete;
  TransferQueue& operator=(const TransferQueue&) = delete;

  // Checks every item's entry name, and every download's local target with
  // the guard, first: one refusal queues nothing.
  FilesResult<std::vector<TransferTicket>> enqueue(Direction direction, const std::vector<TransferItem>& items,
                                                   OverwritePolicy policy);
  // True when the id is a queued or running transfer of this queue.
  bool cancel(const std::string& id);
  // Queues a transfer lost with the session (this queue's or one adopted)
  // again under its own id; nothing when the id is not one.
  std::optional<FilesResult<TransferTicket>> retry(const std::string& id);
  // The lost transfers, handed to the queue of the next connection.
  std::unordered_map<std::string, RetryableTransfer> take_retryable();
  void adopt_retryable(std::unordered_map<std::string, RetryableTransfer> lost);
  // Cancels every transfer and refuses new ones.
  void shutdown();
  // Shuts down, then gives the worker `drain_limit` to wind the cancelled
  // transfers down (their partial files removed) before aborting it. True
  // when it ended in time.
  boost::asio::awaitable<bool> close(std::chrono::steady_clock::duration drain_limit = k_transfer_drain_limit);
  // True while a transfer is queued or running.
  bool busy() const;

 private:
  std::shared_ptr<State> state_;
  runtime::TaskHandle<void> worker_;
};

}  // namespace velmora::files
