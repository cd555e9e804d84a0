/*
 * Locates the policies beside the running executable and builds the engine from a policy folder,
 * with or without a user layer. Both ways of loading end in the same steps: warnings are logged,
 * an empty engine is refused, and the engine is then shared as read-only.
 */
#include "velmora/app/policy_setup.hpp"

#include <system_error>

#include "velmora/core/log.hpp"
#include "velmora/policy/engine.hpp"

namespace velmora::app {

namespace fs = std::filesystem;

std::optional<fs::path> program_resource_folder() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  fs::path folder = program.parent_path();
  // With an error code passed in, a missing or unreadable folder gives false instead of throwing.
  // The result is the parent: a program at /opt/x/velmora yields /opt/x, not /opt/x/policies.
  if (!fs::is_directory(folder / "policies", ec)) return std::nullopt;
  return folder;
}

Result<commands::PolicyTables> load_policy_tables(const fs::path& shipped, const std::optional<fs::path>& user) {
  commands::PolicyTables tables;
  policy::PolicyEngine engine;
  if (user) {
    auto built = policy::load_policies_with_user_layer(shipped, *user);
    if (!built) return fail("policy load failed: " + built.error().text());
    engine = std::move(built->engine);
    tables.warnings = std::move(built->warnings);
  } else {
    auto built = policy::load_shipped_policies(shipped);
    if (!built) return fail("policy load failed: " + built.error().text());
    engine = std::move(*built);
  }
  for (const auto& warning : tables.warnings) VLOG_WARN("velmora_policy::user_layer", "{}", warning);
  // Must stay ahead of the move below, which leaves the local engine with unspecified contents. A
  // load that succeeds but finds nothing fails here.
  if (engine.empty()) return fail(policy::no_vendor_policies_text(shipped));
  tables.engine = std::make_shared<const policy::PolicyEngine>(std::move(engine));
  return tables;
}

}  // namespace velmora::app
