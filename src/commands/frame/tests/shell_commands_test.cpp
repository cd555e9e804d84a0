/*
 * Tests the parts of the shell around the main window: the menu, the quit guard, the network
 * state, second launches and the font list. The tests use a harness that records emitted events
 * and exit requests, so behaviour is judged by what was sent and in what order. Several commands
 * depend on a state object handed to `states().manage()` beforehand, and calling them without it
 * must give a rejection that names the missing field. Network changes reach the event list only
 * when the test runs the harness's runtime, which is why those tests call `run_ready()`
 * themselves.
 */
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <net/if.h>

#include <mutex>
#include <thread>

#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/frame/fonts.hpp"
#include "velmora/commands/frame/lifecycle.hpp"
#include "velmora/commands/frame/menu.hpp"
#include "velmora/commands/frame/network.hpp"
#include "velmora/commands/frame/second_instance.hpp"
#include "velmora/commands/frame/shell_states.hpp"
#include "velmora/shell/fonts.hpp"

namespace velmora::commands {
namespace {

using namespace velmora::bridge;

using Reply = velmora::json::Reply;
using bridge::testing::Harness;
using bridge::testing::RecordedEvent;
using Json = nlohmann::json;

// --- menu -------------------------------------------------------------------

TEST(AppMenu, TreeOfItemsLabelsAndShortcuts) {
  using Kind = shell::MenuEntry::Kind;
  using Role = shell::MenuRole;
  const auto spec = app_menu_spec();
  // Fatal on a mismatch, because the rows below index submenus 0 to 3 directly.
  ASSERT_EQ(spec.size(), 4u);
  std::vector<std::string> labels;
  for (const auto& s : spec) labels.push_back(s.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Velmora", "Edit", "View", "Window"}));

  struct Row {
    std::size_t submenu;
    Kind kind;
    std::string id;
    std::string label;
    std::string accelerator;
    Role role;
  };
  // The tree is flattened into one list in which the first column is the submenu's index. Platform
  // entries carry a role and no id, label or shortcut; the program's own items carry an id and no
  // role.
  const std::vector<Row> rows = {
      {0, Kind::item, "app-about", "About Velmora", "", Role::none},
      {0, Kind::separator, "", "", "", Role::none},
      {0, Kind::platform, "", "", "", Role::quit},
      {1, Kind::platform, "", "", "", Role::undo},
      {1, Kind::platform, "", "", "", Role::redo},
      {1, Kind::separator, "", "", "", Role::none},
      {1, Kind::platform, "", "", "", Role::cut},
      {1, Kind::platform, "", "", "", Role::copy},
      {1, Kind::platform, "", "", "", Role::paste},
      {1, Kind::platform, "", "", "", Role::select_all},
      {2, Kind::check, "view-button-bar", "Button Bar", "", Role::none},
      {2, Kind::check, "view-broadcast-bar", "Broadcast Input", "", Role::none},
      {2, Kind::item, "view-clear-terminal", "Clear Terminal", "CmdOrCtrl+Shift+K", Role::none},
      {3, Kind::platform, "", "", "", Role::minimize},
      {3, Kind::platform, "", "", "", Role::maximize},
      {3, Kind::separator, "", "", "", Role::none},
      {3, Kind::item, "window-jump-to-session", "Jump to Session\xE2\x80\xA6", "CmdOrCtrl+K", Role::none},
      {3, Kind::item, "window-sort-tabs", "Sort Tabs Alphabetically", "", Role::none},
      {3, Kind::separator, "", "", "", Role::none},
      {3, Kind::platform, "", "", "", Role::close_window},
  };
  // Holds the next unread entry of each submenu. Rows are matched by position, so the order inside
  // a submenu is tested along with the content.
  std::size_t at[4] = {};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id + row.label);
    // Stops the test before the index below could run past a submenu that is shorter than
    // expected.
    ASSERT_LT(at[row.submenu], spec[row.submenu].entries.size());
    const auto& e = spec[row.submenu].entries[at[row.submenu]++];
    EXPECT_EQ(e.kind, row.kind);
    EXPECT_EQ(e.id, row.id);
    EXPECT_EQ(e.label, row.label);
    EXPECT_EQ(e.accelerator, row.accelerator);
    EXPECT_EQ(e.role, row.role);
  }
  // The rows prove that the expected entries exist; this proves that nothing follows them. The
  // first submenu, for example, must end at exactly 3.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(at[i], spec[i].entries.size());
}

TEST(AppMenu, ProgramItemsEmitTheirEventsWithNull) {
  Harness h;
  const std::vector<std::pair<std::string, std::string>> items = {
      {"app-about", "menu:about"},
      {"view-button-bar", "menu:toggle-button-bar"},
      {"view-broadcast-bar", "menu:toggle-broadcast-bar"},
      {"view-clear-terminal", "menu:clear-terminal"},
      {"window-jump-to-session", "menu:jump-to-session"},
      {"window-sort-tabs", "menu:sort-tabs"},
  };
  // Collected over the whole test and compared once at the end, so an event from one of the ids
  // that should be ignored would show up as an extra element.
  std::vector<RecordedEvent> expected;
  for (const auto& [id, event] : items) {
    route_menu_event(h.app().handle(), id);
    expected.push_back({event, "null"});
  }
  // Any other id (platform items, case variants) emits nothing.
  for (const char* other : {"quit", "APP-ABOUT", "app-about ", "", "view-button"})
    route_menu_event(h.app().handle(), other);
  // Clicking Button Bar twice is two events.
  route_menu_event(h.app().handle(), "view-button-bar");
  expected.push_back({"menu:toggle-button-bar", "null"});
  EXPECT_EQ(h.events(), expected);
}

TEST(AppMenu, SetMenuCheckedChangesOnlyTheTwoCheckItems) {
  Harness h;
  register_menu_commands(h.registry());
  // Before set-up there is no menu.
  EXPECT_EQ(h.call("set_menu_checked", {{"id", "view-button-bar"}, {"checked", true}}),
            Reply::rejection("state not managed for field `menuState` on command `set_menu_checked`. You must call "
                             "`.manage()` before using this command"));
  DetachedMenu host;
  auto menu = build_app_menu(host);
  // Fatal, because the lines below dereference the result.
  ASSERT_TRUE(menu);
  h.states().manage(*menu);
  // The first star unwraps the result and the second follows the pointer inside it, which is the
  // one given to `manage()`. The checks below therefore see the items that the command changes.
  const auto& state = **menu;
  EXPECT_FALSE(state.button_bar->checked());
  EXPECT_FALSE(state.broadcast_bar->checked());

  struct Step {
    std::string id;
    bool checked;
    bool button_bar;
    bool broadcast_bar;
  };
  // The steps build on each other, since the menu is not reset between them. The rows with other
  // ids send false while both items are checked, so an id matched too loosely would clear one of
  // them.
  const std::vector<Step> steps = {
      {"view-button-bar", true, true, false},     {"view-broadcast-bar", true, true, true},
      {"view-clear-terminal", false, true, true}, {"app-about", false, true, true},
      {"VIEW-BUTTON-BAR", false, true, true},     {"something else", false, true, true},
      {"view-button-bar", false, false, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.id);
    // An id that is not a check item is still answered with success; the call simply changes
    // nothing.
    EXPECT_EQ(h.call("set_menu_checked", {{"id", s.id}, {"checked", s.checked}}), Reply::success("null"));
    EXPECT_EQ(state.button_bar->checked(), s.button_bar);
    EXPECT_EQ(state.broadcast_bar->checked(), s.broadcast_bar);
  }
  // Setting a check mark by command is silent, unlike a click passed to `route_menu_event`, so a
  // caller that updates the mark does not get its own change back as a toggle.
  EXPECT_TRUE(h.events().empty());
}

// --- quit guard -------------------------------------------------------------

TEST(QuitGuard, LiveSessionsHoldCloseAndExitUntilConfirmed) {
  Harness h;
  register_lifecycle_commands(h.registry());
  h.states().manage(std::make_shared<ExitState>());
  LiveSessions sessions;
  bool live = false;
  sessions.add([] { return false; });  // a registry with nothing open
  // Captures `live` by reference, so flipping the variable later changes what the guard sees
  // without registering anything again. One predicate that answers true is enough to hold the
  // close back.
  sessions.add([&] { return live; });

  EXPECT_TRUE(allow_close_or_exit(h.app().handle(), sessions));
  EXPECT_TRUE(h.events().empty());

  live = true;
  EXPECT_FALSE(allow_close_or_exit(h.app().handle(), sessions));
  // The refusal itself sends the event that asks for confirmation; the caller only has to stop
  // closing.
  EXPECT_EQ(h.events(), (std::vector<RecordedEvent>{{"app:confirm-quit", "null"}}));

  EXPECT_EQ(h.call("confirm_quit", Json::object()), Reply::success("null"));
  EXPECT_EQ(h.exit_requests(), std::vector<int>{0});
  EXPECT_TRUE(h.states().get<ExitState>()->confirmed.load());
  // Confirmed: the session still open no longer holds anything back.
  EXPECT_TRUE(allow_close_or_exit(h.app().handle(), sessions));
  EXPECT_EQ(h.events().size(), 1u);
}

TEST(QuitGuard, WithoutExitStateOnlyTheRegistriesCount) {
  Harness h;
  register_lifecycle_commands(h.registry());
  LiveSessions none;
  EXPECT_FALSE(has_live_sessions(h.app().handle(), none));
  EXPECT_EQ(h.call("confirm_quit", Json::object()),
            Reply::rejection("state not managed for field `exitState` on command `confirm_quit`. You must call "
                             "`.manage()` before using this command"));
  // A rejected confirmation must not ask for an exit: the state is needed before the command has
  // any effect.
  EXPECT_TRUE(h.exit_requests().empty());
}

// --- network ----------------------------------------------------------------

class NetworkTest : public ::testing::Test {
 protected:
  // Watchers over an interface list the test controls.
  WatcherStarter fake_starter() {
    // Builds a real watcher but replaces its source of interfaces and can make the first attempts
    // fail. The returned lambdas hold `this`, so a watcher must not outlive the fixture.
    return [this](std::string_view host) -> Result<std::unique_ptr<net::ReachabilityWatcher>> {
      // Recorded before the failure check, so `hosts` lists failed attempts too and shows the
      // order in which hosts were tried.
      hosts.emplace_back(host);
      if (failures > 0) {
        --failures;
        return fail("failed to start the reachability watcher: no netlink");
      }
      net::WatcherOptions options;
      // With the kernel not followed, a new snapshot is noticed when the test calls `refresh()`,
      // and the network of the test machine does not matter.
      options.follow_kernel = false;
      options.source = [this] {
        // Returns a copy under the lock, so the list stays whole if `set_carrier` replaces it at
        // the same moment.
        std::lock_guard lock(mutex);
        return snapshot;
      };
      return net::start_reachability_watcher(host, options);
    };
  }
  // The interface keeps its address and its up flag in both cases, and only the running flag
  // changes. A "disconnected" answer must therefore come from the lost carrier and not from a
  // missing interface.
  void set_carrier(bool up) {
    std::lock_guard lock(mutex);
    snapshot = {net::InterfaceAddress{"eth0",
                                      static_cast<unsigned>(IFF_UP) | (up ? static_cast<unsigned>(IFF_RUNNING) : 0u),
                                      net::InterfaceAddress::Family::ipv4,
                                      {10, 0, 0, 2}}};
  }
  // Runs the harness's runtime until `count` events arrived (bounded).
  bool events_reach(Harness& h, std::size_t count) {
    // Polls because the change may arrive after `refresh()` has returned. The limit is 500 rounds
    // of 10 ms, so about five seconds of waiting before the test fails instead of hanging.
    for (int i = 0; i < 500 && h.events().size() < count; ++i) {
      h.run_ready();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return h.events().size() >= count;
  }

  std::mutex mutex;
  std::vector<net::InterfaceAddress> snapshot;
  std::vector<std::string> hosts;
  // Number of start attempts still to fail: 1 makes the first host fail and the second succeed,
  // and 2 makes both fail.
  int failures = 0;
};

TEST_F(NetworkTest, StateAnsweredAndChangesForwarded) {
  // Set before the watcher starts, so that its first reading is already "connected".
  set_carrier(true);
  Harness h;
  register_network_commands(h.registry());
  ASSERT_TRUE(install_network_watcher(h.app().handle(), h.runtime().get_executor(), "api.example.test", fake_starter()));
  EXPECT_EQ(hosts, std::vector<std::string>{"api.example.test"});
  EXPECT_EQ(h.call("network_state", Json::object()), Reply::success("\"connected\""));
  // Gives the forwarder a chance to run; without it, an empty event list would say nothing about
  // whether the starting value is sent.
  h.run_ready();
  EXPECT_TRUE(h.events().empty());  // the starting value is not a change

  auto watch = h.states().get<NetworkWatch>();
  // The snapshot must change before `refresh()`, which would otherwise read the old list and find
  // no change.
  set_carrier(false);
  watch->watcher->refresh();
  ASSERT_TRUE(events_reach(h, 1));
  EXPECT_EQ(h.events().at(0), (RecordedEvent{"network:state-changed", R"({"state":"disconnected"})"}));
  EXPECT_EQ(h.call("network_state", Json::object()), Reply::success("\"disconnected\""));
  // The watcher's end ends the forwarder.
  watch->watcher.reset();
  // Lets work made ready by the reset run while the harness still exists.
  h.run_ready();
}

TEST_F(NetworkTest, RetriesWithLocalhostThenGivesUp) {
  set_carrier(true);
  {
    Harness h;
    failures = 1;
    ASSERT_TRUE(install_network_watcher(h.app().handle(), h.runtime().get_executor(), "api.example.test",
                                        fake_starter()));
    EXPECT_EQ(hosts, (std::vector<std::string>{"api.example.test", "localhost"}));
    auto watch = h.states().try_get<NetworkWatch>();
    ASSERT_NE(watch, nullptr);
    // Ends the watcher before the harness and its runtime leave this scope.
    watch->watcher.reset();
  }
  Harness h;
  register_network_commands(h.registry());
  // Both the given host and localhost fail now. The error reaches the caller with a `velmora_net:
  // ` prefix, and no state is left behind, so the command below is rejected as unmanaged.
  failures = 2;
  auto installed = install_network_watcher(h.app().handle(), h.runtime().get_executor(), "api.example.test",
                                           fake_starter());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "velmora_net: failed to start the reachability watcher: no netlink");
  EXPECT_EQ(h.states().try_get<NetworkWatch>(), nullptr);
  EXPECT_EQ(h.call("network_state", Json::object()),
            Reply::rejection("state not managed for field `state` on command `network_state`. You must call "
                             "`.manage()` before using this command"));
}

// --- second launches --------------------------------------------------------

class CountingWindow final : public WindowPresenter {
 public:
  void present() override { ++presented; }
  int presented = 0;
};

TEST(SecondLaunch, WindowComesForwardAndEachLinkIsForwardedOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::vector<RecordedEvent> events;
    std::optional<std::string> current;  // what the deep-link facility records
  };
  const std::vector<Case> cases = {
      {"no arguments", {"/usr/bin/velmora"}, {}, std::nullopt},
      {"one link",
       {"/usr/bin/velmora", "velmora://host/path?q=1"},
       {{"deep-link://new-url", R"(["velmora://host/path?q=1"])"}},
       "velmora://host/path?q=1"},
      {"two links in argument order",
       {"/usr/bin/velmora", "velmora://a", "velmora://b"},
       {{"deep-link://new-url", R"(["velmora://a"])"}, {"deep-link://new-url", R"(["velmora://b"])"}},
       std::nullopt},
      {"scheme in capitals",
       {"/usr/bin/velmora", "VELMORA://X"},
       {{"deep-link://new-url", R"(["velmora://X"])"}},
       "velmora://X"},
      {"other arguments", {"C:\\velmora.exe", "--flag", "https://example.com/"}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    CountingWindow window;
    DeepLinkFacility facility;
    // The facility and the second-launch handler get the same arguments separately, so what is
    // recorded and what is emitted are checked independently.
    facility.offer(c.argv);
    on_second_instance(h.app().handle(), &window, c.argv, "/somewhere");
    EXPECT_EQ(window.presented, 1);
    EXPECT_EQ(h.events(), c.events);
    EXPECT_EQ(facility.current(), c.current);
  }
  // Without a window the links still go out.
  Harness h;
  on_second_instance(h.app().handle(), nullptr, {"velmora", "velmora://x"}, "/");
  EXPECT_EQ(h.events().size(), 1u);
}

TEST(SecondLaunch, DeepLinkListenerTakesOnlyArraysOfUrls) {
  struct Case {
    std::string payload;
    std::vector<std::string> handled;
  };
  // A payload is taken whole or not at all: one entry that is no URL, or no string, also drops the
  // valid link before it. White space around the array is allowed, but other trailing text is not.
  // The scheme is not limited to the program's own, as the https row shows.
  const std::vector<Case> cases = {
      {R"(["velmora://auth/callback?code=1&state=2"])", {"velmora://auth/callback?code=1&state=2"}},
      {R"(["velmora://a", "https://example.com/b"])", {"velmora://a", "https://example.com/b"}},
      {R"( ["velmora://a"]  )", {"velmora://a"}},
      {R"([])", {}},
      {R"(["velmora://a"] x)", {}},
      {R"(["velmora://a", "not a url"])", {}},
      {R"(["velmora://a", 3])", {}},
      {R"("velmora://a")", {}},
      {R"({"url":"velmora://a"})", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    std::vector<std::string> handled;
    on_deep_link_urls(c.payload, [&](std::string url) { handled.push_back(std::move(url)); });
    EXPECT_EQ(handled, c.handled);
  }
}

// --- fonts ------------------------------------------------------------------

TEST(FontCommand, AnswersTheScanFromTheBlockingPool) {
  Harness h;
  runtime::BlockingPool pool(1);
  register_font_commands(h.registry(), pool);
  // The timeout is long because the command scans the fonts really installed on the machine.
  auto reply = h.call("list_monospace_fonts", Json::object(), std::chrono::seconds(60));
  ASSERT_TRUE(reply.ok) << reply.text;
  // Compared with a direct scan and not with fixed names, so the test does not depend on which
  // fonts the machine has.
  EXPECT_EQ(Json::parse(reply.text), Json(shell::list_system_monospace_families()));
}

}  // namespace
}  // namespace velmora::commands
