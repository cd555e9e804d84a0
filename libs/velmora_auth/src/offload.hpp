#pragma once

// co_await run_blocking(pool, [&] { return blocking_call(); }): runs the
// function on the pool and resumes the caller on its own executor with the
// value (or the exception). The value type must be default-constructible.
//
// Not a coroutine itself, and the function is taken by reference and copied
// into the initiation: g++ 12 may destroy a temporary with a destructor that
// sits in a co_await expression twice, so callers name their job first.

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/auth/blocking_pool.hpp"

namespace velmora::auth::detail {

template <class Fn>
auto run_blocking(BlockingPool& pool, Fn&& fn) {
  using F = std::decay_t<Fn>;
  using R = std::invoke_result_t<F&>;
  static_assert(std::is_default_constructible_v<R>, "a blocking job returns a default-constructible value");
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(std::exception_ptr, R)>(
      [&pool](auto handler, F job) {
        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        pool.post([job = std::move(job), shared_handler]() mutable {
          std::exception_ptr error;
          R value{};
          try {
            value = job();
          } catch (...) {
            error = std::current_exception();
          }
          auto executor = boost::asio::get_associated_executor(*shared_handler);
          boost::asio::post(executor, [shared_handler, error, value = std::move(value)]() mutable {
            (*shared_handler)(error, std::move(value));
          });
        });
      },
      boost::asio::use_awaitable, std::forward<Fn>(fn));
}

}  // namespace velmora::auth::detail
