/*
 * Drives a console session against a pseudo-terminal pair, with the test playing the device at the
 * other end. Input goes through the session's write and is awaited at the device end; device
 * output is awaited in the scrollback. As both directions run beside the test, results are polled
 * with time limits instead of being expected at once. The tests follow a session from opening and
 * line settings through pace, breaks and a pulled cable to its close, and check that the port can
 * be opened again.
 */
#include "velmora/console/session.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "velmora/console/testing/serial_fixtures.hpp"
#include "velmora/core/unique_fd.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/session/output_pace.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::console {
namespace {

using namespace std::chrono_literals;
using testing::SerialPair;

using velmora::testing::eventually;

// Runs the asynchronous write to its result on the calling thread. Success does not show that the
// device has the bytes, so tests wait at the device end as well.
Result<void> send(session::TerminalSession& s, std::string bytes) {
  return runtime::block_on(s.write(std::move(bytes)));
}
Result<void> brk(ConsoleSession& s) { return runtime::block_on(s.send_break()); }

std::string scrollback_text(const ConsoleSession& s) {
  auto bytes = s.scrollback()->snapshot();
  return std::string(bytes.begin(), bytes.end());
}

// The usual 9600 8N1 line without flow control; tests change single fields of it.
ConnectParams line(const std::filesystem::path& port, std::uint32_t baud = 9600) {
  return ConnectParams{.port_path = port.string(),
                       .baud = baud,
                       .data_bits = DataBits::eight,
                       .parity = Parity::none,
                       .stop_bits = StopBits::one,
                       .flow_control = FlowControl::none,
                       .vendor = inventory::DeviceVendor(inventory::DeviceVendor::Kind::cisco_ios)};
}

TEST(ConsoleSession, BytesBothWaysOverTheCable) {
  velmora::testing::TempDir tmp;
  SerialPair cable(tmp.path());
  auto opened = ConsoleSession::open(line(cable.port(), 115200));
  ASSERT_TRUE(opened) << opened.error().message;
  auto session = *opened;
  EXPECT_EQ(session->status().state, session::SessionState::open);
  EXPECT_EQ(session->port_path(), cable.port().string());
  EXPECT_EQ(session->baud(), 115200u);
  EXPECT_EQ(inventory::device_vendor_text(session->vendor()), "cisco_ios");
  auto output = session->subscribe_output();

  cable.device_write("Router>");
  // Compares the whole scrollback, so a stray or altered byte fails as well as a missing one.
  EXPECT_TRUE(eventually([&] { return scrollback_text(*session) == "Router>"; })) << scrollback_text(*session);
  // The output event goes out after the scrollback has the bytes.
  EXPECT_TRUE(eventually([&] { return output.try_recv().has_value(); }));

  ASSERT_TRUE(send(*session, "show version\r"));
  // The length is given because the text begins with a zero byte, which would end a plain C
  // string. Together with the 13 bytes before it this makes the 22 awaited at the device.
  ASSERT_TRUE(send(*session, std::string("\x00\xff binary", 9)));
  EXPECT_TRUE(cable.wait_device_read(std::string("show version\r\x00\xff binary", 22)));
  close_console_session(std::move(session));
}

TEST(ConsoleSession, AHeldPaceLeavesTheDeviceWaitingAndLosesNothing) {
  velmora::testing::TempDir tmp;
  SerialPair cable(tmp.path());
  auto opened = ConsoleSession::open(line(cable.port(), 115200));
  ASSERT_TRUE(opened) << opened.error().message;
  auto session = *opened;
  auto pace = session->output_pace();
  ASSERT_NE(pace, nullptr);
  // Held before the device starts, so its output meets a paused reader from the first line on.
  pace->hold();
  const auto pid_file = tmp / "pid";
  // About 2 MB in 30000 numbered lines: within the scrollback's caps.
  const std::string pad(60, 'x');
  std::string expected;
  // Each line is 60 fill characters, its number and a newline, 1968894 bytes in all. The numbers
  // make a lost or swapped line show up in the comparison.
  for (int i = 1; i <= 30000; ++i) expected += pad + std::to_string(i) + "\n";
  // The shell notes its own process id and then becomes awk through exec, which keeps that id. The
  // pid file therefore names the very process that writes to the terminal.
  velmora::testing::Process device({"sh", "-c",
                                    "echo $$ > '" + pid_file.string() +
                                        "'; exec awk 'BEGIN { for (i = 1; i <= 30000; i++) print \"" + pad +
                                        "\" i }' > '" + cable.device().string() + "'"});
  // The device waits on a full line while nothing more is read.
  const auto seen = velmora::testing::wait_held_in_write(pid_file, [&] { return session->scrollback()->len(); }, 60s);
  ASSERT_TRUE(seen.has_value());
  // Some bytes may get through before the hold bites, so the limit is half of the output and not
  // zero.
  EXPECT_LT(*seen, expected.size() / 2);
  pace->release();
  // Waits for at least the expected length, so surplus bytes end the wait too and are then caught
  // by the comparison.
  EXPECT_TRUE(eventually([&] { return session->scrollback()->len() >= expected.size(); }, 120s));
  // A plain truth check, since EXPECT_EQ would print both texts of about 2 MB on failure.
  EXPECT_TRUE(scrollback_text(*session) == expected)
      << "bytes lost or reordered: " << session->scrollback()->len() << " of " << expected.size();
  close_console_session(std::move(session));
}

TEST(ConsoleSession, LineSettingsReachThePort) {
  struct Case {
    const char* name;
    ConnectParams params;
    // Flags that must be on, flags that must be off, and the exact state of the two software flow
    // control flags.
    tcflag_t cflag_set, cflag_clear, iflag_set;
    speed_t speed;
  };
  velmora::testing::TempDir tmp;
  // All cases share one cable, so settings left over from the case before would show: 5E1 must
  // clear the second stop bit, odd parity and hardware flow control that 7O2 set.
  SerialPair cable(tmp.path());
  auto p = line(cable.port(), 19200);
  auto seven_odd_two = p;
  seven_odd_two.data_bits = DataBits::seven;
  seven_odd_two.parity = Parity::odd;
  seven_odd_two.stop_bits = StopBits::two;
  seven_odd_two.flow_control = FlowControl::hardware;
  seven_odd_two.baud = 38400;
  auto five_even_soft = p;
  five_even_soft.data_bits = DataBits::five;
  five_even_soft.parity = Parity::even;
  five_even_soft.flow_control = FlowControl::software;
  const Case cases[] = {
      {"8N1", p, CS8 | CLOCAL | CREAD, PARENB | CSTOPB | CRTSCTS, 0, B19200},
      {"7O2 hardware", seven_odd_two, CS7 | PARENB | PARODD | CSTOPB | CRTSCTS, 0, 0, B38400},
      {"5E1 software", five_even_soft, CS5 | PARENB, PARODD | CSTOPB | CRTSCTS, IXON | IXOFF, B19200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = ConsoleSession::open(c.params);
    ASSERT_TRUE(opened) << opened.error().message;
    // A privileged open passes TIOCEXCL, which is how the test reads them.
    core::UniqueFd probe(::open(cable.port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_TRUE(probe) << "the test needs to open the port beside the session";
    termios tio{};
    ASSERT_EQ(::tcgetattr(probe.get(), &tio), 0);
    // A pseudo-terminal always reads back eight bits without parity
    // enabled; the other flags are kept as set.
    const tcflag_t kept = ~static_cast<tcflag_t>(CSIZE | PARENB);
    // Size and parity enable are masked out of both sides. For 7O2 this leaves PARODD, CSTOPB and
    // CRTSCTS to be compared.
    EXPECT_EQ(tio.c_cflag & c.cflag_set & kept, c.cflag_set & kept);
    EXPECT_EQ(tio.c_cflag & c.cflag_clear & kept, 0u);
    // Compared for equality, so the cases without software flow control also prove that both flags
    // are off.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), c.iflag_set);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u) << "raw bytes both ways";
    EXPECT_EQ(::cfgetospeed(&tio), c.speed);
    // Closed first, so that the next case opens a port which nothing else holds.
    probe.reset();
    close_console_session(std::move(*opened));
  }
  // A rate with no B constant is taken as it is.
  auto odd_rate = ConsoleSession::open(line(cable.port(), 250000));
  ASSERT_TRUE(odd_rate) << odd_rate.error().message;
  close_console_session(std::move(*odd_rate));
}

// A missing path fails in the system's open and carries its error text. A plain file, a folder and
// /dev/null exist but are no terminals. A speed of 0 on a good port is reported as a configuration
// error instead.
TEST(ConsoleSession, BadPortsAndSettingsAreRefusedWithTheirText) {
  velmora::testing::TempDir tmp;
  velmora::testing::write_file(tmp / "plain.txt", "not a port");
  SerialPair cable(tmp.path());
  struct Case {
    ConnectParams params;
    std::string error;
  } cases[] = {
      {line(tmp / "absent"),
       "failed to open serial port " + (tmp / "absent").string() + ": No such file or directory (os error 2)"},
      {line(tmp / "plain.txt"),
       "failed to open serial port " + (tmp / "plain.txt").string() + ": not a terminal device"},
      {line(tmp.path()), "failed to open serial port " + tmp.path().string() + ": not a terminal device"},
      {line("/dev/null"), "failed to open serial port /dev/null: not a terminal device"},
      {line(cable.port(), 0),
       "invalid port configuration for " + cable.port().string() + ": a line speed of 0 baud is not a speed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.port_path);
    auto opened = ConsoleSession::open(c.params);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, c.error);
  }
  // Nothing was left holding the cable.
  auto opened = ConsoleSession::open(line(cable.port()));
  // The zero baud case used this same cable, so a descriptor or lock left behind by the refusal
  // would make this open fail.
  ASSERT_TRUE(opened) << opened.error().message;
  close_console_session(std::move(*opened));
}

TEST(ConsoleSession, PortInUseIsRefusedAndTheFirstSessionGoesOn) {
  velmora::testing::TempDir tmp;
  SerialPair cable(tmp.path());
  auto first = ConsoleSession::open(line(cable.port()));
  ASSERT_TRUE(first) << first.error().message;
  // The refusal comes from the port being held and is worded as a configuration error, not as a
  // failure to open.
  auto second = ConsoleSession::open(line(cable.port()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message,
            "invalid port configuration for " + cable.port().string() + ": Device or resource busy (os error 16)");

  // The refused open touched the same terminal; the first session must still be able to send
  // through it.
  ASSERT_TRUE(send(**first, "still here\r"));
  EXPECT_TRUE(cable.wait_device_read("still here\r"));
  close_console_session(std::move(*first));
  auto again = ConsoleSession::open(line(cable.port()));
  ASSERT_TRUE(again) << "close released the port: " << again.error().message;
  close_console_session(std::move(*again));
}

// The real line break on the port, with what happened around it noted.
struct BreakLog {
  std::mutex mutex;
  std::vector<std::string> steps;
  std::chrono::steady_clock::time_point set_at, cleared_at;
};

TEST(ConsoleSession, BreakIsRaisedOnThePortInQueueOrderForItsDuration) {
  velmora::testing::TempDir tmp;
  SerialPair cable(tmp.path());
  auto log = std::make_shared<BreakLog>();
  // The hooks wrap the real calls instead of replacing them, so the port does get its break and
  // only the notes are added.
  const auto real = ioctl_line_break();
  ConsoleOptions options;
  // Shares ownership of the log, which keeps it alive for as long as the session keeps the hook.
  options.line_break.set = [log, real](int fd) {
    auto r = real.set(fd);
    std::lock_guard lock(log->mutex);
    log->set_at = std::chrono::steady_clock::now();
    // The isatty check shows that the hook was given the port's descriptor and not some other
    // number.
    log->steps.push_back(std::string("set ") + (r ? "ok" : r.error().message) + (::isatty(fd) ? " on tty" : ""));
    return r;
  };
  options.line_break.clear = [log, real](int fd) {
    auto r = real.clear(fd);
    std::lock_guard lock(log->mutex);
    // Both times are taken after their real call returned, so the difference covers the time
    // between raising and clearing.
    log->cleared_at = std::chrono::steady_clock::now();
    log->steps.push_back(std::string("clear ") + (r ? "ok" : r.error().message) + (::isatty(fd) ? " on tty" : ""));
    return r;
  };
  auto opened = ConsoleSession::open(line(cable.port()), options);
  ASSERT_TRUE(opened) << opened.error().message;
  auto session = *opened;

  ASSERT_TRUE(send(*session, "before\r"));
  ASSERT_TRUE(brk(*session));
  ASSERT_TRUE(send(*session, "after\r"));
  ASSERT_TRUE(cable.wait_device_read("after\r"));
  const auto after_arrived = std::chrono::steady_clock::now();
  // The break itself adds no byte to what the device reads.
  EXPECT_EQ(cable.device_received(), "before\rafter\r");

  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->steps, (std::vector<std::string>{"set ok on tty", "clear ok on tty"}));
  EXPECT_GE(log->cleared_at - log->set_at, 300ms) << "the break is held for its whole duration";
  // Had the text overtaken the break, it would have arrived before the clear was noted.
  EXPECT_LE(log->cleared_at, after_arrived) << "text queued after the break waits for it";
  close_console_session(std::move(session));
}

TEST(ConsoleSession, PulledCableEndsTheReaderAndKeepsTheSession) {
  velmora::testing::TempDir tmp;
  SerialPair cable(tmp.path());
  auto opened = ConsoleSession::open(line(cable.port()));
  ASSERT_TRUE(opened) << opened.error().message;
  auto session = *opened;
  cable.device_write("last words");
  // The bytes must be in the scrollback before the pull, since anything still on its way could
  // vanish with the cable.
  ASSERT_TRUE(eventually([&] { return scrollback_text(*session) == "last words"; }));
  EXPECT_FALSE(session->reader_ended());

  cable.unplug();
  ASSERT_TRUE(eventually([&] { return session->reader_ended(); }));
  const auto status = session->status();
  // A lost line and a close by the user both end in the closed state; by_user and the reason tell
  // them apart.
  EXPECT_EQ(status.state, session::SessionState::closed);
  EXPECT_FALSE(status.by_user);
  EXPECT_FALSE(status.reason.empty());
  // The session object outlives its reader, so its output can still be read after the line is
  // gone.
  EXPECT_EQ(scrollback_text(*session), "last words") << "output read before the end stays";
  close_console_session(std::move(session));
}

TEST(ConsoleSession, CloseWritesWhatWasQueuedAndRefusesLaterInput) {
  velmora::testing::TempDir tmp;
  SerialPair cable(tmp.path());
  auto opened = ConsoleSession::open(line(cable.port()));
  ASSERT_TRUE(opened) << opened.error().message;
  auto session = *opened;
  ASSERT_TRUE(send(*session, "exit\r"));
  session->close(std::chrono::seconds(2));
  // Checked only after close, which must not drop input that had been accepted before it.
  EXPECT_TRUE(cable.wait_device_read("exit\r"));
  const auto status = session->status();
  EXPECT_EQ(status.state, session::SessionState::closed);
  EXPECT_TRUE(status.by_user);
  // This flag stands for a line that ended by itself, so a close by the user leaves it unset.
  EXPECT_FALSE(session->reader_ended());
  // Text and breaks are refused alike, with the same message.
  for (auto refused : {send(*session, "late"), brk(*session)}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "session is closed");
  }
}

TEST(ConsoleSession, DroppingTheSessionReleasesThePort) {
  velmora::testing::TempDir tmp;
  SerialPair cable(tmp.path());
  auto opened = ConsoleSession::open(line(cable.port()));
  ASSERT_TRUE(opened) << opened.error().message;
  // No copy of the pointer was made, so this drops the last one the test holds, without any call
  // to close.
  opened->reset();
  // Starts as a failure so that there is an error text to print.
  Result<std::shared_ptr<ConsoleSession>> again = fail("not tried");
  // The port may become free a little after the drop, so opening is tried again until it succeeds
  // or the wait runs out.
  EXPECT_TRUE(eventually([&] {
    again = ConsoleSession::open(line(cable.port()));
    return again.has_value();
  })) << again.error().message;
  if (again) close_console_session(std::move(*again));
}

}  // namespace
}  // namespace velmora::console
