// What the connect road takes from the inventory: the jump chain's texts, the
// states a plan needs, and the remembered consent to weak algorithms, written
// into the device's own table.

#include "velmora/commands/kernel/connect_plan.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/connect/connect_state.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/ssh/host_key.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// The profile that device_block refers to. Its comment line takes part in the byte comparison of
// the consent test, which shows that comments outside the device's table survive.
const std::string k_auth =
    "# the lab's key\n[auth.lab]\nusername = \"ops\"\n"
    "secret = { backend = \"ssh_key\", path = \"/keys/lab\" }\n\n";

// `extra` is placed as it is after the auth line, still inside the device's table, so it can hold
// a key or a comment. The block always ends with a newline, so blocks can simply be joined.
std::string device_block(const std::string& id, const std::string& extra = "") {
  return "[[device]]\nid = \"" + id + "\"\nhost = \"127.0.0.1\"\nport = 22\nvendor = \"linux\"\nauth = \"lab\"\n" +
         extra + "\n";
}

// resolve_jump_chain takes the store by reference; this frame holds the shared pointer and keeps
// the store alive until the result is there.
boost::asio::awaitable<Result<connect::ConnectTarget>> resolve_target(std::shared_ptr<InventoryStore> inventory,
                                                                      std::string id) {
  auto target = co_await resolve_jump_chain(*inventory, std::move(id));
  co_return target;
}

// Plans run against states that each test puts into the harness itself. Leaving one out is how the
// missing-state failures are reached.
class ConnectPlanTest : public ::testing::Test {
 protected:
  // The inventory as the application loads it from the file.
  std::shared_ptr<InventoryStore> load(const std::string& text) {
    write_file(inventory_path, text);
    // reload_inventory yields either a document or an error text and the store takes both, so a
    // refused file still gives a usable pointer with the error inside.
    return std::make_shared<InventoryStore>(inventory_path, reload_inventory(inventory_path));
  }

  // A failed ASSERT leaves only this helper, not the test, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE. No known_hosts.toml has been written to the fresh directory, and the
  // load has to succeed all the same.
  void manage_connect_state() {
    auto known_hosts = ssh::KnownHostsStore::load(tmp.path() / "known_hosts.toml");
    ASSERT_TRUE(known_hosts.has_value());
    h.states().manage(std::make_shared<connect::ConnectState>(*known_hosts));
  }

  Result<std::pair<connect::ConnectEnv, connect::ConnectTarget>> plan(std::string id) {
    return runtime::block_on(plan_device_connect(h.app().handle(), nullptr, std::move(id)));
  }

  // The plan's failure text, or "planned".
  std::string failure(std::string id) {
    auto planned = plan(std::move(id));
    return planned ? "planned" : planned.error().message;
  }

  TempDir tmp;
  // Built from `tmp`, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path inventory_path = tmp.path() / "inventory.toml";
  bridge::testing::Harness h;
};

// The chain's texts, from a document that the loader's own checks did not
// see (it refuses loops and deep chains on load).
TEST_F(ConnectPlanTest, JumpChainResolution) {
  // h1 to h5 form a straight chain, which "four" enters at h2 and "five" at h1, one on each side
  // of the depth limit. g1 to g4 form a ring that "ring" enters from outside, so the loop does not
  // contain the device being resolved.
  const std::string text = k_auth + device_block("core1") + device_block("self", "jump_via = \"self\"") +
                           device_block("a", "jump_via = \"b\"") + device_block("b", "jump_via = \"a\"") +
                           device_block("h1", "jump_via = \"h2\"") + device_block("h2", "jump_via = \"h3\"") +
                           device_block("h3", "jump_via = \"h4\"") + device_block("h4", "jump_via = \"h5\"") +
                           device_block("h5") + device_block("four", "jump_via = \"h2\"") +
                           device_block("five", "jump_via = \"h1\"") + device_block("g1", "jump_via = \"g2\"") +
                           device_block("g2", "jump_via = \"g3\"") + device_block("g3", "jump_via = \"g4\"") +
                           device_block("g4", "jump_via = \"g1\"") + device_block("ring", "jump_via = \"g1\"") +
                           device_block("lost", "jump_via = \"nowhere\"") +
                           "[[device]]\nid = \"noauth\"\nhost = \"h\"\nvendor = \"linux\"\nauth = \"missing\"\n\n" +
                           device_block("badjump", "jump_via = \"noauth\"");
  auto document = inventory::InventoryDocument::parse(text);
  ASSERT_TRUE(document.has_value());
  auto inventory = std::make_shared<InventoryStore>(inventory_path, std::move(*document));
  struct Case {
    const char* id;
    std::string failure;             // empty: resolved
    std::vector<std::string> hops;   // farthest first
  };
  // "five" stores h1 to h4 and is refused at h5. "ring" also stores four hops, g1 to g4, but then
  // meets g1 again and is reported as a cycle, because that check comes first. "Core1" shows that
  // the case of an id matters.
  const Case cases[] = {
      {"core1", "", {}},
      {"four", "", {"h5", "h4", "h3", "h2"}},
      {"Core1", "device 'Core1' not found", {}},
      {"self", "jump-host cycle detected while resolving 'self' (at 'self')", {}},
      {"a", "jump-host cycle detected while resolving 'a' (at 'a')", {}},
      {"five", "jump-host chain for 'five' exceeds the maximum depth of 4", {}},
      {"ring", "jump-host cycle detected while resolving 'ring' (at 'g1')", {}},
      {"lost", "jump host 'nowhere' not found for device 'lost'", {}},
      {"noauth", "auth profile 'missing' not found for device", {}},
      {"badjump", "auth profile 'missing' not found for jump host 'noauth'", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto target = runtime::block_on(resolve_target(inventory, c.id));
    if (!c.failure.empty()) {
      // Stops the test instead of going on, since error() may only be read when there is no value.
      ASSERT_FALSE(target.has_value());
      EXPECT_EQ(target.error().message, c.failure);
      continue;
    }
    ASSERT_TRUE(target.has_value()) << target.error().message;
    std::vector<std::string> hops;
    for (const auto& hop : target->hops) hops.push_back(hop.id);
    EXPECT_EQ(hops, c.hops);
    EXPECT_EQ(target->username, "ops");
  }
}

// A plan needs the inventory, loaded without error, and the pinned host keys.
TEST_F(ConnectPlanTest, PlanFailures) {
  EXPECT_EQ(failure("a"), "the inventory is not loaded");
  // A file the loader refuses leaves the inventory in its error state.
  auto inventory = load(k_auth + device_block("a", "jump_via = \"b\"") + device_block("b", "jump_via = \"a\""));
  // Points into the store's state, which the local shared pointer keeps alive to the end of the
  // test.
  const auto* stored = std::get_if<std::string>(&inventory->state);
  ASSERT_NE(stored, nullptr);
  h.states().manage(inventory);
  // The inventory is already in its error state here, yet the missing known hosts are reported:
  // the plan checks that its states are present before it reports what is in them.
  EXPECT_EQ(failure("a"), "the known hosts file is not loaded");
  ASSERT_NO_FATAL_FAILURE(manage_connect_state());
  // Compared with the stored text itself, so the test requires that the load error is passed on
  // unchanged without fixing its wording.
  EXPECT_EQ(failure("a"), *stored);
  // None of these failures may send an event, such as a question to the user.
  EXPECT_TRUE(h.events().empty());
}

// The plan's environment keeps a remembered consent in the device's own
// table and changes nothing else in the file.
TEST_F(ConnectPlanTest, RememberedConsentIsWrittenIntoTheDevicesTable) {
  // Comments before, inside and after the device tables, and a second device, make a lost comment
  // or a flag in the wrong table show up in the comparison.
  const std::string text = k_auth + device_block("old", "# keep this comment") + device_block("other") + "# trailer\n";
  h.states().manage(load(text));
  ASSERT_NO_FATAL_FAILURE(manage_connect_state());
  auto planned = plan("old");
  ASSERT_TRUE(planned.has_value()) << planned.error().message;
  auto& [env, target] = *planned;
  EXPECT_FALSE(target.allow_weak_crypto);
  EXPECT_EQ(env.known_hosts, h.states().get<connect::ConnectState>()->known_hosts);
  ASSERT_TRUE(env.remember_weak_crypto);
  ASSERT_TRUE(runtime::block_on(env.remember_weak_crypto("old")).has_value());
  std::string expected = text;
  // Replacing zero characters inserts the line without removing anything. The key is expected
  // after the device's last key, auth, and ahead of the comment that closes its table.
  expected.replace(expected.find("# keep"), 0, "allow_weak_crypto = true\n");
  EXPECT_EQ(read_file(inventory_path), expected);
  // Planned again from the same store without a reload, so the flag must have reached the document
  // in memory as well as the file.
  auto again = plan("old");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_TRUE(again->second.allow_weak_crypto);
}

}  // namespace
}  // namespace velmora::commands
