/*
 * Gives tests small substitutes for the managed state types and one helper that puts a fresh
 * instance of each into a StateRegistry. The types differ only in their name, which each also
 * carries as text in state_name.
 */
#pragma once

#include <memory>
#include <string_view>

#include "velmora/bridge/state_registry.hpp"

namespace velmora::bridge::testing {

// Stand-ins for the managed states, known by the table's names.
#define VELMORA_FAKE_STATE(Name)                          \
  struct Name {                                           \
    static constexpr std::string_view state_name = #Name; \
    int touched = 0;                                      \
  }

// This use expands to a struct ConnectState whose state_name is "ConnectState" and whose touched
// starts at 0. The semicolon here ends the struct, since the macro leaves it off.
VELMORA_FAKE_STATE(ConnectState);
VELMORA_FAKE_STATE(SecretsState);
VELMORA_FAKE_STATE(TerminalsState);
VELMORA_FAKE_STATE(PolicyState);
VELMORA_FAKE_STATE(ApiTrustState);
VELMORA_FAKE_STATE(ApiState);
VELMORA_FAKE_STATE(CloudState);
VELMORA_FAKE_STATE(ChatState);
VELMORA_FAKE_STATE(ApprovalState);
VELMORA_FAKE_STATE(ExitState);
VELMORA_FAKE_STATE(SessionLogState);
VELMORA_FAKE_STATE(ConsoleState);
VELMORA_FAKE_STATE(FilesState);
VELMORA_FAKE_STATE(PcapState);
VELMORA_FAKE_STATE(MenuState);
VELMORA_FAKE_STATE(NetworkWatch);
VELMORA_FAKE_STATE(InventoryStore);
VELMORA_FAKE_STATE(FrameworkHost);

#undef VELMORA_FAKE_STATE

// A type added above needs its own line here too. Each call makes new instances, so the touched
// counts of one registry do not carry over to another.
inline void manage_all_fake_states(StateRegistry& states) {
  states.manage(std::make_shared<ConnectState>());
  states.manage(std::make_shared<SecretsState>());
  states.manage(std::make_shared<TerminalsState>());
  states.manage(std::make_shared<PolicyState>());
  states.manage(std::make_shared<ApiTrustState>());
  states.manage(std::make_shared<ApiState>());
  states.manage(std::make_shared<CloudState>());
  states.manage(std::make_shared<ChatState>());
  states.manage(std::make_shared<ApprovalState>());
  states.manage(std::make_shared<ExitState>());
  states.manage(std::make_shared<SessionLogState>());
  states.manage(std::make_shared<ConsoleState>());
  states.manage(std::make_shared<FilesState>());
  states.manage(std::make_shared<PcapState>());
  states.manage(std::make_shared<MenuState>());
  states.manage(std::make_shared<NetworkWatch>());
  states.manage(std::make_shared<InventoryStore>());
  states.manage(std::make_shared<FrameworkHost>());
}

}  // namespace velmora::bridge::testing
