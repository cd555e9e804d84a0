#include "velmora/shell/page_server.hpp"

// GCC 12 mistakes Asio's coroutine frame deallocation for a mismatched
// new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>

#include "percent_decode.hpp"
#include "velmora/core/random.hpp"

namespace velmora::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t max_message = 16u << 20;

// Walks the '&'-separated parts and returns the first match: in "a=1&token=x" the second pass
// starts at 4 and yields "x". A name without '=' gives an empty string, an absent name gives
// nothing. The value is percent-decoded, the name is compared as written.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  std::size_t at = 0;
  while (at <= query.size()) {
    const auto amp = query.find('&', at);
    const auto part = query.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    const auto eq = part.find('=');
    if (part.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string() : detail::percent_decode(part.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
  return std::nullopt;
}

// Gathers the differences of all bytes in diff, so the loop's length does not depend on where the
// first mismatch is. Unequal lengths return at once.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Returns the text quoted and escaped, ready to be spliced into a frame. Invalid UTF-8 becomes the
// replacement character, where the default handler would throw.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Owns one WebSocket and its outgoing queue. queue_, writing_ and closed_ have no lock: they are
// touched only on the connection's strand, so send and close post there. Must be held by a
// shared_ptr, because the handlers keep it alive through shared_from_this.
class Socket : public std::enable_shared_from_this<Socket> {
 public:
  explicit Socket(beast::tcp_stream stream) : ws_(std::move(stream)) {}

  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

  // Queues a text frame; frames leave in the order queued.
  void send(std::string frame) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
      if (self->closed_) return;
      self->queue_.push_back(std::move(frame));
      // A write in progress picks up the new frame when it completes, since Beast allows one
      // outstanding write per stream.
      if (!self->writing_) self->write_next();
    });
  }

  void close() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->closed_) return;
      // Set first so that sends handled later are dropped. No WebSocket close frame is sent;
      // closing the TCP stream fails the pending read, which ends the loop in run_socket.
      self->closed_ = true;
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(self->ws_).close();
    });
  }

  void mark_closed() { closed_ = true; }

 private:
  void write_next() {
    writing_ = true;
    ws_.text(true);
    // The buffer refers to the front frame's bytes, so the frame stays queued until the write
    // completes; push_back on a deque leaves references to its elements valid.
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->queue_.pop_front();
      if (ec) {
        self->closed_ = true;
        self->queue_.clear();
        self->writing_ = false;
        return;
      }
      if (self->queue_.empty()) {
        self->writing_ = false;
      } else {
        self->write_next();
      }
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace

// assets is borrowed, so the table must outlive the server and its coroutines. mutex guards
// sockets and stopped; token and port are set before accept_loop is spawned and not changed
// afterwards.
struct PageServer::Impl {
  asio::any_io_executor executor;
  const AssetTable* assets = nullptr;
  std::string policy;
  std::shared_ptr<PageCalls> calls;
  std::string token;
  std::uint16_t port = 0;
  std::optional<tcp::acceptor> acceptor;
  std::mutex mutex;
  std::vector<std::weak_ptr<Socket>> sockets;
  bool stopped = false;

  // Prunes dead entries and returns owning pointers, so the caller can send without holding the
  // lock.
  std::vector<std::shared_ptr<Socket>> live_sockets() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<Socket>> out;
    std::erase_if(sockets, [](const auto& w) { return w.expired(); });
    for (const auto& w : sockets) {
      if (auto s = w.lock()) out.push_back(std::move(s));
    }
    return out;
  }

  // Why a socket request is refused, or nothing when it may upgrade.
  std::optional<std::string> refusal(const http::request<http::string_body>& req) const {
    const std::string_view target = req.target();
    const auto q = target.find('?');
    const auto query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
    const auto given = query_value(query, "token");
    if (!given || !same_secret(*given, token)) return "missing or wrong token";
    const auto p = std::to_string(port);
    const std::string_view host = req[http::field::host];
    if (host != "127.0.0.1:" + p && host != "localhost:" + p) return "unexpected Host";
    const auto origin = req.find(http::field::origin);
    if (origin != req.end()) {
      const std::string_view o = origin->value();
      if (o != "http://127.0.0.1:" + p && o != "http://localhost:" + p) return "foreign Origin";
    }
    return std::nullopt;
  }

  http::response<http::string_body> page_response(const http::request<http::string_body>& req) const {
    http::response<http::string_body> res;
    res.version(req.version());
    res.keep_alive(req.keep_alive());
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      res.result(http::status::method_not_allowed);
      res.set(http::field::allow, "GET, HEAD");
      res.set(http::field::content_type, "text/plain");
      res.body() = "method not allowed\n";
      res.prepare_payload();
      return res;
    }
    std::string_view target = req.target();
    target = target.substr(0, target.find_first_of("?#"));
    auto asset = serve_asset(*assets, target, policy);
    if (!asset) {
      res.result(http::status::not_found);
      res.set(http::field::content_type, "text/plain");
      res.body() = "not found\n";
      res.prepare_payload();
      return res;
    }
    res.result(http::status::ok);
    res.set(http::field::content_type, asset->content_type);
    res.set(http::field::cache_control, "no-cache");
    if (asset->content_security_policy) res.set("Content-Security-Policy", *asset->content_security_policy);
    res.body() = std::move(asset->body);
    res.prepare_payload();
    // Cleared after prepare_payload, so a HEAD reply keeps the Content-Length that GET would give.
    if (req.method() == http::verb::head) res.body().clear();
    return res;
  }

  // Turns {"id":7,"cmd":"x"} into a command call, answered with {"id":7,"ok":...} or
  // {"id":7,"err":"..."}. Text that is not a JSON object or has no numeric id is dropped, as there
  // is no id to answer under.
  void handle_frame(const std::shared_ptr<Socket>& socket, const std::string& text) {
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number()) return;
    const std::string id_text = id->dump();
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
      socket->send("{\"id\":" + id_text + ",\"err\":\"malformed command call\"}");
      return;
    }
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    // Held weakly so that a slow command does not keep a finished connection alive; its reply is
    // then dropped.
    std::weak_ptr<Socket> weak = socket;
    calls->call(cmd->get<std::string>(), std::move(args), [weak, id_text](PageReply reply) {
      auto s = weak.lock();
      if (!s) return;
      if (reply.ok) {
        // A successful reply's text goes in unquoted and must already be JSON; error text is plain
        // and gets quoted.
        s->send("{\"id\":" + id_text + ",\"ok\":" + reply.text + "}");
      } else {
        s->send("{\"id\":" + id_text + ",\"err\":" + json_string(reply.text) + "}");
      }
    });
  }

  // Each coroutine keeps the server state alive while it runs.
  asio::awaitable<void> run_socket([[maybe_unused]] std::shared_ptr<Impl> keep, std::shared_ptr<Socket> socket,
                                   http::request<http::string_body> req) {
    auto& ws = socket->ws();
    // Turns off the 60-second deadline left by run_connection, which would otherwise cut the
    // socket; the WebSocket's own timeouts take over.
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(max_message);
    auto [accept_error] = co_await ws.async_accept(req, use_tuple);
    if (accept_error) co_return;
    {
      std::lock_guard lock(mutex);
      // stop() sets stopped and takes the list under this same mutex, so a socket whose handshake
      // ends later is turned away here instead of staying open unlisted.
      if (stopped) co_return;
      sockets.push_back(socket);
    }
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
      if (ec) break;
      if (ws.got_text()) handle_frame(socket, beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
    }
    socket->mark_closed();
  }

  asio::awaitable<void> run_connection(std::shared_ptr<Impl> keep, tcp::socket raw) {
    beast::tcp_stream stream(std::move(raw));
    // Lives outside the loop because a read may take in bytes of the next request, which the next
    // pass must find here.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(16 * 1024);
      parser.body_limit(64 * 1024);
      stream.expires_after(std::chrono::seconds(60));
      auto [read_error, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
      if (read_error) break;
      auto req = parser.release();
      const std::string_view target = req.target();
      const auto path = target.substr(0, target.find('?'));
      if (websocket::is_upgrade(req)) {
        http::response<http::string_body> res;
        res.version(req.version());
        res.keep_alive(false);
        res.set(http::field::content_type, "text/plain");
        if (path != "/ipc") {
          res.result(http::status::not_found);
          res.body() = "not found\n";
        } else if (auto why = refusal(req)) {
          res.result(http::status::forbidden);
          res.body() = *why + "\n";
        } else {
          // The stream moves into the Socket, so this path returns without reaching the shutdown
          // below.
          auto socket = std::make_shared<Socket>(std::move(stream));
          co_await run_socket(keep, std::move(socket), std::move(req));
          co_return;
        }
        res.prepare_payload();
        co_await http::async_write(stream, res, use_tuple);
        break;
      }
      auto res = page_response(req);
      const bool keep_alive = res.keep_alive();
      auto [write_error, m] = co_await http::async_write(stream, res, use_tuple);
      if (write_error || !keep_alive) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  // Runs until the acceptor is closed; other accept errors are skipped. The new strand per socket
  // keeps one connection's handlers from overlapping while separate connections can run in
  // parallel.
  asio::awaitable<void> accept_loop(std::shared_ptr<Impl> keep) {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(executor), use_tuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
        continue;
      }
      // Taken before the move, because the order in which call arguments are evaluated is
      // unspecified.
      const auto connection_executor = socket.get_executor();
      asio::co_spawn(connection_executor, run_connection(keep, std::move(socket)), asio::detached);
    }
  }
};

PageServer::PageServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PageServer::~PageServer() { stop(); }

Result<std::shared_ptr<PageServer>> PageServer::start(asio::any_io_executor executor, const AssetTable& assets,
                                                      std::string policy, std::shared_ptr<PageCalls> calls,
                                                      Options options) {
  auto impl = std::make_shared<Impl>();
  impl->executor = executor;
  impl->assets = &assets;
  impl->policy = std::move(policy);
  impl->calls = std::move(calls);
  impl->token = options.token.empty() ? core::random_chars(64, "0123456789abcdef") : std::move(options.token);

  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port);
  const auto where = "127.0.0.1:" + std::to_string(options.port);
  beast::error_code ec;
  tcp::acceptor acceptor(asio::make_strand(executor));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("cannot listen on " + where + ": " + ec.message());
  // Read back from the socket because port 0 lets the system choose a free one.
  impl->port = acceptor.local_endpoint().port();
  impl->acceptor.emplace(std::move(acceptor));

  // Spawned on the acceptor's strand, where stop() also posts the close, so the two do not touch
  // the acceptor at once.
  asio::co_spawn(impl->acceptor->get_executor(), impl->accept_loop(impl), asio::detached);
  return std::shared_ptr<PageServer>(new PageServer(std::move(impl)));
}

std::uint16_t PageServer::port() const { return impl_->port; }

const std::string& PageServer::token() const { return impl_->token; }

// The token sits in the fragment, which browsers do not send with the page request; refusal
// expects it as the token query parameter of the /ipc request.
std::string PageServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/#token=" + impl_->token;
}

// Sends one frame, such as {"event":"x","payload":{}}, to each live socket. payload_json is
// spliced in as it is and must be valid JSON.
void PageServer::deliver(std::string_view name, std::string_view payload_json) {
  const auto frame = "{\"event\":" + json_string(name) + ",\"payload\":" + std::string(payload_json) + "}";
  for (const auto& socket : impl_->live_sockets()) socket->send(frame);
}

// Closes the acceptor and the listed sockets without waiting for them. A second call returns at
// once, so the destructor may follow an explicit stop.
void PageServer::stop() {
  std::vector<std::weak_ptr<Socket>> sockets;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    sockets.swap(impl_->sockets);
  }
  // The handler holds Impl, since the PageServer may be gone by the time it runs.
  asio::post(impl_->acceptor->get_executor(), [impl = impl_] {
    beast::error_code ignored;
    impl->acceptor->close(ignored);
  });
  for (const auto& w : sockets) {
    if (auto s = w.lock()) s->close();
  }
}

}  // namespace velmora::shell
