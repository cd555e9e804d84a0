// The cloud account commands and the browser sign-in through the bridge,
// against the fake cloud service over TLS and gnome-keyring's Secret Service;
// sign-in callbacks arrive through the real single-instance socket.
#include "velmora/commands/frame/cloud_commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/frame/second_instance.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/shell/single_instance.hpp"

namespace velmora::commands {
namespace {

using namespace std::chrono_literals;
using bridge::testing::RecordedEvent;
using Json = nlohmann::json;

// Joins a fake cloud service to a bridge harness. Commands go in through call and rejection,
// callbacks through launch_with; results are read from the recorded events and the token store.
class CloudCommandsTest : public ::testing::Test {
 protected:
  CloudCommandsTest() {
    // The commands share the fixture's client, so tokens they save show up in stored().
    h.states().manage(std::make_shared<CloudState>(f.client));
    register_cloud_commands(h.registry());
    install_signin_listener(bridge::AppHandle(h.app()), h.runtime().get_executor());
  }

  // Expects success and parses the reply. After a failure it records the error and returns null
  // JSON, so the test goes on.
  Json call(std::string_view name, Json args = Json::object()) {
    const auto r = h.call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    return r.ok ? Json::parse(r.text) : Json();
  }
  // Expects a refusal and returns its text, or an empty string if the command answered after all.
  std::string rejection(std::string_view name, Json args = Json::object()) {
    const auto r = h.call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " answered " << r.text;
    return r.ok ? std::string() : r.text;
  }
  std::string start_signin() {
    const std::string address = call("cloud_signin_start").get<std::string>();
    const std::string prefix = "https://api.velmora.app/auth/desktop?state=";
    EXPECT_TRUE(address.starts_with(prefix)) << address;
    const std::string state = address.substr(prefix.size());
    // The state is 64 lowercase hex digits, which is 32 bytes written in hex. Tests need the exact
    // value to build a matching callback.
    EXPECT_TRUE(std::regex_match(state, std::regex("[0-9a-f]{64}"))) << state;
    return state;
  }
  // A second launch's links, as the shell hands them over.
  void launch_with(const std::string& link) {
    on_second_instance(bridge::AppHandle(h.app()), nullptr, {"/usr/bin/velmora", link}, "/");
  }
  // Runs the runtime until `count` events reached the windows (bounded).
  std::vector<RecordedEvent> events_after(std::size_t count) {
    // The deadline turns a lost event into a failed comparison instead of a test that hangs.
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (h.events().size() < count && std::chrono::steady_clock::now() < end) {
      // An io_context that has run out of work stays stopped, and run_for would then return at
      // once; restart clears that for each round.
      h.runtime().restart();
      h.runtime().run_for(10ms);
      std::this_thread::sleep_for(2ms);
    }
    // Returns everything recorded since the harness was made, so callers pass a running total as
    // count, not the number of new events.
    return h.events();
  }
  // The access and refresh tokens joined by a slash, such as "A/R", or "none" when nothing is
  // stored.
  std::string stored() { return f.stored_pair(); }

  // Declared before the harness, so it is built first and destroyed last, while the commands in h
  // may still refer to its client.
  cloud_client::testing::CloudFixture f;
  bridge::testing::Harness h;
};

TEST_F(CloudCommandsTest, SignInCompletesThroughTheSingleInstanceSocket) {
  velmora::testing::TempDir folder;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<shell::Launch> launches;
  // The handler may run on another thread, so it only stores the launch under the lock and wakes
  // the test, which does the rest itself.
  auto first = shell::claim_single_instance(folder.path(), {{"/usr/bin/velmora"}, "/"}, [&](shell::Launch l) {
    std::lock_guard lock(mutex);
    launches.push_back(std::move(l));
    arrived.notify_all();
  });
  ASSERT_TRUE(first && std::holds_alternative<std::unique_ptr<shell::SingleInstance>>(*first));

  const std::string state = start_signin();
  // The values are form encoded to test the decoding: acc%2B1 must come out as acc+1, and ref+1 as
  // "ref 1", because a bare plus means a space.
  const std::string link = "velmora://auth/callback?state=" + state + "&access=acc%2B1&refresh=ref+1";
  // The same folder is already claimed, so this claim forwards its arguments to the first
  // instance. It never becomes the instance itself and passes an empty handler.
  auto second = shell::claim_single_instance(folder.path(), {{"/usr/bin/velmora", link}, "/tmp"}, {});
  ASSERT_TRUE(second && std::holds_alternative<shell::Forwarded>(*second));
  shell::Launch launch;
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return !launches.empty(); }));
    // Copied out under the lock, so the launch is handled without holding it.
    launch = launches.front();
  }
  on_second_instance(bridge::AppHandle(h.app()), nullptr, launch.argv, launch.cwd);

  // Only the outcome reaches the page: no event carries the link's tokens.
  EXPECT_EQ(events_after(1), (std::vector<RecordedEvent>{{"cloud:signin-success", "null"}}));
  EXPECT_EQ(stored(), "acc+1/ref 1");

  // The account commands now work for the signed-in user.
  f.cloud.set_tokens("acc+1", "ref 1");
  EXPECT_EQ(call("cloud_me"),
            Json::parse(R"({"user_id":"u-1","org_id":"o-1","usage":{"period_start":1700000000,"total_input_tokens":10,)"
                        R"("total_output_tokens":20},"notices":[],"org":{"org_id":"","name":"","role":""},)"
                        R"("requires_terms_acceptance":true,"terms_version":"2026-01",)"
                        R"("terms_url":"https://velmora.app/terms","privacy_url":"https://velmora.app/privacy"})"));
  // Shows that the command sends the stored token in its decoded form.
  EXPECT_EQ(f.cloud.requests_to("/me").at(0).header("authorization"), "Bearer acc+1");
}

TEST_F(CloudCommandsTest, EachCallbackFaultHasItsCode) {
  // Long enough for the token store to refuse it, which one of the cases below relies on.
  const std::string too_long(1281, 'x');
  struct Case {
    const char* name;
    std::string query;  // "S" stands for the pending state
    std::vector<RecordedEvent> events;
    std::string stored;
    bool still_pending;  // the pending state can still complete the sign-in
  };
  // The cases differ in whether the callback uses up the pending state. One that lacks a part or
  // names another state leaves it pending; one that gets as far as the store uses it up, even when
  // the store refuses the tokens.
  const std::vector<Case> cases = {
      {"no state", "access=A&refresh=R", {{"cloud:signin-error", R"("missing_state")"}}, "none", true},
      {"no access", "state=S&refresh=R", {{"cloud:signin-error", R"("missing_access")"}}, "none", true},
      {"no refresh", "state=S&access=A", {{"cloud:signin-error", R"("missing_refresh")"}}, "none", true},
      {"another state", "state=0123&access=A&refresh=R", {{"cloud:signin-error", R"("state_mismatch")"}}, "none", true},
      {"store refuses the tokens",
       "state=S&access=" + too_long + "&refresh=R",
       {{"cloud:signin-error", R"("token_store_failed")"}},
       "none",
       false},
      {"keys in any order, first of a repeated key",
       "access=A&state=S&refresh=R&access=B",
       {{"cloud:signin-success", "null"}},
       "A/R",
       false},
      {"empty access counts as present", "state=S&access=&refresh=R", {{"cloud:signin-success", "null"}}, "/R", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the store is emptied and the earlier events are counted, to
    // keep one case from reading the outcome of another.
    ASSERT_TRUE(runtime::block_on(f.tokens->clear()));
    const std::size_t before = h.events().size();
    const std::string state = start_signin();
    std::string query = c.query;
    // Swaps the placeholder for the real state, so "state=S&access=A" gets the 64 digits in place
    // of S, while "state=0123" stays as written. The search resumes behind the match and ends,
    // since the digits contain no "=S".
    for (auto at = query.find("=S"); at != std::string::npos; at = query.find("=S", at + 1)) {
      query.replace(at + 1, 1, state);
    }
    launch_with("velmora://auth/callback?" + query);
    auto events = events_after(before + c.events.size());
    // Drops the events of earlier cases, leaving just those this callback caused.
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(stored(), c.stored);
    // The pending state completes a later callback only while it is pending.
    ASSERT_TRUE(runtime::block_on(f.tokens->clear()));
    // Uses the form without a host, so the link is recognised by its path, whereas the first
    // callback is recognised by its host.
    launch_with("velmora:/auth/callback?state=" + state + "&access=late&refresh=late");
    events = events_after(before + c.events.size() + 1);
    ASSERT_EQ(events.size(), before + c.events.size() + 1);
    // Success shows that the first callback left the state pending; a mismatch shows that it was
    // used up.
    const RecordedEvent late = c.still_pending ? RecordedEvent{"cloud:signin-success", "null"}
                                               : RecordedEvent{"cloud:signin-error", R"("state_mismatch")"};
    EXPECT_EQ(events.back(), late);
  }
}

TEST_F(CloudCommandsTest, OtherLinksAndCancelledOrReplacedSignIns) {
  const std::string s1 = start_signin();
  // Not a sign-in callback: no outcome event (the page gets the link itself).
  launch_with("velmora://other/place?state=" + s1 + "&access=A&refresh=R");
  // Matches neither rule of is_signin_callback: the host is not auth, and the path does not start
  // with /auth/callback.
  launch_with("velmora://host/auth/elsewhere?state=" + s1);
  // An event that should not come cannot be waited for, so the runtime gets twenty turns in which
  // a wrong one would show up.
  for (int i = 0; i < 20; ++i) h.run_ready();
  for (const auto& e : h.events()) EXPECT_EQ(e.name, "deep-link://new-url");
  EXPECT_EQ(h.events().size(), 2u);

  // A second start replaces the first state.
  const std::string s2 = start_signin();
  EXPECT_NE(s1, s2);
  launch_with("velmora://auth/callback?state=" + s1 + "&access=A&refresh=R");
  // The third event in all, after the two plain links above.
  EXPECT_EQ(events_after(3).back(), (RecordedEvent{"cloud:signin-error", R"("state_mismatch")"}));
  // A cancelled sign-in accepts no callback.
  EXPECT_EQ(call("cloud_signin_cancel"), nullptr);
  // s2 was the pending state until the cancel, so the mismatch comes from the cancel and not from
  // a replacement.
  launch_with("velmora://auth/callback?state=" + s2 + "&access=A&refresh=R");
  EXPECT_EQ(events_after(4).back(), (RecordedEvent{"cloud:signin-error", R"("state_mismatch")"}));
  EXPECT_EQ(stored(), "none");
  // The page never learns a callback link, not even as the launch's current link.
  DeepLinkFacility facility;
  facility.offer({"/usr/bin/velmora", "velmora://auth/callback?state=" + s2 + "&access=A&refresh=R"});
  EXPECT_EQ(facility.current(), std::nullopt);
  // An ordinary link is taken up, which shows that the empty result above came from the callback
  // filter.
  facility.offer({"/usr/bin/velmora", "velmora://open/device"});
  EXPECT_EQ(facility.current(), "velmora://open/device");
}

TEST_F(CloudCommandsTest, AccountCommandsAgainstTheService) {
  EXPECT_EQ(rejection("cloud_me"), "Not signed in \u2014 complete the sign-in flow first");
  EXPECT_EQ(rejection("cloud_accept_terms", {{"version", "2026-01"}}),
            "Not signed in \u2014 complete the sign-in flow first");
  EXPECT_EQ(call("cloud_signout"), nullptr);
  // Without tokens, the three commands above are settled without a request, and signing out still
  // succeeds.
  EXPECT_TRUE(f.cloud.requests().empty());
  EXPECT_EQ(call("cloud_web_base_url"), "https://velmora.app");

  f.sign_in();
  EXPECT_EQ(call("cloud_me")["requires_terms_acceptance"], true);
  // Sent without its argument, so the refusal has to name the missing version.
  EXPECT_TRUE(rejection("cloud_accept_terms").find("version") != std::string::npos);
  EXPECT_EQ(call("cloud_accept_terms", {{"version", "2026-01"}}), nullptr);
  EXPECT_EQ(f.cloud.last_terms_version(), "2026-01");

  f.cloud.set_me(R"({"user_id":"u-1","org_id":"o-1"})");  // not an account reply
  EXPECT_TRUE(rejection("cloud_me")
                  .starts_with("HTTP transport error: error decoding response body for url (" + f.cloud.url() +
                               "/me): missing field `usage`"));
  // The error and the reason from the body both reach the message, the reason in brackets.
  f.cloud.script("/me", {402, R"({"error":"budget_exceeded","reason":"monthly cap"})"});
  EXPECT_EQ(rejection("cloud_me"), "Cloud quota exceeded: budget_exceeded (monthly cap)");

  EXPECT_EQ(call("cloud_signout"), nullptr);
  EXPECT_EQ(stored(), "none");
  // The earlier sign-out had no tokens and sent nothing, so only this one reached the service.
  EXPECT_EQ(f.cloud.requests_to("/auth/signout").size(), 1u);
  EXPECT_EQ(rejection("cloud_me"), "Not signed in \u2014 complete the sign-in flow first");
}

}  // namespace
}  // namespace velmora::commands
