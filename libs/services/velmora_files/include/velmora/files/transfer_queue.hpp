#pragma once

// A files session's transfer queue: transfers run one after another on a
// worker task, each one cancellable by its id, and every change of one is
// told as a TransferUpdate.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "velmora/files/records.hpp"
#include "velmora/files/remote.hpp"
#include "velmora/files/sftp_client.hpp"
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

class TransferQueue {
 public:
  using Emit = std::function<void(const TransferUpdate&)>;
  struct State;

  TransferQueue(const boost::asio::any_io_executor& executor, std::shared_ptr<SftpClient> client,
                std::string session_id, Emit emit);
  ~TransferQueue();
  TransferQueue(const TransferQueue&) = delete;
  TransferQueue& operator=(const TransferQueue&) = delete;

  // Checks every item's entry name first: one refused name queues nothing.
  FilesResult<std::vector<TransferTicket>> enqueue(Direction direction, const std::vector<TransferItem>& items,
                                                   OverwritePolicy policy);
  // True when the id is a queued or running transfer of this queue.
  bool cancel(const std::string& id);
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
