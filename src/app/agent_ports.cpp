/*
 * Fills the callbacks through which the agent reaches API sessions, API calls and packet captures.
 * Each callback looks its states up when it is called, not when the ports are made, so
 * agent_ports() can run before those states exist. A lacking state yields a null pointer or, for
 * capture entries, an empty list.
 */
#include "velmora/app/agent_ports.hpp"

#include "velmora/bridge/state_registry.hpp"
#include "velmora/commands/api/api_commands.hpp"
#include "velmora/commands/kernel/api_trust_state.hpp"
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/commands/kernel/secrets_state.hpp"
#include "velmora/commands/pcap/pcap_agent.hpp"

namespace velmora::app {

commands::AgentPorts agent_ports() {
  using namespace commands;
  AgentPorts ports;
  // API sessions need the inventory; without it the agent sees none.
  ports.api_sessions = [](bridge::AppHandle app) -> std::shared_ptr<ApiSessionSource> {
    auto api = app.states().try_get<ApiState>();
    if (!api || !app.states().try_get<InventoryStore>()) return nullptr;
    return std::make_shared<RegisteredApiSessions>(api->sessions);
  };
  ports.api_caller = [](bridge::AppHandle app) -> std::shared_ptr<chat::AgentApiCaller> {
    auto secrets = app.states().try_get<SecretsState>();
    auto trust = app.states().try_get<ApiTrustState>();
    auto api = app.states().try_get<ApiState>();
    auto inventory = app.states().try_get<InventoryStore>();
    // One lacking state out of the four is enough to offer no caller, so AppApiCaller is never
    // built from a null pointer.
    if (!secrets || !trust || !api || !inventory) return nullptr;
    return std::make_shared<AppApiCaller>(std::move(secrets), std::move(trust), std::move(api), std::move(inventory));
  };
  ports.captures = [](bridge::AppHandle app) -> std::shared_ptr<const agent::CaptureSource> {
    auto pcap = app.states().try_get<PcapState>();
    return pcap ? make_capture_source(std::move(pcap)) : nullptr;
  };
  ports.capture_entries = [](bridge::AppHandle app) {
    auto pcap = app.states().try_get<PcapState>();
    return pcap ? agent_capture_entries(*pcap) : std::vector<chat::AgentCaptureEntry>{};
  };
  return ports;
}

}  // namespace velmora::app
