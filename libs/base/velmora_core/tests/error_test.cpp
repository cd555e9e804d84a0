/*
 * Shows that a Result built by fail carries its message, while a plain return carries the value.
 */
#include "velmora/core/error.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return fail("odd number " + std::to_string(n));
  return n / 2;
}

TEST(Error, FailCarriesTheText) {
  EXPECT_EQ(half(4).value(), 2);
  auto r = half(3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "odd number 3");
}

}  // namespace
}  // namespace velmora
