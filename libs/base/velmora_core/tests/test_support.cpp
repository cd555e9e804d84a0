/*
 * Starts the test helper program named by VELMORA_CORE_TEST_HELPER, which becomes argv[0] in front
 * of the caller's arguments; run_helper hands its timeout to finish and returns what that gives.
 */
#include "test_support.hpp"

namespace velmora::core::test_support {
namespace {

std::vector<std::string> helper_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{VELMORA_CORE_TEST_HELPER};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

HelperProcess::HelperProcess(const std::vector<std::string>& args, const EnvChanges& env)
    : Process(helper_argv(args), env) {}

ChildResult run_helper(const std::vector<std::string>& args, const EnvChanges& env, std::chrono::milliseconds timeout) {
  HelperProcess child(args, env);
  return child.finish(timeout);
}

}  // namespace velmora::core::test_support
