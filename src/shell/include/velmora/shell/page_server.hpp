#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/shell/assets.hpp"
#include "velmora/shell/page_bridge.hpp"

namespace velmora::shell {

// `velmora --serve`: the page over HTTP and the bridge over a WebSocket, on
// 127.0.0.1 only. The socket "/ipc?token=T" requires the launch's token, a
// Host of 127.0.0.1:PORT or localhost:PORT and, when the client sends one, an
// Origin of the served page; anything else is refused before the upgrade.
class PageServer final : public PageEvents {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: a free port
    std::string token;       // empty: a fresh random one
    // How long the answer to a call answered at once, on the socket's own
    // thread, waits for the next message to leave with.
    std::chrono::milliseconds reply_linger{2};
    // When a socket that takes nothing misses stream events, and is closed.
    PageTimes times{};
  };

  static Result<std::shared_ptr<PageServer>> start(boost::asio::any_io_executor executor, const AssetTable& assets,
                                                   std::string policy, std::shared_ptr<PageCalls> calls,
                                                   Options options);
  ~PageServer() override;

  std::uint16_t port() const;
  const std::string& token() const;
  // http://127.0.0.1:PORT/#token=T
  std::string url() const;

  // Sends the event to every open socket.
  void deliver(std::string_view name, std::string_view payload_json) override;
  // To every open socket that has not stalled; one that has gets the
  // stream's skipped event once it takes again.
  void deliver_stream(const StreamEvent& event) override;
  // What waits to be written to the slowest socket that has not stalled.
  std::size_t backlog() const override;
  // How many open sockets have stalled: they miss stream events until they
  // take what waits.
  std::size_t stalled_sockets() const;

  // Closes the listener and every connection; idempotent.
  void stop();

  struct Impl;
  struct Thread;

 private:
  PageServer(std::unique_ptr<Thread> thread, std::shared_ptr<Impl> impl);
  // Outlives everything of impl_ that its connections' handlers hold.
  std::unique_ptr<Thread> thread_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::shell
