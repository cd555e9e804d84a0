#pragma once

// Copies one file between the local machine and a files session's device.
// The data goes into a partial file beside the target, "{name}.{id}.velmorapart",
// created 0600; only once it is complete does it take the source's mode bits
// and time and replace the target in one rename, so a dropped connection or a
// cancel never leaves a half-written file under the real name.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "velmora/files/remote.hpp"
#include "velmora/files/sftp_client.hpp"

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
};

std::string partial_name(std::string_view name, std::string_view transfer_id);

// True when copied, false when skipped because the target exists.
boost::asio::awaitable<FilesResult<bool>> upload_file(std::shared_ptr<SftpClient> client, CopyJob job);
boost::asio::awaitable<FilesResult<bool>> download_file(std::shared_ptr<SftpClient> client, CopyJob job);

}  // namespace velmora::files
