/*
 * A loopback HTTP/1.1 server for tests. An acceptor thread polls the listening socket and gives
 * each connection its own worker, which reads one request, records it, lets the handler answer
 * through an Exchange and closes the socket. The recorded requests and the worker list are shared
 * between threads under mu_. Destruction waits for the acceptor and then for the workers, so it
 * finishes only when the running handlers have returned.
 */
#include "velmora/http/testing/fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace velmora::http::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Reads one request (head and Content-Length body) within 10 s.
std::optional<RecordedRequest> read_request(int fd) {
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Both outlive a single receive: the head is parsed once, when its blank line has arrived, and
  // body_length stays 0 without a Content-Length header.
  std::size_t head_end = std::string::npos;
  std::size_t body_length = 0;
  RecordedRequest out;
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string_view head(data.data(), head_end);
        std::size_t line_end = head.find("\r\n");
        std::string_view first = head.substr(0, line_end);
        const auto sp1 = first.find(' ');
        const auto sp2 = first.find(' ', sp1 + 1);
        out.method = std::string(first.substr(0, sp1));
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2
        // characters from index 4.
        out.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
        // line_end sits on the CRLF before the next header. The head stops short of the blank
        // line, so the last header finds no further CRLF and npos ends the loop.
        while (line_end != std::string_view::npos && line_end < head.size()) {
          const std::size_t start = line_end + 2;
          line_end = head.find("\r\n", start);
          std::string_view line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
          const auto colon = line.find(':');
          if (colon == std::string_view::npos) continue;
          std::string_view value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
          out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        if (auto length = out.header("content-length")) body_length = std::stoul(*length);
      }
    }
    // The 4 is the length of the blank-line marker: with head_end 40 and a body of 5, the request
    // is complete at 49 bytes.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) {
      out.body = data.substr(head_end + 4, body_length);
      return out;
    }
    // Time left is computed anew each round, so a client that sends in small pieces cannot stretch
    // the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[16384];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

// One call may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL makes a
// closed peer a false result instead of a SIGPIPE, which would by default end the test process.
bool Exchange::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Exchange::reply(int status, std::string_view content_type, std::string_view body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " +
                     std::string(content_type) + "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  send(head);
  send(body);
  close();
}

bool Exchange::begin_chunked(int status, std::string_view content_type) {
  return send("HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " +
              std::string(content_type) + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
}

bool Exchange::chunk(std::string_view piece) {
  // A chunk of size zero would end the body, so an empty piece sends nothing.
  if (piece.empty()) return true;
  char size[32];
  // Chunk sizes are hexadecimal: 26 bytes are announced as 1a.
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return send(size) && send(piece) && send("\r\n");
}

bool Exchange::end_chunked() { return send("0\r\n\r\n"); }

// True once the peer has closed or a receive fails; bytes that arrive meanwhile are read and
// thrown away. False when the limit passes or this side has already closed.
bool Exchange::wait_for_close(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    if (r > 0) {
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
  }
}

void Exchange::close() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // Marks the exchange as closed, so serve() can call close() again after a handler that used
    // reply().
    fd_ = -1;
  }
}

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the system picks a free one; getsockname() then tells which, for url().
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  stop_ = true;
  // Once the acceptor is joined, no worker can be added after the swap below and nothing polls the
  // listening socket when it is closed.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    // The lock covers only the swap. Joining under it could deadlock, since a worker in serve()
    // needs mu_ to record its request.
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

std::string FakeHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeHttpServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit bounds how long an idle loop takes to notice stop_.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeHttpServer::serve(int fd) {
  auto request = read_request(fd);
  if (!request) {
    ::close(fd);
    return;
  }
  {
    std::lock_guard lock(mu_);
    // Recorded before the handler runs, so a test that has received a reply finds its request in
    // requests(). It is a copy because the exchange takes the original.
    requests_.push_back(*request);
  }
  Exchange exchange(fd, std::move(*request));
  handler_(exchange);
  exchange.close();
}

std::string sse_event(std::string_view name, std::string_view data) {
  std::string out;
  if (!name.empty()) out += "event: " + std::string(name) + "\n";
  out += "data: " + std::string(data) + "\n\n";
  return out;
}

}  // namespace velmora::http::testing
