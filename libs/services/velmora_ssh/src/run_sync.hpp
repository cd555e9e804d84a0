#pragma once

// Runs one coroutine (a credential backend's) to its end on the connection's
// own thread, which the blocking exchanges with the server hold anyway; no
// runtime worker waits for it.

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace velmora::ssh::detail {

template <class T>
boost::asio::awaitable<void> run_into(boost::asio::awaitable<T> work, std::optional<T>* out, std::exception_ptr* error,
                                      boost::asio::executor_work_guard<boost::asio::io_context::executor_type>* guard) {
  try {
    out->emplace(co_await std::move(work));
  } catch (...) {
    *error = std::current_exception();
  }
  guard->reset();
}

// On a private io_context run by the calling thread. The guard keeps the
// run going while the coroutine waits on another thread (the blocking pool)
// and is released when it ends, so run() returns without any polling.
template <class T>
T run_sync(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  std::optional<T> out;
  std::exception_ptr error;
  auto guard = boost::asio::make_work_guard(io);
  boost::asio::co_spawn(io, run_into<T>(std::move(work), &out, &error, &guard), boost::asio::detached);
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

}  // namespace velmora::ssh::detail
