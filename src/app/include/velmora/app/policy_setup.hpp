#pragma once

// The set-up step that builds the command policy engine once per start.

#include <filesystem>
#include <optional>

#include "velmora/commands/kernel/policy_tables.hpp"
#include "velmora/core/error.hpp"

namespace velmora::app {

// The folder holding the shipped "policies" folder when it sits beside the
// program (an installed program); none in a build tree.
std::optional<std::filesystem::path> program_resource_folder();

// The engine from the vendor folder alone, or with the user folder merged
// over it when one is configured; each user-layer warning is logged. Fails
// with "policy load failed: ..." or "no vendor policies loaded from ...".
Result<commands::PolicyTables> load_policy_tables(const std::filesystem::path& shipped,
                                                  const std::optional<std::filesystem::path>& user);

}  // namespace velmora::app
