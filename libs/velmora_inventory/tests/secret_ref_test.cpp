/*
 * Checks the tag texts and names of the unions, the equality of nested references and the default
 * scheme. These values are built directly, without a reader.
 */
#include "velmora/inventory/secret_ref.hpp"

#include <gtest/gtest.h>

namespace velmora::inventory {
namespace {

// One row per backend. A table entry out of step with the variant order shows up as a wrong text
// for that row.
TEST(SecretRef, TagTextsFollowVariantOrder) {
  const struct {
    SecretRef ref;
    std::string_view backend, name;
  } rows[] = {
      {{secret_ref::Keyring{"k"}}, "keyring", "Keyring"},
      {{secret_ref::SshAgent{}}, "ssh_agent", "SshAgent"},
      {{secret_ref::Op{"op://v/i/f"}}, "op", "Op"},
      {{secret_ref::Env{"PW"}}, "env", "Env"},
      {{secret_ref::SshKey{"/k", nullptr}}, "ssh_key", "SshKey"},
      {{secret_ref::EncryptedFile{"/f"}}, "encrypted_file", "EncryptedFile"},
      {{secret_ref::Prompt{}}, "prompt", "Prompt"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.ref.backend(), row.backend);
    EXPECT_EQ(row.ref.variant_name(), row.name);
  }
}

TEST(SecretRef, NestedPassphraseComparesByValue) {
  // Each call allocates its own inner reference, so equal results below prove that contents are
  // compared and not pointers.
  auto make = [](std::string var) {
    return SecretRef{secret_ref::SshKey{
        "/k", std::make_shared<const SecretRef>(SecretRef{secret_ref::Env{std::move(var)}})}};
  };
  EXPECT_EQ(make("A"), make("A"));
  EXPECT_NE(make("A"), make("B"));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_NE(make("A"), (SecretRef{secret_ref::SshKey{"/k", nullptr}}));
}

// Pins what a default-constructed scheme means, including its header text.
TEST(AuthScheme, DefaultIsApiKeyHeader) {
  AuthScheme s;
  EXPECT_EQ(s.scheme(), "api_key");
  EXPECT_EQ(std::get<auth_scheme::ApiKey>(s.value).header, "X-API-KEY");
  EXPECT_EQ(std::get<auth_scheme::ApiKey>(s.value).value_prefix, "");
}

}  // namespace
}  // namespace velmora::inventory
