#pragma once

// Runs one coroutine to its end on a private io_context from a plain thread
// (the connection's own), for the credential operations that are coroutines.

#include <chrono>
#include <future>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace velmora::ssh::detail {

template <class T>
T run_sync(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  auto result = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  // Held so that a wait on another thread (the blocking pool) does not end
  // the run early.
  auto guard = boost::asio::make_work_guard(io);
  io.restart();
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    io.run_one_for(std::chrono::milliseconds(50));
  }
  return result.get();
}

}  // namespace velmora::ssh::detail
