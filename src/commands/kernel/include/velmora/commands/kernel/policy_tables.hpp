#pragma once

// The command policies in force: built once at start-up from the shipped and
// the user's policy folders, and never changed after.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/policy/records.hpp"

namespace velmora::commands {

// The engine built at set-up and the user layer's warnings, fixed from then on.
struct PolicyTables {
  std::shared_ptr<const policy::PolicyEngine> engine = std::make_shared<const policy::PolicyEngine>();
  std::vector<std::string> warnings;
};

// The tables as a managed state: set at start-up and read without a lock.
struct PolicyState {
  static constexpr std::string_view state_name = "PolicyState";

  std::shared_ptr<const PolicyTables> tables = std::make_shared<const PolicyTables>();
};

}  // namespace velmora::commands
