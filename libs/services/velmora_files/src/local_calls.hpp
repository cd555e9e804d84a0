#pragma once

// Local file-system calls of a transfer, kept off the runtime's threads: a
// slow disk or a network drive never holds the tasks of other sessions.

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::files::detail {

// On `pool` when there is one, else on the calling thread.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> local_call(runtime::BlockingPool* pool, F fn) {
  if (pool == nullptr) co_return fn();
  co_return co_await pool->spawn_blocking(std::move(fn));
}

}  // namespace velmora::files::detail
