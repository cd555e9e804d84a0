/*
 * Runs a terminal session over one SSH channel with two tasks. The writer makes the set-up
 * requests and then works through a bounded queue of input, resizes and the close; the reader
 * publishes what the device sends to a shared SessionOutput, which also carries the session's
 * state. start() launches both and builds the SshSession once the writer reports the set-up done.
 * Input skips the queue while nothing is ahead of it. close() takes the sender and both task
 * handles out under the mutex, so later calls find the session closed.
 */
#include "velmora/ssh/session.hpp"

#include <atomic>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "overloaded.hpp"
#include "velmora/core/log.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/ssh/connection.hpp"

namespace velmora::ssh {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using detail::Overloaded;

constexpr const char* k_session_target = "velmora_ssh::session";
// Servers send the exit status between end of file and close; after end of
// file the reader waits this long for it before it ends.
constexpr auto k_exit_status_wait = std::chrono::seconds(2);

// Every way out of the loop leads to the one advance to closed at the end. With end of file first
// and status 0 a second later, the first sets eof_seen and the second is stored and ends the loop.
// With the status first, end of file ends it at once, as does a close in either case.
asio::awaitable<void> run_session_reader(ChannelReadHalf read, std::shared_ptr<session::SessionOutput> output) {
  // Output that comes while nothing else waits here is published on the
  // connection's thread, without a hand-over to this task.
  read.deliver_data_to([output](std::string bytes) { output->publish(std::move(bytes)); });
  // The device waits while the page is behind.
  output->pace()->on_release(read.hold_output_while([pace = output->pace()] { return pace->holding(); }));
  // The counter shares ownership of its atomic, so it can be read from another thread and after
  // the channel is gone.
  output->pace()->count_held(read.held_output());
  std::optional<std::uint32_t> exit_status;
  std::string reason = "remote closed the channel";
  bool failed = false;
  bool eof_seen = false;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    std::optional<ChannelMessage> message;
    if (eof_seen) {
      // Set anew on each pass, so output that still arrives after end of file restarts the wait:
      // the limit is on silence, not on the total time.
      timer.expires_after(k_exit_status_wait);
      auto next = co_await (read.next() || timer.async_wait(asio::use_awaitable));
      if (next.index() == 1) break;
      message = std::move(std::get<0>(next));
    } else {
      message = co_await read.next();
    }
    // The inbox ends when the connection's thread drops its sender. With no reason recorded, the
    // default text stays and the end does not count as a failure.
    if (!message) {
      // The connection under the channel ended for a reason of its own.
      if (auto why = read.end_reason(); !why.empty()) {
        reason = std::move(why);
        failed = true;
      }
      break;
    }
    // Looked at before the move, because to_reader_event turns end of file and close into the same
    // kind.
    const bool is_eof = std::holds_alternative<ChannelEof>(*message);
    auto event = to_reader_event(std::move(*message));
    if (event.kind == ReaderEvent::Kind::data) {
      // Into the scrollback first, then to the receivers; never waits.
      output->publish(std::move(event.bytes));
    } else if (event.kind == ReaderEvent::Kind::exit_status) {
      VLOG_DEBUG(k_session_target, {{"code", event.code}}, "session reader: server reported exit status");
      exit_status = event.code;
      if (eof_seen) break;
    } else if (event.kind == ReaderEvent::Kind::closed) {
      if (is_eof && !exit_status && !eof_seen) {
        eof_seen = true;
        continue;
      }
      VLOG_DEBUG(k_session_target, "session reader: server signalled EOF/close");
      break;
    }
  }
  output->advance({session::SessionState::closed, std::move(reason), exit_status, false, failed});
}

// A write that fails ends the session: its state says why, and the writes
// queued behind it are refused.
asio::awaitable<void> run_session_writer(ChannelWriteHalf write, runtime::Receiver<WriterMsg> queue,
                                         runtime::OneshotSender<Result<void>> setup_reply, SessionSetup setup,
                                         std::weak_ptr<session::SessionOutput> output,
                                         std::shared_ptr<std::atomic<bool>> busy) {
  const auto refuse = [&setup_reply](const char* what, const Error& e) {
    [[maybe_unused]] auto told = setup_reply.send(fail(std::string(what) + ": " + e.message));
  };
  // Each request is awaited before the next one goes out. The terminal has to be asked for before
  // the shell or command starts, since the server sets it up for the program it then runs. A
  // failed request ends the task before later ones are sent.
  if (setup.forward_agent) {
    auto asked = co_await write.request_agent_forward();
    if (!asked) co_return refuse("agent_forward request", asked.error());
  }
  if (setup.pty) {
    auto pty = co_await write.request_pty(setup.term, setup.cols, setup.rows);
    if (!pty) co_return refuse("request_pty", pty.error());
  }
  if (setup.command) {
    auto exec = co_await write.request_exec(*setup.command);
    if (!exec) co_return refuse("request_exec", exec.error());
  } else {
    auto shell = co_await write.request_shell();
    if (!shell) co_return refuse("request_shell", shell.error());
  }
  // Nobody waits any more: the set-up was given up.
  if (!setup_reply.send(Result<void>{})) co_return;

  for (;;) {
    // Cleared once the previous message has been carried out. Until then try_write_now must not
    // take its shortcut, even though the queue may already look empty.
    busy->store(false);
    // Marked busy as the message is taken: input written at once must wait
    // until this one is done.
    auto message = co_await queue.recv([&busy] { busy->store(true); });
    if (!message) co_return;
    if (auto* data = std::get_if<session::WriteData>(&*message)) {
      auto sent = co_await write.data(std::move(data->bytes));
      // Null for input from write(), whose caller waited for a place in the queue and no longer;
      // write_through() sets it to learn what became of the bytes.
      if (data->sent) {
        [[maybe_unused]] auto told = data->sent->send(sent);
      }
      if (!sent) {
        VLOG_ERROR(k_session_target, {{"e", sent.error().message}}, "session writer: channel.data failed");
        // Input can no longer reach the device: the session ends as a whole
        // (the reader with the channel) instead of showing output it cannot
        // answer, and says why.
        if (auto live = output.lock()) {
          live->advance({session::SessionState::closed, "input could not be sent: " + sent.error().message,
                         std::nullopt, false, true});
        }
        // Comes after the advance above, because closing the channel also ends the reader, which
        // then advances to closed with a reason of its own.
        [[maybe_unused]] auto closed = co_await write.close();
        co_return;
      }
    } else if (const auto* size = std::get_if<session::WriteResize>(&*message)) {
      auto changed = co_await write.window_change(size->cols, size->rows);
      // A failed resize is logged and the session goes on, unlike failed input.
      if (!changed)
        VLOG_WARN(k_session_target, {{"e", changed.error().message}}, "session writer: window_change failed");
    } else {
      // WriteClose takes its turn in the queue, so input queued earlier has been handled before
      // end of file goes out.
      [[maybe_unused]] auto ended = co_await write.eof();
      co_return;
    }
  }
}

}  // namespace

// Visits its own copy of the message, so the handlers can move the bytes out. Standard error is
// merged into ordinary data. An exit signal is ignored and leaves the reader waiting for end of
// file or close.
ReaderEvent to_reader_event(ChannelMessage message) {
  using Kind = ReaderEvent::Kind;
  return std::visit(Overloaded{
                        [](ChannelData& m) { return ReaderEvent{Kind::data, std::move(m.bytes), 0}; },
                        [](ChannelExtendedData& m) { return ReaderEvent{Kind::data, std::move(m.bytes), 0}; },
                        [](ChannelEof&) { return ReaderEvent{Kind::closed, {}, 0}; },
                        [](ChannelClose&) { return ReaderEvent{Kind::closed, {}, 0}; },
                        [](ChannelExitStatus& m) { return ReaderEvent{Kind::exit_status, {}, m.code}; },
                        [](ChannelExitSignal&) { return ReaderEvent{Kind::ignored, {}, 0}; },
                    },
                    message);
}

// Opening the channel and setting it up have separate time limits, so the whole call can take the
// sum of both. The set-up asks for a terminal and names no command, which makes the writer request
// a shell.
asio::awaitable<std::expected<std::shared_ptr<SshSession>, SshConnectError>> SshSession::open(
    SshConnection& connection, std::string term, std::uint16_t cols, std::uint16_t rows,
    inventory::DeviceVendor vendor) {
  asio::steady_timer timer(co_await asio::this_coro::executor, k_channel_open_limit);
  auto raced = co_await (open_channel(connection) || timer.async_wait(asio::use_awaitable));
  if (raced.index() == 1) co_return std::unexpected(Timeout{connection.host(), connection.port()});
  auto& opened = std::get<0>(raced);
  if (!opened) co_return std::unexpected(Other{"channel_open_session: " + opened.error()});
  SessionSetup setup{std::move(term), cols, rows, connection.forward_agent(), true, std::nullopt};
  auto started = co_await start(connection, std::move(*opened), std::move(setup), std::move(vendor));
  co_return started;
}

asio::awaitable<std::expected<std::shared_ptr<SshSession>, SshConnectError>> SshSession::start(
    SshConnection& connection, SessionChannel channel, SessionSetup setup, inventory::DeviceVendor vendor) {
  auto ex = co_await asio::this_coro::executor;
  auto output = std::make_shared<session::SessionOutput>();
  const auto line = session::pager_off_line(vendor);
  // Made before the reader starts, so that the paging task sees the first chunk.
  std::optional<runtime::BroadcastReceiver<OutputChunk>> paging_output;
  if (line) paging_output.emplace(output->subscribe_output());
  auto [writer_tx, writer_rx] = runtime::channel<WriterMsg>(session::k_writer_capacity);
  // Starts as true to keep direct input off the channel until the writer has finished the set-up
  // and cleared it.
  auto writer_busy = std::make_shared<std::atomic<bool>>(true);
  // Taken before the write half moves into the writer task. It refers to the channel weakly and
  // does not keep it open.
  auto direct = channel.write.direct_input();
  auto reader = runtime::spawn(ex, run_session_reader(std::move(channel.read), output));
  auto [setup_tx, setup_rx] = runtime::oneshot<Result<void>>();
  // Copied because setup is moved into the writer task before the session needs the terminal type.
  const std::string term = setup.term;
  auto writer = runtime::spawn(ex, run_session_writer(std::move(channel.write), std::move(writer_rx),
                                                      std::move(setup_tx), std::move(setup), output, writer_busy));

  // On every failure below the tasks are left to end by themselves: the
  // writer when it finds nobody waiting, the reader when the channel ends.
  asio::steady_timer timer(ex, k_setup_limit);
  auto raced = co_await (setup_rx.recv() || timer.async_wait(asio::use_awaitable));
  if (raced.index() == 1) co_return std::unexpected(Timeout{connection.host(), connection.port()});
  auto& reply = std::get<0>(raced);
  // An empty reply means the writer ended without answering; an error inside the reply is a set-up
  // request that failed.
  if (!reply) co_return std::unexpected(Other{"writer task dropped before setup completed"});
  if (!*reply) co_return std::unexpected(Other{reply->error().message});

  // Started after the set-up succeeded, as its line is input for the running shell, and before
  // writer_tx is moved into the session.
  if (line) {
    // Detached: its handle is dropped at once.
    runtime::spawn(ex, session::run_paging_init(std::move(*paging_output), writer_tx, *line));
  }
  std::shared_ptr<SshSession> created(new SshSession());
  created->vendor_ = std::move(vendor);
  created->host_ = connection.host();
  created->port_ = connection.port();
  created->username_ = connection.username();
  created->term_ = term;
  created->opened_at_ = std::chrono::system_clock::now();
  output->advance({session::SessionState::open, {}, {}, false, false});
  created->output_ = std::move(output);
  created->writer_ = std::move(writer_tx);
  created->writer_busy_ = std::move(writer_busy);
  created->direct_ = std::move(direct);
  created->reader_task_ = std::move(reader);
  created->writer_task_ = std::move(writer);
  co_return created;
}

// Ends the tasks without draining, so input still queued may be lost. After close() the handles
// have been moved out and there is nothing left to abort.
SshSession::~SshSession() {
  if (reader_task_.valid()) reader_task_.abort();
  if (writer_task_.valid()) writer_task_.abort();
}

// Hands out a copy, so that callers can wait on the queue without holding the mutex while close()
// empties the member.
std::optional<runtime::Sender<WriterMsg>> SshSession::writer() const {
  std::lock_guard lock(mutex_);
  return writer_;
}

// Waits for room when the queue is full. Success means the message was queued, not that the device
// received it.
asio::awaitable<Result<void>> SshSession::queue(WriterMsg message) {
  auto sender = writer();
  if (!sender) co_return fail("ssh error: session is closed");
  auto sent = co_await sender->send(std::move(message));
  if (!sent) co_return fail("ssh error: session writer task has stopped");
  co_return Result<void>{};
}

// Needs both an empty queue and an idle writer. If the writer has just taken "a", the queue is
// empty while "a" is still on its way, and "b" written directly could overtake it; the busy flag
// prevents that. An empty result means nothing was taken and the caller has to queue the bytes.
// The channel itself declines empty input and more than 4096 bytes, so a paste of 5000 goes
// through the queue.
std::optional<session::InputTaken> SshSession::try_write_now(std::string_view bytes) {
  auto sender = writer();
  if (!sender) return std::nullopt;
  std::optional<session::InputTaken> taken;
  sender->run_if_empty([&] {
    if (!writer_busy_->load()) taken = direct_.try_write(bytes);
  });
  return taken;
}

asio::awaitable<Result<void>> SshSession::write(std::string bytes) {
  // Straight to the channel when nothing queued comes before it.
  if (auto taken = try_write_now(bytes)) {
    // Either the outcome is known at once, or the connection's thread still has bytes to write and
    // reports through the receiver.
    if (auto* written = std::get_if<Result<void>>(&*taken)) co_return std::move(*written);
    auto told = co_await std::get<runtime::OneshotReceiver<Result<void>>>(*taken).recv();
    if (!told) co_return fail("ssh error: session is closed");
    co_return std::move(*told);
  }
  WriterMsg message = session::WriteData{std::make_shared<const std::string>(std::move(bytes)), nullptr};
  auto queued = co_await queue(std::move(message));
  co_return queued;
}

// Skips the direct way and returns once the writer has reported on these very bytes, where write()
// may return as soon as they are queued.
asio::awaitable<Result<void>> SshSession::write_through(std::string bytes) {
  auto [tx, rx] = runtime::oneshot<Result<void>>();
  auto sent = std::make_shared<runtime::OneshotSender<Result<void>>>(std::move(tx));
  WriterMsg message = session::WriteData{std::make_shared<const std::string>(std::move(bytes)), std::move(sent)};
  auto queued = co_await queue(std::move(message));
  if (!queued) co_return queued;
  auto told = co_await rx.recv();
  // The queue accepted the message, but the writer ended before it could report on it.
  if (!told) co_return fail("ssh error: session writer task has stopped");
  co_return std::move(*told);
}

// Queued like input, so it keeps its place among the keystrokes. A failure at the device shows up
// in the writer's log and not in this result.
asio::awaitable<Result<void>> SshSession::resize(std::uint16_t cols, std::uint16_t rows) {
  WriterMsg message = session::WriteResize{cols, rows};
  auto queued = co_await queue(std::move(message));
  co_return queued;
}

// Records the closed state before touching the tasks, which advance it with reasons of their own
// when they end. A second call finds no sender and no valid handles, and so has nothing to stop.
asio::awaitable<void> SshSession::close() {
  output_->advance({session::SessionState::closed, {}, std::nullopt, true, false});
  std::optional<runtime::Sender<WriterMsg>> writer;
  runtime::TaskHandle<void> writer_task;
  runtime::TaskHandle<void> reader_task;
  {
    std::lock_guard lock(mutex_);
    writer.swap(writer_);
    writer_task = std::move(writer_task_);
    reader_task = std::move(reader_task_);
  }
  if (writer) {
    // A full or closed queue is ignored.
    [[maybe_unused]] auto queued = writer->try_send(session::WriteClose{});
    // Dropping the sender lets the queue come to its end even if WriteClose found no room, once no
    // other copy is left.
    writer.reset();
  }
  if (writer_task.valid()) {
    // The writer gets time to send what is queued. A device that accepts no more input would keep
    // it waiting, hence the limit and the abort.
    const bool drained = co_await writer_task.join_for(k_writer_drain_limit);
    if (!drained) {
      VLOG_WARN(k_session_target, "session close: writer task did not drain within 2s; aborting");
      writer_task.abort();
    }
  }
  // Stopped last, so output that arrives while the writer drains is still published.
  if (reader_task.valid()) reader_task.abort();
}

}  // namespace velmora::ssh
