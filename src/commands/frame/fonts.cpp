/*
 * Offers the monospace font scan as a page command, run on the blocking pool while the coroutine
 * waits.
 */
#include "velmora/commands/frame/fonts.hpp"

#include <exception>

#include "velmora/shell/fonts.hpp"

namespace velmora::commands {

namespace {

boost::asio::awaitable<Result<std::vector<std::string>>> list_monospace_fonts(runtime::BlockingPool& pool) {
  try {
    co_return co_await pool.spawn_blocking([] { return shell::list_system_monospace_families(); });
  } catch (const std::exception& e) {
    co_return fail(std::string("font scan failed: ") + e.what());
  }
}

}  // namespace

void register_font_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool) {
  // The pool is captured by reference, so it must outlive every call of the command.
  registry.task("list_monospace_fonts", [&pool] { return list_monospace_fonts(pool); });
}

}  // namespace velmora::commands
