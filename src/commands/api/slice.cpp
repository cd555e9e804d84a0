#include "velmora/commands/api/slice.hpp"

#include "velmora/bridge/command_rows.hpp"
#include "velmora/commands/api/api_commands.hpp"

namespace velmora::commands {

// Kept by hand: each row is its name line and its parameter line.
// clang-format off
std::vector<bridge::CommandSpec> api_command_rows() {
  using namespace bridge::rows;
  return {
    {"list_api_sessions", task, "list of ApiSession",
     {state("inventory", "InventoryStore")}},
    {"add_api_session", task, "null",
     {state("inventory", "InventoryStore"), record("input", "ApiSessionInput")}},
    {"update_api_session", task, "null",
     {state("inventory", "InventoryStore"), text("id"), record("input", "ApiSessionInput")}},
    {"delete_api_session", task, "null",
     {state("api", "ApiState"), state("inventory", "InventoryStore"), text("id")}},
    {"register_api_session", task, "null",
     {state("api", "ApiState"), state("inventory", "InventoryStore"), text("id"), text_pair_list("endpoints")}},
    {"close_api_session", task, "null",
     {state("api", "ApiState"), text("id")}},
    {"api_send_request", task, "ApiResponse",
     {state("secrets", "SecretsState"), state("trust", "ApiTrustState"), state("api", "ApiState"), state("inventory", "InventoryStore"), text("apiSessionId"), text("method"), text("path"), optional_text_pair_list("headers"), optional_text("body")}},
    {"api_session_history", task, "text",
     {state("api", "ApiState"), text("id")}},
    {"api_set_session_auth", task, "null",
     {state("api", "ApiState"), state("inventory", "InventoryStore"), text("apiSessionId"), text("header"), text("value")}},
    {"api_trust_cert", task, "null",
     {state("trust", "ApiTrustState"), state("inventory", "InventoryStore"), text("id"), text("sha256Hex")}},
    {"api_pending_cert", task, "text or null",
     {state("trust", "ApiTrustState"), state("inventory", "InventoryStore"), text("id")}},
    {"enroll_api_session_secret", task, "null",
     {state("secrets", "SecretsState"), state("inventory", "InventoryStore"), text("apiSessionId"), text("value")}},
  };
}
// clang-format on

void register_api_slice(bridge::CommandRegistry& registry, const SliceSetup&) { register_api_commands(registry); }

}  // namespace velmora::commands
