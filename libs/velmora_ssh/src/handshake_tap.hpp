#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::ssh::detail {

// Reads the server's side of a handshake up to its first NEWKEYS (the part
// that is not encrypted), keeping the first disconnect message in it. Bytes
// may come in pieces of any size; anything unreadable ends the reading.
class HandshakeReader {
 public:
  struct Disconnect {
    std::uint32_t code = 0;
    std::string description;
  };

  void feed(std::string_view bytes);
  bool reading() const noexcept { return reading_; }
  const std::optional<Disconnect>& disconnect() const noexcept { return disconnect_; }

 private:
  void stop();

  std::optional<Disconnect> disconnect_;
  bool reading_ = true;
  bool banner_done_ = false;
  std::string pending_;
};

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

  std::optional<HandshakeReader::Disconnect> disconnect() const;

 private:
  void relay();

  int transport_ = -1;
  int library_fd_ = -1;
  int our_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  HandshakeReader reader_;
};

}  // namespace velmora::ssh::detail
