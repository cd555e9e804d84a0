#pragma once

// The REST API session commands: the stored sessions (list, add, update,
// delete, trust a certificate, enrol a secret), the registered ones
// (register, close, history, pending certificate, session credential) and
// sending a request. Stored sessions are looked up under the inventory's
// read lock, which is released before the registry's mutex or a pin map's
// lock is taken, and before any request goes out.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/api/auth.hpp"
#include "velmora/api/client.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/chat/api_caller.hpp"
#include "velmora/commands/api/api_records.hpp"
#include "velmora/commands/api/api_registry.hpp"
#include "velmora/commands/kernel/api_trust_state.hpp"
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/commands/kernel/open_sessions.hpp"
#include "velmora/commands/kernel/secrets_state.hpp"
#include "velmora/commands/kernel/stored_api_sessions.hpp"
#include "velmora/core/error.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::api {
// {"status", "body", "truncated", "headers": [[name, value], ...]}
void write_json(json::Writer& w, const ApiResponse& response);
}  // namespace velmora::api

namespace velmora::commands {

inventory::ApiSession api_session_from_input(ApiSessionInput input, std::optional<inventory::SecretRef> secret);

boost::asio::awaitable<Result<api::ApiResponse>> api_send_request(
    SecretsState& secrets, ApiTrustState& trust, ApiState& api_state, InventoryStore& store, std::string session_id,
    std::string method, std::string path, std::optional<std::vector<std::pair<std::string, std::string>>> headers,
    std::optional<std::string> body);

// Every failure gives none; the agent is told only that the id is unknown.
boost::asio::awaitable<std::optional<ResolvedApiSession>> api_session_for_call(InventoryStore& store, std::string id);

inline constexpr std::string_view k_agent_call_timed_out = "api request to the controller timed out";
inline constexpr std::string_view k_agent_call_failed = "api request to the controller failed";
inline constexpr std::string_view k_agent_auth_failed = "api auth setup failed";

// The agent's read-only calls through the stored API sessions: GET only,
// inside the endpoint's base, sent as the user's requests are (same headers,
// same credential rules) with the credential captured for the session's
// origin, recorded and redacted as they are. The model is told only short
// fixed texts of a failure.
class AppApiCaller final : public chat::AgentApiCaller {
 public:
  AppApiCaller(std::shared_ptr<SecretsState> secrets, std::shared_ptr<ApiTrustState> trust,
               std::shared_ptr<ApiState> api, std::shared_ptr<InventoryStore> inventory)
      : secrets_(std::move(secrets)), trust_(std::move(trust)), api_(std::move(api)), inventory_(std::move(inventory)) {}

  boost::asio::awaitable<chat::ApiPathCheck> check_api_path(std::string session_id, std::string path) override;
  boost::asio::awaitable<std::expected<std::string, agent::ToolError>> run_agent_api_call(std::string session_id,
                                                                                          std::string path) override;

 private:
  std::shared_ptr<SecretsState> secrets_;
  std::shared_ptr<ApiTrustState> trust_;
  std::shared_ptr<ApiState> api_;
  std::shared_ptr<InventoryStore> inventory_;
};

// The registered API sessions as the agent's view lists and reads them.
class RegisteredApiSessions final : public ApiSessionSource {
 public:
  explicit RegisteredApiSessions(std::shared_ptr<ApiSessionRegistry> registry) : registry_(std::move(registry)) {}
  std::vector<session::SessionSummary> collect_api_listing() override { return registry_->listing(); }
  std::optional<session::ScrollbackRead> read(const std::string& session_id) override {
    return registry_->read(session_id);
  }

 private:
  std::shared_ptr<ApiSessionRegistry> registry_;
};

void register_api_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands
