/*
 * Runs small shell commands over SSH on a test server and compares what comes back with text
 * worked out beforehand: output, order of input, exit status and the way a channel or session
 * ends. The first tests read a bare channel and turn its messages into reader events; the later
 * ones go through a session, whose output is seen both in its scrollback and by subscribers.
 * Commands often begin with a read, so that the test can subscribe or hold the pace before the
 * first byte is sent. Waits are bounded, so a lost byte shows up as a failed check and not as a
 * hang.
 */
#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/session/output_pace.hpp"
#include "velmora/ssh/session.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::ssh {
namespace {

using namespace velmora::ssh::testing;

// Takes the messages by value because each one is moved into its conversion. Their order is kept,
// which the checks on the last event depend on.
std::vector<ReaderEvent> events_of(std::vector<ChannelMessage> messages) {
  std::vector<ReaderEvent> out;
  for (auto& m : messages) out.push_back(to_reader_event(std::move(m)));
  return out;
}

// Joins the data events and leaves out the rest, so a comparison does not depend on how the server
// cut its output into messages. Standard error arrives as data too and is part of the result.
std::string data_of(const std::vector<ReaderEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    if (e.kind == ReaderEvent::Kind::data) out += e.bytes;
  }
  return out;
}

std::string text_of(const core::Scrollback& sb) {
  const auto bytes = sb.snapshot();
  return {bytes.begin(), bytes.end()};
}

// The chunks a receiver holds now; a lag is skipped over.
std::vector<std::string> take_chunks(runtime::BroadcastReceiver<OutputChunk>& rx) {
  std::vector<std::string> out;
  // The bound keeps a sender that publishes faster than this loop reads from holding the test here
  // forever.
  for (int i = 0; i < 1'000'000; ++i) {
    auto r = rx.try_recv();
    if (r) {
      out.push_back(**r);
    } else if (r.error().kind != runtime::RecvError::Kind::lagged) {
      // An error other than a lag means that nothing more can be had now, so the chunks taken so
      // far are the answer.
      break;
    }
  }
  return out;
}

// Everything a receiver gets until the session closes, bounded in time.
std::string receive_until_closed(SshSession& session, runtime::BroadcastReceiver<OutputChunk>& rx) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // Read before the chunks are taken, so that one more round of taking follows the moment the
    // close is seen. Asked afterwards, a chunk published between the taking and the close would be
    // missed.
    const bool was_closed = session.closed();
    for (const auto& chunk : take_chunks(rx)) out += chunk;
    if (was_closed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return out;
}

// Takes every chunk as it comes, on a thread of its own, until stopped.
class Drain {
 public:
  // The receiver is moved in and from then on used by the thread alone. The text is shared with
  // the test's thread under the mutex, and the two flags are atomic because they are read without
  // it.
  explicit Drain(runtime::BroadcastReceiver<OutputChunk> rx)
      : rx_(std::move(rx)), thread_([this] {
          while (!stop_.load()) {
            auto r = rx_.try_recv();
            if (r) {
              std::lock_guard lock(mutex_);
              text_ += **r;
            } else if (r.error().kind == runtime::RecvError::Kind::lagged) {
              // A lag means chunks were dropped for this receiver, so the text has a gap from here
              // on. It is only noted, and a test that needs the whole output checks lagged()
              // itself.
              lagged_ = true;
            } else {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          }
        }) {}
  // The thread uses the other members, so it has to be joined before they are destroyed. Chunks
  // still queued when the flag is seen are not taken.
  ~Drain() {
    stop_ = true;
    thread_.join();
  }
  std::string text() {
    // Hands out a copy made under the lock, as the thread may be appending meanwhile. Polling this
    // in a loop therefore copies the whole text each time.
    std::lock_guard lock(mutex_);
    return text_;
  }
  bool lagged() const { return lagged_.load(); }

 private:
  runtime::BroadcastReceiver<OutputChunk> rx_;
  std::mutex mutex_;
  std::string text_;
  std::atomic<bool> lagged_ = false;
  std::atomic<bool> stop_ = false;
  // Declared last so that the mutex, the text and the flags exist before the thread starts to use
  // them.
  std::thread thread_;
};

// GoogleTest builds the fixture anew for each test, so a test may kill its server without touching
// the next one. The runtime is only a reference to the one test_runtime() returns.
class SessionOutputTest : public ::testing::Test {
 protected:
  KeyedSshd server;
  runtime::Runtime& rt = test_runtime();
};

TEST_F(SessionOutputTest, ExecReportsOutputErrorsExitStatusAndEnd) {
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  struct Case {
    const char* command;
    std::string output;
    std::uint32_t status;
  };
  // The commands run one after another on the same connection. The second writes to standard error
  // only and still expects its text as output, and 255 has to come back as an ordinary exit
  // status.
  const Case cases[] = {
      {"printf out; exit 3", "out", 3},
      {"echo b >&2; exit 1", "b\n", 1},
      {"exit 255", "", 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto messages = run_command(rt, *connection, c.command);
    ASSERT_TRUE(messages.has_value());
    const auto events = events_of(std::move(*messages));
    EXPECT_EQ(data_of(events), c.output);
    // Keeps the kinds of the events that carry no data, in order of arrival, so the checks below
    // can tell what came last and how often the closed kind was reported.
    std::vector<ReaderEvent::Kind> ends;
    std::optional<std::uint32_t> status;
    for (const auto& e : events) {
      if (e.kind == ReaderEvent::Kind::exit_status) status = e.code;
      if (e.kind != ReaderEvent::Kind::data) ends.push_back(e.kind);
    }
    // The status stays empty if the server never reported one, and an empty optional is unequal to
    // any number, 0 included.
    EXPECT_EQ(status, c.status);
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.back(), ReaderEvent::Kind::closed) << "the channel's close comes last";
    EXPECT_EQ(std::count(ends.begin(), ends.end(), ReaderEvent::Kind::closed), 2) << "end of file, then close";
  }
}

// Each line goes out once the one before has arrived, so that the order
// seen is the order the device wrote in.
TEST_F(SessionOutputTest, StandardErrorJoinsTheOutputInArrivalOrder) {
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  // Inside a coroutine the checks are EXPECT with a co_return, since the ASSERT macros use a plain
  // return, which a coroutine may not contain. The captures by reference hold because the lambda
  // and the connection outlive the run_on call below.
  auto work = [&]() -> boost::asio::awaitable<bool> {
    auto channel = co_await requested_channel(*connection, "echo a; read x; echo b >&2; read x; echo c");
    EXPECT_TRUE(channel.has_value()) << (channel ? "" : channel.error());
    if (!channel) co_return false;
    std::vector<ReaderEvent> events;
    std::string seen;
    for (const char* next : {"a\n", "a\nb\n", "a\nb\nc\n"}) {
      // Reads until the output so far equals the expected prefix. One line may come in several
      // messages, and the cap on events ends the loop if the text has gone wrong and can never
      // match.
      while (seen != next && events.size() < 1000) {
        auto m = co_await channel->read.next();
        if (!m) break;
        events.push_back(to_reader_event(std::move(*m)));
        if (events.back().kind == ReaderEvent::Kind::data) seen += events.back().bytes;
      }
      EXPECT_EQ(seen, next);
      if (seen != next) co_return false;
      // The newline lets the remote read return, and only then is the next line written. After "c"
      // no read is waiting and the command may already be gone, so in that last round a refused
      // send is accepted.
      auto sent = co_await channel->write.data(std::make_shared<const std::string>("\n"));
      EXPECT_TRUE(sent.has_value() || seen == "a\nb\nc\n");
    }
    const auto rest = events_of(co_await drain(channel->read));
    EXPECT_EQ(data_of(rest), "") << "nothing after the last line";
    co_return true;
  };
  EXPECT_TRUE(run_on(rt, work()).value_or(false));
}

TEST_F(SessionOutputTest, InputAndEndOfFileReachTheServer) {
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  auto work = [&]() -> boost::asio::awaitable<bool> {
    auto channel = co_await requested_channel(*connection, "cat; exit 4");
    EXPECT_TRUE(channel.has_value()) << (channel ? "" : channel.error());
    if (!channel) co_return false;
    for (const char* part : {"hello ", "world"}) {
      auto sent = co_await channel->write.data(std::make_shared<const std::string>(part));
      EXPECT_TRUE(sent.has_value());
    }
    // cat ends only when its input does. Without the end of file the shell would never reach exit
    // 4, and the drain below would not come to an end.
    auto ended = co_await channel->write.eof();
    EXPECT_TRUE(ended.has_value());
    const auto events = events_of(co_await drain(channel->read));
    EXPECT_EQ(data_of(events), "hello world");
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const ReaderEvent& e) {
      return e.kind == ReaderEvent::Kind::exit_status && e.code == 4;
    }));
    auto late = co_await channel->write.data(std::make_shared<const std::string>("late"));
    EXPECT_FALSE(late.has_value()) << "the channel has ended";
    co_return true;
  };
  EXPECT_TRUE(run_on(rt, work()).value_or(false));
}

TEST_F(SessionOutputTest, ShellWithPseudoTerminal) {
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  auto opened = run_on(rt, SshSession::open(*connection, "xterm-256color", 80, 24,
                                            inventory::DeviceVendor(inventory::DeviceVendor::Kind::linux)));
  // There are two layers to check: first that the run gave a result at all, then that the open
  // itself succeeded.
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(opened->has_value()) << display(opened->error());
  auto session = **opened;
  EXPECT_EQ(session->host(), "127.0.0.1");
  EXPECT_EQ(session->port(), server.sshd().port());
  EXPECT_EQ(session->username(), current_user());
  EXPECT_EQ(session->term(), "xterm-256color");
  // The subscription begins after the shell was opened, so its first output may be missing from
  // what this receiver gets. That is why the received text is compared with the end of the
  // scrollback further down.
  auto rx = session->subscribe_output();
  ASSERT_TRUE(run_op(rt, session->resize(100, 30)).has_value());
  // stty prints rows before columns, so a resize to 100 by 30 reads "30 100". The terminal's echo
  // of the typed line still holds the unexpanded $(stty size), so only the command's real output
  // can match.
  ASSERT_TRUE(run_op(rt, session->write("PS1='R1# '; echo \"term=$TERM size=$(stty size)\"\n")).has_value());

  // A prompt shows up once the shell has answered.
  EXPECT_TRUE(eventually([&] {
    const auto text = text_of(*session->scrollback());
    return text.find("size=30 100") != std::string::npos && looks_like_prompt(text);
  })) << text_of(*session->scrollback());

  ASSERT_TRUE(run_op(rt, session->write("exit 7\n")).has_value());
  const auto received = receive_until_closed(*session, rx);
  ASSERT_TRUE(session->closed());
  const auto kept = text_of(*session->scrollback());
  EXPECT_NE(kept.find("term=xterm-256color size=30 100"), std::string::npos) << kept;
  EXPECT_TRUE(kept.ends_with(received)) << "every chunk published was kept first";
  EXPECT_NE(received.find("exit 7"), std::string::npos) << received;
  const auto status = session->status();
  EXPECT_EQ(status.state, session::SessionState::closed);
  EXPECT_EQ(status.reason, "remote closed the channel");
  EXPECT_FALSE(status.by_user);
  EXPECT_EQ(status.exit_status, std::optional<std::uint32_t>(7));
}

// Through the interface every session kind shares.
TEST_F(SessionOutputTest, AUsersCloseEndsInputAndStaysTheReason) {
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  auto session = start_session(rt, *connection, "cat", {}, false);
  ASSERT_NE(session, nullptr);
  std::shared_ptr<session::TerminalSession> terminal = session;
  // Subscribed while the session is open. The same receiver is borrowed again after the close and
  // has to show the final status.
  auto state = terminal->subscribe_state();
  EXPECT_EQ(state.borrow()->state, session::SessionState::open);
  ASSERT_TRUE(run_op(rt, terminal->write("ping\n")).has_value());
  ASSERT_TRUE(eventually([&] { return text_of(*terminal->scrollback()) == "ping\n"; }))
      << text_of(*terminal->scrollback());

  close_session(rt, session);
  const auto status = state.borrow();
  EXPECT_EQ(status->state, session::SessionState::closed);
  EXPECT_TRUE(status->by_user);
  EXPECT_EQ(status->reason, "");
  // A session closed by its user refuses input with this message, while one whose writer stopped
  // on a failed send answers "session writer task has stopped".
  EXPECT_EQ(run_op(rt, terminal->write("x")).error().message, "ssh error: session is closed");
  EXPECT_EQ(run_op(rt, terminal->resize(10, 10)).error().message, "ssh error: session is closed");
  EXPECT_EQ(text_of(*terminal->scrollback()), "ping\n") << "the scrollback stays readable";
}

// Input goes straight to the channel when nothing is queued before it and
// through the writer queue otherwise (behind a resize, a write that waits
// for its answer); either way it reaches the device in the order written.
TEST_F(SessionOutputTest, InputKeepsItsOrderWhetherWrittenAtOnceOrQueued) {
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  auto session = start_session(rt, *connection, "cat", {}, false);
  ASSERT_NE(session, nullptr);
  std::string expected;
  // The keys are numbers with a comma after each and a newline after each tenth, as in
  // "8,9\n10,11,". A swapped, lost or doubled key changes the text that cat sends back.
  for (int i = 0; i < 300; ++i) expected += std::to_string(i) + (i % 10 == 9 ? "\n" : ",");
  auto typing = [&]() -> boost::asio::awaitable<Result<void>> {
    for (int i = 0; i < 300; ++i) {
      const std::string key = std::to_string(i) + (i % 10 == 9 ? "\n" : ",");
      Result<void> written;
      // The three kinds of call are mixed on coprime periods so that they meet in different
      // orders. For i = 10, 10 % 7 is 3, so the key goes through write_through, and 10 % 5 is 0,
      // so a resize to 80 + 10 % 3 = 81 columns follows it.
      if (i % 7 == 3) {
        written = co_await session->write_through(key);
      } else {
        written = co_await session->write(key);
      }
      // The first refusal ends the typing and becomes the result of the whole run, so the ASSERT
      // below fails on it.
      if (!written) co_return written;
      if (i % 5 == 0) {
        auto resized = co_await session->resize(static_cast<std::uint16_t>(80 + i % 3), 24);
        if (!resized) co_return resized;
      }
    }
    co_return Result<void>{};
  };
  ASSERT_TRUE(run_op(rt, typing()).has_value());
  ASSERT_TRUE(eventually([&] { return session->scrollback()->len() >= expected.size(); }))
      << text_of(*session->scrollback());
  EXPECT_EQ(text_of(*session->scrollback()), expected);
  close_session(rt, session);
}

// Keys written at once from another thread (the page's) while the
// connection's thread is busy with a flood of output still reach the device
// whole and in order: a key that finds that thread in a turn waits for it
// there, behind what was queued before.
TEST_F(SessionOutputTest, InputWrittenAtOnceDuringAFloodOfOutputKeepsItsOrder) {
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  velmora::testing::TempDir dir;
  const auto typed = dir.path() / "typed";
  // The numbers run in the background and fill the channel's output, while cat puts the typed keys
  // into a file. The keys can then be checked apart from the flood.
  auto session = start_session(rt, *connection, "seq 1 3000000 & exec cat > '" + typed.string() + "'", {}, false);
  ASSERT_NE(session, nullptr);
  // Keeps taking the flood and, by its first text, tells the test that the connection's thread has
  // become busy.
  Drain drain(session->subscribe_output());
  ASSERT_TRUE(eventually([&] { return !drain.text().empty(); })) << "the flood began";
  std::string expected;
  int at_once = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string key = std::to_string(i) + (i % 10 == 9 ? "\n" : ",");
    expected += key;
    // A false answer means the key was not taken, so the same key is written again through the
    // ordinary path. The file would hold a key twice if it had been taken after all.
    if (session->try_write_now(key)) {
      ++at_once;
    } else {
      ASSERT_TRUE(run_op(rt, session->write(key)).has_value());
    }
  }
  // If each key had gone the ordinary way, the order would still be right but the direct path
  // would not have been tried at all.
  EXPECT_GT(at_once, 0);
  // The 3000 keys make 10890 digits and 3000 separators, 13890 bytes in all. The size is awaited
  // first because the file grows while cat is still reading.
  ASSERT_TRUE(eventually([&] { return velmora::testing::read_file(typed).size() >= expected.size(); },
                         std::chrono::seconds(60)))
      << velmora::testing::read_file(typed).size() << " of " << expected.size();
  EXPECT_EQ(velmora::testing::read_file(typed), expected);
  close_session(rt, session);
}

// Input taken at once says how it went: written between the connection's
// turns, or, left to that thread while it is in a turn, told once the thread
// has written it or found the channel closed under it.
TEST_F(SessionOutputTest, InputTakenAtOnceIsToldHowItsWriteWent) {
  // Runs the close below; it outlives the connection, which tells it last.
  boost::asio::io_context io;
  // An io_context that runs out of work is marked as stopped, and later poll or run calls then
  // return at once. The guard keeps it usable from one case to the next.
  auto io_work = boost::asio::make_work_guard(io);
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  struct Case {
    const char* name;
    bool in_turn;       // the connection's thread is held in a turn meanwhile
    bool closed_first;  // the channel's close is queued before the key
    std::string error;  // empty: written, and echoed
  };
  const Case cases[] = {
      {"between turns", false, false, ""},
      {"in a turn", true, false, ""},
      {"in a turn, the channel closed under it", true, true, "the channel is closed"},
  };
  using Told = runtime::OneshotReceiver<Result<void>>;
  // What the channel's output sink sees; the first output of a held case
  // stops the connection's thread in its turn until the gate opens.
  struct Watch {
    // Guards output and first, which the sink changes while the test reads the output. hold is set
    // before the sink is installed and not changed afterwards.
    std::mutex mutex;
    std::string output;
    bool first = true;
    bool hold = false;
    std::promise<void> in_turn;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    bool open = false;  // the test's thread only
    void open_gate() {
      // Setting a promise twice throws, and the gate is opened both by the test and by the Opener
      // below, so only the first call sets it.
      if (!std::exchange(open, true)) gate.set_value();
    }
    std::string seen() {
      std::lock_guard lock(mutex);
      return output;
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto watch = std::make_shared<Watch>();
    watch->hold = c.in_turn;
    // Opens the gate on each way out of the loop body, including the return of a failed ASSERT, so
    // that the connection's thread is not left held in its turn.
    struct Opener {
      Watch& watch;
      ~Opener() { watch.open_gate(); }
    } opener{*watch};
    // "ready" is printed only after "go" was read, so the sink is in place before the first
    // output. cat then echoes the key, which proves that it reached the device.
    auto channel = run_on(rt, requested_channel(*connection, "read go; printf ready; exec cat"));
    ASSERT_TRUE(channel.has_value() && channel->has_value());
    auto& halves = **channel;
    // The sink shares ownership of the watch, since the connection's thread may still call it
    // while this iteration is being left.
    halves.read.deliver_data_to([watch](std::string bytes) {
      bool hold = false;
      {
        std::lock_guard lock(watch->mutex);
        // The exchange is true for the first output only. Later output passes without stopping,
        // and in_turn is set no more than once.
        hold = std::exchange(watch->first, false) && watch->hold;
        watch->output += bytes;
      }
      if (!hold) return;
      watch->in_turn.set_value();
      // The wait is bounded so that a test which never opens the gate slows the connection's
      // thread down but does not block it for good.
      watch->opened.wait_for(std::chrono::seconds(60));
    });
    ASSERT_TRUE(run_op(rt, halves.write.data(std::make_shared<const std::string>("go\n"))).has_value());
    if (c.in_turn) {
      // Only after this is the thread known to sit inside the sink, and thus in a turn, when the
      // key is offered below.
      ASSERT_EQ(watch->in_turn.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    } else {
      ASSERT_TRUE(eventually([&] { return watch->seen() == "ready"; })) << watch->seen();
    }
    // Started on this thread, so that the close is queued before the key.
    bool close_done = false;
    if (c.closed_first) {
      boost::asio::co_spawn(io, halves.write.close(),
                            [&close_done](std::exception_ptr, Result<void>) { close_done = true; });
      // Runs the spawned coroutine on this thread up to its first wait, which is what queues the
      // close. Spawning alone would leave it unstarted until io is run.
      io.poll();
    }
    auto taken = halves.write.direct_input().try_write("k\n");
    ASSERT_TRUE(taken.has_value()) << "the key was taken";
    // Between turns it may still meet a turn (a keepalive's, say).
    if (c.in_turn) {
      EXPECT_TRUE(std::holds_alternative<Told>(*taken)) << "left to the connection's thread";
    }
    // Opened only after the key was offered. Any earlier and the thread could finish its turn, and
    // the key might be written directly.
    watch->open_gate();
    Result<void> outcome;
    // A plain result means the write was done on the spot; otherwise the outcome comes later
    // through the receiver, which is awaited on the runtime.
    if (auto* written = std::get_if<Result<void>>(&*taken)) {
      outcome = *written;
    } else {
      // The receiver is passed as a parameter because parameters are moved into the coroutine's
      // frame, while captures would die with this temporary lambda. An empty optional stands for a
      // sender that went away without telling.
      auto told = run_on(rt, [](Told later) -> boost::asio::awaitable<std::optional<Result<void>>> {
        auto r = co_await later.recv();
        if (!r) co_return std::nullopt;
        co_return std::move(*r);
      }(std::move(std::get<Told>(*taken))));
      ASSERT_TRUE(told.has_value());
      ASSERT_TRUE(told->has_value()) << "told, not dropped";
      outcome = **told;
    }
    if (c.error.empty()) {
      EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
      EXPECT_TRUE(eventually([&] { return watch->seen() == "readyk\n"; })) << "cat echoes the key: " << watch->seen();
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().message, c.error);
    }
    // Drives the pending close to its end, for at most 3000 rounds of 10 ms, or 30 seconds. Its
    // handler writes to this iteration's close_done, so it should have run before that variable
    // goes out of scope.
    for (int i = 0; i < 3000 && c.closed_first && !close_done; ++i) io.run_one_for(std::chrono::milliseconds(10));
    EXPECT_EQ(close_done, c.closed_first);
  }
}

TEST_F(SessionOutputTest, LargeOutputArrivesWhole) {
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  // About 3 MB in 30000 numbered lines: below both scrollback caps.
  const std::string pad(90, 'x');
  std::string expected;
  for (int i = 1; i <= 30000; ++i) expected += pad + std::to_string(i) + "\n";
  auto session = start_session(rt, *connection, "seq 1 30000 | sed 's/^/" + pad + "/'", {}, false);
  ASSERT_NE(session, nullptr);
  // The text is compared only after the close, because output has to be in the scrollback before
  // the session reports its end.
  ASSERT_TRUE(eventually([&] { return session->closed(); }));
  EXPECT_EQ(session->scrollback()->len(), expected.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text, as EXPECT_EQ
  // would.
  EXPECT_TRUE(text_of(*session->scrollback()) == expected) << "bytes lost or reordered";
  EXPECT_EQ(session->scrollback()->line_count(), 30000u);
}

TEST_F(SessionOutputTest, AHeldPaceLeavesTheDeviceWaitingAndLosesNothing) {
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  velmora::testing::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  // Far more than the window and the server's buffers hold.
  constexpr int k_last = 2'000'000;
  std::string expected;
  // The numbers up to 2000000 have 12888896 digits, and with their newlines that is 14888896
  // bytes. The check below therefore wants fewer than 7444448 of them to have arrived while the
  // pace is held.
  for (int i = 1; i <= k_last; ++i) expected += std::to_string(i) + "\n";
  auto session = start_session(rt, *connection,
                               "read go; echo $$ > '" + pid_file.string() + "'; exec seq 1 " + std::to_string(k_last),
                               {}, false);
  ASSERT_NE(session, nullptr);
  auto pace = session->output_pace();
  ASSERT_NE(pace, nullptr);
  Drain drain(session->subscribe_output());
  // Held before "go" is sent, so that none of the numbers can slip through beforehand. The exec in
  // the command keeps the shell's process id, so the pid file names the very program that writes
  // them.
  pace->hold();
  ASSERT_TRUE(run_op(rt, session->write("go\n")).has_value());
  // The device waits: its program sleeps in a write while nothing more arrives.
  const auto seen = velmora::testing::wait_held_in_write(
      pid_file, [&] { return drain.text().size(); }, std::chrono::seconds(60));
  ASSERT_TRUE(seen.has_value());
  EXPECT_LT(*seen, expected.size() / 2);
  EXPECT_FALSE(session->closed());
  pace->release();
  ASSERT_TRUE(eventually([&] { return session->closed(); }, std::chrono::seconds(120)));
  // The drain takes chunks on its own thread and may still be behind when the session closes, so
  // its size is awaited separately.
  ASSERT_TRUE(eventually([&] { return drain.text().size() >= expected.size(); }));
  // A drain that fell behind would have a gap that is no fault of the pace, so this is checked
  // before the text is compared.
  EXPECT_FALSE(drain.lagged());
  EXPECT_TRUE(drain.text() == expected) << "bytes lost or reordered: " << drain.text().size() << " of "
                                        << expected.size();
  EXPECT_EQ(session->status().exit_status, std::optional<std::uint32_t>(0)) << "the end came after the output";
}

TEST_F(SessionOutputTest, OutputHeldBackComesBeforeTheChannelsEnd) {
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  // Small enough for the window: it all arrives, and the end after it.
  std::string expected;
  for (int i = 1; i <= 5000; ++i) expected += std::to_string(i) + "\n";
  auto session = start_session(rt, *connection, "read go; seq 1 5000; exit 7", {}, false);
  ASSERT_NE(session, nullptr);
  Drain drain(session->subscribe_output());
  // The pace is never released in this test. The end of the channel alone has to bring out the
  // 23893 held bytes, and the session closes with them delivered.
  session->output_pace()->hold();
  ASSERT_TRUE(run_op(rt, session->write("go\n")).has_value());
  ASSERT_TRUE(eventually([&] { return session->closed(); }));
  ASSERT_TRUE(eventually([&] { return drain.text().size() >= expected.size(); }));
  EXPECT_TRUE(drain.text() == expected) << drain.text().size() << " of " << expected.size();
  EXPECT_EQ(session->status().exit_status, std::optional<std::uint32_t>(7));
}

TEST_F(SessionOutputTest, OutputSplitInsideAMultiByteCharacter) {
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  // The first byte of "é" has arrived before the second leaves the server;
  // the output starts once the test has subscribed.
  auto session = start_session(rt, *connection, "read go; printf 'R1#\\303'; read more; printf '\\251\\n'", {}, false);
  ASSERT_NE(session, nullptr);
  auto rx = session->subscribe_output();
  ASSERT_TRUE(run_op(rt, session->write("go\n")).has_value());
  // Waiting for the lone first byte before sending "more" keeps the two halves in separate chunks.
  // Sent together they could arrive as one, and the split would not be tested.
  ASSERT_TRUE(eventually([&] { return text_of(*session->scrollback()) == "R1#\xC3"; }))
      << text_of(*session->scrollback());
  ASSERT_TRUE(run_op(rt, session->write("more\n")).has_value());
  ASSERT_TRUE(eventually([&] { return session->closed(); }));

  const auto chunks = take_chunks(rx);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], "R1#\xC3");
  EXPECT_EQ(chunks[1], "\xA9\n");
  EXPECT_FALSE(looks_like_prompt(chunks[0])) << "the cut character is judged as U+FFFD";

  EXPECT_EQ(text_of(*session->scrollback()), "R1#\xC3\xA9\n") << "the scrollback keeps the bytes as they came";
  // The decoder keeps the unfinished byte C3 from the first chunk and joins it with A9 from the
  // second. Decoding each chunk by itself would lose the character.
  core::Utf8StreamDecoder decoder;
  std::string text;
  for (const auto& c : chunks) decoder.decode(c, text);
  decoder.finish(text);
  EXPECT_EQ(text, "R1#\xC3\xA9\n");
}

TEST_F(SessionOutputTest, ChannelEndsWhenTheConnectionDies) {
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  auto session = start_session(rt, *connection, "sleep 60", {}, false);
  ASSERT_NE(session, nullptr);
  server.sshd().kill_with_sessions();
  EXPECT_TRUE(eventually([&] { return session->closed(); })) << "the reader stops instead of waiting forever";
  // Input is queued while the writer runs; the first chunk it cannot send
  // stops it, and later writes say so.
  Result<void> last;
  EXPECT_TRUE(eventually([&] {
    last = run_op(rt, session->write("x"));
    return !last.has_value();
  }));
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error().message, "ssh error: session writer task has stopped");
  // A dead connection gives the same reason as a channel the server closed in the ordinary way, so
  // the reason does not tell the two apart.
  EXPECT_EQ(session->status().reason, "remote closed the channel");
}

// A scripted device behind sshd's forced command: it prints a prompt after
// its banner and after every line it reads, and logs the lines.
TEST(PagerOffLine, SentOnceAfterTheFirstPromptForVendorsThatHaveOne) {
  auto& rt = test_runtime();
  struct Case {
    inventory::DeviceVendor vendor;
    std::string logged;
  };
  const Case cases[] = {
      {inventory::DeviceVendor(inventory::DeviceVendor::Kind::cisco_ios), "terminal length 0\ndone\n"},
      {inventory::DeviceVendor(inventory::DeviceVendor::Kind::junos), "set cli screen-length 0\ndone\n"},
      {inventory::DeviceVendor(inventory::DeviceVendor::Kind::linux), "done\n"},
  };
  for (const auto& c : cases) {
    TempDir scripts;
    const auto log = scripts.path() / "received.log";
    const auto device = scripts.path() / "device.sh";
    // The prompt is printed without a newline, as a device does while it waits for input. The log
    // holds only what was read, so it shows the lines sent and their order.
    std::ofstream(device) << "#!/bin/sh\n"
                             "printf 'Welcome to the lab\\r\\nrouter#'\n"
                             "while IFS= read -r line; do\n"
                             "  printf '%s\\n' \"$line\" >> "
                          << log.string()
                          << "\n"
                             "  printf 'router#'\n"
                             "done\n";
    fs::permissions(device, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Creates an empty log, so that it can be read before the device has received its first line.
    std::ofstream(log).close();
    KeyedSshd server({"ForceCommand " + device.string()});
    auto connection = server.connect();
    ASSERT_NE(connection, nullptr);
    auto session = start_session(rt, *connection, std::nullopt, c.vendor);
    ASSERT_NE(session, nullptr);
    const auto wait_for_log = [&](const std::string& tail) {
      // The result of the wait is dropped on purpose: on a timeout the log is returned as it
      // stands, and the comparison below shows what was in it.
      eventually([&] { return read_file(log).ends_with(tail); }, std::chrono::seconds(10));
      return read_file(log);
    };
    // Waits for the automatic line before typing, so that "done" cannot overtake it. The Linux
    // case expects no such line and skips this, which also avoids dereferencing an empty optional.
    if (!c.logged.starts_with("done")) wait_for_log(std::string(*session::pager_off_line(c.vendor)));
    ASSERT_TRUE(run_op(rt, session->write("done\n")).has_value());
    // The whole log is compared, not just its end. The device prints a prompt after each line, so
    // a pager line sent again at the second prompt and ahead of "done" would show up here.
    EXPECT_EQ(wait_for_log("done\n"), c.logged) << c.vendor.text();
    close_session(rt, session);
  }
}

}  // namespace
}  // namespace velmora::ssh
