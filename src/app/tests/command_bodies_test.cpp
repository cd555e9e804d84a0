// The page can reach no command-table row that has neither a body nor a
// place among the commands this build leaves out.
#include <gtest/gtest.h>

#include <set>

#include "velmora/app/command_bodies.hpp"
#include "velmora/bridge/command_table.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/config/data_paths.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::app {
namespace {

// Fills the folder opener that registration asks for. The test only looks bodies up and runs none,
// so the failure it returns has no effect on the outcome.
class NoFolders final : public config::FolderOpener {
 public:
  Result<void> open_folder(const std::filesystem::path&) override { return fail("no folders in this test"); }
};

TEST(CommandBodies, EveryRowHasABodyOrIsListedAsNotBuilt) {
  runtime::BlockingPool pool(1);
  bridge::CommandRegistry registry;
  register_command_bodies(registry, {pool, std::make_shared<NoFolders>()});

  const auto left_out = commands_not_built();
  const std::set<std::string_view> not_built(left_out.begin(), left_out.end());
  // The set drops repeats, so a name listed twice makes it smaller than the list: three entries
  // with one repeated give 2 against 3.
  EXPECT_EQ(not_built.size(), left_out.size()) << "a command is listed twice";

  std::set<std::string_view> rows;
  for (const auto& row : bridge::command_table()) {
    rows.insert(row.name);
    const bool has_body = registry.find(row.name) != nullptr;
    const bool listed = not_built.contains(row.name);
    // Together with the next check this demands exactly one of the two. Neither means a page call
    // would find nothing to run; both means the list was not updated when the body was added.
    EXPECT_TRUE(has_body || listed) << row.name << " has no body and is not listed as left out";
    EXPECT_FALSE(has_body && listed) << row.name << " has a body but is listed as left out";
  }
  // The reverse direction: the loop above visits only table rows, so a misspelt or removed command
  // left in the list would go unnoticed without this.
  for (const auto name : left_out) EXPECT_TRUE(rows.contains(name)) << name << " is not a command";
}

}  // namespace
}  // namespace velmora::app
