// The connect road with real sshd servers on loopback: jump chains, every
// hop's host-key question answered through the bridge, and the weak-algorithm
// question with its verdicts.

#include <future>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sshd_fixture.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/connect/connect_state.hpp"
#include "velmora/connect/ssh_connect.hpp"
#include "velmora/connect/ssh_prompts.hpp"

namespace velmora::connect {
namespace {

using namespace velmora::ssh::testing;
using Json = nlohmann::json;
using Reply = velmora::json::Reply;
using Connected = Result<DeviceConnection>;

boost::asio::awaitable<Connected> connect_id(ConnectEnv env, ConnectTarget target, std::string id) {
  auto device = co_await open_device_connection(env, std::move(target), id);
  co_return device;
}

// Notes each device whose consent is to be kept; `refuse` fails as a
// read-only inventory would.
boost::asio::awaitable<Result<void>> keep_consent(std::shared_ptr<std::vector<std::string>> kept, bool refuse,
                                                  std::string device_id) {
  kept->push_back(std::move(device_id));
  if (refuse) co_return fail("the inventory file is read-only");
  co_return Result<void>{};
}

class SshConnectTest : public ::testing::Test {
 protected:
  SshConnectTest()
      : state(std::make_shared<ConnectState>(*ssh::KnownHostsStore::load(tmp.path() / "known_hosts.toml"))) {
    h.states().manage(state);
    register_ssh_prompt_commands(h.registry());
    register_weak_crypto_commands(h.registry());
    key = make_key(tmp.path(), "id", "ed25519");
  }

  // A linux device or jump host on loopback with the test's key.
  ConnectTarget endpoint(std::uint16_t port) const {
    ConnectTarget t;
    t.vendor = inventory::parse_device_vendor("linux");
    t.host = "127.0.0.1";
    t.username = current_user();
    t.secret = key_ref(key.string());
    t.port = port;
    return t;
  }

  JumpHop hop(const std::string& id, std::uint16_t port) const {
    return JumpHop{id, "127.0.0.1", current_user(), key_ref(key.string()), port, false};
  }

  // `refuse`: the kept consent cannot be stored.
  ConnectEnv env(bool refuse = false) {
    RememberWeakCrypto remember = [kept = kept, refuse](std::string device_id) {
      return keep_consent(kept, refuse, std::move(device_id));
    };
    ConnectEnv e{h.app().handle(), test_registry(), state->prompts, state->known_hosts, std::move(remember)};
    e.attempt_limit = std::chrono::seconds(15);
    e.question_limit = std::chrono::seconds(20);
    return e;
  }

  void pin(const Sshd& sshd) {
    ASSERT_TRUE(state->known_hosts
                    ->pin_new_host_key("127.0.0.1", sshd.port(),
                                       *ssh::parse_pinned_fingerprint(key_fingerprint(tmp.path() / "host_ed25519.pub")),
                                       "ssh-ed25519")
                    .has_value());
  }

  template <class Done>
  bool pump_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    for (int i = 0; i < 200000 && !done() && std::chrono::steady_clock::now() < deadline; ++i) {
      h.runtime().restart();
      h.runtime().run_one_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  template <class T>
  T outcome(std::future<T>& pending) {
    if (!pump_until([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
      ADD_FAILURE() << "no outcome within the test's limit";
      return std::unexpected(Error{"no outcome"});
    }
    return pending.get();
  }

  std::future<Connected> connect(ConnectEnv e, ConnectTarget target, std::string id) {
    return boost::asio::co_spawn(h.runtime(), connect_id(std::move(e), std::move(target), std::move(id)),
                                 boost::asio::use_future);
  }

  // Every event of that name so far, waiting (bounded) until there are `n`.
  std::vector<Json> events(const std::string& name, std::size_t n) {
    std::vector<Json> found;
    pump_until([&] {
      found.clear();
      for (const auto& e : h.events()) {
        if (e.name == name) found.push_back(Json::parse(e.payload_json));
      }
      return found.size() >= n;
    });
    return found;
  }

  // Events of that name so far, without waiting.
  std::size_t count(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& e : h.events()) n += e.name == name ? 1 : 0;
    return n;
  }

  Json endpoint_args(std::uint16_t port, Json more) {
    more["host"] = "127.0.0.1";
    more["port"] = port;
    return Json{{"args", std::move(more)}};
  }

  TempDir tmp;
  bridge::testing::Harness h;
  std::shared_ptr<ConnectState> state;
  fs::path key;
  std::shared_ptr<std::vector<std::string>> kept = std::make_shared<std::vector<std::string>>();
};

// A device behind two jump hosts: each hop's new host key is asked in turn
// (farthest first) and answered through verify_host_key; a refusal at the
// second hop names it, and the device is not attempted.
TEST_F(SshConnectTest, TwoJumpHostsWithEveryQuestionAnswered) {
  TempDir d1, d2, d3;
  Sshd far(d1.path()), near(d2.path()), device(d3.path());
  for (auto* s : {&far, &near, &device}) s->authorize(key);
  ConnectTarget router = endpoint(device.port());
  router.hops = {hop("far", far.port()), hop("near", near.port())};

  auto declined = connect(env(), router, "router");
  auto asked = events("host-key:confirm", 1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["port"], far.port());
  EXPECT_EQ(h.call("verify_host_key", endpoint_args(far.port(), {{"trust", true}})), Reply::success("null"));
  asked = events("host-key:confirm", 2);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1]["port"], near.port());
  EXPECT_EQ(h.call("verify_host_key", endpoint_args(near.port(), {{"trust", false}})), Reply::success("null"));
  auto refused = outcome(declined);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "via jump host near (127.0.0.1:" + std::to_string(near.port()) +
                "): user declined to trust the host key for 127.0.0.1:" + std::to_string(near.port()));
  EXPECT_EQ(count("host-key:confirm"), 2u) << "the device was not attempted";

  // Again: the far hop is pinned now; the near hop and the device are asked.
  auto pending = connect(env(), router, "router");
  asked = events("host-key:confirm", 3);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2]["port"], near.port());
  EXPECT_EQ(h.call("verify_host_key", endpoint_args(near.port(), {{"trust", true}})), Reply::success("null"));
  asked = events("host-key:confirm", 4);
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[3]["port"], device.port());
  // Each question names its device, and a jump host its place in the chain.
  const std::pair<const char*, const char*> named[] = {{"far", "jump host 1 of 2 for router"},
                                                       {"near", "jump host 2 of 2 for router"},
                                                       {"near", "jump host 2 of 2 for router"},
                                                       {"router", nullptr}};
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(asked[i].value("device_id", ""), named[i].first);
    if (named[i].second == nullptr) {
      EXPECT_FALSE(asked[i].contains("hop"));
    } else {
      EXPECT_EQ(asked[i].value("hop", ""), named[i].second);
    }
  }
  EXPECT_EQ(h.call("verify_host_key", endpoint_args(device.port(), {{"trust", true}})), Reply::success("null"));
  auto connected = outcome(pending);
  ASSERT_TRUE(connected.has_value()) << connected.error().message;
  const auto& c = *connected->connection;
  EXPECT_EQ(c.port(), device.port());
  ASSERT_NE(c.parent(), nullptr);
  EXPECT_EQ(c.parent()->port(), near.port());
  ASSERT_NE(c.parent()->parent(), nullptr);
  EXPECT_EQ(c.parent()->parent()->port(), far.port());
  EXPECT_EQ(inventory::device_vendor_text(connected->vendor), "linux");
  EXPECT_FALSE(c.forward_agent());
}

// A server that offers only CBC ciphers: the question with its payload, then
// each verdict. Only "remember" hands the device to be kept, and a consent
// that cannot be kept still connects.
TEST_F(SshConnectTest, WeakCryptoVerdicts) {
  Sshd sshd(tmp.path(), {"Ciphers aes128-cbc,aes256-cbc"});
  sshd.authorize(key);
  ASSERT_NO_FATAL_FAILURE(pin(sshd));
  const auto port = std::to_string(sshd.port());
  struct Case {
    const char* name;
    Json verdict;
    bool refuse;          // the consent cannot be kept
    std::string failure;  // empty: connected
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"decline",
       {{"accept", false}, {"remember", true}},
       false,
       "user declined to allow weak crypto for 127.0.0.1:" + port,
       {}},
      {"allow once", {{"accept", true}, {"remember", false}}, false, "", {}},
      {"allow and remember", {{"accept", true}, {"remember", true}}, false, "", {"old"}},
      {"remember that cannot be kept", {{"accept", true}, {"remember", true}}, true, "", {"old"}},
  };
  std::size_t asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kept->clear();
    auto pending = connect(env(c.refuse), endpoint(sshd.port()), "old");
    const auto prompts = events("weak-crypto:confirm", ++asked);
    ASSERT_EQ(prompts.size(), asked);
    EXPECT_EQ(h.events().back().payload_json,
              "{\"host\":\"127.0.0.1\",\"port\":" + port +
                  ",\"device_id\":\"old\",\"kind\":\"Cipher\",\"offered\":[\"aes128-cbc\",\"aes256-cbc\"]}");
    EXPECT_EQ(h.call("weak_crypto_decision", endpoint_args(sshd.port(), c.verdict)), Reply::success("null"));
    auto result = outcome(pending);
    if (c.failure.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.failure);
    }
    EXPECT_EQ(*kept, c.kept);
  }
  // Allowed beforehand: the legacy set at once, without a question.
  auto allowed = endpoint(sshd.port());
  allowed.allow_weak_crypto = true;
  auto again = connect(env(), allowed, "old");
  auto result = outcome(again);
  EXPECT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(count("weak-crypto:confirm"), asked);
}

// The weak-algorithm question is bounded like the others, and a caller that
// gives up leaves no question behind.
TEST_F(SshConnectTest, WeakCryptoQuestionEndsWithItsWaiter) {
  Sshd sshd(tmp.path(), {"Ciphers aes128-cbc"});
  sshd.authorize(key);
  ASSERT_NO_FATAL_FAILURE(pin(sshd));
  const auto port = std::to_string(sshd.port());
  const Json verdict = endpoint_args(sshd.port(), {{"accept", true}, {"remember", true}});
  const Reply nothing_pending = Reply::rejection("no pending weak-crypto confirmation for 127.0.0.1:" + port);

  auto short_env = env();
  short_env.question_limit = std::chrono::seconds(1);
  auto unanswered = connect(short_env, endpoint(sshd.port()), "old");
  auto result = outcome(unanswered);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "timeout connecting to 127.0.0.1:" + port);
  EXPECT_EQ(events("weak-crypto:confirm", 1).size(), 1u);
  EXPECT_EQ(h.call("weak_crypto_decision", verdict), nothing_pending);

  boost::asio::cancellation_signal give_up;
  auto abandoned = boost::asio::co_spawn(h.runtime(), connect_id(env(), endpoint(sshd.port()), "old"),
                                         boost::asio::bind_cancellation_slot(give_up.slot(), boost::asio::use_future));
  ASSERT_EQ(events("weak-crypto:confirm", 2).size(), 2u);
  give_up.emit(boost::asio::cancellation_type::terminal);
  EXPECT_TRUE(pump_until([&] { return abandoned.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_THROW((void)abandoned.get(), std::exception);
  EXPECT_EQ(h.call("weak_crypto_decision", verdict), nothing_pending);
  EXPECT_TRUE(kept->empty());
}

}  // namespace
}  // namespace velmora::connect
