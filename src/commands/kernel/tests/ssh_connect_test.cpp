// The connect flow with real sshd servers on loopback: jump chains, every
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
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/commands/kernel/kernel_state.hpp"
#include "velmora/commands/kernel/ssh_connect.hpp"
#include "velmora/commands/kernel/ssh_prompts.hpp"

namespace velmora::commands {
namespace {

using namespace velmora::ssh::testing;
using Json = nlohmann::json;
using Reply = velmora::json::Reply;
using Connected = Result<DeviceConnection>;

// Runs the two halves of a connect in one coroutine: a chain that does not resolve returns its
// error before anything is opened. All parameters are taken by value, so the coroutine frame owns
// them across every suspension; the caller's copies may be gone by then.
boost::asio::awaitable<Connected> connect_id(ConnectEnv env, std::shared_ptr<InventoryStore> inventory, std::string id) {
  auto target = co_await resolve_jump_chain(*inventory, id);
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto device = co_await open_device_connection(env, std::move(*target), id);
  co_return device;
}

// Stops after the chain, for cases that need no server. The id is a value because
// JumpChainResolution passes a temporary string built from a literal, and the frame must keep it
// alive until the runtime has run the coroutine.
boost::asio::awaitable<Result<ConnectTarget>> resolve(std::shared_ptr<InventoryStore> inventory, std::string id) {
  auto target = co_await resolve_jump_chain(*inventory, id);
  co_return target;
}

// The extra text comes last but still under this [[device]] header, so a key such as jump_via
// belongs to this device. It may also be a plain comment line, as in WeakCryptoVerdicts.
std::string device_block(const std::string& id, std::uint16_t port, const std::string& extra = "") {
  return "[[device]]\nid = \"" + id + "\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(port) +
         "\nvendor = \"linux\"\nauth = \"lab\"\n" + extra + "\n";
}

class SshConnectTest : public ::testing::Test {
 protected:
  // The temporary directory holds no known_hosts.toml yet, so each test starts with no pinned
  // keys. The prompt and weak-crypto commands must be registered here, since the tests answer
  // questions through h.call.
  SshConnectTest() : state(std::make_shared<KernelState>()) {
    h.states().manage(state);
    register_ssh_prompt_commands(h.registry());
    register_weak_crypto_commands(h.registry());
    known_hosts = *ssh::KnownHostsStore::load(tmp.path() / "known_hosts.toml");
    key = make_key(tmp.path(), "id", "ed25519");
  }

  // The username is the account running the tests, which the servers on loopback can log in. The
  // comment line in the text has a use too: WeakCryptoVerdicts compares the whole file and would
  // notice if a rewrite lost it.
  std::string auth_block() const {
    return "# the lab's key\n[auth.lab]\nusername = \"" + current_user() +
           "\"\nsecret = { backend = \"ssh_key\", path = \"" + key.string() + "\" }\n\n";
  }

  // The inventory as the application loads it from the file.
  std::shared_ptr<InventoryStore> load(const std::string& text) {
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before reload_inventory reads it on the next line; a named stream would need an
    // explicit close.
    std::ofstream(inventory_path, std::ios::trunc) << text;
    return std::make_shared<InventoryStore>(inventory_path, reload_inventory(inventory_path));
  }

  // Every env shares the fixture's known_hosts, so a key pinned by one connect is known to the
  // next in the same test. Both limits, 15 and 20 seconds, are below the 40 seconds of pump_until,
  // so a connect that runs into one can still report its own error.
  ConnectEnv env(std::shared_ptr<InventoryStore> inventory) {
    return ConnectEnv{h.app().handle(),     test_registry(),          state->ssh_prompts,      known_hosts,
                      std::move(inventory), std::chrono::seconds(15), std::chrono::seconds(20)};
  }

  // Drives the runtime on the test's own thread, at most one handler per turn, and checks the
  // condition between turns. The condition may run many times, so it must give the same answer
  // when repeated; the one in events() clears its list first for this reason.
  template <class Done>
  bool pump_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    // With work outstanding, an idle turn lasts up to 20 ms, so 40 s is about 2000 turns and the
    // clock ends the wait. The turn count bounds the other cases: a steady stream of ready
    // handlers, or a context without work, whose turns return at once.
    for (int i = 0; i < 200000 && !done() && std::chrono::steady_clock::now() < deadline; ++i) {
      // An io_context that ran out of work stays stopped, and run_one_for would then return
      // without running anything. The restart lets work queued since the last turn run.
      h.runtime().restart();
      h.runtime().run_one_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  // T is a Result type, since the time-out path returns an unexpected Error. The future is taken
  // by reference but consumed by get(), so each one can be passed here once.
  template <class T>
  T outcome(std::future<T>& pending) {
    // The zero wait only polls. A blocking wait on this thread would never end, because the same
    // thread has to run the coroutine that fulfils the future.
    if (!pump_until([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
      // ADD_FAILURE rather than a fatal assertion, which needs a function returning void. The
      // caller still gets an error value and ends through its own checks.
      ADD_FAILURE() << "no outcome within the test's limit";
      return std::unexpected(Error{"no outcome"});
    }
    return pending.get();
  }

  // Only queues the attempt. It advances while pump_until runs, so a test must call events() or
  // outcome() before it can expect a question or a result.
  std::future<Connected> connect(ConnectEnv e, std::shared_ptr<InventoryStore> inventory, std::string id) {
    return boost::asio::co_spawn(h.runtime(), connect_id(std::move(e), std::move(inventory), std::move(id)),
                                 boost::asio::use_future);
  }

  // Every event of that name so far, waiting (bounded) until there are `n`.
  std::vector<Json> events(const std::string& name, std::size_t n) {
    // The count is over the whole test, not since the last call: after two questions, waiting for
    // the next one means n = 3. When the limit passes the list is shorter than n, which is why
    // callers check the size before indexing.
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

  // Has to stay ahead of inventory_path: members are initialised in declaration order and the path
  // is built from this directory.
  TempDir tmp;
  fs::path inventory_path = tmp.path() / "inventory.toml";
  bridge::testing::Harness h;
  std::shared_ptr<KernelState> state;
  std::shared_ptr<ssh::KnownHostsStore> known_hosts;
  fs::path key;
};

// The chain's texts, from a document that the loader's own checks did not
// see (it refuses loops and deep chains on load; see InventoryInErrorState).
TEST_F(SshConnectTest, JumpChainResolution) {
  // The chains sit on both sides of the limit. "four" goes through h2, h3, h4 and h5, which is
  // exactly four hops; "five" starts one earlier, at h1, and has five. "ring" is not part of its
  // own loop: it enters g1, g2, g3, g4 and comes back to g1.
  const std::string text = auth_block() + device_block("core1", 22) + device_block("self", 22, "jump_via = \"self\"") +
                           device_block("a", 22, "jump_via = \"b\"") + device_block("b", 22, "jump_via = \"a\"") +
                           device_block("h1", 22, "jump_via = \"h2\"") + device_block("h2", 22, "jump_via = \"h3\"") +
                           device_block("h3", 22, "jump_via = \"h4\"") + device_block("h4", 22, "jump_via = \"h5\"") +
                           device_block("h5", 22) + device_block("four", 22, "jump_via = \"h2\"") +
                           device_block("five", 22, "jump_via = \"h1\"") + device_block("g1", 22, "jump_via = \"g2\"") +
                           device_block("g2", 22, "jump_via = \"g3\"") + device_block("g3", 22, "jump_via = \"g4\"") +
                           device_block("g4", 22, "jump_via = \"g1\"") + device_block("ring", 22, "jump_via = \"g1\"") +
                           device_block("lost", 22, "jump_via = \"nowhere\"") +
                           "[[device]]\nid = \"noauth\"\nhost = \"h\"\nvendor = \"linux\"\nauth = \"missing\"\n\n" +
                           device_block("badjump", 22, "jump_via = \"noauth\"");
  auto document = inventory::InventoryDocument::parse(text);
  ASSERT_TRUE(document.has_value());
  // The store gets a path, but this test writes no file there; the parsed document is all there is
  // to resolve from.
  auto inventory = std::make_shared<InventoryStore>(inventory_path, std::move(*document));
  struct Case {
    const char* id;
    std::string failure;             // empty: resolved
    std::vector<std::string> hops;   // farthest first
  };
  // The order of hops is the order of connecting: "four" names h2 as its jump host, so h2 comes
  // last and h5 first, and the device itself is not listed. "ring" meets g1 again at its fifth
  // step and must report the cycle, not the depth. "Core1" shows that ids are matched by case.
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
    auto pending = boost::asio::co_spawn(h.runtime(), resolve(inventory, c.id), boost::asio::use_future);
    auto target = outcome(pending);
    if (!c.failure.empty()) {
      ASSERT_FALSE(target.has_value());
      EXPECT_EQ(target.error().message, c.failure);
      // A failed case ends here, because the checks below dereference the target.
      continue;
    }
    ASSERT_TRUE(target.has_value()) << target.error().message;
    std::vector<std::string> hops;
    for (const auto& hop : target->hops) hops.push_back(hop.id);
    EXPECT_EQ(hops, c.hops);
    // The login name comes from the auth profile, so a resolved target shows that [auth.lab] was
    // looked up as well.
    EXPECT_EQ(target->username, current_user());
  }
}

// A file the loader refuses leaves the inventory in its error state; a
// connect then answers with the stored text and opens nothing.
TEST_F(SshConnectTest, InventoryInErrorState) {
  auto inventory = load(auth_block() + device_block("a", 22, "jump_via = \"b\"") +
                        device_block("b", 22, "jump_via = \"a\""));
  // The state is a variant whose string alternative holds the load error; get_if gives null for
  // any other alternative, so the next check also proves that the load was refused.
  const auto* stored = std::get_if<std::string>(&inventory->state);
  ASSERT_NE(stored, nullptr);
  auto pending = connect(env(inventory), inventory, "a");
  auto result = outcome(pending);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, *stored);
  EXPECT_TRUE(h.events().empty());
}

// A device behind two jump hosts: each hop's new host key is asked in turn
// (farthest first) and answered through verify_host_key; a refusal at the
// second hop names it, and the device is not attempted.
TEST_F(SshConnectTest, TwoJumpHostsWithEveryQuestionAnswered) {
  // One directory per server: each Sshd keeps its host key files in the directory it is given, and
  // a shared one would not give three separate identities.
  TempDir d1, d2, d3;
  Sshd far(d1.path()), near(d2.path()), device(d3.path());
  // All three devices use the auth profile "lab", so the same key must be accepted at every hop.
  for (auto* s : {&far, &near, &device}) s->authorize(key);
  auto inventory = load(auth_block() + device_block("far", far.port()) +
                        device_block("near", near.port(), "jump_via = \"far\"") +
                        device_block("router", device.port(), "jump_via = \"near\""));

  auto declined = connect(env(inventory), inventory, "router");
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
  // The failure of a hop is wrapped in a prefix with the hop's id and endpoint, so the endpoint
  // appears twice in the text: once for the hop and once in the inner error.
  EXPECT_EQ(refused.error().message,
            "via jump host near (127.0.0.1:" + std::to_string(near.port()) +
                "): user declined to trust the host key for 127.0.0.1:" + std::to_string(near.port()));
  EXPECT_EQ(count("host-key:confirm"), 2u) << "the device was not attempted";

  // Again: the far hop is pinned now; the near hop and the device are asked.
  auto pending = connect(env(inventory), inventory, "router");
  // Two questions remain in the list from the first attempt, so the new one is the third, at index
  // 2. Had far been asked again, its port would show up here.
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
  // The list spans both attempts: far and near from the refused one, then near and router from
  // this one. The device's own payload must leave the "hop" field out altogether, not send it
  // empty.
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
  // The connection to the device holds its way there: its parent is near, the hop next to it, and
  // near's parent is far. Each pointer is checked before it is followed.
  ASSERT_NE(c.parent(), nullptr);
  EXPECT_EQ(c.parent()->port(), near.port());
  ASSERT_NE(c.parent()->parent(), nullptr);
  EXPECT_EQ(c.parent()->parent()->port(), far.port());
  EXPECT_EQ(inventory::device_vendor_text(connected->vendor), "linux");
  EXPECT_FALSE(c.forward_agent());
}

// A server that offers only CBC ciphers: the question with its payload, then
// each verdict. Remember writes the key into the device's own table and
// nothing else in the file.
TEST_F(SshConnectTest, WeakCryptoVerdicts) {
  Sshd sshd(tmp.path(), {"Ciphers aes128-cbc,aes256-cbc"});
  sshd.authorize(key);
  const std::string text = auth_block() + device_block("old", sshd.port(), "# keep this comment") + "# trailer\n";
  auto inventory = load(text);
  const auto port = std::to_string(sshd.port());
  // Pinning the host key beforehand leaves the cipher question as the only one, so the event
  // counts below are exact.
  ASSERT_TRUE(known_hosts
                  ->pin_new_host_key("127.0.0.1", sshd.port(),
                                     *ssh::parse_pinned_fingerprint(key_fingerprint(tmp.path() / "host_ed25519.pub")),
                                     "ssh-ed25519")
                  .has_value());
  struct Case {
    const char* name;
    Json verdict;
    std::string failure;  // empty: connected
    bool written;
  };
  // The order matters. Declining comes with remember set, to show that a refusal writes nothing;
  // "allow once" is followed by a case that must be asked again; remembering comes last, since no
  // question follows it.
  const Case cases[] = {
      {"decline",
       {{"accept", false}, {"remember", true}},
       "user declined to allow weak crypto for 127.0.0.1:" + port,
       false},
      {"allow once", {{"accept", true}, {"remember", false}}, "", false},
      {"allow and remember", {{"accept", true}, {"remember", true}}, "", true},
  };
  std::size_t asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pending = connect(env(inventory), inventory, "old");
    const auto prompts = events("weak-crypto:confirm", ++asked);
    ASSERT_EQ(prompts.size(), asked);
    // Compares the raw text, not parsed JSON: parsing into nlohmann::json sorts the keys and would
    // hide a change in field order or format.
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
    std::string expected = text;
    // Replacing zero characters is an insertion. The new key is expected after the auth line of
    // "old" and before its comment, while every other byte, the trailer included, stays as it was.
    if (c.written) expected.replace(expected.find("# keep"), 0, "allow_weak_crypto = true\n");
    EXPECT_EQ(read_file(inventory_path), expected);
  }
  // Remembered: the next connect uses the legacy set at once.
  auto again = connect(env(inventory), inventory, "old");
  auto result = outcome(again);
  EXPECT_TRUE(result.has_value()) << result.error().message;
  // The count stays at 3, one for each case above, so this connect raised no fourth question.
  EXPECT_EQ(count("weak-crypto:confirm"), asked);
}

// The weak-algorithm question is bounded like the others, and a caller that
// gives up leaves no question behind.
TEST_F(SshConnectTest, WeakCryptoQuestionEndsWithItsWaiter) {
  Sshd sshd(tmp.path(), {"Ciphers aes128-cbc"});
  sshd.authorize(key);
  auto inventory = load(auth_block() + device_block("old", sshd.port()));
  ASSERT_TRUE(known_hosts
                  ->pin_new_host_key("127.0.0.1", sshd.port(),
                                     *ssh::parse_pinned_fingerprint(key_fingerprint(tmp.path() / "host_ed25519.pub")),
                                     "ssh-ed25519")
                  .has_value());
  const auto port = std::to_string(sshd.port());
  // Accept with remember is the strongest late answer: if it still found a waiting question, it
  // could leave a trace in the inventory file.
  const Json verdict = endpoint_args(sshd.port(), {{"accept", true}, {"remember", true}});
  const Reply nothing_pending = Reply::rejection("no pending weak-crypto confirmation for 127.0.0.1:" + port);

  // A copy, so that only this attempt has the one-second limit; the abandoned one below uses the
  // normal limits and cannot end early for that reason.
  auto short_env = env(inventory);
  short_env.question_limit = std::chrono::seconds(1);
  auto unanswered = connect(short_env, inventory, "old");
  auto result = outcome(unanswered);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "timeout connecting to 127.0.0.1:" + port);
  // The question was really raised before the attempt ran out; without this check, a connect that
  // failed earlier could pass for a timed-out question.
  EXPECT_EQ(events("weak-crypto:confirm", 1).size(), 1u);
  EXPECT_EQ(h.call("weak_crypto_decision", verdict), nothing_pending);

  boost::asio::cancellation_signal give_up;
  // The slot is bound to the completion token, which is how co_spawn connects the signal to the
  // whole coroutine. The signal is declared first, so it outlives the future and stays valid while
  // the attempt runs.
  auto abandoned = boost::asio::co_spawn(h.runtime(), connect_id(env(inventory), inventory, "old"),
                                         boost::asio::bind_cancellation_slot(give_up.slot(), boost::asio::use_future));
  // The question has to be open before the signal is sent; otherwise the test would cancel the
  // connecting, not the waiting. Two events, because the first attempt's is still counted.
  ASSERT_EQ(events("weak-crypto:confirm", 2).size(), 2u);
  // Terminal is the cancellation type that an Asio coroutine reacts to by default; a weaker type
  // alone would be filtered out.
  give_up.emit(boost::asio::cancellation_type::terminal);
  // Not outcome(): a cancelled coroutine ends with an exception, which get() rethrows, so
  // readiness is awaited here and the throw is expected on the next line.
  EXPECT_TRUE(pump_until([&] { return abandoned.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_THROW((void)abandoned.get(), std::exception);
  EXPECT_EQ(h.call("weak_crypto_decision", verdict), nothing_pending);
  EXPECT_EQ(read_file(inventory_path).find("allow_weak_crypto"), std::string::npos);
}

}  // namespace
}  // namespace velmora::commands
