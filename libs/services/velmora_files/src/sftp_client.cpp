#include "velmora/files/sftp_client.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/core/log.hpp"
#include "velmora/files/names.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::files {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

using Outcome = std::expected<sftp::Reply, SftpError>;

// The most bytes the writing task hands to the stream at once.
constexpr std::size_t k_client_batch = 256 * 1024;
// Bytes in flight a transfer aims at, and the bounds on its request count.
constexpr std::uint64_t k_client_in_flight = 4 * 1024 * 1024;
constexpr std::uint32_t k_client_min_window = 16;
constexpr std::uint32_t k_client_max_window = 64;
// What every SFTP server takes in one read or write.
constexpr std::uint32_t k_client_safe_length = 32768;
// The most a read grows to without announced limits.
constexpr std::uint32_t k_client_grown_read = 256 * 1024;
// The least an upload reads of its source at once, whatever its writes' length.
constexpr std::uint32_t k_client_source_piece = 256 * 1024;
// Room for a READ reply's or a WRITE request's header inside a packet.
constexpr std::uint32_t k_client_header_room = 1024;

// A download's count of the data its reads bring, told as the bytes come
// in, so that a slow link shows a reply moving before the whole of it is in.
// The reads' replies are read on the stream's reading task; the download
// ends the count before it returns, after which nothing more is told.
class ArrivalCount {
 public:
  explicit ArrivalCount(TransferProgress progress) : progress_(std::move(progress)) {}

  void reply_in(std::uint64_t data) {
    std::lock_guard lock(mutex_);
    whole_ += data;
    tell(whole_);
  }
  void arriving(std::uint64_t data) {
    std::lock_guard lock(mutex_);
    tell(whole_ + data);
  }
  void end(std::optional<std::uint64_t> total) {
    std::lock_guard lock(mutex_);
    if (total) tell(*total);
    ended_ = true;
  }

 private:
  void tell(std::uint64_t bytes) {
    if (ended_ || bytes <= shown_) return;
    shown_ = bytes;
    progress_(bytes);
  }

  std::mutex mutex_;
  TransferProgress progress_;
  std::uint64_t whole_ = 0;
  std::uint64_t shown_ = 0;
  bool ended_ = false;
};

SftpError client_io(std::string message) { return {SftpError::Kind::io, 0, std::move(message)}; }
SftpError client_limit(std::string message) { return {SftpError::Kind::limit, 0, std::move(message)}; }
SftpError client_unexpected() { return {SftpError::Kind::unexpected, 0, {}}; }

}  // namespace

std::string SftpError::text() const {
  switch (kind) {
    case Kind::status: return sftp::status_name(code) + ": " + message;
    case Kind::timeout: return "the server stopped answering";
    case Kind::limit: return "Limit exceeded: " + message;
    case Kind::unexpected: return "Unexpected packet";
    case Kind::io: return "I/O: " + message;
    case Kind::cancelled: return "Cancelled";
  }
  return message;
}

struct SftpClient::Core {
  std::unique_ptr<SftpTransport> transport;
  SftpSettings settings;
  SftpLimits limits;
  SftpExtensions extensions;
  std::uint32_t packet_length = 262144;
  std::uint32_t read_length = k_client_safe_length;
  // Without announced limits reads start at what every server takes and
  // double while the server answers them whole, up to this.
  std::uint32_t read_most = k_client_safe_length;
  std::uint32_t write_length = k_client_safe_length;
  // The stream's bytes come from the reading task or, delivered, from the
  // stream's own thread, one at a time and in order.
  std::mutex reading;
  sftp::PacketReader reader;
  bool out_of_step = false;
  runtime::WatchSender<bool> closed;

  // When the server last sent anything, for the silence limit.
  std::atomic<std::chrono::steady_clock::rep> last_heard{std::chrono::steady_clock::now().time_since_epoch().count()};

  struct Waiting {
    runtime::OneshotSender<Outcome> tx;
    std::chrono::steady_clock::time_point sent;
  };
  std::mutex mutex;
  std::unordered_map<std::uint32_t, Waiting> pending;
  std::unordered_map<std::uint32_t, std::shared_ptr<ArrivalCount>> arrivals;
  std::uint32_t next_id = 1;
  bool dead = false;
  std::string dead_reason;
  std::uint64_t open_handles = 0;
  runtime::Sender<std::string> outbox;

  struct Pending {
    std::uint32_t id = 0;
    runtime::OneshotReceiver<Outcome> reply;
  };

  void mark_closed() {
    if (!*closed.borrow()) VLOG_DEBUG("velmora_files::sftp", "files session stream closed");
    closed.send(true);
  }

  // Ends every waiting request with the stream's failure; later requests
  // fail at once.
  void fail_all(const std::string& reason) {
    std::unordered_map<std::uint32_t, Waiting> waiting;
    runtime::Sender<std::string> queue;
    {
      std::lock_guard lock(mutex);
      if (!dead) {
        dead = true;
        dead_reason = reason;
      }
      waiting.swap(pending);
      arrivals.clear();
      queue = std::move(outbox);
    }
    for (auto& [id, w] : waiting) [[maybe_unused]]
      auto told = w.tx.send(std::unexpected(client_io(reason)));
    mark_closed();
  }

  template <class Build>
  SftpResult<Pending> submit(Build&& build, bool opens_handle = false,
                             const std::shared_ptr<ArrivalCount>& arrival = nullptr) {
    std::string packet;
    std::lock_guard lock(mutex);
    if (dead) return std::unexpected(client_io(dead_reason));
    if (opens_handle && limits.max_open_handles && open_handles >= *limits.max_open_handles) {
      return std::unexpected(client_limit("Handle limit reached"));
    }
    const auto id = next_id++;
    build(packet, id);
    if (limits.max_packet_length && packet.size() - 4 > *limits.max_packet_length) {
      return std::unexpected(client_limit("packet exceeds server limit"));
    }
    auto [tx, rx] = runtime::oneshot<Outcome>();
    pending.emplace(id, Waiting{std::move(tx), std::chrono::steady_clock::now()});
    if (arrival) arrivals.emplace(id, arrival);
    if (!outbox.try_send(std::move(packet))) {
      pending.erase(id);
      arrivals.erase(id);
      return std::unexpected(client_io(dead_reason.empty() ? "the SFTP stream is closed" : dead_reason));
    }
    return Pending{id, std::move(rx)};
  }

  // Requests that go out together, as one message to the writing task.
  class Group {
   public:
    explicit Group(Core& core) : core_(core) {}
    template <class Build>
    Pending add(Build&& build) {
      const auto id = core_.next_id++;
      const auto before = packet.size();
      build(packet, id);
      if (core_.limits.max_packet_length && packet.size() - before - 4 > *core_.limits.max_packet_length) {
        too_long = true;
      }
      auto [tx, rx] = runtime::oneshot<Outcome>();
      core_.pending.emplace(id, Waiting{std::move(tx), sent});
      ids.push_back(id);
      return Pending{id, std::move(rx)};
    }

    std::string packet;
    std::vector<std::uint32_t> ids;
    bool too_long = false;

   private:
    Core& core_;
    std::chrono::steady_clock::time_point sent = std::chrono::steady_clock::now();
  };

  template <class Fill>
  SftpResult<void> submit_group(Fill&& fill) {
    std::lock_guard lock(mutex);
    if (dead) return std::unexpected(client_io(dead_reason));
    Group group(*this);
    fill(group);
    auto forget = [&] {
      for (auto id : group.ids) pending.erase(id);
    };
    if (group.too_long) {
      forget();
      return std::unexpected(client_limit("packet exceeds server limit"));
    }
    if (!outbox.try_send(std::move(group.packet))) {
      forget();
      return std::unexpected(client_io(dead_reason.empty() ? "the SFTP stream is closed" : dead_reason));
    }
    return {};
  }

  // Forgets requests whose replies nobody waits for any more.
  void abandon(std::uint32_t id) {
    runtime::OneshotSender<Outcome> dropped;
    std::lock_guard lock(mutex);
    if (auto it = pending.find(id); it != pending.end()) {
      dropped = std::move(it->second.tx);
      pending.erase(it);
    }
    arrivals.erase(id);
  }

  // Ends the wait for a request's answer with `error`; the answer is
  // dropped when it comes.
  void give_up(std::uint32_t id, SftpError error) {
    runtime::OneshotSender<Outcome> tx;
    {
      std::lock_guard lock(mutex);
      auto it = pending.find(id);
      if (it == pending.end()) return;
      tx = std::move(it->second.tx);
      pending.erase(it);
      arrivals.erase(id);
    }
    [[maybe_unused]] auto told = tx.send(std::unexpected(std::move(error)));
  }

  void heard() { last_heard.store(std::chrono::steady_clock::now().time_since_epoch().count()); }
  std::chrono::steady_clock::time_point heard_at() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_heard.load()));
  }

  bool waiting(std::uint32_t id) {
    std::lock_guard lock(mutex);
    return pending.contains(id);
  }

  // Fails the requests that have waited the silence limit while the server
  // sent nothing for as long.
  void expire_silent() {
    const auto now = std::chrono::steady_clock::now();
    const auto limit = settings.request_timeout;
    if (now - heard_at() < limit) return;
    std::vector<runtime::OneshotSender<Outcome>> expired;
    {
      std::lock_guard lock(mutex);
      for (auto it = pending.begin(); it != pending.end();) {
        if (now - it->second.sent < limit) {
          ++it;
          continue;
        }
        arrivals.erase(it->first);
        expired.push_back(std::move(it->second.tx));
        it = pending.erase(it);
      }
    }
    if (!expired.empty()) {
      VLOG_WARN("velmora_files::sftp", {{"requests", expired.size()}}, "the SFTP server stopped answering");
    }
    for (auto& tx : expired) [[maybe_unused]]
      auto told = tx.send(std::unexpected(SftpError{SftpError::Kind::timeout, 0, {}}));
  }

  void dispatch(sftp::Reply reply) {
    const auto id = sftp::reply_id(reply);
    if (!id) return;
    runtime::OneshotSender<Outcome> tx;
    std::shared_ptr<ArrivalCount> arrival;
    {
      std::lock_guard lock(mutex);
      auto it = pending.find(*id);
      if (it == pending.end()) return;  // abandoned or timed out
      tx = std::move(it->second.tx);
      pending.erase(it);
      if (auto watched = arrivals.find(*id); watched != arrivals.end()) {
        arrival = std::move(watched->second);
        arrivals.erase(watched);
      }
    }
    if (auto* data = std::get_if<sftp::reply::Data>(&reply); data && arrival) arrival->reply_in(data->data.size());
    [[maybe_unused]] auto told = tx.send(Outcome(std::move(reply)));
  }

  // What has come in of a read's reply that is still arriving.
  void arriving(const sftp::PacketReader::Partial& part) {
    // A DATA reply's body starts with its type, id and the data's length.
    constexpr std::size_t data_header = 9;
    if (part.type != sftp::fxp_data || part.arrived <= data_header) return;
    std::shared_ptr<ArrivalCount> arrival;
    {
      std::lock_guard lock(mutex);
      auto it = arrivals.find(part.id);
      if (it == arrivals.end()) return;
      arrival = it->second;
    }
    arrival->arriving(part.arrived - data_header);
  }

  // Takes the next bytes of the stream and hands each whole reply to its
  // waiter; false once the stream is out of step, every request then failed.
  bool take(std::string bytes) {
    std::lock_guard lock(reading);
    if (out_of_step) return false;
    heard();
    reader.feed(std::move(bytes));
    for (;;) {
      auto next = reader.next_view();
      if (!next) {
        out_of_step = true;
        fail_all(next.error().message);
        return false;
      }
      if (!*next) break;
      auto reply = sftp::decode_reply(**next);
      if (!reply) {
        out_of_step = true;
        fail_all(reply.error().message);
        return false;
      }
      dispatch(std::move(*reply));
    }
    if (auto part = reader.partial()) arriving(*part);
    return true;
  }

  std::uint32_t current_read_length() {
    std::lock_guard lock(mutex);
    return read_length;
  }

  // A read of the current length answered whole grows the next ones; one
  // answered short of the file's known end shows the most the server gives.
  void read_answered(std::uint32_t asked, std::uint32_t got, bool short_of_end) {
    std::lock_guard lock(mutex);
    if (got == asked && asked == read_length && read_length < read_most) {
      read_length = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{read_length} * 2, read_most));
    } else if (short_of_end && got > 0 && got < asked) {
      read_most = std::max(got, std::min(read_length, k_client_safe_length));
      read_length = std::min(read_length, read_most);
    }
  }

  void handle_opened(bool opened) {
    std::lock_guard lock(mutex);
    if (opened) {
      ++open_handles;
    } else if (open_handles > 0) {
      --open_handles;
    }
  }
};

namespace {

using Core = SftpClient::Core;

// Gives up the wait for request `id` with `expired` once it passes the
// deadline or the quiet limit of `bounds`; ends once the request is
// answered, looking at least every quiet limit.
asio::awaitable<void> client_watch_bounds(std::shared_ptr<Core> core, std::uint32_t id, SftpBounds bounds,
                                          SftpError::Kind expired = SftpError::Kind::timeout) {
  using Clock = std::chrono::steady_clock;
  const auto began = Clock::now();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto until = bounds.deadline.value_or(Clock::time_point::max());
    if (bounds.quiet) until = std::min(until, std::max(began, core->heard_at()) + *bounds.quiet);
    timer.expires_at(until);
    co_await timer.async_wait(asio::use_awaitable);
    if (!core->waiting(id)) co_return;
    const auto now = Clock::now();
    const bool past = bounds.deadline && now >= *bounds.deadline;
    const bool quiet = bounds.quiet && now - std::max(began, core->heard_at()) >= *bounds.quiet;
    if (past || quiet) {
      core->give_up(id, SftpError{expired, 0, {}});
      co_return;
    }
  }
}

// Ends a request's wait as cancelled, from the thread that asks to stop. A
// request that opens a handle is waited for a little longer (`linger_on`),
// so that a handle granted meanwhile is known and closed.
struct ClientGiveUp {
  std::shared_ptr<Core> core;
  std::uint32_t id;
  std::optional<asio::any_io_executor> linger_on;
  void operator()() const noexcept {
    if (linger_on) {
      try {
        const SftpBounds linger{
            {}, std::chrono::steady_clock::now() + k_sftp_stopped_open_limit, k_sftp_stopped_open_quiet};
        runtime::spawn(*linger_on, client_watch_bounds(core, id, linger, SftpError::Kind::cancelled));
        return;
      } catch (...) {
        // No task to wait with: the wait ends now.
      }
    }
    core->give_up(id, SftpError{SftpError::Kind::cancelled, 0, {}});
  }
};

// Waits for a request's answer within `bounds`; the silence limit is the
// watching task's. A stop, a deadline or a quiet limit fails the wait
// through the request's own answer slot, so no answer that came is lost.
asio::awaitable<Outcome> client_wait(std::shared_ptr<Core> core, Core::Pending pending, const SftpBounds& bounds,
                                     bool opens_handle = false) {
  // A reply that is in already costs no wait: replies come in runs, and a
  // transfer's waits find most of them there.
  auto got = pending.reply.try_recv();
  if (!got && got.error() == runtime::RecvError::empty()) {
    const auto executor = co_await asio::this_coro::executor;
    std::optional<asio::any_io_executor> linger_on;
    if (opens_handle) linger_on = executor;
    // Called at once when the stop came already.
    std::stop_callback<ClientGiveUp> on_stop(bounds.stop, ClientGiveUp{core, pending.id, std::move(linger_on)});
    if (bounds.deadline || bounds.quiet) runtime::spawn(executor, client_watch_bounds(core, pending.id, bounds));
    got = co_await pending.reply.recv();
  }
  if (!got) {
    std::lock_guard lock(core->mutex);
    co_return std::unexpected(client_io(core->dead_reason.empty() ? "the SFTP stream is closed" : core->dead_reason));
  }
  co_return std::move(*got);
}

template <class Build>
asio::awaitable<Outcome> client_request(std::shared_ptr<Core> core, SftpBounds bounds, Build build,
                                        bool opens_handle = false) {
  auto pending = core->submit(std::move(build), opens_handle);
  if (!pending) co_return std::unexpected(std::move(pending.error()));
  co_return co_await client_wait(std::move(core), std::move(*pending), bounds, opens_handle);
}

// Wakes often enough that a request fails within a quarter of the silence
// limit past it.
asio::awaitable<void> client_watch_loop(std::shared_ptr<Core> core) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto tick = std::max<std::chrono::milliseconds>(core->settings.request_timeout / 4,
                                                        std::chrono::milliseconds(1));
  for (;;) {
    timer.expires_after(tick);
    co_await timer.async_wait(asio::use_awaitable);
    core->expire_silent();
  }
}

SftpResult<void> client_status(Outcome outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (auto* status = std::get_if<sftp::reply::Status>(&*outcome)) {
    if (status->code == sftp::fx_ok) return {};
    return std::unexpected(SftpError{SftpError::Kind::status, status->code, std::move(status->message)});
  }
  return std::unexpected(client_unexpected());
}

template <class T>
SftpResult<T> client_expect(Outcome outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (auto* value = std::get_if<T>(&*outcome)) return std::move(*value);
  if (auto* status = std::get_if<sftp::reply::Status>(&*outcome); status && status->code != sftp::fx_ok) {
    return std::unexpected(SftpError{SftpError::Kind::status, status->code, std::move(status->message)});
  }
  return std::unexpected(client_unexpected());
}

asio::awaitable<void> client_read_loop(std::shared_ptr<Core> core) {
  for (;;) {
    auto got = co_await core->transport->receive();
    if (!got) {
      core->fail_all(got.error().message);
      co_return;
    }
    if (!*got) {
      core->fail_all("the SFTP stream ended");
      co_return;
    }
    if (!core->take(std::move(**got))) co_return;
  }
}

asio::awaitable<void> client_write_loop(std::shared_ptr<Core> core, runtime::Receiver<std::string> queue) {
  for (;;) {
    auto first = co_await queue.recv();
    if (!first) co_return;
    auto batch = std::make_shared<std::string>(std::move(*first));
    while (batch->size() < k_client_batch) {
      auto more = queue.try_recv();
      if (!more) break;
      batch->append(*more);
    }
    std::shared_ptr<const std::string> bytes = std::move(batch);
    auto sent = co_await core->transport->send(std::move(bytes));
    if (!sent) {
      core->fail_all(sent.error().message);
      co_return;
    }
  }
}

// The first whole packet of the stream, for the version exchange.
asio::awaitable<Result<std::string>> client_first_packet(std::shared_ptr<Core> core) {
  for (;;) {
    auto next = core->reader.next();
    if (!next) co_return std::unexpected(std::move(next.error()));
    if (*next) co_return std::move(**next);
    auto got = co_await core->transport->receive();
    if (!got) co_return std::unexpected(std::move(got.error()));
    if (!*got) co_return fail("the server closed the SFTP stream");
    core->reader.feed(**got);
  }
}

std::uint32_t client_window(std::uint32_t length) {
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(k_client_in_flight / length, k_client_min_window,
                                                              k_client_max_window));
}

TransferError client_remote(SftpError error) {
  if (error.kind == SftpError::Kind::cancelled) return {TransferError::Kind::cancelled, {}, {}};
  return {TransferError::Kind::remote, std::move(error), {}};
}
TransferError client_local(std::string message) { return {TransferError::Kind::local, {}, std::move(message)}; }

// One piece through the sink or from the source, as a task of its own that
// holds the callback, so that a transfer abandoned meanwhile never takes it
// away from under the task.
asio::awaitable<Result<void>> client_sink_piece(std::shared_ptr<const DownloadSink> sink, std::uint64_t offset,
                                                std::string bytes) {
  co_return co_await (*sink)(offset, std::move(bytes));
}
asio::awaitable<Result<std::string>> client_source_piece(std::shared_ptr<const UploadSource> source,
                                                         std::uint64_t offset, std::size_t length) {
  co_return co_await (*source)(offset, length);
}

// A piece task's value; its failure, or the task's, is the local side's.
template <class T>
std::expected<T, TransferError> client_piece(runtime::TaskResult<Result<T>> ended) {
  if (!ended) return std::unexpected(client_local(std::move(ended.error().message)));
  if (!*ended) return std::unexpected(client_local(std::move(ended->error().message)));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(**ended);
  }
}

}  // namespace

std::uint32_t paced_write_length(std::uint32_t most, std::uint64_t bytes, std::chrono::nanoseconds elapsed) {
  if (most <= k_paced_write_least) return most;
  if (elapsed <= std::chrono::nanoseconds::zero()) return most;
  // What the link carried in one spacing, in whole steps of the least.
  const auto spacing = std::chrono::duration_cast<std::chrono::nanoseconds>(k_paced_ack_spacing).count();
  const long double fits = static_cast<long double>(bytes) * spacing / elapsed.count();
  if (fits >= most) return most;
  const auto steps = static_cast<std::uint64_t>(fits) / k_paced_write_least;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(steps, 1) * k_paced_write_least);
}

SftpClient::SftpClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}

SftpClient::~SftpClient() {
  if (owner_) return;
  if (reader_task_.valid()) reader_task_.abort();
  if (writer_task_.valid()) writer_task_.abort();
  if (watch_task_.valid()) watch_task_.abort();
  core_->fail_all("the SFTP client is closed");
}

std::shared_ptr<SftpClient> SftpClient::bounded(SftpBounds bounds) {
  auto view = std::shared_ptr<SftpClient>(new SftpClient(core_));
  view->bounds_ = std::move(bounds);
  view->owner_ = owner_ ? owner_ : shared_from_this();
  return view;
}

asio::awaitable<std::expected<std::shared_ptr<SftpClient>, FilesError>> SftpClient::start(
    std::unique_ptr<SftpTransport> transport, SftpSettings settings) {
  auto core = std::make_shared<Core>();
  core->transport = std::move(transport);
  core->settings = settings;
  core->packet_length = settings.packet_length;
  auto [closed_tx, closed_rx] = runtime::watch<bool>(false);
  core->closed = std::move(closed_tx);
  auto [queue_tx, queue_rx] = runtime::unbounded_channel<std::string>();
  core->outbox = std::move(queue_tx);
  const auto executor = co_await asio::this_coro::executor;

  std::shared_ptr<SftpClient> client;
  auto failed = [&](std::string text) {
    core->fail_all(text);
    client.reset();
    return std::unexpected(FilesError{files_error::SftpStart{sanitize_remote_text(text)}});
  };

  std::string init;
  sftp::encode_init(init, 3);
  std::shared_ptr<const std::string> init_bytes = std::make_shared<const std::string>(std::move(init));
  auto sent = co_await core->transport->send(std::move(init_bytes));
  if (!sent) co_return failed("I/O: " + sent.error().message);

  asio::steady_timer timer(executor, settings.request_timeout);
  auto first = co_await (timer.async_wait(asio::use_awaitable) || client_first_packet(core));
  if (first.index() == 0) co_return failed("Timeout");
  auto body = std::move(std::get<1>(first));
  if (!body) co_return failed("I/O: " + body.error().message);
  auto reply = sftp::decode_reply(*body);
  if (!reply) co_return failed(reply.error().message);
  const auto* version = std::get_if<sftp::reply::Version>(&*reply);
  if (version == nullptr) co_return failed("Unexpected packet");
  bool offers_limits = false;
  for (const auto& [name, value] : version->extensions) {
    if (name == "hardlink@openssh.com") core->extensions.hardlink = value == "1";
    if (name == "fsync@openssh.com") core->extensions.fsync = value == "1";
    if (name == "statvfs@openssh.com") core->extensions.statvfs = value == "2";
    if (name == "expand-path@openssh.com") core->extensions.expand_path = value == "1";
    if (name == "posix-rename@openssh.com") core->extensions.posix_rename = value == "1";
    if (name == "limits@openssh.com") offers_limits = value == "1";
  }
  core->extensions.limits = offers_limits;

  client = std::shared_ptr<SftpClient>(new SftpClient(core));
  client->reader_task_ = runtime::spawn(executor, client_read_loop(core));
  client->writer_task_ = runtime::spawn(executor, client_write_loop(core, std::move(queue_rx)));
  client->watch_task_ = runtime::spawn(executor, client_watch_loop(core));
  // Replies then reach their waiters from the stream's thread, without a
  // hand-over to the reading task for each.
  core->transport->deliver_data_to([weak = std::weak_ptr<Core>(core)](std::string bytes) {
    if (auto held = weak.lock()) held->take(std::move(bytes));
  });

  if (offers_limits) {
    const SftpBounds unbounded;
    auto outcome = co_await client_request(core, unbounded, [](std::string& out, std::uint32_t id) {
      sftp::encode_extended(out, id, "limits@openssh.com");
    });
    auto extended = client_expect<sftp::reply::Extended>(std::move(outcome));
    if (!extended) co_return failed(extended.error().text());
    auto numbers = sftp::decode_limits(extended->data);
    if (!numbers) co_return failed(numbers.error().message);
    auto some = [](std::uint64_t v) { return v == 0 ? std::nullopt : std::optional<std::uint64_t>(v); };
    std::lock_guard lock(core->mutex);
    core->limits = {some(numbers->max_packet_length), some(numbers->max_read_length), some(numbers->max_write_length),
                    some(numbers->max_open_handles)};
  }
  if (core->limits.max_packet_length && *core->limits.max_packet_length < core->packet_length) {
    core->packet_length = static_cast<std::uint32_t>(*core->limits.max_packet_length);
  }
  // Without announced limits the lengths stay at what every server takes.
  const std::uint32_t room = core->packet_length > 2 * k_client_header_room ? core->packet_length - k_client_header_room
                                                                            : core->packet_length / 2;
  if (core->limits.max_read_length) {
    core->read_length = static_cast<std::uint32_t>(std::min<std::uint64_t>(*core->limits.max_read_length, room));
    core->read_most = core->read_length;
  } else {
    // A read too long for a server comes back short; a write too long ends
    // the session on OpenSSH's, so only reads grow.
    core->read_most = std::min(k_client_grown_read, room);
  }
  if (core->limits.max_write_length) {
    core->write_length = static_cast<std::uint32_t>(std::min<std::uint64_t>(*core->limits.max_write_length, room));
  }
  core->read_length = std::max(core->read_length, k_sftp_least_length);
  core->read_most = std::max(core->read_most, k_sftp_least_length);
  core->write_length = std::max(core->write_length, k_sftp_least_length);
  co_return client;
}

const SftpLimits& SftpClient::limits() const noexcept { return core_->limits; }
const SftpExtensions& SftpClient::extensions() const noexcept { return core_->extensions; }
std::uint32_t SftpClient::packet_length() const noexcept { return core_->packet_length; }
std::uint32_t SftpClient::read_length() const noexcept { return core_->current_read_length(); }
std::uint32_t SftpClient::write_length() const noexcept { return core_->write_length; }
std::uint32_t SftpClient::window() const noexcept { return client_window(core_->current_read_length()); }

bool SftpClient::closed() const { return *core_->closed.borrow(); }
runtime::WatchReceiver<bool> SftpClient::closed_watch() const { return core_->closed.subscribe(); }
void SftpClient::mark_closed() { core_->mark_closed(); }

asio::awaitable<void> SftpClient::shutdown() {
  auto core = core_;
  co_await core->transport->shutdown();
  core->mark_closed();
}

asio::awaitable<SftpResult<std::string>> SftpClient::realpath(std::string path) {
  auto outcome = co_await client_request(core_, bounds_, [&](std::string& out, std::uint32_t id) {
    sftp::encode_path_request(out, sftp::fxp_realpath, id, path);
  });
  auto name = client_expect<sftp::reply::Name>(std::move(outcome));
  if (!name) co_return std::unexpected(std::move(name.error()));
  if (name->entries.size() != 1) co_return std::unexpected(client_unexpected());
  co_return std::move(name->entries.front().filename);
}

asio::awaitable<SftpResult<sftp::Attrs>> SftpClient::stat(std::string path) {
  auto outcome = co_await client_request(core_, bounds_, [&](std::string& out, std::uint32_t id) {
    sftp::encode_path_request(out, sftp::fxp_stat, id, path);
  });
  auto attrs = client_expect<sftp::reply::Attributes>(std::move(outcome));
  if (!attrs) co_return std::unexpected(std::move(attrs.error()));
  co_return attrs->attrs;
}

asio::awaitable<SftpResult<sftp::Attrs>> SftpClient::lstat(std::string path) {
  auto outcome = co_await client_request(core_, bounds_, [&](std::string& out, std::uint32_t id) {
    sftp::encode_path_request(out, sftp::fxp_lstat, id, path);
  });
  auto attrs = client_expect<sftp::reply::Attributes>(std::move(outcome));
  if (!attrs) co_return std::unexpected(std::move(attrs.error()));
  co_return attrs->attrs;
}

asio::awaitable<SftpResult<void>> SftpClient::setstat(std::string path, sftp::Attrs attrs) {
  auto outcome = co_await client_request(core_, bounds_, [&](std::string& out, std::uint32_t id) {
    sftp::encode_setstat(out, id, path, attrs);
  });
  co_return client_status(std::move(outcome));
}

asio::awaitable<SftpResult<void>> SftpClient::mkdir(std::string path, sftp::Attrs attrs) {
  auto outcome = co_await client_request(core_, bounds_, [&](std::string& out, std::uint32_t id) {
    sftp::encode_mkdir(out, id, path, attrs);
  });
  co_return client_status(std::move(outcome));
}

asio::awaitable<SftpResult<void>> SftpClient::rmdir(std::string path) {
  auto outcome = co_await client_request(core_, bounds_, [&](std::string& out, std::uint32_t id) {
    sftp::encode_path_request(out, sftp::fxp_rmdir, id, path);
  });
  co_return client_status(std::move(outcome));
}

asio::awaitable<SftpResult<void>> SftpClient::remove(std::string path) {
  auto outcome = co_await client_request(core_, bounds_, [&](std::string& out, std::uint32_t id) {
    sftp::encode_path_request(out, sftp::fxp_remove, id, path);
  });
  co_return client_status(std::move(outcome));
}

asio::awaitable<SftpResult<void>> SftpClient::rename(std::string from, std::string to) {
  auto outcome = co_await client_request(core_, bounds_, [&](std::string& out, std::uint32_t id) {
    sftp::encode_rename(out, id, from, to);
  });
  co_return client_status(std::move(outcome));
}

asio::awaitable<SftpResult<void>> SftpClient::posix_rename(std::string from, std::string to) {
  if (!core_->extensions.posix_rename) co_return co_await rename(std::move(from), std::move(to));
  auto outcome = co_await client_request(core_, bounds_, [&](std::string& out, std::uint32_t id) {
    sftp::encode_posix_rename(out, id, from, to);
  });
  co_return client_status(std::move(outcome));
}

asio::awaitable<SftpResult<std::string>> SftpClient::open(std::string path, std::uint32_t flags, sftp::Attrs attrs) {
  auto core = core_;
  auto outcome = co_await client_request(
      core, bounds_, [&](std::string& out, std::uint32_t id) { sftp::encode_open(out, id, path, flags, attrs); }, true);
  auto handle = client_expect<sftp::reply::Handle>(std::move(outcome));
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  core->handle_opened(true);
  co_return std::move(handle->handle);
}

asio::awaitable<SftpResult<std::string>> SftpClient::opendir(std::string path) {
  auto core = core_;
  auto outcome = co_await client_request(
      core, bounds_,
      [&](std::string& out, std::uint32_t id) { sftp::encode_path_request(out, sftp::fxp_opendir, id, path); }, true);
  auto handle = client_expect<sftp::reply::Handle>(std::move(outcome));
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  core->handle_opened(true);
  co_return std::move(handle->handle);
}

asio::awaitable<SftpResult<std::optional<std::vector<sftp::NameEntry>>>> SftpClient::readdir(std::string handle) {
  auto outcome = co_await client_request(core_, bounds_, [&](std::string& out, std::uint32_t id) {
    sftp::encode_handle_request(out, sftp::fxp_readdir, id, handle);
  });
  if (outcome) {
    if (auto* status = std::get_if<sftp::reply::Status>(&*outcome); status && status->code == sftp::fx_eof) {
      co_return std::optional<std::vector<sftp::NameEntry>>();
    }
  }
  auto name = client_expect<sftp::reply::Name>(std::move(outcome));
  if (!name) co_return std::unexpected(std::move(name.error()));
  co_return std::optional<std::vector<sftp::NameEntry>>(std::move(name->entries));
}

asio::awaitable<SftpResult<void>> SftpClient::close(std::string handle) {
  auto core = core_;
  auto outcome = co_await client_request(core, bounds_, [&](std::string& out, std::uint32_t id) {
    sftp::encode_handle_request(out, sftp::fxp_close, id, handle);
  });
  auto closed = client_status(std::move(outcome));
  if (closed || !closed.error().fatal()) core->handle_opened(false);
  co_return closed;
}

asio::awaitable<SftpResult<void>> SftpClient::fsetstat(std::string handle, sftp::Attrs attrs) {
  auto outcome = co_await client_request(core_, bounds_, [&](std::string& out, std::uint32_t id) {
    sftp::encode_fsetstat(out, id, handle, attrs);
  });
  co_return client_status(std::move(outcome));
}

asio::awaitable<std::expected<std::uint64_t, TransferError>> SftpClient::download(
    std::string handle, DownloadSink sink_fn, TransferProgress progress, std::stop_token stop,
    std::optional<std::uint64_t> size) {
  auto core = core_;
  const auto executor = co_await asio::this_coro::executor;
  if (!stop.stop_possible()) stop = bounds_.stop;
  const SftpBounds bounds{stop, bounds_.deadline, bounds_.quiet};
  const auto sink = std::make_shared<const DownloadSink>(std::move(sink_fn));
  // The progress counts the data as it arrives; the count ends with the
  // download, whichever way it ends.
  const auto arrival = progress ? std::make_shared<ArrivalCount>(std::move(progress)) : nullptr;
  struct EndCount {
    std::shared_ptr<ArrivalCount> count;
    std::optional<std::uint64_t> total;
    ~EndCount() {
      if (count) count->end(total);
    }
  } end_count{arrival, std::nullopt};
  std::uint32_t length = core->current_read_length();
  std::uint32_t window = client_window(length);
  struct Read {
    std::uint64_t offset;
    std::uint32_t length;
    Core::Pending pending;
  };
  std::deque<Read> in_flight;
  // The pieces in the sink, oldest first, each a task of its own: the next
  // replies are read while a piece is written, and at most a window of
  // pieces waits on the sink.
  std::deque<std::pair<std::uint32_t, runtime::TaskHandle<Result<void>>>> taking;
  auto abandon_all = [&] {
    for (auto& r : in_flight) core->abandon(r.pending.id);
    in_flight.clear();
  };
  auto issue = [&](std::uint64_t offset, std::uint32_t n) -> SftpResult<void> {
    auto pending = core->submit(
        [&](std::string& out, std::uint32_t id) { sftp::encode_read(out, id, handle, offset, n); }, false, arrival);
    if (!pending) return std::unexpected(std::move(pending.error()));
    in_flight.push_back(Read{offset, n, std::move(*pending)});
    return {};
  };
  std::uint64_t next_offset = 0;
  std::uint64_t total = 0;
  bool at_end = false;
  std::optional<TransferError> failure;
  // Counts the oldest piece once the sink is done with it; the first failure
  // stops the download.
  auto count_taken = [&](runtime::TaskResult<Result<void>> ended) {
    const auto n = taking.front().first;
    taking.pop_front();
    if (failure) return;
    if (auto taken = client_piece(std::move(ended)); !taken) {
      failure = std::move(taken.error());
      return;
    }
    total += n;
  };
  while (!failure) {
    length = core->current_read_length();
    window = client_window(length);
    // Up to the known size, then one read past it; nothing more unless
    // that one finds the file has grown. The window is filled again once
    // half of it is answered, so that the reads go out together in one
    // write of the writing task rather than one each.
    const bool refill = in_flight.size() <= window / 2;
    while (refill && !at_end && in_flight.size() < window && !(size && next_offset > *size)) {
      const std::uint32_t n = size && next_offset < *size
                                  ? static_cast<std::uint32_t>(std::min<std::uint64_t>(length, *size - next_offset))
                                  : length;
      if (auto issued = issue(next_offset, n); !issued) {
        failure = client_remote(std::move(issued.error()));
        break;
      }
      next_offset += n;
    }
    if (failure || in_flight.empty()) break;
    if (stop.stop_requested()) {
      failure = TransferError{TransferError::Kind::cancelled, {}, {}};
      break;
    }
    auto read = std::move(in_flight.front());
    in_flight.pop_front();
    auto outcome = co_await client_wait(core, std::move(read.pending), bounds);
    if (outcome) {
      if (auto* status = std::get_if<sftp::reply::Status>(&*outcome); status && status->code == sftp::fx_eof) {
        at_end = true;
        continue;
      }
    }
    auto data = client_expect<sftp::reply::Data>(std::move(outcome));
    if (!data || data->data.size() > read.length) {
      failure = client_remote(data ? client_unexpected() : std::move(data.error()));
      break;
    }
    if (data->data.empty()) {
      at_end = true;
      continue;
    }
    if (size && read.offset + data->data.size() > *size) size.reset();
    // A short read leaves a gap that is asked for again.
    const auto got = static_cast<std::uint32_t>(data->data.size());
    core->read_answered(read.length, got, size && read.offset + got < *size);
    if (got < read.length) {
      if (auto issued = issue(read.offset + got, read.length - got); !issued) {
        failure = client_remote(std::move(issued.error()));
        break;
      }
    }
    taking.emplace_back(got, runtime::spawn(executor, client_sink_piece(sink, read.offset, std::move(data->data))));
    while (!failure && !taking.empty() && (taking.size() > window || taking.front().second.is_finished())) {
      auto ended = co_await taking.front().second.join();
      count_taken(std::move(ended));
    }
  }
  // Nothing is left in the sink once the download has ended.
  while (!taking.empty()) {
    auto ended = co_await taking.front().second.join();
    count_taken(std::move(ended));
  }
  if (failure) {
    abandon_all();
    co_return std::unexpected(std::move(*failure));
  }
  end_count.total = total;
  co_return total;
}

asio::awaitable<std::expected<std::uint64_t, TransferError>> SftpClient::upload(
    std::string handle, UploadSource source_fn, TransferProgress progress, std::stop_token stop) {
  auto core = core_;
  const auto executor = co_await asio::this_coro::executor;
  if (!stop.stop_possible()) stop = bounds_.stop;
  const SftpBounds bounds{stop, bounds_.deadline, bounds_.quiet};
  const auto source = std::make_shared<const UploadSource>(std::move(source_fn));
  // Writes start small and take the size the link acknowledges within a
  // spacing, measured over spans at least that long: a fast link soon
  // writes the most the server takes, a slow one keeps its progress moving.
  const std::uint32_t most = core->write_length;
  std::uint32_t length = std::min(most, k_paced_write_least);
  std::uint32_t window = client_window(length);
  auto span_start = std::chrono::steady_clock::now();
  std::uint64_t span_bytes = 0;
  std::deque<std::pair<std::uint32_t, Core::Pending>> in_flight;
  // The source is read in pieces of at least a source piece, whatever the
  // writes' length, and the writes are cut from them: a server that takes
  // only small writes costs no more reads of the source. The pieces read
  // ahead, oldest first, are tasks of their own, each starting where a whole
  // piece before it ends; how many grows by one with each whole piece, up to
  // what a window of writes holds, so that a small file is read as one piece
  // and the empty one after it.
  const std::uint32_t piece_length = std::max(most, k_client_source_piece);
  struct Reading {
    std::uint32_t asked;
    runtime::TaskHandle<Result<std::string>> task;
  };
  std::deque<Reading> reading;
  std::uint64_t ahead_offset = 0;
  std::uint64_t ahead = 1;
  // The piece the writes are being cut from, and how far.
  std::string piece;
  std::size_t piece_at = 0;
  auto abandon_all = [&] {
    for (auto& w : in_flight) core->abandon(w.second.id);
    in_flight.clear();
  };
  std::uint64_t offset = 0;
  std::uint64_t acknowledged = 0;
  bool at_end = false;
  std::optional<TransferError> failure;
  while (!failure) {
    if (stop.stop_requested()) {
      failure = TransferError{TransferError::Kind::cancelled, {}, {}};
      break;
    }
    // The window is filled again once half of it is acknowledged, so that
    // the writes go out together, one message to the writing task.
    const bool refill = in_flight.size() <= window / 2;
    while (refill && !at_end && in_flight.size() < window) {
      if (piece_at == piece.size()) {
        const std::uint64_t most_ahead = std::uint64_t{window} * length / piece_length + 1;
        for (; reading.size() < std::min(ahead, most_ahead); ahead_offset += piece_length) {
          reading.push_back({piece_length,
                             runtime::spawn(executor, client_source_piece(source, ahead_offset, piece_length))});
        }
        const auto asked = reading.front().asked;
        auto ended = co_await reading.front().task.join();
        reading.pop_front();
        auto got = client_piece(std::move(ended));
        if (!got) {
          failure = std::move(got.error());
          break;
        }
        if (got->empty()) {
          at_end = true;
          break;
        }
        if (got->size() < asked) {
          // The pieces asked for after a short one would leave a gap: they
          // are dropped and asked for again from where it ends.
          while (!reading.empty()) {
            [[maybe_unused]] auto dropped = co_await reading.front().task.join();
            reading.pop_front();
          }
          ahead_offset = offset + got->size();
          ahead = 1;
        } else if (ahead < most_ahead) {
          ++ahead;
        }
        piece = std::move(*got);
        piece_at = 0;
      }
      auto submitted = core->submit_group([&](Core::Group& group) {
        while (piece_at < piece.size() && in_flight.size() < window) {
          const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(length, piece.size() - piece_at));
          const auto bytes = std::string_view(piece).substr(piece_at, n);
          in_flight.emplace_back(n, group.add([&](std::string& out, std::uint32_t id) {
            sftp::encode_write(out, id, handle, offset, bytes);
          }));
          piece_at += n;
          offset += n;
        }
      });
      if (!submitted) {
        failure = client_remote(std::move(submitted.error()));
        break;
      }
    }
    if (failure || in_flight.empty()) break;
    auto write = std::move(in_flight.front());
    in_flight.pop_front();
    auto outcome = co_await client_wait(core, std::move(write.second), bounds);
    if (auto written = client_status(std::move(outcome)); !written) {
      failure = client_remote(std::move(written.error()));
      break;
    }
    acknowledged += write.first;
    if (progress) progress(acknowledged);
    span_bytes += write.first;
    if (const auto now = std::chrono::steady_clock::now(); now - span_start >= k_paced_ack_spacing) {
      length = paced_write_length(most, span_bytes, now - span_start);
      window = client_window(length);
      span_start = now;
      span_bytes = 0;
    }
  }
  // Nothing is left reading once the upload has ended.
  while (!reading.empty()) {
    [[maybe_unused]] auto dropped = co_await reading.front().task.join();
    reading.pop_front();
  }
  if (failure) {
    abandon_all();
    co_return std::unexpected(std::move(*failure));
  }
  co_return offset;
}

asio::awaitable<SftpClient::Finished> SftpClient::write_and_close(std::string handle, std::string bytes,
                                                                  std::vector<sftp::Attrs> attrs) {
  auto core = core_;
  Finished finished{{}, {}, {}};
  // One message to the writing task holds every request, in order.
  std::vector<Core::Pending> writes;
  std::vector<Core::Pending> setting;
  std::optional<Core::Pending> closing;
  auto submitted = core->submit_group([&](Core::Group& group) {
    for (std::size_t at = 0; at < bytes.size(); at += core->write_length) {
      const auto piece = std::string_view(bytes).substr(at, core->write_length);
      writes.push_back(group.add([&](std::string& out, std::uint32_t id) {
        sftp::encode_write(out, id, handle, at, piece);
      }));
    }
    for (const auto& set : attrs) {
      setting.push_back(group.add([&](std::string& out, std::uint32_t id) {
        sftp::encode_fsetstat(out, id, handle, set);
      }));
    }
    closing = group.add([&](std::string& out, std::uint32_t id) {
      sftp::encode_handle_request(out, sftp::fxp_close, id, handle);
    });
  });
  if (!submitted) {
    finished.written = std::unexpected(submitted.error());
    finished.closed = std::unexpected(std::move(submitted.error()));
    co_return finished;
  }
  for (auto& write : writes) {
    auto written = client_status(co_await client_wait(core, std::move(write), bounds_));
    if (!written && finished.written) finished.written = std::move(written);
  }
  for (auto& set : setting) {
    auto outcome = co_await client_wait(core, std::move(set), bounds_);
    finished.attrs.push_back(client_status(std::move(outcome)));
  }
  finished.closed = client_status(co_await client_wait(core, std::move(*closing), bounds_));
  if (finished.closed || !finished.closed.error().fatal()) core->handle_opened(false);
  co_return finished;
}

}  // namespace velmora::files
