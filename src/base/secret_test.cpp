/*
 * Checks that random secrets are 64 lowercase hex characters, differ between draws, and that
 * same_secret refuses any change of length or content.
 */
#include "base/secret.h"

#include <gtest/gtest.h>

using namespace tw::base;

TEST(Secret, FreshAndComparedWhole) {
  auto a = random_secret(), b = random_secret();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(same_secret(a, a));
  EXPECT_FALSE(same_secret(a, a.substr(0, 63)));
  EXPECT_FALSE(same_secret(a, a + "0"));
  EXPECT_FALSE(same_secret(a, b));
  EXPECT_TRUE(same_secret("", ""));
  std::string last = a;
  // Changing only the last character checks that the comparison reaches the end.
  last.back() = last.back() == '0' ? '1' : '0';
  EXPECT_FALSE(same_secret(a, last));
}
