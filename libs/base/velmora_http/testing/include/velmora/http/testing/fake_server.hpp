#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: every connection is handed,
// with its request already read, to the test's handler on a thread of its
// own. The handler writes the reply byte for byte, so a test can speak any
// wire format, split it anywhere, stall or hang up. Given a server identity
// (test_ca.hpp) it speaks HTTPS.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmora/http/testing/test_ca.hpp"

struct ssl_st;
struct ssl_ctx_st;

namespace velmora::http::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (letter case ignored).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

class Exchange {
 public:
  Exchange(int fd, RecordedRequest request, ssl_st* tls = nullptr, std::size_t index = 0)
      : fd_(fd), tls_(tls), request_(std::move(request)), index_(index) {}
  const RecordedRequest& request() const { return request_; }
  // How many requests came before this one on the same connection.
  std::size_t index_on_connection() const { return index_; }

  bool send(std::string_view bytes);
  // A whole reply with Content-Length; the connection closes afterwards.
  void reply(int status, std::string_view content_type, std::string_view body);
  // A whole reply with Content-Length; the connection then waits for the
  // client's next request, which goes to the handler too.
  void reply_and_keep(int status, std::string_view content_type, std::string_view body);
  bool kept() const { return keep_ && fd_ >= 0; }
  // A chunked reply: head, then one chunk per call, then the last chunk.
  bool begin_chunked(int status, std::string_view content_type);
  bool chunk(std::string_view piece);
  bool end_chunked();
  // Waits until the client closes the connection or `limit` passes; true
  // when the client closed it.
  bool wait_for_close(std::chrono::milliseconds limit);
  void close();

 private:
  int fd_;
  ssl_st* tls_;
  RecordedRequest request_;
  std::size_t index_ = 0;
  bool keep_ = false;
};

class FakeHttpServer {
 public:
  using Handler = std::function<void(Exchange&)>;

  explicit FakeHttpServer(Handler handler, std::optional<ServerIdentity> tls = std::nullopt);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", or https with a server identity.
  std::string url() const;
  // Connections whose TLS handshake failed (the client refused the certificate).
  std::size_t failed_handshakes() const { return failed_handshakes_.load(); }
  std::vector<RecordedRequest> requests() const;
  std::size_t connection_count() const { return connections_.load(); }
  // Connections whose serving thread has closed them.
  std::size_t closed_count() const { return closed_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> closed_{0};
  std::atomic<std::size_t> failed_handshakes_{0};
  ssl_ctx_st* tls_context_ = nullptr;
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;

  friend class Exchange;
};

// Reply helpers for the handler.
// The SSE form of events: "event: <name>\ndata: <data>\n\n" (no event line
// when the name is empty).
std::string sse_event(std::string_view name, std::string_view data);

}  // namespace velmora::http::testing
