/*
 * Checks how paging is switched off on a device: cutting a trailing prompt from text, choosing the
 * pager line for a vendor, and the task that sends this line after a prompt or an overall limit.
 * The task tests run on one EchoSession. Its output feeds the paging task through a subscription,
 * and what the task writes goes through a channel to a reader that echoes it into the same
 * session, so the scrollback holds both in the order they occurred.
 */
#include "velmora/session/paging.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <boost/asio/this_coro.hpp>

#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/session/echo_session.hpp"

namespace velmora::session {
namespace {

namespace asio = boost::asio;
using inventory::DeviceVendor;
using Kind = DeviceVendor::Kind;

std::string text_of(const TerminalSession& s) {
  const auto bytes = s.scrollback()->snapshot();
  return std::string(bytes.begin(), bytes.end());
}

TEST(WithoutTrailingPrompt, CutsOnlyAPromptLine) {
  struct Case {
    const char* text;
    const char* kept;
  };
  // Blanks and newlines after a prompt do not hide it: "ls\na b\nme@lab:~$ \n\n" keeps "ls\na
  // b\n". The newline before the prompt stays, and a last line that is no prompt, such as "still
  // running", is kept whole.
  const Case cases[] = {
      {"show clock\n12:00\nR1#", "show clock\n12:00\n"},
      {"ls\na b\nme@lab:~$ \n\n", "ls\na b\n"},
      {"R1#", ""},
      {"12:00\nstill running", "12:00\nstill running"},
      {"total 3\n", "total 3\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(without_trailing_prompt(c.text), c.kept);
  }
}

TEST(PagerOffLine, PerVendor) {
  // nullopt means there is no line to send. The custom vendor gets it although its text resembles
  // junos, so the choice must rest on the kind and not on the name.
  const std::pair<DeviceVendor, std::optional<std::string_view>> cases[] = {
      {DeviceVendor(Kind::junos), "set cli screen-length 0\n"},
      {DeviceVendor(Kind::cisco_ios), "terminal length 0\n"},
      {DeviceVendor(Kind::cisco_ios_xe), "terminal length 0\n"},
      {DeviceVendor(Kind::cisco_ios_xr), "terminal length 0\n"},
      {DeviceVendor(Kind::nxos), "terminal length 0\n"},
      {DeviceVendor(Kind::arista_eos), "terminal length 0\n"},
      {DeviceVendor(Kind::pan_os), "set cli pager off\n"},
      {DeviceVendor(Kind::unifi), std::nullopt},
      {DeviceVendor(Kind::linux), std::nullopt},
      {DeviceVendor(Kind::local_shell), std::nullopt},
      {DeviceVendor(), std::nullopt},
      {DeviceVendor::custom_vendor("junos-ish"), std::nullopt},
  };
  for (const auto& [vendor, line] : cases) EXPECT_EQ(pager_off_line(vendor), line) << vendor.text();
}

// The device's output is what the echo session prints; the writer queue's
// messages are printed too, so the paging task's line shows where it went out.
asio::awaitable<void> echo_writer_queue(runtime::Receiver<WriterMsg> queue, std::shared_ptr<EchoSession> device) {
  for (;;) {
    auto message = co_await queue.recv();
    if (!message) co_return;
    // Other message kinds are consumed without output. The result of the echo is dropped, so a
    // failed echo does not end the loop before the channel closes.
    if (const auto* data = std::get_if<WriteData>(&*message)) (void)device->echo(*data->bytes);
  }
}

void run_device(const std::shared_ptr<EchoSession>& device, std::function<asio::awaitable<void>(EchoSession&)> script) {
  runtime::block_on([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [writer, queue] = runtime::channel<WriterMsg>(k_writer_capacity);
    auto pump = runtime::spawn(ex, echo_writer_queue(std::move(queue), device));
    // The subscription is made before the script echoes anything. The writer is moved into the
    // task, so the channel closes when the task is done with it; a writer kept here would leave
    // the pump's join waiting.
    auto paging = runtime::spawn(ex,
                                 run_paging_init(device->subscribe_output(), std::move(writer), "terminal length 0\n"));
    co_await script(*device);
    co_await paging.join();
    co_await pump.join();
  }());
}

TEST(PagingInit, WaitsForAPromptFollowedByQuiet) {
  auto device = std::make_shared<EchoSession>();
  run_device(device, [](EchoSession& d) -> asio::awaitable<void> {
    // A prompt that more output follows within the quiet wait is not the
    // end: the chunks are read one by one, the prompt first.
    (void)d.echo("Last login: today\r\n");
    (void)d.echo("R1#");
    (void)d.echo(" banner goes on\r\nR1# ");
    co_return;
  });
  EXPECT_EQ(text_of(*device), "Last login: today\r\nR1# banner goes on\r\nR1# terminal length 0\n");
}

TEST(PagingInit, SendsAnywayAfterTheOverallLimit) {
  auto device = std::make_shared<EchoSession>();
  run_device(device, [](EchoSession& d) -> asio::awaitable<void> {
    (void)d.echo("Password:");
    co_return;
  });
  EXPECT_EQ(text_of(*device), "Password:terminal length 0\n");
}

TEST(PagingInit, ASessionThatEndedGetsNothing) {
  auto device = std::make_shared<EchoSession>();
  run_device(device, [](EchoSession& d) -> asio::awaitable<void> {
    (void)d.echo("Connection closed by foreign host.\r\n");
    // The task must still return without writing, or the joins in run_device would not finish.
    d.end_remotely("remote closed the channel");
    co_return;
  });
  EXPECT_EQ(text_of(*device), "Connection closed by foreign host.\r\n");
}

TEST(PagingInit, ATailThatLaggedIsStartedAfresh) {
  auto device = std::make_shared<EchoSession>();
  run_device(device, [](EchoSession& d) -> asio::awaitable<void> {
    // More chunks than a receiver holds, written before the task reads any.
    (void)d.echo("R1#");
    // With the chunks before and after the loop this makes k_output_capacity + 7, so the oldest
    // are lost, R1# among them. Only the last chunk brings a prompt again.
    for (std::size_t i = 0; i < k_output_capacity + 5; ++i) (void)d.echo("x");
    (void)d.echo("\r\nR2>");
    co_return;
  });
  const auto text = text_of(*device);
  EXPECT_TRUE(text.ends_with("R2>terminal length 0\n")) << text;
}

}  // namespace
}  // namespace velmora::session
