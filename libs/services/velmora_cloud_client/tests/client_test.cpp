// The token store against gnome-keyring, and the authorised requests, the
// account requests and the model proxy streams against the fake cloud
// service over TLS.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "support.hpp"
#include "velmora/llm/providers.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::cloud_client {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::CloudFixture;
using testing::Scripted;
using velmora::testing::run_program;

// Flattens success and failure into one string, so that a test can compare either with a single
// expectation.
std::string text_of(const CloudResult<MeResponse>& me) {
  return me ? "user " + me->user_id : format_cloud_error(me.error());
}

// Returns once every job `pool` took before the call has ended, false when
// that did not come within its bound: each of its threads runs one of these
// at once, which it takes only after the jobs queued before them.
bool drain_pool(runtime::BlockingPool& pool) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned arrived = 0;
    bool open = false;
  };
  // Shared with the jobs, because one that starts late may still use the gate after this function
  // has returned on a timeout.
  auto gate = std::make_shared<Gate>();
  const unsigned threads = pool.thread_count();
  for (unsigned i = 0; i < threads; ++i) {
    pool.post([gate, threads] {
      std::unique_lock lock(gate->mutex);
      ++gate->arrived;
      gate->changed.notify_all();
      // Holds the thread until the gate opens, so no thread can take two of these jobs. With 2
      // threads, `arrived` reaches 2 only when both have finished their earlier work.
      gate->changed.wait_for(lock, 10s, [&] { return gate->open; });
    });
  }
  std::unique_lock lock(gate->mutex);
  const bool all = gate->changed.wait_for(lock, 10s, [&] { return gate->arrived == threads; });
  // Opened after a timeout too, so that waiting jobs end at once and later ones do not wait at
  // all.
  gate->open = true;
  gate->changed.notify_all();
  return all;
}

// Asks the credential store through a separate program, so the check does not depend on the
// store's own cache or reading code. A missing entry shows as an empty string.
std::string secret_tool_lookup(const std::string& account) {
  return run_program({"secret-tool", "lookup", "service", "velmora-cloud", "account", account}).out;
}

TEST(CloudTokens, PairLivesInTheSecretServiceAcrossRestarts) {
  runtime::BlockingPool pool(2);
  auto first = std::make_shared<KeyringTokenStore>("token-user", pool);
  // Removes what an earlier run may have left under this user.
  ASSERT_TRUE(runtime::block_on(first->clear()));
  EXPECT_FALSE(*runtime::block_on(first->load()));

  ASSERT_TRUE(runtime::block_on(first->save({core::SecretString("acc-1"), core::SecretString("ref-1")})));
  EXPECT_EQ(secret_tool_lookup("token-user:access_token"), "acc-1");
  EXPECT_EQ(secret_tool_lookup("token-user:refresh_token"), "ref-1");

  // A new store (a restart) reads the pair from the credential store.
  KeyringTokenStore second("token-user", pool);
  auto loaded = runtime::block_on(second.load());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->access_token.expose(), "acc-1");
  EXPECT_EQ((*loaded)->refresh_token.expose(), "ref-1");

  // A save whose refresh write fails: this run keeps the previous pair, the
  // next one reads the new access token with the previous refresh token.
  const std::string too_long(1281, 'x');
  // 1281 characters take 2562 bytes in UTF-16, two over the limit of 2560. The access token is
  // written first and fits, so only the refresh write fails.
  auto failed = runtime::block_on(second.save({core::SecretString("acc-2"), core::SecretString(too_long)}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(format_cloud_error(failed.error()),
            "Keychain error: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  // Answered from the cache that the load above filled, which the failed save did not touch.
  EXPECT_EQ((*runtime::block_on(second.load()))->access_token.expose(), "acc-1");
  KeyringTokenStore third("token-user", pool);
  // This store has no cache yet, so it shows what the entries really hold.
  auto mixed = runtime::block_on(third.load());
  EXPECT_EQ((*mixed)->access_token.expose(), "acc-2");
  EXPECT_EQ((*mixed)->refresh_token.expose(), "ref-1");

  // Entries deleted behind the program's back do not sign this run out.
  run_program({"secret-tool", "clear", "service", "velmora-cloud", "account", "token-user:access_token"});
  // The pair was cached by the load into `mixed`, so the entries are not read again.
  EXPECT_TRUE(*runtime::block_on(third.load()));
  // ... but a new run finds only the refresh entry: not signed in.
  EXPECT_FALSE(*runtime::block_on(KeyringTokenStore("token-user", pool).load()));

  // The access entry is already gone here, so this also shows that clear goes on to remove the
  // refresh entry.
  ASSERT_TRUE(runtime::block_on(third.clear()));
  EXPECT_FALSE(*runtime::block_on(third.load()));
  EXPECT_EQ(secret_tool_lookup("token-user:refresh_token"), "");
  ASSERT_TRUE(runtime::block_on(third.clear()));  // nothing stored: still fine
}

TEST(CloudTokens, DeviceUserNameFallsBack) {
  struct Case {
    // No value means that the variable is unset for the case.
    std::optional<std::string> user;
    std::optional<std::string> username;
    std::string expected;
  };
  // In the third case USER is set but is not valid UTF-8, so the name comes from USERNAME.
  const std::vector<Case> cases = {
      {"alice", "bob", "alice"},
      {std::nullopt, "bob", "bob"},
      {std::string("\xff\xfe"), "bob", "bob"},
      {std::nullopt, std::nullopt, "velmora-default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    velmora::testing::EnvGuard env;
    if (c.user) env.set("USER", *c.user);
    else env.unset("USER");
    if (c.username) env.set("USERNAME", *c.username);
    else env.unset("USERNAME");
    EXPECT_EQ(device_user_name(), c.expected);
  }
  // The default client's store keys its entries by that name.
  velmora::testing::EnvGuard env;
  env.unset("USER").unset("USERNAME");
  runtime::BlockingPool pool(1);
  auto client = default_client("https://127.0.0.1:1", false, pool);
  ASSERT_TRUE(client);
  // Only the client's token store is used here; the test makes no request to the service.
  ASSERT_TRUE(runtime::block_on((*client)->tokens().save({core::SecretString("a"), core::SecretString("r")})));
  EXPECT_EQ(secret_tool_lookup("velmora-default:access_token"), "a");
  EXPECT_EQ(secret_tool_lookup("velmora-default:refresh_token"), "r");
  // Takes the entries out of the credential store again, since they would outlast the test.
  ASSERT_TRUE(runtime::block_on((*client)->tokens().clear()));
}

TEST(CloudRequests, NotSignedInSendsNothing) {
  CloudFixture f;
  EXPECT_EQ(text_of(runtime::block_on(f.client->me())), "Not signed in \u2014 complete the sign-in flow first");
  // An empty request log shows that the missing pair was noticed before anything went out.
  EXPECT_TRUE(f.cloud.requests().empty());
}

TEST(CloudRequests, ExpiredTokenIsRenewedOnceAndTheRequestRepeated) {
  CloudFixture f;
  f.sign_in("stale", "refresh-0");
  f.cloud.set_tokens("access-0", "refresh-0");  // the service has moved on
  EXPECT_EQ(text_of(runtime::block_on(f.client->me())), "user u-1");
  // A renewal replaces both tokens, and the new pair must reach the store, not just the repeated
  // request.
  EXPECT_EQ(f.stored_pair(), "access-1/refresh-1");
  const auto refreshes = f.cloud.requests_to("/auth/refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].body, R"({"refresh_token":"refresh-0"})");
  // The refresh token travels in the body, and the expired access token is not sent along.
  EXPECT_EQ(refreshes[0].header_count("authorization"), 0u);
  EXPECT_EQ(refreshes[0].header("content-type"), "application/json");
  const auto mes = f.cloud.requests_to("/me");
  ASSERT_EQ(mes.size(), 2u);
  // The first request carries the stale token and is refused; the second is the repeat after the
  // renewal.
  EXPECT_EQ(mes[0].header("authorization"), "Bearer stale");
  EXPECT_EQ(mes[1].header("authorization"), "Bearer access-1");
  EXPECT_EQ(mes[1].header("user-agent"), "velmora-app/6.5.5");
}

TEST(CloudRequests, ConcurrentRefusalsShareOneRenewal) {
  constexpr int k_flights = 6;
  CloudFixture f;
  f.sign_in("stale", "refresh-0");
  f.cloud.set_tokens("access-0", "refresh-0");
  // Holding the refresh for all six refusals makes every flight fail with the stale token before a
  // new one exists. Otherwise a late flight could start with the renewed token and prove nothing
  // about sharing.
  f.cloud.hold_refresh_until_refusals(k_flights);
  auto results = runtime::block_on([&]() -> asio::awaitable<std::vector<std::string>> {
    auto executor = co_await asio::this_coro::executor;
    std::vector<runtime::TaskHandle<std::string>> flights;
    for (int i = 0; i < k_flights; ++i) {
      // The client is a parameter and not a capture: the lambda is a temporary that is gone before
      // the coroutine ends, while parameters are kept in the coroutine's own frame.
      flights.push_back(runtime::spawn(executor, [](std::shared_ptr<CloudClient> c) -> asio::awaitable<std::string> {
        auto me = co_await c->me();
        co_return text_of(me);
      }(f.client)));
    }
    std::vector<std::string> out;
    for (auto& flight : flights) {
      auto done = co_await flight.join();
      out.push_back(done ? *done : std::string("task failed"));
    }
    co_return out;
  }());
  EXPECT_EQ(results, std::vector<std::string>(k_flights, "user u-1"));
  EXPECT_EQ(f.cloud.refresh_calls(), 1);
  const auto mes = f.cloud.requests_to("/me");
  // Six flights with two requests each make 12.
  ASSERT_EQ(mes.size(), 2u * k_flights);  // each request once, and once again
  int renewed = 0;
  for (const auto& r : mes) renewed += r.header("authorization") == "Bearer access-1" ? 1 : 0;
  // Six of the 12 carry the new token, so the first round went out without it.
  EXPECT_EQ(renewed, k_flights);
  EXPECT_EQ(f.stored_pair(), "access-1/refresh-1");
}

TEST(CloudRequests, RenewalAndRepeatOutcomes) {
  struct Case {
    const char* name;
    std::optional<Scripted> refresh;  // none: the fake's own renewal
    std::optional<Scripted> me;       // a reply for "/me" whatever the token
    // The expected text; "URL" in it stands for the fake service's address, which is filled in
    // below.
    std::string text;
    // The pair left in the store afterwards, or "none" when the client has been signed out.
    std::string stored;
    int me_requests;
    int refresh_requests;
  };
  // A refresh refused with 401 or 403 ends the session and clears the pair. Other refresh
  // failures, 500, 429 or an incomplete reply, keep it, so a later request can try again. Of the
  // replies to the request itself, only 401 starts a renewal.
  const std::vector<Case> cases = {
      {"refresh rejected 403", Scripted{403, R"({"error":"revoked"})"}, std::nullopt,
       "Authentication required \u2014 please sign in again", "none", 1, 1},
      {"refresh rejected 401", Scripted{401, ""}, std::nullopt, "Authentication required \u2014 please sign in again",
       "none", 1, 1},
      {"refresh fails 500", Scripted{500, "upstream down"}, std::nullopt, "Cloud returned status 500: upstream down",
       "stale/refresh-0", 1, 1},
      {"refresh rate limited", Scripted{429, R"({"error":"rate_limit_exceeded","retry_after_seconds":3})"},
       std::nullopt, "Cloud rate limit hit: rate_limit_exceeded", "stale/refresh-0", 1, 1},
      {"refresh reply without refresh_token", Scripted{200, R"({"access_token":"x"})"}, std::nullopt,
       "HTTP transport error: error decoding response body for url (URL/auth/refresh): missing field `refresh_token`",
       "stale/refresh-0", 1, 1},
      {"repeat refused again", std::nullopt, Scripted{401, ""}, "Authentication required \u2014 please sign in again",
       "none", 2, 1},
      {"request forbidden: no renewal", std::nullopt, Scripted{403, R"({"error":"model_not_allowed"})"},
       "Cloud rejected model: model_not_allowed", "stale/refresh-0", 1, 0},
      {"not found: no renewal", std::nullopt, Scripted{404, "no such thing"},
       "Cloud returned status 404: no such thing", "stale/refresh-0", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloudFixture f;
    f.sign_in("stale", "refresh-0");
    if (c.me) {
      f.cloud.script("/me", *c.me);
      // For 403 and 404 the service is made to accept the stored pair, so the scripted reply is
      // the only reason for the failure. The 401 case needs a working renewal instead.
      if (c.me->status != 401) f.cloud.set_tokens("stale", "refresh-0");
    } else {
      f.cloud.set_tokens("access-0", "refresh-0");
    }
    if (c.refresh) f.cloud.script("/auth/refresh", *c.refresh);
    std::string expected = c.text;
    // Replaces the three letters of the placeholder; texts without it stay as they are.
    if (auto at = expected.find("URL"); at != std::string::npos) expected.replace(at, 3, f.cloud.url());
    EXPECT_EQ(text_of(runtime::block_on(f.client->me())), expected);
    EXPECT_EQ(f.stored_pair(), c.stored);
    EXPECT_EQ(f.cloud.requests_to("/me").size(), static_cast<std::size_t>(c.me_requests));
    EXPECT_EQ(f.cloud.refresh_calls(), c.refresh_requests);
  }
}

TEST(CloudRequests, TransportFailureNamesTheAddress) {
  CloudFixture f;
  f.sign_in();
  auto web = build_cloud_http_client(false, f.trust());
  CloudClient nowhere("https://127.0.0.1:1", *web, f.tokens);
  const std::string text = text_of(runtime::block_on(nowhere.me()));
  // Only the start is compared, because the cause after it comes from the transport layer and can
  // differ between systems.
  EXPECT_TRUE(text.starts_with("HTTP transport error: error sending request for url (https://127.0.0.1:1/me): "))
      << text;
  // Failing to reach the service says nothing about the tokens, so they are kept.
  EXPECT_EQ(f.stored_pair(), "access-0/refresh-0");
}

TEST(CloudAccount, TermsAndSignOut) {
  CloudFixture f;
  f.sign_in("stale", "refresh-0");
  f.cloud.set_tokens("access-0", "refresh-0");
  ASSERT_TRUE(runtime::block_on(f.client->accept_terms("2026-01")));
  EXPECT_EQ(f.cloud.last_terms_version(), "2026-01");
  const auto terms = f.cloud.requests_to("/account/accept-terms");
  // Two requests, because the first one carried the stale token and was refused.
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0].body, R"({"version":"2026-01"})");
  EXPECT_EQ(terms[1].body, terms[0].body);  // the repeat sends the same bytes

  ASSERT_TRUE(runtime::block_on(f.client->signout()));
  EXPECT_EQ(f.stored_pair(), "none");
  EXPECT_EQ(f.cloud.requests_to("/auth/signout").size(), 1u);
  // Signed out: nothing is sent.
  ASSERT_TRUE(runtime::block_on(f.client->signout()));
  EXPECT_EQ(f.cloud.requests_to("/auth/signout").size(), 1u);

  // An unreachable service still signs out locally.
  f.sign_in();
  auto web = build_cloud_http_client(false, f.trust());
  // Shares the fixture's token store, so the fixture can see what this client clears.
  CloudClient nowhere("https://127.0.0.1:1", *web, f.tokens);
  ASSERT_TRUE(runtime::block_on(nowhere.signout()));
  EXPECT_EQ(f.stored_pair(), "none");
}

TEST(CloudAccount, SignOutWaitsForARenewalInFlight) {
  CloudFixture f;
  f.sign_in("stale", "refresh-0");
  f.cloud.set_tokens("access-0", "refresh-0");
  // Keeps the renewal open until release_refresh, so that the sign-out is sure to overlap with it.
  f.cloud.hold_refresh();
  auto outcome = runtime::block_on([&]() -> asio::awaitable<std::string> {
    auto executor = co_await asio::this_coro::executor;
    auto me = runtime::spawn(executor, [](std::shared_ptr<CloudClient> c) -> asio::awaitable<std::string> {
      auto got = co_await c->me();
      co_return text_of(got);
    }(f.client));
    // The renewal is on its way when the sign-out starts.
    asio::steady_timer poll(executor);
    // Waits at most 500 times 10 ms, about 5 s, so a renewal that never starts cannot hang the
    // test.
    for (int i = 0; i < 500 && f.cloud.refresh_calls() == 0; ++i) {
      poll.expires_after(10ms);
      co_await poll.async_wait(asio::use_awaitable);
    }
    auto out = runtime::spawn(executor, [](std::shared_ptr<CloudClient> c) -> asio::awaitable<std::string> {
      auto done = co_await c->signout();
      co_return done ? std::string("signed out") : format_cloud_error(done.error());
    }(f.client));
    // The sign-out has read its reply: it now waits for the renewal, where
    // one that did not wait has cleared the store on the pool by the time
    // the pool's earlier jobs have all ended.
    for (int i = 0; i < 500 && f.cloud.signouts_read() == 0; ++i) {
      poll.expires_after(10ms);
      co_await poll.async_wait(asio::use_awaitable);
    }
    EXPECT_TRUE(drain_pool(f.pool));
    // Must come after the drain. Released earlier, the renewal could finish first, and a sign-out
    // that does not wait would go unnoticed.
    f.cloud.release_refresh();
    auto me_done = co_await me.join();
    auto out_done = co_await out.join();
    co_return (me_done ? *me_done : "task failed") + " | " + (out_done ? *out_done : "task failed");
  }());
  // The request still succeeds, since its renewal was allowed to finish before the store was
  // cleared.
  EXPECT_EQ(outcome, "user u-1 | signed out");
  // The renewed pair did not outlive the sign-out.
  EXPECT_EQ(f.stored_pair(), "none");
}

// A chat turn through a cloud provider of the model layer.
struct Turn {
  std::string error;  // the opening's failure
  // The text deltas joined in the order they came.
  std::string text;
  // Usage reports and stream errors as text, in order of arrival.
  std::vector<std::string> items;
};

// Opens a stream through the provider of the chosen protocol and reads it to its end. A failed
// opening goes into `error`, while a failure during the stream becomes an item, so tests can tell
// the two apart.
Turn run_turn(std::shared_ptr<CloudClient> client, bool messages, std::string model) {
  auto provider = messages ? llm::make_cloud_messages_provider(client, std::nullopt)
                           : llm::make_cloud_responses_provider(client, std::nullopt);
  llm::TurnRequest request;
  request.model = std::move(model);
  request.messages.push_back(llm::UserMessage{"show the interfaces"});
  // Capturing by reference works here because block_on returns only when the coroutine has its
  // result, so the locals outlive it.
  return runtime::block_on([&]() -> asio::awaitable<Turn> {
    Turn turn;
    auto opened = co_await provider->stream(std::move(request));
    if (!opened) {
      turn.error = opened.error().text();
      co_return turn;
    }
    // The bound stops a stream that never reports its end.
    for (int i = 0; i < 1000; ++i) {
      auto item = co_await (*opened)->next();
      // An empty optional is the normal end of the stream; an error inside a filled one is
      // recorded and reading goes on.
      if (!item) break;
      if (!*item) {
        turn.items.push_back("error: " + item->error().text());
      } else if (auto* delta = std::get_if<llm::TextDelta>(&**item)) {
        turn.text += delta->text;
      } else if (auto* usage = std::get_if<llm::TokenUsage>(&**item)) {
        // Written as input/output, so 12 uncached input tokens and 7 output tokens give "usage
        // 12/7".
        turn.items.push_back("usage " + std::to_string(usage->input_uncached) + "/" + std::to_string(usage->output));
      }
    }
    co_return turn;
  }());
}

TEST(CloudProxy, BothStreamsCarryATurnWithTheRenewal) {
  struct Case {
    bool messages;
    const char* model;
    const char* path;
  };
  // Runs the same turn over both protocols, each against a fresh fixture with a stale token, so
  // both must renew before any text arrives.
  for (const auto& c : {Case{true, "claude-sonnet", "/v1/messages"}, Case{false, "gpt-5", "/v1/responses"}}) {
    SCOPED_TRACE(c.path);
    CloudFixture f;
    f.sign_in("stale", "refresh-0");
    f.cloud.set_tokens("access-0", "refresh-0");
    const Turn turn = run_turn(f.client, c.messages, c.model);
    EXPECT_EQ(turn.error, "");
    EXPECT_EQ(turn.text, "Hello from the proxy");
    ASSERT_FALSE(turn.items.empty());
    EXPECT_EQ(turn.items.back(), "usage 12/7");
    const auto sent = f.cloud.requests_to(c.path);
    // The refused attempt and its repeat. The turn above shows no trace of the refusal.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("authorization"), "Bearer access-1");
    // The body has to survive the first attempt unchanged to be sent again.
    EXPECT_EQ(sent[1].body, sent[0].body);
    const auto body = json::parse(sent[1].body);
    EXPECT_EQ(body["model"], c.model);
    EXPECT_EQ(body["stream"], true);
  }
}

TEST(CloudProxy, FailuresOfTheStreams) {
  {
    CloudFixture f;
    // The missing pair shows up as a failed opening, with the same text as for account requests.
    EXPECT_EQ(run_turn(f.client, true, "claude-x").error, "Not signed in \u2014 complete the sign-in flow first");
    EXPECT_TRUE(f.cloud.requests().empty());
  }
  {
    CloudFixture f;
    f.sign_in();
    // The error name in the body decides the message; the status 402 does not appear in it.
    f.cloud.script("/v1/responses", Scripted{402, R"({"error":"spend_paused","paused_until":"tomorrow"})"});
    EXPECT_EQ(run_turn(f.client, false, "gpt-5").error, "Cloud spend pause active: spend_paused");
  }
  {
    // A proxy that goes silent mid-stream: the stream ends instead of hanging.
    CloudFixture f(CloudClientTimes{.request_timeout = 30s, .stream_idle_timeout = 300ms});
    f.sign_in();
    f.cloud.stall_streams();
    const Turn turn = run_turn(f.client, true, "claude-x");
    // The opening succeeded, so the silence must be reported by the stream itself. The idle limit
    // of 300 ms runs out long before the request limit of 30 s, and its value appears in the last
    // item.
    EXPECT_EQ(turn.error, "");
    ASSERT_FALSE(turn.items.empty());
    EXPECT_TRUE(turn.items.back().find("no reply data for 300 ms") != std::string::npos) << turn.items.back();
  }
}

}  // namespace
}  // namespace velmora::cloud_client
