#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmora::ssh::detail {

// Stands between the library and the transport for the connection's whole
// life, and reads the server's plain-text packets until its first NEWKEYS:
// a disconnect message the server sends during the handshake is kept here,
// because the library's own error text may lose it to the socket error that
// follows.
class HandshakeTap {
 public:
  // Takes the transport over; library_fd() is what the library gets.
  explicit HandshakeTap(int transport);
  ~HandshakeTap();
  HandshakeTap(const HandshakeTap&) = delete;
  HandshakeTap& operator=(const HandshakeTap&) = delete;

  bool ok() const noexcept { return library_fd_ >= 0; }
  int library_fd() const noexcept { return library_fd_; }
  // Ends the transport, as a dead peer would.
  void cut();

  struct Disconnect {
    std::uint32_t code = 0;
    std::string description;
  };
  std::optional<Disconnect> disconnect() const;

  // Feeds server bytes to the reader (exposed for tests).
  void observe(std::string_view bytes);

 private:
  void relay();

  int transport_ = -1;
  int library_fd_ = -1;
  int our_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::optional<Disconnect> disconnect_;
  bool reading_ = true;  // until the server's NEWKEYS or something unreadable
  bool banner_done_ = false;
  std::string pending_;
};

}  // namespace velmora::ssh::detail
