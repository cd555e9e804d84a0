// Runs an SFTP server between the client and itself and notes, one line per
// event, what the server was asked and granted: `open "<id>"` for each file
// handle it handed out, `close "<id>"` for each close of one, `read` and
// `write` for each read and write request. Servers that log nothing of their
// own can thus be watched the same way as one that does.
//
// Usage: velmora_sftp_tap LOG SERVER [ARGS...]

#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

namespace {

constexpr unsigned char k_open = 3;
constexpr unsigned char k_close = 4;
constexpr unsigned char k_read = 5;
constexpr unsigned char k_write = 6;
constexpr unsigned char k_handle = 102;

std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(s[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(s[at + 3])};
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const auto n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct Packet {
  unsigned char type = 0;
  std::uint32_t id = 0;
  std::string handle;  // of a handle reply or a close: the string after the id
};

// One direction of the stream, cut into packets as it passes.
struct Direction {
  std::string pending;

  template <typename OnPacket>
  void feed(const char* data, std::size_t size, OnPacket on_packet) {
    pending.append(data, size);
    std::size_t at = 0;
    while (pending.size() - at >= 9) {
      const auto length = be32(pending, at);
      if (pending.size() - at - 4 < length) break;
      Packet packet{static_cast<unsigned char>(pending[at + 4]), be32(pending, at + 5), {}};
      if (length >= 9) {
        const auto handle_length = std::min<std::size_t>(be32(pending, at + 9), length - 9);
        packet.handle = pending.substr(at + 13, handle_length);
      }
      on_packet(packet);
      at += 4 + length;
    }
    pending.erase(0, at);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LOG SERVER [ARGS...]\n", argv[0]);
    return 2;
  }
  FILE* log = std::fopen(argv[1], "a");
  if (log == nullptr) return 2;
  std::setvbuf(log, nullptr, _IOLBF, 0);
  int to_server[2];
  int from_server[2];
  if (::pipe(to_server) != 0 || ::pipe(from_server) != 0) return 2;
  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::dup2(to_server[0], 0);
    ::dup2(from_server[1], 1);
    ::close(to_server[0]);
    ::close(to_server[1]);
    ::close(from_server[0]);
    ::close(from_server[1]);
    ::execv(argv[2], argv + 2);
    _exit(127);
  }
  ::close(to_server[0]);
  ::close(from_server[1]);

  std::set<std::uint32_t> opens;     // ids of file opens not yet answered
  std::set<std::string> handles;     // of files, not folders, still open
  Direction asked;
  Direction answered;
  int client_in = 0;
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{client_in, POLLIN, 0}, {from_server[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      const auto n = ::read(client_in, buffer, sizeof buffer);
      if (n <= 0) {
        // The client is gone: so is the server's input.
        ::close(to_server[1]);
        client_in = -1;
      } else {
        asked.feed(buffer, static_cast<std::size_t>(n), [&](const Packet& p) {
          if (p.type == k_open) opens.insert(p.id);
          if (p.type == k_close && handles.erase(p.handle) > 0) std::fprintf(log, "close \"%u\"\n", p.id);
          if (p.type == k_read) std::fprintf(log, "read\n");
          if (p.type == k_write) std::fprintf(log, "write\n");
        });
        if (!write_all(to_server[1], buffer, static_cast<std::size_t>(n))) break;
      }
    }
    if (fds[1].revents != 0) {
      const auto n = ::read(from_server[0], buffer, sizeof buffer);
      if (n <= 0) break;
      answered.feed(buffer, static_cast<std::size_t>(n), [&](const Packet& p) {
        if (p.type == k_handle && opens.erase(p.id) > 0) {
          handles.insert(p.handle);
          std::fprintf(log, "open \"%u\"\n", p.id);
        }
      });
      if (!write_all(1, buffer, static_cast<std::size_t>(n))) break;
    }
  }
  ::close(from_server[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
