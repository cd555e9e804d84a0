/*
 * Checks how long secrets stay in the memory cache and how resolving, testing and enrolling a
 * secret use and change it. The cache asks a clock that the tests move by hand, so a lifetime of
 * 60 seconds passes without waiting; only the sweep also runs on a real timer. The resolution
 * tests use an environment variable as the backend and change it between calls, so the value that
 * comes back tells whether the cache or the backend answered. The last test calls the environment
 * backend directly, with no cache in between.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support.hpp"
#include "velmora/auth/backends/env.hpp"
#include "velmora/auth/commands.hpp"
#include "velmora/auth/registry.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::auth {
namespace {

namespace sr = inventory::secret_ref;
using inventory::SecretRef;
using std::chrono::seconds;
using testing::run_coro;

// A monotonic clock the test moves by hand.
struct FakeClock {
  // Held by shared pointer so that the function given to a cache sees later calls of advance(),
  // and remains valid even if it outlives this object.
  std::shared_ptr<std::atomic<std::int64_t>> nanos = std::make_shared<std::atomic<std::int64_t>>(0);
  // How often the time was asked for.
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  SecretCache::Clock function() const {
    // Captures copies of the pointers and not this object, so both sides go on using the same
    // counters.
    return [n = nanos, r = reads] {
      ++*r;
      return SecretCache::TimePoint(std::chrono::nanoseconds(n->load()));
    };
  }
  void advance(std::chrono::nanoseconds by) const { nanos->fetch_add(by.count()); }
};

// Marks the probed backends as not installed. Environment references need no probe and still work.
ProbeResults probes() {
  return ProbeResults{BackendAvailability::needs_install("none"),
                      OpProbe{std::nullopt, BackendAvailability::needs_install("none")},
                      BackendAvailability::needs_install("none")};
}

TEST(SecretCacheTest, EntriesLiveStrictlyLessThanTheirLifetime) {
  FakeClock clock;
  SecretCache cache(seconds(60), clock.function());
  const SecretRef ref{sr::Env{"A"}};
  // Stored at time 0 with a lifetime of 60 seconds: a read at 59 finds it, and a read at 60 no
  // longer does.
  cache.insert(ref, core::SecretString("one"));

  clock.advance(seconds(59));
  auto hit = cache.get(ref);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->expose(), "one");
  auto again = cache.get(ref);
  EXPECT_NE(hit->expose().data(), again->expose().data()) << "each hit is a copy of its own";

  clock.advance(seconds(1));  // exactly at the expiry
  EXPECT_FALSE(cache.get(ref).has_value());
  EXPECT_EQ(cache.size(), 0u) << "an expired entry that is read is removed";
}

TEST(SecretCacheTest, KeysAreWholeReferencesAndInsertReplaces) {
  FakeClock clock;
  SecretCache cache(seconds(60), clock.function());
  // Each call makes a new shared pointer for the inner reference. Equal keys therefore hold
  // different pointers, and lookups succeed only if the nested reference is compared by value.
  auto key_ref = [](std::string pass_key) {
    return SecretRef{sr::SshKey{"/k", std::make_shared<const SecretRef>(SecretRef{sr::Keyring{std::move(pass_key)}})}};
  };
  cache.insert(key_ref("a"), core::SecretString("first"));
  cache.insert(key_ref("b"), core::SecretString("second"));
  EXPECT_EQ(cache.size(), 2u);
  cache.insert(key_ref("a"), core::SecretString("third"));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.get(key_ref("a"))->expose(), "third");
  EXPECT_EQ(cache.get(key_ref("b"))->expose(), "second");
  cache.forget(key_ref("a"));
  // Forgetting a reference that was never stored changes nothing.
  cache.forget(key_ref("never"));
  EXPECT_FALSE(cache.get(key_ref("a")).has_value());
  EXPECT_EQ(cache.size(), 1u);
}

TEST(SecretCacheTest, EvictionRemovesOnlyExpiredEntries) {
  FakeClock clock;
  SecretCache cache(seconds(60), clock.function());
  // OLD expires at 60 and NEW, stored at 30, at 90. The first eviction runs at 60 and removes just
  // OLD, the second at 90 removes NEW.
  cache.insert(SecretRef{sr::Env{"OLD"}}, core::SecretString("o"));
  clock.advance(seconds(30));
  cache.insert(SecretRef{sr::Env{"NEW"}}, core::SecretString("n"));
  clock.advance(seconds(30));
  cache.evict_expired();
  // The size is checked before any get(), which would itself remove an expired entry and hide a
  // failed eviction.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.get(SecretRef{sr::Env{"NEW"}}).has_value());
  clock.advance(seconds(30));
  cache.evict_expired();
  EXPECT_EQ(cache.size(), 0u);
}

TEST(SecretCacheTest, SweepEvictsOnEveryTickUntilStopped) {
  FakeClock clock;
  runtime::BlockingPool pool(1);
  auto registry = std::make_shared<SecretRegistry>(probes(), testing::registry_options(pool, clock.function()));
  registry->cache().insert(SecretRef{sr::Env{"A"}}, core::SecretString("a"));

  boost::asio::io_context context;
  // The sweep's 5 ms period is real time, while the age of entries follows the fake clock, so
  // ticks alone let nothing expire.
  boost::asio::co_spawn(context, sweep_secret_cache(registry, std::chrono::milliseconds(5)), boost::asio::detached);
  // The first tick comes at once and looks at the time; nothing has expired
  // yet.
  const int before = clock.reads->load();
  // Waits for at most 400 turns of 10 ms, about four seconds, so a sweep that does nothing fails
  // the test instead of hanging it.
  for (int i = 0; i < 400 && clock.reads->load() == before; ++i) {
    context.run_one_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(clock.reads->load(), before) << "the sweep never ticked";
  EXPECT_EQ(registry->cache().size(), 1u);

  clock.advance(seconds(60));
  // The loop asks only for the size and reads no entry, which leaves the removal to the sweep.
  for (int i = 0; i < 400 && registry->cache().size() != 0; ++i) {
    context.run_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(registry->cache().size(), 0u);
  // The context was declared after the pool and the registry, so it is destroyed before them,
  // together with the suspended sweep.
  context.stop();
}

// Order matters here: registry_ is built from clock_ and pool_, so both must be declared above it,
// and they also outlive it.
class ResolutionTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  runtime::BlockingPool pool_{2};
  SecretRegistry registry_{probes(), testing::registry_options(pool_, clock_.function())};
  testing::EnvGuard env_;
  const SecretRef ref_{sr::Env{"VELMORA_AUTH_TEST_SECRET"}};
};

TEST_F(ResolutionTest, AResolvedValueIsServedFromMemoryForItsLifetime) {
  env_.set("VELMORA_AUTH_TEST_SECRET", "first");
  auto one = run_coro(resolve_secret(registry_, ref_));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->expose(), "first");

  // The backend would now answer differently; the cache still serves.
  env_.set("VELMORA_AUTH_TEST_SECRET", "second");
  auto two = run_coro(resolve_secret(registry_, ref_));
  EXPECT_EQ(two->expose(), "first");
  EXPECT_NE(one->expose().data(), two->expose().data());

  // The entry has now reached its full lifetime, so the backend is asked again and the changed
  // value shows.
  clock_.advance(seconds(60));
  auto three = run_coro(resolve_secret(registry_, ref_));
  EXPECT_EQ(three->expose(), "second");
}

TEST_F(ResolutionTest, FailuresAreNeverCached) {
  env_.unset("VELMORA_AUTH_TEST_SECRET");
  auto missing = run_coro(resolve_secret(registry_, ref_));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "no entry for env reference");
  EXPECT_EQ(registry_.cache().size(), 0u);
  env_.set("VELMORA_AUTH_TEST_SECRET", "now set");
  // The clock has not moved since the failure, so a remembered failure would still be answered
  // here.
  EXPECT_EQ(run_coro(resolve_secret(registry_, ref_))->expose(), "now set");
}

TEST_F(ResolutionTest, TheSecretTestBypassesTheCacheAndRefreshesIt) {
  env_.set("VELMORA_AUTH_TEST_SECRET", "old");
  ASSERT_TRUE(run_coro(resolve_secret(registry_, ref_)).has_value());
  env_.set("VELMORA_AUTH_TEST_SECRET", "\xC3\xA9\xC3\xA9\xC3\xA9");  // three characters, six bytes
  auto tested = run_coro(test_profile_secret(registry_, ref_));
  ASSERT_TRUE(tested.has_value());
  // The length counts bytes and not characters: each of the three characters takes two bytes in
  // UTF-8.
  EXPECT_EQ(tested->length, 6u);
  EXPECT_EQ(encode_secret_test_result(*tested), R"({"length":6})");
  // By the clock the entry "old" would still be live, so getting the new value shows that the
  // secret test did away with it.
  EXPECT_EQ(run_coro(resolve_secret(registry_, ref_))->expose(), "\xC3\xA9\xC3\xA9\xC3\xA9");

  // A failing test drops the cached value and caches nothing.
  env_.unset("VELMORA_AUTH_TEST_SECRET");
  auto failed = run_coro(test_profile_secret(registry_, ref_));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "no entry for env reference");
  EXPECT_EQ(registry_.cache().size(), 0u);
}

TEST_F(ResolutionTest, AFailedEnrollLeavesTheCachedValue) {
  env_.set("VELMORA_AUTH_TEST_SECRET", "cached");
  ASSERT_TRUE(run_coro(resolve_secret(registry_, ref_)).has_value());
  auto enrolled = run_coro(enroll_secret_value(registry_, ref_, core::SecretString("new")));
  ASSERT_FALSE(enrolled.has_value());
  // With the variable gone the backend has no answer, so "cached" can only come from memory.
  env_.unset("VELMORA_AUTH_TEST_SECRET");
  EXPECT_EQ(run_coro(resolve_secret(registry_, ref_))->expose(), "cached");
}

TEST(EnvBackendTest, ValuesAreTakenAsTheyStand) {
  testing::EnvGuard env;
  struct Case {
    std::optional<std::string> value;
    std::string expected;  // the value, or the error text
    bool ok;
  };
  // An empty value is a result and differs from an unset variable, blanks are kept, and bytes that
  // are not UTF-8 are an error naming the variable but not its content.
  const Case cases[] = {
      {std::string(), "", true},
      {std::string("  spaced\t "), "  spaced\t ", true},
      {std::nullopt, "no entry for env reference", false},
      {std::string("\xff\xfe"), "resolve failed: env var 'VELMORA_AUTH_ENV_CASE' is not valid UTF-8", false},
  };
  EnvBackend backend;
  for (const auto& c : cases) {
    if (c.value) {
      env.set("VELMORA_AUTH_ENV_CASE", *c.value);
    } else {
      env.unset("VELMORA_AUTH_ENV_CASE");
    }
    auto got = run_coro(backend.resolve_value(SecretRef{sr::Env{"VELMORA_AUTH_ENV_CASE"}}));
    // Stops the test on a mismatch, because the next line reads the value or the error according
    // to c.ok, and reading the one that is not there is undefined.
    ASSERT_EQ(got.has_value(), c.ok) << c.expected;
    EXPECT_EQ(c.ok ? std::string(got->expose()) : got.error().message(), c.expected);
  }
  // A name in the environment ends at the first "=", so no variable can be called "A=B". It is
  // reported as a missing entry and not as an error of its own.
  auto bad_name = run_coro(backend.resolve_value(SecretRef{sr::Env{"A=B"}}));
  EXPECT_EQ(bad_name.error().message(), "no entry for env reference");
}

}  // namespace
}  // namespace velmora::auth
