/*
 * Checks passphrase encryption against an external age program: sealed text must open there with
 * the same passphrase and match the input byte for byte. A wrong passphrase must fail there, and
 * sealing one text twice must give different files.
 */
#include "velmora/records/age.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velmora/testing/testing.hpp"

namespace velmora::records {
namespace {

using testing::TempDir;

using testing::age_decrypt;

TEST(AgeExport, TheAgeToolDecryptsToTheInput) {
  const TempDir dir;
  std::string big;
  // Stops at the first whole line that reaches 196608 bytes, so the text fills at least three 64
  // KiB chunks and has two-byte characters and CRLF throughout.
  for (int i = 0; big.size() < 3 * 64 * 1024; ++i) big += "line " + std::to_string(i) + " \xC3\xA9\r\n";
  struct Case {
    const char* name;
    std::string plaintext;
    // The base-2 logarithm of the scrypt cost: 10 means 1024, which keeps most cases quick.
    int work_factor;
  };
  const Case cases[] = {
      {"empty", "", 10},
      {"short", "snmp-server community [REDACTED:snmp-community] RO\n", 10},
      {"exactly one chunk", std::string(64 * 1024, 'x'), 10},
      {"several chunks", big, 10},
      {"default work factor", "hello", k_default_age_work_factor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto encrypted = encrypt_age_passphrase(c.plaintext, "correct horse", c.work_factor);
    ASSERT_TRUE(encrypted.has_value()) << encrypted.error().message;
    EXPECT_TRUE(encrypted->starts_with("age-encryption.org/v1\n-> scrypt "));
    const auto in = dir / "export.age";
    testing::write_file(in, *encrypted);
    const auto out = dir / "plain.txt";
    // Otherwise the plaintext of the case before could pass for this one's output.
    std::filesystem::remove(out);
    const auto result = age_decrypt(in, out, "correct horse");
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(testing::read_file(out), c.plaintext);
  }
}

TEST(AgeExport, WrongPassphraseFailsInTheAgeTool) {
  const TempDir dir;
  const auto encrypted = encrypt_age_passphrase("secret text", "right", 10);
  ASSERT_TRUE(encrypted.has_value());
  testing::write_file(dir / "x.age", *encrypted);
  const auto result = age_decrypt(dir / "x.age", dir / "out.txt", "wrong");
  ASSERT_TRUE(result.exited);
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.out.find("incorrect passphrase"), std::string::npos) << result.out;
  EXPECT_NE(testing::read_file(dir / "out.txt"), "secret text");
}

TEST(AgeExport, TwoFilesOfOneTextDiffer) {
  const auto a = encrypt_age_passphrase("same", "pw", 10);
  const auto b = encrypt_age_passphrase("same", "pw", 10);
  ASSERT_TRUE(a && b);
  // age draws a new file key and salt for each file, so equal results would mean the randomness is
  // fixed.
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace velmora::records
