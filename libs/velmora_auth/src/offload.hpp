#pragma once

// co_await run_blocking(pool, [&] { return blocking_call(); }): runs the
// function on the pool and resumes the caller on its own executor with the
// value (or the exception).

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/auth/blocking_pool.hpp"

namespace velmora::auth::detail {

template <class F>
auto run_blocking(BlockingPool& pool, F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "a blocking job returns a value");
  struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
  };
  auto outcome = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                      void(std::shared_ptr<Outcome>)>(
      [&pool, &fn](auto handler) {
        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        pool.post([fn = std::move(fn), shared_handler]() mutable {
          auto result = std::make_shared<Outcome>();
          try {
            result->value.emplace(fn());
          } catch (...) {
            result->error = std::current_exception();
          }
          auto executor = boost::asio::get_associated_executor(*shared_handler);
          boost::asio::post(executor, [shared_handler, result]() mutable {
            (*shared_handler)(std::move(result));
          });
        });
      },
      boost::asio::use_awaitable);
  if (outcome->error) std::rethrow_exception(outcome->error);
  co_return std::move(*outcome->value);
}

}  // namespace velmora::auth::detail
