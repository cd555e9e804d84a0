#include "velmora/shell/page_server.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "percent_decode.hpp"
#include "velmora/core/key_trace.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/random.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t max_message = 16u << 20;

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

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response plain(const Request& req, http::status status, std::string body, bool keep_alive) {
  Response res;
  res.version(req.version());
  res.keep_alive(keep_alive);
  res.result(status);
  res.set(http::field::content_type, "text/plain");
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// {"event": name, "payload": payload}
std::shared_ptr<const std::string> event_frame(std::string_view name, std::string_view payload_json) {
  auto frame = std::make_shared<std::string>();
  frame->reserve(name.size() + payload_json.size() + 24);
  *frame += "{\"event\":";
  json::append_json_string(*frame, name);
  *frame += ",\"payload\":";
  *frame += payload_json;
  *frame += '}';
  return frame;
}

}  // namespace

// The page socket's transport under the WebSocket layer. Reads go straight to
// the TCP stream. Once the socket is open, every write of the WebSocket layer
// (pongs, keep-alive pings, the close frame) goes to the socket's own writer,
// the only one that writes then, so that no such frame falls inside a
// message written from another thread.
class PageTransport {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using next_layer_type = beast::tcp_stream;
  using Done = std::move_only_function<void(beast::error_code)>;
  using Sink = std::function<void(std::string, Done)>;

  explicit PageTransport(beast::tcp_stream stream) : stream_(std::move(stream)) {}

  executor_type get_executor() noexcept { return stream_.get_executor(); }
  beast::tcp_stream& next_layer() noexcept { return stream_; }
  const beast::tcp_stream& next_layer() const noexcept { return stream_; }
  void write_through(Sink sink) { sink_ = std::move(sink); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return stream_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& pieces) {
          if (!sink_) {
            stream_.async_write_some(pieces, std::move(handler));
            return;
          }
          std::string bytes(asio::buffer_size(pieces), '\0');
          asio::buffer_copy(asio::buffer(bytes), pieces);
          const auto size = bytes.size();
          sink_(std::move(bytes),
                [handler = std::move(handler), size, ex = get_executor()](beast::error_code ec) mutable {
                  auto to = asio::get_associated_executor(handler, ex);
                  asio::post(to, beast::bind_front_handler(std::move(handler), ec, ec ? 0 : size));
                });
        },
        token, buffers);
  }

 private:
  beast::tcp_stream stream_;
  Sink sink_;
};

void teardown(beast::role_type role, PageTransport& transport, beast::error_code& ec) {
  using beast::websocket::teardown;
  teardown(role, transport.next_layer(), ec);
}

template <class Handler>
void async_teardown(beast::role_type role, PageTransport& transport, Handler&& handler) {
  using beast::websocket::async_teardown;
  async_teardown(role, transport.next_layer(), std::forward<Handler>(handler));
}

// One page socket. Reading runs on the page thread. Messages are
// written by whichever thread queues one while nothing is being written (an
// echo leaves from the thread that read it from the SSH connection, without a
// hand-over), and by the page thread while the socket cannot take more.
class PageSocket : public std::enable_shared_from_this<PageSocket> {
 public:
  using FrameHandler = std::function<void(const std::shared_ptr<PageSocket>&, const std::string&)>;

  // Whether another page socket of the server keeps up meanwhile.
  using OthersKeepUp = std::function<bool(const PageSocket& self)>;

  PageSocket(beast::tcp_stream stream, std::chrono::milliseconds reply_linger, PageTimes times,
             OthersKeepUp others_keep_up)
      : others_keep_up_(std::move(others_keep_up)),
        ws_(std::move(stream)),
        out_(ws_.get_executor()),
        linger_(ws_.get_executor()),
        linger_for_(reply_linger),
        times_(times),
        watch_(ws_.get_executor()) {
    beast::error_code peer_error;
    const auto peer = beast::get_lowest_layer(ws_).socket().remote_endpoint(peer_error);
    if (!peer_error) peer_ = peer.address().to_string() + ":" + std::to_string(peer.port());
    // Its own descriptor of the socket, which the WebSocket layer's closing
    // does not free while another thread writes to it.
    const int fd = ::fcntl(beast::get_lowest_layer(ws_).socket().native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    beast::error_code ec;
    out_.assign(fd, ec);
    if (ec) ::close(fd);
  }

  void accept(Request req, FrameHandler on_frame, std::function<void(std::shared_ptr<PageSocket>)> on_open) {
    on_frame_ = std::move(on_frame);
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(max_message);
    request_ = std::move(req);
    ws_.async_accept(request_, [self = shared_from_this(), on_open = std::move(on_open)](beast::error_code ec) {
      if (ec) return;
      if (!self->out_.is_open()) return;
      std::weak_ptr<PageSocket> weak = self;
      self->ws_.next_layer().write_through([weak](std::string bytes, PageTransport::Done done) {
        auto socket = weak.lock();
        if (!socket) return done(asio::error::operation_aborted);
        socket->queue(Outgoing{{}, std::make_shared<const std::string>(std::move(bytes)), {}, std::move(done)});
      });
      on_open(self);
      self->read();
      self->watch();
    });
  }

  // The page connection's token, held while it is open.
  const PageToken& token() const { return token_; }

  bool stalled() const { return stalled_.load(std::memory_order_relaxed); }

  // Bytes queued that are not being written yet; none once it has stalled.
  std::size_t backlog() const {
    return stalled_.load(std::memory_order_relaxed) ? 0 : waiting_bytes_.load(std::memory_order_relaxed);
  }

  // Nothing waits for it, or it took bytes lately.
  bool keeps_up() const { return !has_waiting() || idle() < quiet_after(); }

  // Frames queued so far; a change tells that something was sent meanwhile.
  std::uint64_t queued() const { return queued_.load(std::memory_order_relaxed); }

  // Queues a text frame; frames leave in the order queued.
  void send(std::shared_ptr<const std::string> frame) { queue(Outgoing{{}, std::move(frame), {}, {}}); }
  void send(std::string frame) { send(std::make_shared<const std::string>(std::move(frame))); }
  // A frame of `stream`, dropped while the socket has stalled; `skipped`
  // goes once it takes again.
  void send_stream(std::shared_ptr<const std::string> frame, std::string_view stream,
                   std::shared_ptr<const std::string> skipped) {
    queue(Outgoing{{}, std::move(frame), {}, {}, std::string(stream), std::move(skipped)});
  }
  // A frame of three pieces, written together without joining them first
  // (a large reply is not copied once more).
  void send(std::string head, std::string body, std::string tail) {
    queue(Outgoing{std::move(head), std::make_shared<const std::string>(std::move(body)), std::move(tail), {}});
  }

  // On the page thread: a frame that waits a moment for the next one, with
  // which it leaves in one frame. The answer to a key written at once
  // usually meets the key's echo, and the page then wakes once for both.
  void send_soon(std::string head, std::string body, std::string tail) {
    queue(Outgoing{std::move(head), std::make_shared<const std::string>(std::move(body)), std::move(tail), {}}, true);
  }

  void close() {
    stop_writing();
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->closed_) return;
      self->closed_ = true;
      self->token_.reset();
      self->watch_.cancel();
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(self->ws_).close();
    });
  }

 private:
  struct Outgoing {
    std::string head;
    std::shared_ptr<const std::string> body;
    std::string tail;
    // Set for bytes the WebSocket layer framed itself, told once written.
    PageTransport::Done done;
    // The stream of a frame a stalled socket may miss, and what it gets instead.
    std::string stream = {};
    std::shared_ptr<const std::string> skipped = {};
  };

  static std::size_t size_of(const Outgoing& frame) {
    return frame.head.size() + (frame.body ? frame.body->size() : 0) + frame.tail.size();
  }

  // A frame that lingers starts no write: the next frame's write, or the
  // linger's end, takes it.
  void queue(Outgoing frame, bool linger = false) {
    {
      std::unique_lock lock(queue_mutex_);
      if (stopped_) {
        lock.unlock();
        if (frame.done) frame.done(asio::error::operation_aborted);
        return;
      }
      if (!frame.stream.empty() && stalled_) {
        skipped_.insert_or_assign(std::move(frame.stream), std::move(frame.skipped));
        return;
      }
      if (waiting_bytes_ > k_queue_limit) {
        const std::size_t waiting = waiting_bytes_;
        lock.unlock();
        if (frame.done) frame.done(asio::error::operation_aborted);
        // A page that takes nothing while this much waits is gone or frozen;
        // holding more for it would only fill the program's memory.
        VLOG_WARN("velmora_shell::page_server", {{"peer", peer_}, {"waiting_bytes", waiting}},
                  "closing page connection {} that stopped reading", peer_);
        close();
        return;
      }
      if (!frame.stream.empty()) core::key_trace::passed(core::key_trace::Stage::frame_queued);
      waiting_bytes_ += size_of(frame);
      queued_.fetch_add(1, std::memory_order_relaxed);
      queue_.push_back(std::move(frame));
      if (writing_ || (linger && lingering_)) return;
      if (linger) {
        lingering_ = true;
      } else {
        writing_ = true;
        progress_at_ = Clock::now().time_since_epoch().count();
      }
    }
    if (linger) return end_linger_later();
    write_batches();
  }

  void end_linger_later() {
    linger_.expires_after(linger_for_);
    linger_.async_wait([self = shared_from_this()](beast::error_code) {
      {
        std::lock_guard lock(self->queue_mutex_);
        self->lingering_ = false;
        if (self->writing_ || self->queue_.empty()) return;
        self->writing_ = true;
        self->progress_at_ = Clock::now().time_since_epoch().count();
      }
      self->write_batches();
    });
  }

  // Nothing more is written; what waits is dropped.
  void stop_writing() {
    std::deque<Outgoing> dropped;
    {
      std::lock_guard lock(queue_mutex_);
      stopped_ = true;
      dropped.swap(queue_);
      waiting_bytes_ = 0;
    }
    for (auto& frame : dropped) {
      if (frame.done) frame.done(asio::error::operation_aborted);
    }
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->closed_ = true;
        self->token_.reset();
        self->watch_.cancel();
        return;
      }
      core::key_trace::frame_read();
      if (self->ws_.got_text()) self->on_frame_(self, beast::buffers_to_string(self->buffer_.data()));
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  // With writing_ set, on the thread that set it or on the page thread. Messages
  // that waited behind a write leave together as one array frame: a page
  // that reads slowly then pays for one frame where it would pay for each
  // message. Bytes framed by the WebSocket layer leave on their own.
  bool take_batch() {
    std::deque<Outgoing> dropped;
    std::unique_lock lock(queue_mutex_);
    current_.clear();
    if (!stopped_ && queue_.empty() && stalled_) resume();
    if (stopped_ || queue_.empty()) {
      dropped.swap(queue_);
      waiting_bytes_ = 0;
      writing_ = false;
      lock.unlock();
      for (auto& frame : dropped) {
        if (frame.done) frame.done(asio::error::operation_aborted);
      }
      return false;
    }
    if (queue_.front().done) {
      waiting_bytes_ -= size_of(queue_.front());
      current_.push_back(std::move(queue_.front()));
      queue_.pop_front();
      const bool close_frame = !current_.front().body->empty() && (current_.front().body->front() & 0x0f) == 0x8;
      // Nothing follows the close frame.
      if (close_frame) stopped_ = true;
      return true;
    }
    std::size_t bytes = 0;
    while (!queue_.empty() && !queue_.front().done && current_.size() < k_batch_messages) {
      const auto& next = queue_.front();
      const std::size_t size = next.head.size() + next.body->size() + next.tail.size();
      if (!current_.empty() && bytes + size > k_batch_bytes) break;
      bytes += size;
      waiting_bytes_ -= size;
      current_.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    return true;
  }

  // One final text frame, unmasked as a server's frames are.
  void frame_batch() {
    pieces_.clear();
    sent_ = 0;
    if (current_.front().done) {
      pieces_.push_back(asio::buffer(*current_.front().body));
      return;
    }
    const bool batch = current_.size() > 1;
    std::size_t length = batch ? k_open.size() + k_close.size() + current_.size() - 1 : 0;
    for (const auto& m : current_) length += m.head.size() + m.body->size() + m.tail.size();
    std::size_t head = 0;
    header_[head++] = 0x81;
    if (length < 126) {
      header_[head++] = static_cast<unsigned char>(length);
    } else if (length <= 0xffff) {
      header_[head++] = 126;
      for (int shift = 8; shift >= 0; shift -= 8) header_[head++] = static_cast<unsigned char>(length >> shift);
    } else {
      header_[head++] = 127;
      for (int shift = 56; shift >= 0; shift -= 8) header_[head++] = static_cast<unsigned char>(length >> shift);
    }
    pieces_.push_back(asio::buffer(header_.data(), head));
    if (batch) pieces_.push_back(asio::buffer(k_open));
    for (std::size_t i = 0; i < current_.size(); ++i) {
      if (i > 0) pieces_.push_back(asio::buffer(k_comma));
      pieces_.push_back(asio::buffer(current_[i].head));
      pieces_.push_back(asio::buffer(*current_[i].body));
      pieces_.push_back(asio::buffer(current_[i].tail));
    }
    if (batch) pieces_.push_back(asio::buffer(k_close));
  }

  // Writes what the socket takes now of the current batch, from where sent_
  // stands; an error when it failed.
  enum class Sent { whole, part, failed };
  Sent send_some() {
    for (;;) {
      std::array<iovec, 64> vec{};
      std::size_t count = 0;
      std::size_t skip = sent_;
      for (const auto& piece : pieces_) {
        if (count == vec.size()) break;
        if (skip >= piece.size()) {
          skip -= piece.size();
          continue;
        }
        vec[count++] = iovec{const_cast<char*>(static_cast<const char*>(piece.data())) + skip, piece.size() - skip};
        skip = 0;
      }
      if (count == 0) return Sent::whole;
      msghdr message{};
      message.msg_iov = vec.data();
      message.msg_iovlen = count;
      const auto n = ::sendmsg(out_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::part;
      if (n <= 0) return Sent::failed;
      sent_ += static_cast<std::size_t>(n);
      progress_at_ = Clock::now().time_since_epoch().count();
    }
  }

  void finish_batch(beast::error_code ec) {
    bool output = false;
    for (auto& frame : current_) {
      output = output || !frame.stream.empty();
      if (frame.done) frame.done(ec);
    }
    if (output && !ec) core::key_trace::output_frame_written();
    current_.clear();
  }

  // Writes batch after batch until nothing waits; a socket that takes no
  // more is waited for on the page thread. A caller's thread writes a few
  // batches at most before the page thread takes over.
  void write_batches() {
    for (int round = 0;; ++round) {
      if (current_.empty()) {
        if (round >= k_inline_batches) {
          asio::post(ws_.get_executor(), [self = shared_from_this()] { self->write_batches(); });
          return;
        }
        if (!take_batch()) return;
        frame_batch();
      }
      switch (send_some()) {
        case Sent::whole: finish_batch({}); break;
        case Sent::part:
          out_.async_wait(asio::posix::stream_descriptor::wait_write, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->fail_writes();
            self->write_batches();
          });
          return;
        case Sent::failed: return fail_writes();
      }
    }
  }

  void fail_writes() {
    finish_batch(asio::error::broken_pipe);
    stop_writing();
    std::lock_guard lock(queue_mutex_);
    writing_ = false;
  }

  using Clock = std::chrono::steady_clock;

  // Under queue_mutex_, once a stalled socket has taken all that waited:
  // what it missed of each stream is announced once, and it gets stream
  // frames again.
  void resume() {
    stalled_ = false;
    for (auto& [stream, skipped] : skipped_) {
      if (!skipped) continue;
      waiting_bytes_ += skipped->size();
      queued_.fetch_add(1, std::memory_order_relaxed);
      queue_.push_back(Outgoing{{}, std::move(skipped), {}, {}});
    }
    skipped_.clear();
  }

  // A socket that takes nothing while another keeps up stalls after this
  // short while, so that it holds the session back no longer than that.
  std::chrono::milliseconds quiet_after() const { return std::min(times_.stalled_after, k_quiet_after); }

  Clock::duration idle() const { return Clock::now() - Clock::time_point(Clock::duration(progress_at_.load())); }

  // On the page thread, every little while: a socket with something to write
  // that has taken nothing for a while (a short one while another socket
  // keeps up) misses stream frames (those waiting are let go), and after a
  // longer while is closed.
  // Bytes wait for it, and it has not stalled.
  bool has_waiting() const {
    std::lock_guard lock(queue_mutex_);
    return writing_ && !stopped_ && !stalled_;
  }

  void watch() {
    // Looked at more often only while something waits: an idle page costs no more wake-ups.
    const auto shortest = std::min(times_.stalled_after, times_.closed_after);
    const auto every = std::clamp((has_waiting() ? std::min(shortest, quiet_after()) : shortest) / 4,
                                  std::chrono::milliseconds(5), std::chrono::milliseconds(250));
    watch_.expires_after(every);
    watch_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      // The page takes bytes when what the system holds for it shrinks.
      int held = 0;
      if (::ioctl(self->out_.native_handle(), SIOCOUTQ, &held) == 0) {
        if (held < self->held_) self->progress_at_ = Clock::now().time_since_epoch().count();
        self->held_ = held;
      }
      const auto idle = self->idle();
      // Asked before the queue's lock is taken: the others' are taken meanwhile.
      const bool quiet_beside_others = idle >= self->quiet_after() && self->others_keep_up_ &&
                                       self->others_keep_up_(*self);
      bool waiting = false;
      std::deque<Outgoing> let_go;
      {
        std::lock_guard lock(self->queue_mutex_);
        waiting = self->writing_ && !self->stopped_;
        if (waiting && !self->stalled_ && (idle >= self->times_.stalled_after || quiet_beside_others)) {
          self->stalled_ = true;
          std::deque<Outgoing> kept;
          for (auto& frame : self->queue_) {
            if (frame.stream.empty()) {
              kept.push_back(std::move(frame));
              continue;
            }
            self->waiting_bytes_ -= size_of(frame);
            self->skipped_.insert_or_assign(frame.stream, frame.skipped);
            let_go.push_back(std::move(frame));
          }
          self->queue_.swap(kept);
        }
      }
      if (waiting && idle >= self->times_.closed_after) {
        VLOG_WARN("velmora_shell::page_server", {{"peer", self->peer_}, {"idle_ms", self->times_.closed_after.count()}},
                  "closing page connection {} that read nothing for {} s with output waiting", self->peer_,
                  std::chrono::duration_cast<std::chrono::seconds>(idle).count());
        self->close();
        return;
      }
      self->watch();
    });
  }

  static constexpr std::chrono::milliseconds k_quiet_after{250};
  static constexpr std::size_t k_batch_messages = 256;
  static constexpr std::size_t k_batch_bytes = 256 * 1024;
  static constexpr int k_inline_batches = 4;
  static constexpr std::string_view k_open = "[";
  static constexpr std::string_view k_comma = ",";
  static constexpr std::string_view k_close = "]";
  static constexpr std::size_t k_queue_limit = 64 * 1024 * 1024;

  OthersKeepUp others_keep_up_;
  websocket::stream<PageTransport> ws_;
  asio::posix::stream_descriptor out_;
  Request request_;
  beast::flat_buffer buffer_;
  FrameHandler on_frame_;
  mutable std::mutex queue_mutex_;
  std::deque<Outgoing> queue_;  // guarded by queue_mutex_
  bool writing_ = false;        // guarded by queue_mutex_
  bool stopped_ = false;        // guarded by queue_mutex_
  std::atomic<std::size_t> waiting_bytes_{0};  // the bytes in queue_; written under queue_mutex_
  std::atomic<std::uint64_t> queued_{0};       // written under queue_mutex_
  bool lingering_ = false;                     // guarded by queue_mutex_: linger_ is set
  asio::steady_timer linger_;                  // on the page thread
  std::chrono::milliseconds linger_for_;
  // Used by the writer only, with writing_ set.
  std::vector<Outgoing> current_;
  std::vector<asio::const_buffer> pieces_;
  std::array<unsigned char, 10> header_{};
  std::size_t sent_ = 0;
  bool closed_ = false;  // on the page thread
  PageTimes times_;
  asio::steady_timer watch_;  // on the page thread
  int held_ = 0;              // the bytes the system held for the page at the last look; on the page thread
  std::string peer_ = "a page";
  PageToken token_ = std::make_shared<const char>('\0');  // on the page thread
  // When the socket last took bytes, or began to have some to write.
  std::atomic<Clock::rep> progress_at_{Clock::now().time_since_epoch().count()};
  std::atomic<bool> stalled_{false};  // written under queue_mutex_
  // Each stream's skipped frame, for a stalled socket; guarded by queue_mutex_.
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> skipped_;
};

// The page connections' own thread. A socket's reads complete here without
// a hand-over between the runtime's threads: a key is read, written to its
// session and answered by the thread the kernel woke.
struct PageServer::Thread {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] {
    // A handler that throws is a bug, but it must not end every page
    // connection with it.
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        VLOG_ERROR("velmora_shell::page_server", "a page connection's handler threw: {}", e.what());
      } catch (...) {
        VLOG_ERROR("velmora_shell::page_server", "a page connection's handler threw");
      }
    }
  }};

  // Runs what is queued before this call, then ends the thread; the
  // connections' pending work is dropped with the context. Never called on
  // the thread itself: the connections do not hold the server.
  void finish() {
    if (!thread.joinable()) return;
    asio::post(io, [this] { io.stop(); });
    thread.join();
  }
  ~Thread() { finish(); }
};

struct PageServer::Impl : std::enable_shared_from_this<PageServer::Impl> {
  asio::any_io_executor executor;
  // The page thread's; used only while not stopped.
  asio::any_io_executor connections;
  const AssetTable* assets = nullptr;
  std::string policy;
  std::shared_ptr<PageCalls> calls;
  std::string token;
  std::chrono::milliseconds reply_linger{};
  PageTimes times{};
  std::uint16_t port = 0;
  std::optional<tcp::acceptor> acceptor;
  std::mutex mutex;
  std::vector<std::weak_ptr<PageSocket>> sockets;
  bool stopped = false;

  std::vector<std::shared_ptr<PageSocket>> live_sockets() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<PageSocket>> out;
    std::erase_if(sockets, [](const auto& w) { return w.expired(); });
    for (const auto& w : sockets) {
      if (auto s = w.lock()) out.push_back(std::move(s));
    }
    return out;
  }

  std::size_t stalled_sockets() {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::ranges::count_if(sockets, [](const auto& w) {
      const auto s = w.lock();
      return s && s->stalled();
    }));
  }

  // Whether a live socket other than `self` keeps up.
  bool others_keep_up(const PageSocket& self) {
    for (const auto& socket : live_sockets()) {
      if (socket.get() != &self && socket->keeps_up()) return true;
    }
    return false;
  }

  // The slowest socket's.
  std::size_t backlog() {
    std::lock_guard lock(mutex);
    std::size_t most = 0;
    for (const auto& w : sockets) {
      if (auto s = w.lock()) most = std::max(most, s->backlog());
    }
    return most;
  }

  // Why a socket request is refused, or nothing when it may upgrade.
  std::optional<std::string> refusal(const Request& req) const {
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

  Response page_response(const Request& req) const {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      auto res = plain(req, http::status::method_not_allowed, "method not allowed\n", req.keep_alive());
      res.set(http::field::allow, "GET, HEAD");
      return res;
    }
    std::string_view target = req.target();
    target = target.substr(0, target.find_first_of("?#"));
    auto asset = serve_asset(*assets, target, policy);
    if (!asset) return plain(req, http::status::not_found, "not found\n", req.keep_alive());
    Response res;
    res.version(req.version());
    res.keep_alive(req.keep_alive());
    res.result(http::status::ok);
    res.set(http::field::content_type, asset->content_type);
    res.set(http::field::cache_control, "no-cache");
    if (asset->content_security_policy) res.set("Content-Security-Policy", *asset->content_security_policy);
    res.body() = std::move(asset->body);
    res.prepare_payload();
    if (req.method() == http::verb::head) res.body().clear();
    return res;
  }

  void handle_frame(const std::shared_ptr<PageSocket>& socket, const std::string& text) {
    auto frame = parse_page_call(text);
    if (frame && frame->unsafe_id) {
      socket->send(unsafe_id_reply(*frame->unsafe_id));
      return;
    }
    if (!frame || !frame->id) {
      // The frame's text is not logged: it may carry a secret.
      VLOG_WARN("velmora_shell::page_server", {{"bytes", text.size()}},
                "a page frame that no reply could name was dropped: {}", unanswerable_frame_reason(text));
      return;
    }
    const std::string id_text = *frame->id;
    if (!frame->cmd) {
      send_reply(*socket, id_text, json::Reply::rejection(frame->refused.value_or("malformed command call")), false);
      return;
    }
    std::weak_ptr<PageSocket> weak = socket;
    // A call answered before it returns ran on this thread; when it sent
    // nothing meanwhile (its own output), its answer may wait for the next
    // frame.
    struct Here {
      std::thread::id thread = std::this_thread::get_id();
      bool in_call = true;  // read and written on `thread` only
      std::optional<json::Reply> reply;
    };
    auto here = std::make_shared<Here>();
    const auto sent_before = socket->queued();
    calls->call_from(socket->token(), std::move(*frame->cmd), std::move(frame->args),
                     [weak, id_text, here](json::Reply reply) {
                       if (std::this_thread::get_id() == here->thread && here->in_call) {
                         here->reply = std::move(reply);
                         return;
                       }
                       if (auto s = weak.lock()) send_reply(*s, id_text, std::move(reply), false);
                     });
    here->in_call = false;
    if (here->reply) {
      const bool soon = here->reply->ok && socket->queued() == sent_before;
      send_reply(*socket, id_text, std::move(*here->reply), soon);
    }
  }

  static void send_reply(PageSocket& socket, const std::string& id_text, json::Reply reply, bool soon) {
    if (!reply.ok) {
      socket.send("{\"id\":" + id_text + ",\"err\":" + reply.json_value() + "}");
    } else if (soon) {
      socket.send_soon("{\"id\":" + id_text + ",\"ok\":", std::move(reply.text), "}");
    } else {
      socket.send("{\"id\":" + id_text + ",\"ok\":", std::move(reply.text), "}");
    }
  }

  void open_socket(const std::shared_ptr<PageSocket>& socket) {
    std::lock_guard lock(mutex);
    if (stopped) {
      socket->close();
      return;
    }
    sockets.push_back(socket);
  }

  void accept() {
    acceptor->async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !self->acceptor->is_open()) return;
      if (!ec) self->serve(std::move(socket));
      self->accept();
    });
  }

  // Moves the accepted socket to the page thread, unless the server stopped.
  void serve(tcp::socket accepted) {
    beast::error_code ec;
    // Keystroke echoes are small frames sent one after another: without
    // this each would wait for the page's delayed acknowledgement.
    accepted.set_option(tcp::no_delay(true), ec);
    const auto protocol = accepted.local_endpoint(ec).protocol();
    if (ec) return;
    std::lock_guard lock(mutex);
    if (stopped) return;
    const auto fd = accepted.release(ec);
    if (ec) return;
    tcp::socket socket(connections);
    socket.assign(protocol, fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    asio::post(connections, [connection = std::make_shared<Connection>(shared_from_this(), std::move(socket))] {
      connection->read();
    });
  }

  // One HTTP connection: page requests, or the upgrade to the page socket.
  class Connection : public std::enable_shared_from_this<Connection> {
   public:
    Connection(std::shared_ptr<Impl> server, tcp::socket socket)
        : server_(std::move(server)), stream_(std::move(socket)) {}

    void read() {
      parser_.emplace();
      parser_->header_limit(16 * 1024);
      parser_->body_limit(64 * 1024);
      stream_.expires_after(std::chrono::seconds(60));
      http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->shut();
        self->answer(self->parser_->release());
      });
    }

   private:
    void answer(Request req) {
      if (websocket::is_upgrade(req)) {
        const std::string_view target = req.target();
        if (target.substr(0, target.find('?')) != "/ipc") {
          return respond(plain(req, http::status::not_found, "not found\n", false));
        }
        if (auto why = server_->refusal(req)) return respond(plain(req, http::status::forbidden, *why + "\n", false));
        auto socket = std::make_shared<PageSocket>(std::move(stream_), server_->reply_linger, server_->times,
                                                   [weak = std::weak_ptr<Impl>(server_)](const PageSocket& self) {
                                                     auto server = weak.lock();
                                                     return server && server->others_keep_up(self);
                                                   });
        socket->accept(
            std::move(req),
            [server = server_](const std::shared_ptr<PageSocket>& s, const std::string& frame) {
              server->handle_frame(s, frame);
            },
            [server = server_](std::shared_ptr<PageSocket> s) { server->open_socket(s); });
        return;
      }
      respond(server_->page_response(req));
    }

    void respond(Response res) {
      response_ = std::move(res);
      http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec || !self->response_.keep_alive()) return self->shut();
        self->read();
      });
    }

    void shut() {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

    std::shared_ptr<Impl> server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Response response_;
  };
};

PageServer::PageServer(std::unique_ptr<Thread> thread, std::shared_ptr<Impl> impl)
    : thread_(std::move(thread)), impl_(std::move(impl)) {}

PageServer::~PageServer() { stop(); }

Result<std::shared_ptr<PageServer>> PageServer::start(asio::any_io_executor executor, const AssetTable& assets,
                                                      std::string policy, std::shared_ptr<PageCalls> calls,
                                                      Options options) {
  auto impl = std::make_shared<Impl>();
  impl->executor = executor;
  impl->assets = &assets;
  impl->policy = std::move(policy);
  impl->calls = std::move(calls);
  impl->reply_linger = options.reply_linger;
  impl->times = options.times;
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
  impl->port = acceptor.local_endpoint().port();
  impl->acceptor.emplace(std::move(acceptor));

  auto thread = std::make_unique<Thread>();
  impl->connections = thread->io.get_executor();
  asio::dispatch(impl->acceptor->get_executor(), [impl] { impl->accept(); });
  return std::shared_ptr<PageServer>(new PageServer(std::move(thread), std::move(impl)));
}

std::uint16_t PageServer::port() const { return impl_->port; }

const std::string& PageServer::token() const { return impl_->token; }

std::string PageServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/#token=" + impl_->token;
}

void PageServer::deliver(std::string_view name, std::string_view payload_json) {
  auto frame = event_frame(name, payload_json);
  for (const auto& socket : impl_->live_sockets()) socket->send(frame);
}

void PageServer::deliver_stream(const StreamEvent& event) {
  auto frame = event_frame(event.name, event.payload_json);
  auto skipped = event_frame(event.skipped_name, event.skipped_payload_json);
  for (const auto& socket : impl_->live_sockets()) socket->send_stream(frame, event.stream, skipped);
}

std::size_t PageServer::backlog() const { return impl_->backlog(); }
std::size_t PageServer::stalled_sockets() const { return impl_->stalled_sockets(); }

void PageServer::stop() {
  std::vector<std::weak_ptr<PageSocket>> sockets;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    sockets.swap(impl_->sockets);
  }
  asio::post(impl_->acceptor->get_executor(), [impl = impl_] {
    beast::error_code ignored;
    impl->acceptor->close(ignored);
  });
  for (const auto& w : sockets) {
    if (auto s = w.lock()) s->close();
  }
  thread_->finish();
}

}  // namespace velmora::shell
