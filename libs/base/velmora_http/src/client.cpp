/*
 * Sends HTTP/1.1 requests over TCP or TLS with Asio coroutines and keeps finished connections for
 * reuse. Client::send turns the URL into a Target, takes a Connection from the ConnectionPool or
 * opens one, writes the request and reads until the head is parsed; the Response then pulls its
 * body through the same Connection::fill. Cancellation and timers set a flag and close the socket,
 * so the pending operation fails and the flag decides which error is reported. At the body's end
 * release() pools or closes the connection, and PoolLoopService closes what is pooled for an event
 * loop that shuts down.
 */
#include "velmora/http/client.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <exception>
#include <map>
#include <mutex>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

namespace velmora::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Our own operations never take the caller's cancellation slot: the guard
// below answers a cancellation by closing the socket, which ends whatever
// operation is pending.
auto op() { return asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)); }

// OPENSSL_cleanse is used because the compiler may drop a plain overwrite of memory that is not
// read again. It covers size() bytes, so it has to run before clear() makes that 0.
void wipe(std::string& text) noexcept {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// The casts matter because std::tolower is undefined for negative values, which a char above 0x7F
// may have. The sizes are compared first since std::equal reads as many characters of `b` as `a`
// has.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

HttpError error(HttpError::Kind kind, std::string message) { return HttpError{kind, std::move(message), false}; }

// Collects the head and hands body bytes (plain or chunked) to `body`.
class ReplyParser final : public beast::http::basic_parser<false> {
 public:
  int status = 0;
  std::vector<Header> headers;
  // Body bytes not yet handed out: fill(false) returns as soon as there are some, and next_chunk
  // swaps them away.
  std::string body;

 private:
  void on_request_impl(beast::http::verb, beast::string_view, beast::string_view, int, error_code&) override {}
  void on_response_impl(int code, beast::string_view, int, error_code&) override { status = code; }
  void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value, error_code&) override {
    headers.push_back(Header{std::string(name), std::string(value)});
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  // The returned count tells the parser how much was consumed; less than the full size would leave
  // the rest of the piece unconsumed.
  std::size_t on_body_impl(beast::string_view piece, error_code&) override {
    body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view piece, error_code&) override {
    body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_finish_impl(error_code&) override {}
};

struct Target {
  bool tls = false;
  std::string host;       // for the name lookup and SNI: no brackets
  bool host_is_name = false;
  std::string port;
  std::string authority;  // the Host field
  std::string path;       // path and query
  std::string origin;     // what kept connections are filed under
};

Target target_of(const Url& url) {
  Target t;
  t.tls = url.tls;
  t.host = url.connect_host();
  t.host_is_name = url.host_kind == Url::HostKind::name;
  t.port = std::to_string(url.effective_port());
  t.authority = url.authority();
  t.path = url.path;
  if (url.query) t.path += "?" + *url.query;
  t.origin = (t.tls ? "https://" : "http://") + t.host + ":" + t.port;
  return t;
}

// A Url that was already read is taken as it is, so Kind::invalid_url arises here from text alone.
HttpResult<Target> parse_target(const std::variant<std::string, Url>& url) {
  if (const auto* parsed = std::get_if<Url>(&url)) return target_of(*parsed);
  auto parsed = parse_url(std::get<std::string>(url));
  if (!parsed) return std::unexpected(error(HttpError::Kind::invalid_url, "invalid URL: " + parsed.error()));
  return target_of(*parsed);
}

// Methods whose repetition changes nothing more than their first sending;
// only these go out on a kept connection, which the server may have closed
// meanwhile, and only these are sent again on a fresh one when it had.
bool idempotent(std::string_view method) {
  for (std::string_view m : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"}) {
    if (iequals(method, m)) return true;
  }
  return false;
}

// Idle connections kept per origin and how long one may wait for reuse.
constexpr std::size_t k_idle_per_origin = 8;
// still_open checks this age when a connection is taken from the pool; no timer runs for it.
constexpr std::chrono::seconds k_idle_keep{30};

}  // namespace

// Declared ahead because PoolLoopService and Connection hold weak pointers to the pool, whose own
// methods need the full Connection.
class ConnectionPool;

// Lives in each event loop that has sent a request: when the loop shuts
// down, the connections kept for it are closed while their sockets are
// still whole, and none is kept for it afterwards.
class PoolLoopService : public asio::execution_context::service {
 public:
  // asio::use_service finds the loop's one instance by this id and creates it on first use.
  static asio::execution_context::id id;
  explicit PoolLoopService(asio::execution_context& context) : service(context) {}

  void watch(std::weak_ptr<ConnectionPool> pool);
  const std::shared_ptr<std::atomic<bool>>& alive() const { return alive_; }

 private:
  void shutdown() override;

  // Guards pools_ alone; the flag behind alive_ is atomic because Connection::release reads it
  // without this lock.
  std::mutex mu_;
  std::vector<std::weak_ptr<ConnectionPool>> pools_;
  // Shared with the connections, which can thus still read the flag after the service is gone.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

asio::execution_context::id PoolLoopService::id;

// One request's connection: socket, TLS layer, timers and the reply parser.
// Everything runs on the executor of the task that sent the request.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // No timer is started here: their callbacks use weak_from_this(), which works only once a
  // shared_ptr owns the object.
  Connection(asio::any_io_executor executor, asio::ssl::context& tls_context, bool tls)
      : stream_(executor, tls_context),
        deadline_(executor),
        connect_timer_(executor),
        idle_timer_(executor),
        tls_(tls),
        user_(executor) {
    fresh_parser();
  }

  ~Connection() { close(); }

  // May run repeatedly, as errors from a socket that is already closed go into `ignored`. Closing
  // the TCP socket is what makes a pending read, write or handshake end; no TLS closing message is
  // sent.
  void close() noexcept {
    error_code ignored;
    deadline_.cancel();
    connect_timer_.cancel();
    idle_timer_.cancel();
    stream_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.next_layer().close(ignored);
    closed_ = true;
  }

  // The task that sends on this connection now; a kept connection passes
  // from task to task, and its timers wake on the current one's executor.
  void adopt(asio::any_io_executor user) { user_ = std::move(user); }

  void start_deadline(std::chrono::steady_clock::time_point at) {
    deadline_.expires_at(at);
    // The weak pointer keeps a waiting timer from prolonging the connection's life. An error code
    // means that the wait was cancelled, so nothing has run out.
    deadline_.async_wait(asio::bind_executor(user_, [weak = weak_from_this()](error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) {
        self->timed_out_ = true;
        self->close();
      }
    }));
  }

  // The reply to a HEAD request has no body, whatever its head says.
  void expect_no_body() { parser_->skip(true); }

  // Whether any byte of a reply came on this connection.
  bool got_reply() const { return parser_->got_some() || !pending_.empty(); }

  // Whether the reply is complete and the connection may carry another
  // request.
  bool reusable() const {
    // An interrupted connection is ruled out even if its reply is whole, because the flag would
    // make the next request fail. Bytes left in pending_ after a complete reply would be read as
    // the start of the next one.
    return !closed_ && !cancelled_ && !timed_out_ && !idle_timed_out_ && parser_->is_done() && parser_->keep_alive() &&
           pending_.empty();
  }

  // Readies a connection whose reply is complete for the next request.
  void rest() {
    // The deadline belongs to the finished request and would otherwise close the connection while
    // it waits in the pool.
    deadline_.cancel();
    idle_timer_.cancel();
    idle_limit_.reset();
    // A Beast parser reads a single message, so the next reply needs a new one.
    fresh_parser();
    slot_ = asio::cancellation_slot();
    rested_at_ = std::chrono::steady_clock::now();
  }

  // An idle connection is still usable when the peer has neither closed it
  // nor sent anything unasked.
  bool still_open() const {
    if (closed_ || std::chrono::steady_clock::now() - rested_at_ > k_idle_keep) return false;
    char byte;
    // Peeks without waiting and without taking the byte: 0 means that the peer closed, 1 that it
    // sent something unasked, and EAGAIN or EWOULDBLOCK that the connection is open and silent.
    // Other errors count as closed.
    const auto n = ::recv(const_cast<Connection*>(this)->stream_.next_layer().native_handle(), &byte, 1,
                          MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  // Has to be set before the request runs, since release() decides by these three. The pool is
  // held weakly: once it is gone, release() closes the connection.
  void file_under(std::weak_ptr<ConnectionPool> pool, std::string origin, std::shared_ptr<std::atomic<bool>> loop) {
    pool_ = std::move(pool);
    origin_ = std::move(origin);
    loop_ = std::move(loop);
  }
  // Hands the connection back to its pool when it can carry another
  // request, else closes it.
  void release();

  void set_idle_limit(std::optional<std::chrono::milliseconds> limit) { idle_limit_ = limit; }

  // Answers the caller's cancellation by closing the socket. Every completed
  // operation clears the caller's slot, so each operation re-arms it.
  class CancelGuard {
   public:
    CancelGuard(asio::cancellation_slot slot, const std::shared_ptr<Connection>& connection) : connection_(connection) {
      connection_->slot_ = slot;
      connection_->arm();
    }
    ~CancelGuard() {
      // The handler must not stay behind, or a later cancellation of the same task would close a
      // connection that may by then serve another request.
      if (connection_->slot_.is_connected()) connection_->slot_.clear();
      connection_->slot_ = asio::cancellation_slot();
    }
    CancelGuard(const CancelGuard&) = delete;
    CancelGuard& operator=(const CancelGuard&) = delete;

   private:
    std::shared_ptr<Connection> connection_;
  };

  // Does nothing when the caller has no cancellation slot connected. The handler ignores the
  // cancellation type; which types reach it depends on the awaiting coroutine's filter.
  void arm() {
    if (!slot_.is_connected()) return;
    slot_.assign([weak = weak_from_this()](asio::cancellation_type) {
      if (auto self = weak.lock()) {
        self->cancelled_ = true;
        self->close();
      }
    });
  }

  // One timer spans the name lookup, the TCP connection and the TLS handshake. When it fires it
  // closes the socket, and the step then under way ends in connect_failure.
  asio::awaitable<HttpResult<void>> open(const Target& target, const ClientSettings& settings) {
    connect_timer_.expires_after(settings.connect_timeout);
    connect_timer_.async_wait(asio::bind_executor(user_, [weak = weak_from_this()](error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) {
        self->connect_timed_out_ = true;
        self->close();
      }
    }));
    // The order of the checks matters. After a cancellation or timeout the system's error is
    // merely the effect of the closed socket, so the flags are asked first and `what` and `code`
    // count only when none of them explains the failure.
    auto connect_failure = [&](std::string what, error_code code = {}) -> HttpResult<void> {
      connect_timer_.cancel();
      if (auto e = interrupted()) return std::unexpected(*e);
      if (connect_timed_out_) {
        HttpError late = error(HttpError::Kind::connect, "connection timed out after " +
                                                             std::to_string(settings.connect_timeout.count()) + " ms");
        late.cause = HttpError::ConnectCause::timed_out;
        return std::unexpected(std::move(late));
      }
      HttpError failed = error(HttpError::Kind::connect, std::move(what));
      if (code == asio::error::connection_refused) failed.cause = HttpError::ConnectCause::refused;
      if (code == asio::error::timed_out) failed.cause = HttpError::ConnectCause::timed_out;
      return std::unexpected(std::move(failed));
    };

    tcp::resolver resolver(stream_.get_executor());
    arm();
    // For an address, numeric_host makes the resolver parse the text without asking a name
    // service.
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(
        target.host, target.port, target.host_is_name ? tcp::resolver::flags() : tcp::resolver::numeric_host, op());
    if (resolve_ec) co_return connect_failure("cannot resolve " + target.host + ": " + resolve_ec.message());
    // close() does not reach the resolver, so a cancellation or timeout during the lookup shows
    // only here. Without this check async_connect would open the closed socket again.
    if (closed_) co_return connect_failure("the connection was closed");
    arm();
    auto [connect_ec, endpoint] = co_await asio::async_connect(stream_.next_layer(), endpoints, op());
    if (connect_ec) co_return connect_failure("cannot connect: " + connect_ec.message(), connect_ec);
    (void)endpoint;
    error_code ignored;
    // Small writes then go out without waiting for earlier data to be acknowledged. A failure
    // costs only speed, so it is ignored.
    stream_.next_layer().set_option(tcp::no_delay(true), ignored);

    if (tls_) {
      // The server name extension is defined for DNS names, so addresses are left out. It must be
      // set before the handshake, whose first message carries it.
      if (target.host_is_name && !SSL_set_tlsext_host_name(stream_.native_handle(), target.host.c_str())) {
        co_return connect_failure("cannot set the TLS server name");
      }
      stream_.set_verify_mode(asio::ssl::verify_peer);
      // OpenSSL calls this as it walks the chain. `check` passes the verdict on for issuers and
      // compares the host only with the server's own certificate; the hook gets that combined
      // verdict and its answer is final, so it can accept as well as refuse. Hook and host are
      // copied because the callback stays with the stream after open returns.
      stream_.set_verify_callback([check = asio::ssl::host_name_verification(target.host), hook = settings.verify,
                                   host = target.host](bool preverified, asio::ssl::verify_context& context) mutable {
        const bool named = check(preverified, context);
        const bool ok = hook ? hook(named, context.native_handle(), host) : named;
            // A refusal always leaves its reason, so the handshake's failure
            // reads as a refused certificate.
        if (!ok && X509_STORE_CTX_get_error(context.native_handle()) == X509_V_OK) {
          // A wrong host name makes `check` return false without setting an error, and a hook may
          // do likewise; `named` tells which of the two refused.
          X509_STORE_CTX_set_error(context.native_handle(),
                                   named ? X509_V_ERR_APPLICATION_VERIFICATION : X509_V_ERR_HOSTNAME_MISMATCH);
        }
        return ok;
      });
      arm();
      auto [handshake_ec] = co_await stream_.async_handshake(asio::ssl::stream_base::client, op());
      if (handshake_ec) {
        // The verify result separates a refused certificate, which callers see in
        // certificate_refused, from other handshake failures.
        const long verdict = SSL_get_verify_result(stream_.native_handle());
        if (verdict != X509_V_OK && !cancelled_ && !connect_timed_out_) {
          connect_timer_.cancel();
          HttpError refused = error(HttpError::Kind::connect,
                                    std::string("TLS handshake failed: certificate refused (") +
                                        X509_verify_cert_error_string(verdict) + ")");
          refused.certificate_refused = true;
          co_return std::unexpected(std::move(refused));
        }
        co_return connect_failure("TLS handshake failed: " + handshake_ec.message());
      }
    }
    // Connecting is over; from here on only the request's total deadline and idle limit apply.
    connect_timer_.cancel();
    // A cancellation or the deadline may strike after the last step has succeeded but before this
    // coroutine resumes.
    if (auto e = interrupted()) co_return std::unexpected(*e);
    co_return HttpResult<void>{};
  }

  // Takes the string by reference so that it can wipe the very bytes that were sent. The caller's
  // string must stay unchanged until this returns, because the socket operation reads from it.
  asio::awaitable<HttpResult<void>> write(std::string& bytes) {
    arm();
    error_code ec;
    if (tls_) {
      std::tie(ec, std::ignore) = co_await asio::async_write(stream_, asio::buffer(bytes), op());
    } else {
      std::tie(ec, std::ignore) = co_await asio::async_write(stream_.next_layer(), asio::buffer(bytes), op());
    }
    // Comes before the results are looked at, so that a failed or interrupted send wipes its bytes
    // too.
    wipe(bytes);
    if (auto e = interrupted()) co_return std::unexpected(*e);
    if (ec) co_return std::unexpected(error(HttpError::Kind::io, "sending the request failed: " + ec.message()));
    co_return HttpResult<void>{};
  }

  // Reads until the head is complete (`head`) or until body bytes or the end
  // are available.
  asio::awaitable<HttpResult<void>> fill(bool head) {
    for (;;) {
      // Asked before any read because body bytes may have arrived together with the head; waiting
      // for more then could block although data is ready.
      if (head ? parser_->is_header_done() : (!parser_->body.empty() || parser_->is_done())) {
        co_return HttpResult<void>{};
      }
      if (auto e = interrupted()) co_return std::unexpected(*e);
      if (closed_) co_return std::unexpected(error(HttpError::Kind::io, "the connection is closed"));
      std::array<char, 16384> buffer;
      arm();
      // The limit covers one read, so the timer starts anew on each pass and is cancelled when the
      // read returns.
      if (idle_limit_) start_idle_timer();
      error_code ec;
      std::size_t n = 0;
      if (tls_) {
        std::tie(ec, n) = co_await stream_.async_read_some(asio::buffer(buffer), op());
      } else {
        std::tie(ec, n) = co_await stream_.next_layer().async_read_some(asio::buffer(buffer), op());
      }
      idle_timer_.cancel();
      // The flags come before `n` and `ec`, since an error after close() is only its consequence.
      if (auto e = interrupted()) co_return std::unexpected(*e);
      if (n > 0) {
        // The parser may use just part of what it gets. An unfinished header line stays in
        // pending_ and is joined to the bytes of the next read.
        pending_.append(buffer.data(), n);
        error_code parse_ec;
        std::size_t used = 0;
        // Stops at the end of the message. Bytes beyond it stay in pending_, which makes
        // reusable() false.
        while (used < pending_.size() && !parser_->is_done()) {
          const std::size_t step = parser_->put(asio::buffer(pending_.data() + used, pending_.size() - used), parse_ec);
          // This is no failure: the parser needs a longer run of bytes than it has. What it did
          // use still counts, and the outer loop reads on.
          if (parse_ec == beast::http::error::need_more) {
            parse_ec = {};
            used += step;
            break;
          }
          if (parse_ec)
            co_return std::unexpected(error(HttpError::Kind::protocol, "invalid HTTP reply: " + parse_ec.message()));
          // Without progress the loop would offer the same bytes again forever.
          if (step == 0) break;
          used += step;
        }
        pending_.erase(0, used);
      }
      if (ec) {
        // stream_truncated stands for a TCP close without the TLS closing message and is handled
        // like a plain end of data.
        const bool end = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
        if (end && parser_->got_some() && parser_->is_header_done()) {
          error_code eof_ec;
          // Lets the parser judge whether the reply was whole. A body that runs until the close is
          // finished by this, while one shorter than its Content-Length gives an error and ends as
          // Kind::io.
          parser_->put_eof(eof_ec);
          if (!eof_ec) continue;
        }
        co_return std::unexpected(error(HttpError::Kind::io, end ? "the connection closed before the reply was complete"
                                                                 : "reading the reply failed: " + ec.message()));
      }
    }
  }

  // The order settles which reason is reported when several flags are set: cancellation, then the
  // total deadline, then the idle limit.
  std::optional<HttpError> interrupted() const {
    if (cancelled_) return error(HttpError::Kind::cancelled, "the request was cancelled");
    if (timed_out_) return error(HttpError::Kind::timeout, "operation timed out");
    if (idle_timed_out_) {
      return error(HttpError::Kind::timeout,
                   "no reply data for " + std::to_string(idle_limit_ ? idle_limit_->count() : 0) + " ms");
    }
    return std::nullopt;
  }

  // idle_limit_ must be set, which fill checks before the call.
  void start_idle_timer() {
    idle_timer_.expires_after(*idle_limit_);
    idle_timer_.async_wait(asio::bind_executor(user_, [weak = weak_from_this()](error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) {
        self->idle_timed_out_ = true;
        self->close();
      }
    }));
  }

  ReplyParser& parser() { return *parser_; }
  bool closed() const { return closed_; }

 private:
  asio::ssl::stream<tcp::socket> stream_;
  asio::steady_timer deadline_;
  asio::steady_timer connect_timer_;
  asio::steady_timer idle_timer_;
  std::optional<std::chrono::milliseconds> idle_limit_;
  bool idle_timed_out_ = false;
  bool tls_;
  // Set by close() and not reset anywhere, so a closed connection cannot come back into use.
  bool closed_ = false;
  bool cancelled_ = false;
  bool timed_out_ = false;
  bool connect_timed_out_ = false;
  std::unique_ptr<ReplyParser> parser_;
  // Bytes read from the socket that the parser has not taken yet.
  std::string pending_;
  // The caller's slot while a CancelGuard lives, otherwise an empty one.
  asio::cancellation_slot slot_;
  asio::any_io_executor user_;
  std::weak_ptr<ConnectionPool> pool_;
  // The pool key, made of the origin and the event loop's suffix, not the origin alone.
  std::string origin_;
  std::shared_ptr<std::atomic<bool>> loop_;  // false once the event loop shut down
  std::chrono::steady_clock::time_point rested_at_;

  void fresh_parser() {
    parser_ = std::make_unique<ReplyParser>();
    // With eager on, one put call goes on from the head into the body instead of stopping after
    // each part. Clearing the body limit keeps Beast's default cap from ending a long reply.
    parser_->eager(true);
    parser_->body_limit(boost::none);
  }
};

// Connections whose reply is complete, by origin and event loop, most
// recently used last.
class ConnectionPool {
 public:
  // Expects a connection that reusable() has approved, as release() ensures. A full list turns the
  // newcomer away and leaves the older ones in place.
  void put(std::shared_ptr<Connection> connection, const std::string& key) {
    std::lock_guard lock(mu_);
    auto& idle = idle_[key];
    if (idle.size() >= k_idle_per_origin) {
      connection->close();
      return;
    }
    // Done before the connection is filed, so that no timer of the old request is left running on
    // a pooled one.
    connection->rest();
    idle.push_back(std::move(connection));
  }

  // Starts with the most recently used connection, which the server is least likely to have
  // closed. Unusable ones are closed and dropped on the way; null tells send to open a new
  // connection.
  std::shared_ptr<Connection> take(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = idle_.find(key);
    if (it == idle_.end()) return nullptr;
    auto& idle = it->second;
    while (!idle.empty()) {
      auto connection = std::move(idle.back());
      idle.pop_back();
      if (connection->still_open()) return connection;
      connection->close();
    }
    return nullptr;
  }

  // Closes what is kept for the loop whose keys end in `suffix`.
  void drop_loop(const std::string& suffix) {
    // Connections are moved out under the lock and closed after it, so other requests need not
    // wait while sockets shut down.
    std::vector<std::shared_ptr<Connection>> dropped;
    {
      std::lock_guard lock(mu_);
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (it->first.ends_with(suffix)) {
          for (auto& c : it->second) dropped.push_back(std::move(c));
          it = idle_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& c : dropped) c->close();
  }

  // Closes only waiting connections. One that is in use is not listed here and may still be filed
  // by a later release().
  void clear() {
    std::map<std::string, std::vector<std::shared_ptr<Connection>>> idle;
    {
      std::lock_guard lock(mu_);
      idle.swap(idle_);
    }
    for (auto& [key, list] : idle) {
      for (auto& c : list) c->close();
    }
  }

 private:
  // Guards idle_, since requests on different event loops and threads share one pool.
  std::mutex mu_;
  std::map<std::string, std::vector<std::shared_ptr<Connection>>> idle_;
};

std::string pool_loop_suffix(const asio::execution_context& loop) {
  return "#" + std::to_string(reinterpret_cast<std::uintptr_t>(&loop));
}

void PoolLoopService::watch(std::weak_ptr<ConnectionPool> pool) {
  std::lock_guard lock(mu_);
  // Clears out pools whose clients are gone, so the list does not grow with each client that used
  // this loop.
  std::erase_if(pools_, [](const auto& p) { return p.expired(); });
  for (const auto& p : pools_) {
    // Neither pointer ordering before the other means that both share one owner, so this pool is
    // already listed.
    if (!p.owner_before(pool) && !pool.owner_before(p)) return;
  }
  pools_.push_back(std::move(pool));
}

void PoolLoopService::shutdown() {
  // Comes before the pools are emptied, so that a release() from then on closes its connection
  // instead of filing it.
  alive_->store(false);
  std::vector<std::weak_ptr<ConnectionPool>> pools;
  {
    std::lock_guard lock(mu_);
    pools.swap(pools_);
  }
  const auto suffix = pool_loop_suffix(context());
  for (auto& weak : pools) {
    if (auto pool = weak.lock()) pool->drop_loop(suffix);
  }
}

// A reply dropped midway leaves the parser unfinished, so reusable() is false and the connection
// is closed. The caller must still hold a shared_ptr, which shared_from_this() relies on.
void Connection::release() {
  auto pool = pool_.lock();
  if (pool && loop_ && loop_->load() && reusable()) {
    pool->put(shared_from_this(), origin_);
  } else {
    close();
  }
}

namespace {

// Runs `work` with the caller's cancellation turned into closing `connection`.
template <class T, class Fn>
asio::awaitable<HttpResult<T>> guarded(std::shared_ptr<Connection> connection, Fn work) {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  // A cancellation that came before this call will not fire the slot again, so it has to be asked
  // for here.
  if (state.cancelled() != asio::cancellation_type::none) {
    connection->close();
    co_return std::unexpected(error(HttpError::Kind::cancelled, "the request was cancelled"));
  }
  Connection::CancelGuard guard(state.slot(), connection);
  try {
    // Asio by default throws system_error from a co_await in a coroutine that was cancelled; the
    // handler turns that into Kind::cancelled.
    co_return co_await work();
  } catch (const boost::system::system_error&) {
    connection->close();
    co_return std::unexpected(error(HttpError::Kind::cancelled, "the request was cancelled"));
  }
}

}  // namespace

struct Client::Impl {
  ClientSettings settings;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  std::shared_ptr<ConnectionPool> pool = std::make_shared<ConnectionPool>();
};

Client::Client(ClientSettings settings) : impl_(std::make_shared<Impl>()) {
  impl_->settings = std::move(settings);
  if (const auto& trust = impl_->settings.trust) {
    for (const auto& pem : trust->pem) {
      error_code ignored;  // a text without a certificate adds nothing
      impl_->tls.add_certificate_authority(asio::buffer(pem), ignored);
    }
    if (trust->hashed_folder) {
      error_code ignored;  // a missing folder adds nothing
      impl_->tls.add_verify_path(*trust->hashed_folder, ignored);
    }
  } else {
    impl_->tls.set_default_verify_paths();
  }
  // With the older versions switched off, a handshake needs TLS 1.2 or newer.
  impl_->tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
}

// Only waiting connections are closed; a Response still being read holds its own connection and
// can go on.
Client::~Client() { impl_->pool->clear(); }

const ClientSettings& Client::settings() const noexcept { return impl_->settings; }

void Client::drop_idle_connections() const { impl_->pool->clear(); }

asio::awaitable<HttpResult<Response>> Client::send(Request request) const {
  // The copy keeps settings, TLS context and pool alive if the Client is destroyed while this
  // coroutine is suspended.
  auto impl = impl_;
  auto target = parse_target(request.url);
  if (!target) {
    if (request.body) wipe(*request.body);
    co_return std::unexpected(target.error());
  }
  auto executor = co_await asio::this_coro::executor;
  // A kept connection serves only tasks of the event loop it was made on.
  auto& loop = asio::query(executor, asio::execution::context);
  auto& loop_service = asio::use_service<PoolLoopService>(loop);
  // Must come before a connection can be filed, or the loop's shutdown would not know of this
  // pool.
  loop_service.watch(impl->pool);
  const std::string key = target->origin + pool_loop_suffix(loop);
  const bool may_reuse = idempotent(request.method);
  const auto limit = request.total_timeout ? request.total_timeout : impl->settings.total_timeout;
  // One point in time for the whole call: a second attempt gets what is left, not the full limit
  // again.
  const auto deadline = limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;

  std::string head = request.method + " " + target->path + " HTTP/1.1\r\nHost: " + target->authority + "\r\n";
  bool has_accept = false;
  for (auto& h : request.headers) {
    if (iequals(h.name, "accept")) has_accept = true;
    head += h.name + ": " + h.value + "\r\n";
  }
  if (!has_accept) head += "Accept: */*\r\n";
  if (request.bearer) {
    head += "Authorization: Bearer ";
    head += request.bearer->expose();
    head += "\r\n";
  }
  if (request.body) head += "Content-Length: " + std::to_string(request.body->size()) + "\r\n";
  head += "\r\n";
  if (request.body) {
    // Head and body share one buffer, so one write sends them and one wipe covers them.
    head += *request.body;
    wipe(*request.body);
  }

  // Response has no default constructor, so the result starts as an error that the first pass
  // overwrites.
  HttpResult<Response> result = std::unexpected(error(HttpError::Kind::io, "the request was not sent"));
  // A kept connection that the server closed before answering is replaced
  // once by a fresh one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<Connection> connection;
    // Only the first attempt may use the pool, so a second one is bound to get a fresh connection.
    if (may_reuse && attempt == 0) connection = impl->pool->take(key);
    const bool reused = connection != nullptr;
    if (!reused) connection = std::make_shared<Connection>(executor, impl->tls, target->tls);
    // A kept connection was cleared by rest(), so executor, pool entry, deadline and idle limit
    // are set for each request, reused or not.
    connection->adopt(executor);
    connection->file_under(impl->pool, key, loop_service.alive());
    if (deadline) connection->start_deadline(*deadline);
    connection->set_idle_limit(request.idle_timeout);
    if (request.method == "HEAD") connection->expect_no_body();

    auto work = [&]() -> asio::awaitable<HttpResult<Response>> {
      if (!reused) {
        auto opened = co_await connection->open(*target, impl->settings);
        if (!opened) co_return std::unexpected(opened.error());
      }
      // write wipes what it sends, so each attempt gets a copy and `head` stays whole for a second
      // one.
      std::string bytes = head;
      auto sent = co_await connection->write(bytes);
      if (!sent) co_return std::unexpected(sent.error());
      auto got = co_await connection->fill(true);
      if (!got) co_return std::unexpected(got.error());
      auto& parser = connection->parser();
      co_return Response(connection, parser.status, std::move(parser.headers));
    };
    result = co_await guarded<Response>(connection, work);
    if (result) break;
    connection->close();
    // A second attempt needs a reused connection, Kind::io and no reply byte at all. Timeouts,
    // cancellations, partial replies and failures of a fresh connection are final.
    if (!reused || result.error().kind != HttpError::Kind::io || connection->got_reply()) break;
  }
  wipe(head);
  co_return result;
}

Response::Response(std::shared_ptr<Connection> connection, int status, std::vector<Header> headers)
    : connection_(std::move(connection)), status_(status), headers_(std::move(headers)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;

// A moved-from Response, or one read to its end, holds no connection. Otherwise release() files a
// connection whose reply is already complete, such as one without a body, and closes one with a
// body still to come.
Response::~Response() {
  if (connection_) connection_->release();
}

void Response::close() noexcept {
  if (connection_) connection_->close();
}

// The view points into headers_, so it must not outlive them.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers_) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

asio::awaitable<HttpResult<std::optional<std::string>>> Response::next_chunk() {
  if (finished_) co_return std::optional<std::string>();
  // The local copy keeps the connection alive during the read and for the release() call after
  // connection_ is reset.
  auto connection = connection_;
  if (!connection) co_return std::unexpected(error(HttpError::Kind::io, "the connection is closed"));
  auto work = [&]() -> asio::awaitable<HttpResult<std::optional<std::string>>> {
    auto got = co_await connection->fill(false);
    if (!got) co_return std::unexpected(got.error());
    auto& parser = connection->parser();
    if (!parser.body.empty()) {
      std::string out;
      // The swap leaves the parser an empty buffer, so the next fill waits for new bytes or the
      // end.
      out.swap(parser.body);
      co_return std::optional<std::string>(std::move(out));
    }
    co_return std::optional<std::string>();
  };
  auto chunk = co_await guarded<std::optional<std::string>>(connection, work);
  // The whole body is read: the connection may carry the next request.
  if (chunk && !*chunk) {
    // With finished_ set, later calls report the end again instead of an error for the missing
    // connection. connection_ is reset first so that the destructor does not release it a second
    // time.
    finished_ = true;
    connection_.reset();
    connection->release();
  }
  co_return chunk;
}

asio::awaitable<HttpResult<std::string>> Response::read_all() {
  std::string out;
  for (;;) {
    auto chunk = co_await next_chunk();
    // The pieces gathered so far are discarded, so the caller gets either the whole rest of the
    // body or an error.
    if (!chunk) co_return std::unexpected(chunk.error());
    if (!*chunk) co_return out;
    out += **chunk;
  }
}

}  // namespace velmora::http
