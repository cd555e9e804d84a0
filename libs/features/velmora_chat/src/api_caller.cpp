/*
 * Stands in where no API sessions exist: path checks come back unresolved, and a call fails with
 * session_not_found carrying the requested session id.
 */
#include "velmora/chat/api_caller.hpp"

namespace velmora::chat {

boost::asio::awaitable<ApiPathCheck> NoApiSessions::check_api_path(std::string, std::string) {
  co_return ApiPathCheck{ApiPathCheck::Kind::unresolved, {}};
}

boost::asio::awaitable<std::expected<std::string, agent::ToolError>> NoApiSessions::run_agent_api_call(
    std::string session_id, std::string) {
  co_return std::unexpected(agent::ToolError{agent::ToolError::Kind::session_not_found, std::move(session_id)});
}

}  // namespace velmora::chat
