// The start-up's state registrations: a type registered twice fails the
// start instead of being dropped in silence.
#include <gtest/gtest.h>

#include "velmora/app/start_states.hpp"
#include "velmora/config/page_paths.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::app {
namespace {

// The value tells two instances of the same type apart, so a test can see which one the registry
// kept.
struct FirstState {
  static constexpr std::string_view state_name = "FirstState";
  int value = 0;
};
struct SecondState {
  static constexpr std::string_view state_name = "SecondState";
};

TEST(StartStates, ASecondRegistrationOfATypeFailsAndKeepsTheFirst) {
  bridge::StateRegistry registry;
  StartStates states(registry);
  // The second add is the refused one; the third, though of a new type, must then have no effect.
  states.add(std::make_shared<FirstState>(FirstState{1}))
      .add(std::make_shared<FirstState>(FirstState{2}))
      .add(std::make_shared<SecondState>());
  ASSERT_FALSE(states.result());
  EXPECT_EQ(states.result().error().message, "the start-up registers FirstState twice");
  // 1 is the first instance's value; 2 would mean the duplicate had replaced it.
  EXPECT_EQ(registry.get<FirstState>()->value, 1);
  EXPECT_EQ(registry.try_get<SecondState>(), nullptr) << "registration stops at the first refusal";
}

TEST(StartStates, DistinctTypesAllRegister) {
  bridge::StateRegistry registry;
  StartStates states(registry);
  states.add(std::make_shared<FirstState>()).add(std::make_shared<SecondState>());
  EXPECT_TRUE(states.result());
  EXPECT_TRUE(registry.contains("FirstState"));
  EXPECT_TRUE(registry.contains("SecondState"));
  // Goes to the registry directly, without StartStates: a type it already holds is reported by a
  // false return, with no error message.
  EXPECT_FALSE(manage_state(registry, std::make_shared<SecondState>()));
}

// The folders only the program knows reach the commands' refusal of page
// paths once the start-up has named them.
TEST(StartStates, TheProgramsRuntimeFolderIsRefusedToThePage) {
  testing::TempDir tmp;
  testing::EnvGuard env;
  // Both variables must point into the temporary folder before set_program_own_folders runs, so
  // that the runtime folder it names contains the destination, run/velmora/instance.lock.
  env.set("XDG_RUNTIME_DIR", (tmp / "run").string()).set("XDG_CONFIG_HOME", (tmp / "xdg").string());
  const auto destination = tmp / "run" / "velmora" / "instance.lock";
  // Clears the folders named so far, which outlive a single call, so the check below starts from a
  // state where the destination is accepted.
  config::set_own_folders_above({});
  ASSERT_TRUE(config::check_page_destination(destination));
  set_program_own_folders();
  // Same path as before, so the refusal can only come from the folders named in between.
  const auto refused = config::check_page_destination(destination);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("it is inside the program's own runtime folder"), std::string::npos)
      << refused.error().message;
}

}  // namespace
}  // namespace velmora::app
