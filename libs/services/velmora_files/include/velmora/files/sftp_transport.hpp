#pragma once

// The byte stream an SFTP client runs over (an SSH channel's "sftp"
// subsystem). The client's reading task calls receive() while its writing
// task calls send(), so the two directions must work at the same time.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "velmora/core/error.hpp"

namespace velmora::files {

class SftpTransport {
 public:
  virtual ~SftpTransport() = default;
  // Completes once the bytes are taken for sending, in order; fails with the
  // channel's text when it is gone.
  virtual boost::asio::awaitable<Result<void>> send(std::shared_ptr<const std::string> bytes) = 0;
  // The next bytes from the server; nothing once the stream has ended.
  virtual boost::asio::awaitable<Result<std::optional<std::string>>> receive() = 0;
  // Sends end-of-file to the server.
  virtual boost::asio::awaitable<void> shutdown() = 0;
  // Bytes from the server may go to `sink` instead of receive(), called on
  // the stream's own thread whenever receive() has been called again since
  // the bytes it gave last; their order with receive()'s is kept. A stream
  // that cannot do so gives everything through receive().
  virtual void deliver_data_to(std::function<void(std::string)> sink) { (void)sink; }
};

}  // namespace velmora::files
