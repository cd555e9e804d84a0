#pragma once

// Copies one file between the local machine and a files session's device.
// The data goes into a partial file beside the target, "{name}.{id}.velmorapart",
// created 0600; only once it is complete does it take its final mode (an
// upload the source's mode bits, a download what the user's umask gives) and
// the source's time, and replace the target in one rename, so a dropped
// connection or a cancel never leaves a half-written file under the real name.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "velmora/files/remote.hpp"
#include "velmora/files/sftp_client.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::files {

struct CopyJob {
  std::string source;     // local path (upload) or remote path (download)
  std::string dest_dir;   // remote folder (upload) or local folder (download)
  std::string name;       // the entry name at the destination
  std::string transfer_id;
  bool skip_existing = false;  // the "skip" policy
  std::stop_token stop;
  TransferProgress progress;                 // bytes of this file so far
  std::function<void(std::string)> warning;  // a skipped file's note
  // A copied file's note: it was not the size it was listed at.
  std::function<void(std::string)> changed;
  // Told the file's name and size (when known) before its bytes move.
  std::function<void(const std::string&, std::optional<std::uint64_t>)> file_started;
  // Where the local file-system calls run; the calling thread without one.
  runtime::BlockingPool* pool = nullptr;
  // Told a local partial file's path before it is made, where the local
  // file-system calls run.
  std::function<void(const std::string&)> partial_made;
  // A download's source as its folder's listing gave it; looked up when
  // absent.
  std::optional<sftp::Attrs> source_attrs;
  // Told when the server refused to open the file with a bare failure, as a
  // server out of handles does.
  std::function<void()> open_refused;
};

// A copy that failed or was stopped waits for the server to close its file
// and remove its partial one while the server keeps answering, until it has
// said nothing for the wait, and never past the limit; the requests go out
// either way.
inline constexpr std::chrono::milliseconds k_transfer_cleanup_wait{1000};
inline constexpr std::chrono::milliseconds k_transfer_cleanup_limit{10000};

// Files up to this size move whole: read in one local call, their requests
// sent back to back, written in one local call.
inline constexpr std::uint64_t k_whole_file_limit = 256 * 1024;

std::string partial_name(std::string_view name, std::string_view transfer_id);

// True when copied, false when skipped because the target exists.
boost::asio::awaitable<FilesResult<bool>> upload_file(std::shared_ptr<SftpClient> client, CopyJob job);
boost::asio::awaitable<FilesResult<bool>> download_file(std::shared_ptr<SftpClient> client, CopyJob job);

}  // namespace velmora::files
