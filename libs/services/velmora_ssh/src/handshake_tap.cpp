/*
 * Relays bytes between the server's transport and a socket pair whose other end the library uses,
 * while a reader follows the server's unencrypted packets and keeps the first disconnect. One
 * thread runs the relay; mutex_ guards the reader, and an eventfd asks the thread to stop.
 * step_aside joins that thread, flushes what is left and puts the transport under the library's
 * descriptor number, or restarts the relay if the swap has to wait.
 */
#include "handshake_tap.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>

namespace velmora::ssh::detail {
namespace {

constexpr std::uint8_t k_msg_disconnect = 1;
constexpr std::uint8_t k_msg_newkeys = 21;
constexpr std::size_t k_max_packet = 256 * 1024;
constexpr std::size_t k_max_banner = 64 * 1024;

std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

// send may take only part of the data, so this loops until all of it is gone. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE that could end the process.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const auto n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

HandshakeTap::HandshakeTap(int transport) : transport_(transport) {
  int pair[2];
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // On failure library_fd_ stays -1, so ok() is false and no thread is started.
  if (stop_fd_ < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  library_fd_ = pair[0];
  our_fd_ = pair[1];
  remember_library_socket();
  start_relay();
}

void HandshakeTap::start_relay() {
  thread_ = std::thread([this] {
    // Whatever else ended the relay, the library sees its end of the stream close.
    if (relay()) return;
    relay_ended_ = true;
    ::shutdown(our_fd_, SHUT_RDWR);
  });
}

bool HandshakeTap::step_aside() {
  if (stepped_aside_) return true;
  if (!thread_.joinable()) return false;
  {
    std::lock_guard lock(mutex_);
    // The reader must have finished, at NEWKEYS or at input it could not follow; leaving sooner
    // could miss a disconnect.
    if (reader_.reading()) return false;
  }
  const std::uint64_t one = 1;
  if (::write(stop_fd_, &one, sizeof one) != sizeof one) return false;
  // After the join this thread alone uses the sockets and the relay's flag.
  thread_.join();
  if (relay_ended_) return false;
  // Reading resets the eventfd's counter; otherwise a restarted relay would see the old stop
  // request and end at once.
  std::uint64_t count = 0;
  [[maybe_unused]] const auto cleared = ::read(stop_fd_, &count, sizeof count);
  // What the library wrote and the relay had not passed on yet goes first.
  std::array<char, 65536> buf{};
  for (int i = 0; i < 1024; ++i) {
    const auto n = ::recv(our_fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    if (!send_all(transport_, buf.data(), static_cast<std::size_t>(n))) {
      relay_ended_ = true;
      ::shutdown(our_fd_, SHUT_RDWR);
      return false;
    }
  }
  int unread = 0;
  if (!library_socket_still_ours()) return false;
  // Bytes already relayed but not yet read sit in the library's old socket and would be lost in
  // the swap, so the relay goes back to work until a later call.
  if (::ioctl(library_fd_, FIONREAD, &unread) != 0 || unread > 0) {
    start_relay();
    return false;
  }
  // The library's socket becomes the transport, with the library's own flags.
  const int flags = ::fcntl(library_fd_, F_GETFL);
  // dup3 replaces the socket behind the same number, so the library needs no new descriptor.
  // Status flags belong to the open socket that both numbers share, so setting them on transport_
  // covers the library's side too.
  if (flags < 0 || ::fcntl(transport_, F_SETFL, flags) != 0 || ::dup3(transport_, library_fd_, O_CLOEXEC) < 0) {
    start_relay();
    return false;
  }
  stepped_aside_ = true;
  // The number now names another socket, so the identity must be taken again or the destructor
  // would not recognise it.
  remember_library_socket();
  return true;
}

void HandshakeTap::remember_library_socket() {
  struct stat st{};
  if (::fstat(library_fd_, &st) != 0) return;
  library_dev_ = st.st_dev;
  library_ino_ = st.st_ino;
}

bool HandshakeTap::library_socket_still_ours() const {
  struct stat st{};
  return library_fd_ >= 0 && ::fstat(library_fd_, &st) == 0 && st.st_dev == library_dev_ && st.st_ino == library_ino_;
}

HandshakeTap::~HandshakeTap() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  // Called once the library is done with its socket: if it closed it, the
  // number is left to whatever file took it since.
  if (!library_socket_still_ours()) library_fd_ = -1;
  for (int fd : {transport_, library_fd_, our_fd_, stop_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

// shutdown leaves the descriptor number in use, so the relay thread can wake and see the end of
// the stream without the number being reused under it.
void HandshakeTap::cut() { ::shutdown(transport_, SHUT_RDWR); }

std::optional<HandshakeReader::Disconnect> HandshakeTap::disconnect() const {
  std::lock_guard lock(mutex_);
  return reader_.disconnect();
}

void HandshakeReader::stop() {
  reading_ = false;
  pending_.clear();
  pending_.shrink_to_fit();
}

void HandshakeReader::feed(std::string_view bytes) {
  if (!reading_) return;
  pending_.append(bytes);
  if (!banner_done_) {
    // Lines before the identification line are allowed; the line ends it.
    for (;;) {
      const auto eol = pending_.find('\n');
      if (eol == std::string::npos) {
        if (pending_.size() > k_max_banner) stop();
        return;
      }
      // The limit holds for one line at a time, since finished lines are erased from the buffer.
      if (eol > k_max_banner) return stop();
      const bool identification = pending_.starts_with("SSH-");
      pending_.erase(0, eol + 1);
      if (identification) break;
    }
    banner_done_ = true;
  }
  while (pending_.size() >= 5) {
    const auto length = u32_at(pending_, 0);
    const auto padding = static_cast<std::uint8_t>(pending_[4]);
    // The length covers the padding-length byte, the payload and the padding, so padding + 2 is
    // the least that leaves one payload byte for the type. With length 12 and padding 10 the
    // payload is 12 - 10 - 1 = 1 byte, and the packet takes 16 bytes in all.
    if (length > k_max_packet || length < std::size_t(padding) + 2) return stop();
    if (pending_.size() < 4 + std::size_t(length)) return;
    const std::string_view payload(pending_.data() + 5, length - padding - 1);
    const auto type = static_cast<std::uint8_t>(payload[0]);
    if (type == k_msg_disconnect && payload.size() >= 9 && !disconnect_) {
      // The code is at bytes 1 to 4, the text length at 5 to 8 and the text from 9, hence the size
      // test above. A text length beyond the payload leaves no disconnect recorded.
      const auto code = u32_at(payload, 1);
      const auto text_length = u32_at(payload, 5);
      if (text_length <= payload.size() - 9)
        disconnect_ = Disconnect{code, std::string(payload.substr(9, text_length))};
    }
    // Past the server's NEWKEYS its packets are encrypted.
    if (type == k_msg_newkeys) return stop();
    pending_.erase(0, 4 + std::size_t(length));
  }
}

bool HandshakeTap::relay() {
  std::array<char, 65536> buf{};
  bool from_server = true;
  bool to_server = true;
  while (from_server || to_server) {
    pollfd fds[3] = {{transport_, static_cast<short>(from_server ? POLLIN : 0), 0},
                     {our_fd_, static_cast<short>(to_server ? POLLIN : 0), 0},
                     {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) return false;
    if (fds[2].revents & POLLIN) return true;
    if (from_server && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const auto n = ::recv(transport_, buf.data(), buf.size(), 0);
      // End of stream closes only this direction; the other keeps flowing until it ends too.
      if (n <= 0) {
        from_server = false;
        ::shutdown(our_fd_, SHUT_WR);
      } else {
        {
          // The reader gets the bytes before the library does, so a disconnect is already stored
          // by the time the library can fail on it.
          std::lock_guard lock(mutex_);
          reader_.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
        }
        if (!send_all(our_fd_, buf.data(), static_cast<std::size_t>(n))) return false;
      }
    }
    if (to_server && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const auto n = ::recv(our_fd_, buf.data(), buf.size(), 0);
      if (n <= 0) {
        to_server = false;
        ::shutdown(transport_, SHUT_WR);
      } else if (!send_all(transport_, buf.data(), static_cast<std::size_t>(n))) {
        return false;
      }
    }
  }
  return false;
}

}  // namespace velmora::ssh::detail
