/*
 * Accepts loopback connections on one thread and serves each on a worker thread, which reads a
 * request, records a copy under the mutex and passes the original to the test's handler inside an
 * Exchange. The Exchange works on the worker's socket and TLS session; whether the handler leaves
 * it kept decides if the worker reads another request or closes. Request reads and the accept loop
 * poll in 50 ms slices so that they soon notice the stop flag set by the destructor. A handler
 * that does not return holds up the destructor, which joins every worker.
 */
#include "velmora/http/testing/fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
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

// Waits up to `ms` for bytes (TLS may hold decrypted bytes already).
bool readable(int fd, SSL* tls, int ms) {
  // poll sees only the socket, so bytes already decrypted inside the TLS session would otherwise
  // go unnoticed until more arrived.
  if (tls != nullptr && SSL_pending(tls) > 0) return true;
  pollfd p{fd, POLLIN, 0};
  // A hang-up or socket error also makes poll return a positive count; the receive that follows
  // then reports it.
  return ::poll(&p, 1, ms) > 0;
}

// Folds TLS shutdown and every TLS read failure into 0, so callers need only test for n <= 0 in
// both modes.
ssize_t receive(int fd, SSL* tls, char* buffer, std::size_t size) {
  if (tls == nullptr) return ::recv(fd, buffer, size, 0);
  const int n = SSL_read(tls, buffer, static_cast<int>(size));
  return n > 0 ? n : 0;
}

// Reads one request (head and Content-Length body) within 10 s, or until
// `stop` is set.
std::optional<RecordedRequest> read_request(int fd, SSL* tls, const std::atomic<bool>& stop) {
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t head_end = std::string::npos;
  std::size_t body_length = 0;
  RecordedRequest out;
  for (;;) {
    // The head is parsed once; later rounds only wait for the rest of the body.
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
        // characters from position 4.
        out.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
        // line_end sits on the CRLF before the next header line. The head was cut before its blank
        // line, so the last header finds no CRLF and ends the loop.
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
        // Without this header body_length stays 0 and the request is complete at the blank line.
        if (auto length = out.header("content-length")) body_length = std::stoul(*length);
      }
    }
    // The 4 is the blank line's "\r\n\r\n": a head of 40 bytes with a body of 5 needs 49 bytes in
    // data.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) {
      out.body = data.substr(head_end + 4, body_length);
      return out;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stop) return std::nullopt;
    // Waiting at most 50 ms at a time brings the loop back to the deadline and stop checks even
    // when the client is silent.
    if (!readable(fd, tls, static_cast<int>(std::min<long>(left.count(), 50)))) continue;
    char buffer[16384];
    const ssize_t n = receive(fd, tls, buffer, sizeof buffer);
    // A client hanging up halfway through a request gives the same empty result as one leaving
    // between requests.
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

// Other codes still get a phrase, so 503 goes out as "HTTP/1.1 503 Status".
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

// Counts repeated fields, which header() would hide by returning the first.
std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(),
                                                [&](const auto& h) { return iequals(h.first, name); }));
}

// Loops because a write may take only part of the bytes. False can therefore mean that some of
// them already went out; empty input succeeds on an open exchange without a write.
bool Exchange::send(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = tls_ != nullptr ? SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size()))
                                      : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Closing sets fd_ to -1, so kept() is false afterwards and the worker takes no further request
// from this connection.
void Exchange::reply(int status, std::string_view content_type, std::string_view body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                     "\r\nContent-Type: " + std::string(content_type) +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  send(head);
  send(body);
  close();
}

// Leaves keep_ false: the connection stays open while the handler sends chunks and is closed by
// serve once the handler returns.
bool Exchange::begin_chunked(int status, std::string_view content_type) {
  return send("HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " +
              std::string(content_type) + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
}

bool Exchange::chunk(std::string_view piece) {
  // A chunk of size zero would end the body, so an empty piece sends nothing.
  if (piece.empty()) return true;
  char size[32];
  // Chunk sizes are hexadecimal: a piece of 26 bytes is announced as "1a".
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return send(size) && send(piece) && send("\r\n");
}

// Keeps the connection only if the whole reply was written; after a failed send keep_ is false and
// serve closes it.
void Exchange::reply_and_keep(int status, std::string_view content_type, std::string_view body) {
  const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                           "\r\nContent-Type: " + std::string(content_type) +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // One write, so that the client never waits for a delayed acknowledgement
  // between head and body; a reply to HEAD tells the body's length without
  // the body.
  keep_ = send(request_.method == "HEAD" ? head : head + std::string(body));
}

bool Exchange::end_chunked() { return send("0\r\n\r\n"); }

// Throws away whatever the client still sends. It does not look at the server's stop flag, so
// `limit` also bounds how long this call can delay the destructor.
bool Exchange::wait_for_close(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return false;
    if (readable(fd_, tls_, static_cast<int>(std::min<long>(left.count(), 100)))) {
      char buffer[4096];
      const ssize_t n = receive(fd_, tls_, buffer, sizeof buffer);
      // A read error counts as closed too, not just an orderly end of stream.
      if (n <= 0) return true;
    }
  }
}

// Both members are reset, so serve may call this again after the handler already did. The TLS
// close notice has to go out before the socket is shut down, and SSL_free leaves the descriptor to
// be closed separately.
void Exchange::close() {
  if (tls_ != nullptr) {
    if (fd_ >= 0) SSL_shutdown(tls_);
    SSL_free(tls_);
    tls_ = nullptr;
  }
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
}

namespace {

// Builds the context from PEM text in memory. The first certificate becomes the leaf and later
// ones the extra chain; the caller owns the result.
ssl_ctx_st* server_context(const ServerIdentity& id) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) throw std::runtime_error("SSL_CTX_new failed");
  BIO* chain = BIO_new_mem_buf(id.chain_pem.data(), static_cast<int>(id.chain_pem.size()));
  bool first = true;
  while (X509* cert = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr)) {
    if (first) {
      SSL_CTX_use_certificate(ctx, cert);
      // SSL_CTX_use_certificate holds its own reference, so this one must be released, unlike in
      // the branch below.
      X509_free(cert);
      first = false;
    } else {
      SSL_CTX_add_extra_chain_cert(ctx, cert);  // takes the certificate
    }
  }
  BIO_free(chain);
  BIO* key_bio = BIO_new_mem_buf(id.key_pem.data(), static_cast<int>(id.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  const bool ok = key != nullptr && SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  EVP_PKEY_free(key);
  // `first` is still true when the text held no certificate at all.
  if (first || !ok) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("the test server identity is unusable");
  }
  return ctx;
}

}  // namespace

FakeHttpServer::FakeHttpServer(Handler handler, std::optional<ServerIdentity> tls) : handler_(std::move(handler)) {
  if (tls) tls_context_ = server_context(*tls);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, which lets the system pick a free one, so servers in parallel tests don't
  // collide.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen failed");
  }
  // Reads back the port chosen by bind, for port() and url().
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the thread uses the listening socket and the TLS context at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  stop_ = true;
  // Only the acceptor adds workers, so after this join the list is final.
  acceptor_.join();
  ::close(listen_fd_);
  // The workers are joined without holding mu_, since a worker may need that mutex to record its
  // request and would otherwise never finish.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  if (tls_context_ != nullptr) SSL_CTX_free(tls_context_);
}

std::string FakeHttpServer::url() const {
  return (tls_context_ != nullptr ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeHttpServer::accept_loop() {
  // The TLS library writes with plain writes: a client that hangs up during
  // a handshake it refused gives this thread and the workers, which inherit
  // the mask, EPIPE instead of a signal that ends the whole test.
  sigset_t pipe;
  ::sigemptyset(&pipe);
  ::sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before any handshake, so refused TLS connections are included.
    ++connections_;
    std::lock_guard lock(mu_);
    // Finished threads stay in the list until the destructor joins them.
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeHttpServer::serve(int fd) {
  SSL* tls = nullptr;
  if (tls_context_ != nullptr) {
    // Bounded blocking handshake.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    tls = SSL_new(tls_context_);
    SSL_set_fd(tls, fd);
    if (SSL_accept(tls) != 1) {
      ++failed_handshakes_;
      SSL_free(tls);
      ::close(fd);
      return;
    }
  }
  for (std::size_t index = 0;; ++index) {
    auto request = read_request(fd, tls, stop_);
    if (!request) break;
    {
      std::lock_guard lock(mu_);
      // Recorded before the handler runs, so a test can see the request in requests() while its
      // reply is still pending.
      requests_.push_back(*request);
    }
    Exchange exchange(fd, std::move(*request), tls, index);
    handler_(exchange);
    if (!exchange.kept()) {
      exchange.close();
      // Raised after the close, so a test that sees the new count knows the socket is gone.
      ++closed_;
      return;
    }
  }
  // Reached when no further request came: the client left, 10 s passed or the server is stopping.
  // The temporary Exchange serves only to reuse its TLS and socket teardown.
  Exchange(fd, {}, tls).close();
  ++closed_;
}

// The data is inserted as one line, so it must not contain line breaks; the closing blank line is
// what ends the event for the reader.
std::string sse_event(std::string_view name, std::string_view data) {
  std::string out;
  if (!name.empty()) out += "event: " + std::string(name) + "\n";
  out += "data: " + std::string(data) + "\n\n";
  return out;
}

}  // namespace velmora::http::testing
