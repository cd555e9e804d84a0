#include "velmora/connect/answers.hpp"

#include "velmora/bridge/command_rows.hpp"
#include "velmora/connect/ssh_connect.hpp"
#include "velmora/connect/ssh_prompts.hpp"

namespace velmora::connect {

// Kept by hand: each row is its name line and its parameter line.
// clang-format off
std::vector<bridge::CommandSpec> connect_command_rows() {
  using namespace bridge::rows;
  return {
    {"verify_host_key", task, "null",
     {state("state", "ConnectState"), record("args", "VerifyHostKeyArgs")}},
    {"weak_crypto_decision", task, "null",
     {state("state", "ConnectState"), record("args", "WeakCryptoDecisionArgs")}},
    {"submit_kbi_answers", task, "null",
     {state("state", "ConnectState"), record("args", "SubmitKbiAnswersArgs")}},
    {"cancel_kbi", task, "null",
     {state("state", "ConnectState"), record("args", "CancelKbiArgs")}},
  };
}
// clang-format on

void register_connect_answers(bridge::CommandRegistry& registry) {
  register_ssh_prompt_commands(registry);
  register_weak_crypto_commands(registry);
}

}  // namespace velmora::connect
