/*
 * Pins down the credential registry's choices and its exact error texts without a secret service,
 * an op tool or a running agent. Canned probe results go into a registry built afresh for each
 * fixture test. Requests then go through the registry-wide functions, which pick a backend by the
 * kind of reference, or straight to a backend, which must refuse a kind that isn't its own. Tests
 * outside the fixture cover what needs no registry: error texts, and printing, cloning, hashing
 * and checking references. The last test runs the real keyring probe against a bus address where
 * nothing listens.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support.hpp"
#include "velmora/auth/backends/keyring.hpp"
#include "velmora/auth/backends/ssh_agent.hpp"
#include "velmora/auth/commands.hpp"
#include "velmora/auth/registry.hpp"
#include "velmora/auth/secret_ref_support.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::auth {
namespace {

namespace sr = inventory::secret_ref;
using inventory::SecretRef;
using testing::run_coro;

// Builds a key reference whose passphrase is itself a reference, held through a shared pointer to
// const. A null pointer is how a key without a passphrase is stored.
SecretRef key_with(std::string path, std::optional<SecretRef> passphrase) {
  sr::SshKey key{std::move(path), nullptr};
  if (passphrase) key.passphrase = std::make_shared<const SecretRef>(std::move(*passphrase));
  return SecretRef{std::move(key)};
}

// The agent is declared ready though none need be running: no test here opens a session with a
// reference the agent would accept. The hints of the other two reappear word for word in expected
// errors. Designated initializers must keep the order in which the fields are declared.
ProbeResults offline_probes() {
  return ProbeResults{
      .keyring = BackendAvailability::needs_install("Secret Service unavailable: no bus"),
      .op = OpProbe{std::nullopt, BackendAvailability::needs_install("1Password CLI not found")},
      .ssh_agent = BackendAvailability::ready(),
  };
}

class RegistryTest : public ::testing::Test {
 protected:
  // The registry's options keep a pointer to this pool, so it is declared first: members are
  // destroyed in reverse order, and the registry goes before the pool.
  runtime::BlockingPool pool_{2};
  SecretRegistry registry_{offline_probes(), testing::registry_options(pool_)};
};

// A not-found error names only the backend, not the entry that was looked up. The dash in the
// passphrase text is spelled as its three UTF-8 bytes.
TEST(SecretErrorTest, TextsOfEveryVariant) {
  const std::pair<SecretError, std::string_view> cases[] = {
      {SecretError::unsupported("env", "enroll"), "backend 'env' does not support enroll"},
      {SecretError::unavailable("op", "no tool"), "backend 'op' unavailable: no tool"},
      {SecretError::not_found("keyring"), "no entry for keyring reference"},
      {SecretError::op_cli("x"), "op CLI error: x"},
      {SecretError::resolve_failed("y"), "resolve failed: y"},
      {SecretError::enroll_failed("z"), "enroll failed: z"},
      {SecretError::key_file("/k: gone"), "ssh key file error: /k: gone"},
      {SecretError::passphrase_required(),
       "this SSH key is passphrase-protected \xE2\x80\x94 add its passphrase to the auth profile"},
      {SecretError::wrong_passphrase(), "wrong passphrase for the SSH key"},
      {SecretError::key_parse("bad"), "could not parse the SSH key: bad"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(format_secret_error(error), text);
  }
}

// Backslashes, quotes and line breaks inside a value are escaped, so the form stays on one line
// even for the path here that ends in a line break. An absent fingerprint prints as None, while a
// passphrase prints as Some around the nested reference's own form.
TEST(SecretRefSupportTest, DiagnosticForms) {
  const std::pair<SecretRef, std::string_view> cases[] = {
      {SecretRef{sr::Prompt{}}, "Prompt"},
      {SecretRef{sr::EncryptedFile{"C:\\keys\\\"a\"\n"}}, R"(EncryptedFile { path: "C:\\keys\\\"a\"\n" })"},
      {SecretRef{sr::Keyring{"lab"}}, R"(Keyring { key: "lab" })"},
      {SecretRef{sr::SshAgent{}}, "SshAgent { public_key_fingerprint: None }"},
      {key_with("/k", SecretRef{sr::Env{"P"}}), R"(SshKey { path: "/k", passphrase: Some(Env { var: "P" }) })"},
  };
  for (const auto& [ref, text] : cases) {
    EXPECT_EQ(secret_ref_debug(ref), text);
  }
}

TEST(SecretRefSupportTest, CloneIsDeepAndHashFollowsEquality) {
  const auto original = key_with("/k", SecretRef{sr::Keyring{"pass"}});
  const auto copy = clone_secret_ref(original);
  EXPECT_EQ(copy, original);
  EXPECT_EQ(hash_secret_ref(copy), hash_secret_ref(original));
  // The two passphrase pointers differ although the references compare equal, so equality looks at
  // what is pointed to and the clone shares nothing with its source.
  EXPECT_NE(std::get<sr::SshKey>(copy.value).passphrase.get(), std::get<sr::SshKey>(original.value).passphrase.get());
  // Differing only in the nested passphrase reference makes a different key.
  const auto other = key_with("/k", SecretRef{sr::Keyring{"other"}});
  EXPECT_NE(other, original);
  EXPECT_NE(hash_secret_ref(other), hash_secret_ref(original));
  // No fingerprint and an empty fingerprint are different references and must not hash alike.
  EXPECT_NE(hash_secret_ref(SecretRef{sr::SshAgent{}}), hash_secret_ref(SecretRef{sr::SshAgent{std::string()}}));
}

// An empty text in the table marks a reference that is accepted. A key may not serve as another
// key's passphrase, which rules out chains of keys, and the interactive prompt is refused with a
// message of its own.
TEST(PassphraseRuleTest, OnlyValueBackendsMayHoldAPassphrase) {
  const std::string must = "an SSH key passphrase must come from a keyring, op, or env backend";
  const std::pair<SecretRef, std::string> cases[] = {
      {SecretRef{sr::Keyring{"k"}}, ""},
      {SecretRef{sr::Op{"op://v/i/f"}}, ""},
      {SecretRef{sr::Env{"V"}}, ""},
      {SecretRef{sr::SshAgent{}}, must},
      {key_with("/k", std::nullopt), must},
      {SecretRef{sr::EncryptedFile{"/f"}}, must},
      {SecretRef{sr::Prompt{}},
       "an SSH key passphrase cannot use the interactive `prompt` backend; use keyring, op, or env"},
  };
  for (const auto& [ref, text] : cases) {
    SCOPED_TRACE(ref.backend());
    const auto checked = check_passphrase_ref(ref);
    if (text.empty()) {
      EXPECT_TRUE(checked.has_value());
    } else {
      ASSERT_FALSE(checked.has_value());
      // The rule reports its refusal as a resolve failure, so the table leaves out that shared
      // prefix.
      EXPECT_EQ(checked.error().message(), "resolve failed: " + text);
    }
  }
}

// The order is part of the contract: another test picks the keyring backend by its index, 3.
// Matching each backend's name against the reference's own `backend()` text keeps the two sets of
// names in step.
TEST_F(RegistryTest, BackendsInFixedOrderAndEachHandlesItsOwnVariant) {
  std::vector<std::string_view> names;
  for (const auto& backend : registry_.backends()) names.push_back(backend->name());
  EXPECT_EQ(names, (std::vector<std::string_view>{"ssh_agent", "ssh_key", "op", "keyring", "env"}));
  const SecretRef refs[] = {SecretRef{sr::SshAgent{}}, key_with("/k", std::nullopt), SecretRef{sr::Op{"op://a"}},
                            SecretRef{sr::Keyring{"k"}}, SecretRef{sr::Env{"E"}}};
  for (const auto& ref : refs) {
    auto backend = backend_for(registry_, ref);
    ASSERT_TRUE(backend.has_value());
    EXPECT_EQ((*backend)->name(), ref.backend());
  }
  EXPECT_EQ(registry_.backends()[0]->name(), registry_.ssh_agent()->name());
}

// The probe results have no entry for env and ssh_key, yet both appear in the snapshot, as ready.
TEST_F(RegistryTest, AvailabilitySnapshotHasTheFiveBackends) {
  const auto snapshot = snapshot_backend_availability(registry_);
  ASSERT_EQ(snapshot.size(), 5u);
  EXPECT_TRUE(snapshot.at("env").is_ready());
  EXPECT_TRUE(snapshot.at("ssh_key").is_ready());
  EXPECT_TRUE(snapshot.at("ssh_agent").is_ready());
  EXPECT_EQ(snapshot.at("keyring"), BackendAvailability::needs_install("Secret Service unavailable: no bus"));

  // Parsing the text first makes these comparisons independent of key order, unlike the exact
  // strings further down.
  const auto json = nlohmann::json::parse(secret_backend_availability(registry_));
  EXPECT_EQ(json.size(), 5u);
  EXPECT_EQ(json["env"], nlohmann::json({{"status", "ready"}}));
  EXPECT_EQ(json["op"], nlohmann::json({{"status", "needs_install"}, {"hint", "1Password CLI not found"}}));
  // A needs_install status writes its hint even when there is none, as null. The ready and
  // unsupported forms have no hint key at all.
  EXPECT_EQ(encode_backend_availability(BackendAvailability{BackendAvailability::Status::needs_install, std::nullopt}),
            R"({"hint":null,"status":"needs_install"})");
  EXPECT_EQ(encode_backend_availability(BackendAvailability::unsupported()), R"({"status":"unsupported"})");
  EXPECT_EQ(serialize_backend_availability({}), "{}");
}

// What a backend can't do at all is reported ahead of its being unavailable: op is missing here,
// yet enrolling says unsupported and only resolving says unavailable. The keyring does offer both
// operations, so it reports unavailable twice. The env case relies on its variable not being set
// where the tests run. Prompt and EncryptedFile have no backend, so the error prints the reference
// itself.
TEST_F(RegistryTest, OperationsABackendDoesNotOfferAreRefused) {
  struct Case {
    SecretRef ref;
    std::string resolve;
    std::string enroll;
  };
  const Case cases[] = {
      {SecretRef{sr::SshAgent{}}, "backend 'ssh_agent' does not support resolve_value",
       "backend 'ssh_agent' does not support enroll"},
      {key_with("/k", std::nullopt), "backend 'ssh_key' does not support resolve_value",
       "backend 'ssh_key' does not support enroll"},
      {SecretRef{sr::Env{"VELMORA_TEST_UNSET_VARIABLE"}}, "no entry for env reference",
       "backend 'env' does not support enroll"},
      {SecretRef{sr::Op{"op://v/i/f"}}, "backend 'op' unavailable: 1Password CLI not found",
       "backend 'op' does not support enroll"},
      {SecretRef{sr::Keyring{"k"}}, "backend 'keyring' unavailable: Secret Service unavailable: no bus",
       "backend 'keyring' unavailable: Secret Service unavailable: no bus"},
      {SecretRef{sr::Prompt{}}, "resolve failed: no backend supports Prompt",
       "resolve failed: no backend supports Prompt"},
      {SecretRef{sr::EncryptedFile{"/f"}}, R"(resolve failed: no backend supports EncryptedFile { path: "/f" })",
       R"(resolve failed: no backend supports EncryptedFile { path: "/f" })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref.backend());
    auto resolved = run_coro(resolve_secret(registry_, c.ref));
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().message(), c.resolve);
    auto enrolled = run_coro(enroll_secret_value(registry_, c.ref, core::SecretString("value")));
    ASSERT_FALSE(enrolled.has_value());
    EXPECT_EQ(enrolled.error().message(), c.enroll);
    // A failed lookup or enrolment must leave nothing in the cache, or a later request could be
    // answered from it.
    EXPECT_EQ(registry_.cache().size(), 0u);
  }
}

// Prompt belongs to none of the five backends, so one reference is wrong for all of them. The op
// and keyring backends are unavailable here and still answer "wrong kind", so the kind is checked
// before availability.
TEST_F(RegistryTest, BackendsRefuseReferencesOfAnotherKind) {
  const SecretRef wrong{sr::Prompt{}};
  for (const auto& backend : registry_.backends()) {
    SCOPED_TRACE(backend->name());
    const auto name = std::string(backend->name());
    auto resolved = run_coro(backend->resolve_value(wrong));
    ASSERT_FALSE(resolved.has_value());
    // These two refuse resolve_value for their own kind as well, so their message carries no
    // remark about the kind.
    const bool sign_only = name == "ssh_agent" || name == "ssh_key";
    EXPECT_EQ(resolved.error().message(),
              "backend '" + name + "' does not support resolve_value" + (sign_only ? "" : " (wrong kind)"));
  }
  // Index 3 is the keyring, a backend that does offer enrolling, so the refusal comes from the
  // kind of reference alone.
  auto enrolled = run_coro(registry_.backends()[3]->enroll(wrong, core::SecretString("v")));
  ASSERT_FALSE(enrolled.has_value());
  EXPECT_EQ(enrolled.error().message(), "backend 'keyring' does not support enroll (wrong kind)");
  auto session = run_coro(registry_.ssh_agent()->open_session(wrong));
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().message(), "backend 'ssh_agent' does not support open_session (wrong kind)");
  auto key = run_coro(registry_.ssh_key()->load_ssh_key(registry_, wrong));
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().message(), "backend 'ssh_key' does not support load_ssh_key (wrong kind)");
}

// For a key, the commands act on its passphrase reference, since the key file holds no value to
// set. Any other reference is its own target: a key with Keyring "pp" leads to that keyring entry,
// while Prompt stays Prompt and fails only later, when no backend is found.
TEST_F(RegistryTest, CommandTargetsAndTheirRefusals) {
  EXPECT_EQ(secret_command_target(key_with("/k", std::nullopt)).error().message,
            "this SSH key has no passphrase to set");
  EXPECT_EQ(*secret_command_target(key_with("/k", SecretRef{sr::Keyring{"pp"}})), SecretRef{sr::Keyring{"pp"}});
  EXPECT_EQ(*secret_command_target(SecretRef{sr::Prompt{}}), SecretRef{sr::Prompt{}});

  // The missing passphrase stops the command with the same text as above, so the value "v" has
  // nowhere to go.
  auto enrolled = run_coro(enroll_profile_secret(registry_, key_with("/k", std::nullopt), core::SecretString("v")));
  EXPECT_EQ(enrolled.error().message, "this SSH key has no passphrase to set");
  auto tested = run_coro(test_profile_secret(registry_, SecretRef{sr::Prompt{}}));
  EXPECT_EQ(tested.error().message, "resolve failed: no backend supports Prompt");
  auto enroll_prompt = run_coro(enroll_profile_secret(registry_, SecretRef{sr::Prompt{}}, core::SecretString("v")));
  EXPECT_EQ(enroll_prompt.error().message, "resolve failed: no backend supports Prompt");

  auto api_none = run_coro(resolve_api_auth_secret(registry_, std::nullopt));
  EXPECT_EQ(api_none.error().message, "auth scheme needs a secret");
  // The keyring is unavailable, but the caller sees only a general text: the backend's hint is
  // left out. A scheme without any reference, just above, gets a message of its own.
  auto api_failed = run_coro(resolve_api_auth_secret(registry_, SecretRef{sr::Keyring{"k"}}));
  EXPECT_EQ(api_failed.error().message, "api auth resolution failed");
}

TEST(KeyringProbeTest, WithoutASessionBusTheBackendNeedsASecretService) {
  testing::TempDir dir;
  testing::EnvGuard env;
  // The address names a socket in a fresh folder where nothing was created, so connecting fails.
  // Without this setting a desktop's own bus could answer and make the result depend on the
  // machine.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  const auto availability = probe_keyring();
  ASSERT_EQ(availability.status, BackendAvailability::Status::needs_install);
  ASSERT_TRUE(availability.hint.has_value());
  // Only the two ends of the hint are fixed. The reason between them may vary from one system to
  // another, so it is printed on failure but not compared.
  EXPECT_TRUE(availability.hint->starts_with("Secret Service unavailable: ")) << *availability.hint;
  EXPECT_TRUE(availability.hint->ends_with("Start a Secret Service such as gnome-keyring and unlock its login keyring."));
}

}  // namespace
}  // namespace velmora::auth
