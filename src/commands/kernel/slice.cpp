/*
 * Describes the commands that answer SSH questions as rows for the command bridge, and registers
 * their handlers through two helper functions.
 */
#include "velmora/commands/kernel/slice.hpp"

#include "velmora/bridge/command_rows.hpp"
#include "velmora/commands/kernel/ssh_connect.hpp"
#include "velmora/commands/kernel/ssh_prompts.hpp"

namespace velmora::commands {

// Kept by hand: each row is its name line and its parameter line.
// clang-format off
std::vector<bridge::CommandSpec> kernel_command_rows() {
  using namespace bridge::rows;
  // A row and its handler are tied by the name text alone: "weak_crypto_decision" here must equal
  // the name passed to registry.task() in ssh_connect.cpp, and the row's `task` kind matches that
  // call.
  return {
    {"verify_host_key", task, "null",
     {state("state", "KernelState"), record("args", "VerifyHostKeyArgs")}},
    {"weak_crypto_decision", task, "null",
     {state("state", "KernelState"), record("args", "WeakCryptoDecisionArgs")}},
    {"submit_kbi_answers", task, "null",
     {state("state", "KernelState"), record("args", "SubmitKbiAnswersArgs")}},
    {"cancel_kbi", task, "null",
     {state("state", "KernelState"), record("args", "CancelKbiArgs")}},
  };
}
// clang-format on

void register_kernel_slice(bridge::CommandRegistry& registry, const SliceSetup&) {
  register_ssh_prompt_commands(registry);
  register_weak_crypto_commands(registry);
}

}  // namespace velmora::commands
