#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "velmora/testing/testing.hpp"

namespace velmora::core::test_support {

using velmora::testing::ChildResult;
using velmora::testing::EnvChanges;
using velmora::testing::EnvGuard;
using velmora::testing::file_names;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// The tests' helper executable, started with `args` and its output piped.
// Every wait is bounded; a child still running at destruction is killed.
class HelperProcess : public velmora::testing::Process {
 public:
  HelperProcess(const std::vector<std::string>& args, const EnvChanges& env = {});
};

// Runs the helper to its end (bounded by `timeout`).
ChildResult run_helper(const std::vector<std::string>& args, const EnvChanges& env = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace velmora::core::test_support
