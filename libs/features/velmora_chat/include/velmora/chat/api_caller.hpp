#pragma once

// How the policy gate reaches controller API sessions: whether a GET of a
// path stays on the session's read-only surface, and the GET itself.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "velmora/agent/dispatcher.hpp"

namespace velmora::chat {

struct ApiPathCheck {
  enum class Kind : unsigned char { inside, outside, unresolved };
  Kind kind = Kind::unresolved;
  std::string reason;  // outside
  friend bool operator==(const ApiPathCheck&, const ApiPathCheck&) = default;
};

inline constexpr std::string_view k_outside_surface = "path is outside this controller's read-only API surface";

class AgentApiCaller {
 public:
  virtual ~AgentApiCaller() = default;
  virtual boost::asio::awaitable<ApiPathCheck> check_api_path(std::string session_id, std::string path) = 0;
  // The reply text.
  virtual boost::asio::awaitable<std::expected<std::string, agent::ToolError>> run_agent_api_call(std::string session_id,
                                                                                                  std::string path) = 0;
};

// The caller while no API session can exist: every id is unknown.
class NoApiSessions final : public AgentApiCaller {
 public:
  boost::asio::awaitable<ApiPathCheck> check_api_path(std::string session_id, std::string path) override;
  boost::asio::awaitable<std::expected<std::string, agent::ToolError>> run_agent_api_call(std::string session_id,
                                                                                          std::string path) override;
};

}  // namespace velmora::chat
