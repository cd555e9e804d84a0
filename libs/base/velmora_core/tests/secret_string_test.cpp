/*
 * Checks a string type for secrets: moves hand over the buffer, a copy takes an explicit clone,
 * and printing gives a fixed placeholder. The tests read the text through expose and compare
 * buffer addresses to tell a move from a copy. One test also looks into the source string's old
 * buffer to see that its bytes were wiped.
 */
#include "velmora/core/secret_string.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <type_traits>

namespace velmora::core {
namespace {

TEST(SecretString, HoldsTheTextAndMovesWithoutCopies) {
  SecretString secret("hunter2");
  EXPECT_EQ(secret.expose(), "hunter2");
  EXPECT_EQ(secret.size(), 7u);

  // A std::string commonly keeps seven characters inside the object, where a move changes their
  // address. An equal pointer shows that the text lives in a separate buffer that changes owner.
  const char* buffer = secret.expose().data();
  SecretString moved(std::move(secret));
  EXPECT_EQ(moved.expose().data(), buffer);  // the same buffer, not a copy
  EXPECT_TRUE(secret.empty());               // NOLINT(bugprone-use-after-move)

  SecretString assigned("other");
  assigned = std::move(moved);
  EXPECT_EQ(assigned.expose(), "hunter2");

  const SecretString copy = assigned.clone();
  EXPECT_EQ(copy.expose(), "hunter2");
  EXPECT_NE(copy.expose().data(), assigned.expose().data());

  static_assert(!std::is_copy_constructible_v<SecretString>);
  static_assert(!std::is_copy_assignable_v<SecretString>);
}

TEST(SecretString, TakingAStringWipesTheSource) {
  // Long enough to sit on the heap, so the pointer taken before the move still refers to the
  // source's own buffer afterwards.
  std::string source = "a-long-enough-password-to-leave-small-buffers";
  const char* bytes = source.data();
  const std::size_t size = source.size();
  const SecretString secret(std::move(source));
  EXPECT_EQ(secret.expose(), "a-long-enough-password-to-leave-small-buffers");
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
  // The source's buffer is still allocated (clear keeps capacity); its bytes are zero.
  EXPECT_EQ(std::string(bytes, size), std::string(size, '\0'));
}

TEST(SecretString, ComparesByContent) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Covers a difference in the last character, a longer text with the same start, and empty
  // against empty and non-empty.
  for (const Case& c : {Case{"token", "token", true}, Case{"token", "tokeN", false}, Case{"token", "token2", false},
                        Case{"", "", true}, Case{"", "x", false}}) {
    EXPECT_EQ(SecretString(c.a) == SecretString(c.b), c.equal) << c.a << " vs " << c.b;
  }
}

// Formatting through fmt and streaming are separate paths, so both must give the placeholder.
TEST(SecretString, IsNeverPrinted) {
  const SecretString secret("hunter2");
  EXPECT_EQ(fmt::format("password={}", secret), "password=[secret]");
  std::ostringstream out;
  out << secret;
  EXPECT_EQ(out.str(), "[secret]");
}

}  // namespace
}  // namespace velmora::core
