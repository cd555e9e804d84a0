#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/auth/credential_entry.hpp"

namespace velmora::auth {
namespace {

using testing::run_program;

std::string read_text(const CredentialEntry& e) {
  auto got = e.read();
  if (!got) return "failed: " + got.error().message;
  return *got ? std::string((*got)->expose()) : std::string("none");
}

TEST(CredentialEntry, ReadsWritesAndRemovesOneServiceAndAccount) {
  const CredentialEntry key("velmora-byok", "anthropic");
  const CredentialEntry other_service("velmora-local-endpoint", "anthropic");
  ASSERT_TRUE(key.remove());
  EXPECT_EQ(read_text(key), "none");
  ASSERT_TRUE(key.write("  sk-ant-1  "));
  ASSERT_TRUE(other_service.write("tok"));
  EXPECT_EQ(read_text(key), "  sk-ant-1  ");
  EXPECT_EQ(read_text(other_service), "tok");
  EXPECT_EQ(run_program({"secret-tool", "lookup", "service", "velmora-byok", "account", "anthropic"}).out,
            "  sk-ant-1  ");
  ASSERT_TRUE(key.remove());
  ASSERT_TRUE(key.remove());
  EXPECT_EQ(read_text(key), "none");
  EXPECT_EQ(read_text(other_service), "tok");
  ASSERT_TRUE(other_service.remove());
}

TEST(CredentialEntry, RefusesTextsBeyondTheUtf16Limit) {
  const CredentialEntry key("velmora-byok", "openai");
  ASSERT_TRUE(key.write(std::string(1280, 'k')));
  auto refused = key.write(std::string(1281, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(read_text(key), std::string(1280, 'k'));
  // A character outside the Basic Multilingual Plane takes two units.
  std::string astral;
  for (int i = 0; i < 641; ++i) astral += "\xF0\x9F\x98\x80";
  EXPECT_FALSE(key.write(astral));
  ASSERT_TRUE(key.remove());
}

}  // namespace
}  // namespace velmora::auth
