#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <sys/types.h>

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

// Stands between the library and the transport until it steps aside, and
// reads the server's plain-text packets until its first NEWKEYS:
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

  // Once the handshake's plain part has been read, gives the library the
  // transport itself in place of the relay, so that the connection's bytes
  // are no longer copied through a thread. Call it only while the library is
  // idle (from the thread that drives it). False while the relay must stay:
  // the handshake is still being read, or bytes the relay already passed on
  // wait unread on the library's side (then try again later).
  bool step_aside();
  bool stepped_aside() const noexcept { return stepped_aside_; }

 private:
  // True when it ended because it was asked to stop.
  bool relay();
  void start_relay();
  void remember_library_socket();
  bool library_socket_still_ours() const;

  int transport_ = -1;
  int library_fd_ = -1;
  int our_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
  bool stepped_aside_ = false;
  // Which socket library_fd_ names: the library closes it itself when the
  // connection fails, and the number may then name another file.
  dev_t library_dev_ = 0;
  ino_t library_ino_ = 0;
  std::atomic<bool> relay_ended_{false};

  mutable std::mutex mutex_;
  HandshakeReader reader_;
};

}  // namespace velmora::ssh::detail
