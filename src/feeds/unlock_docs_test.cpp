#include "feeds/unlock_docs.h"

#include <gtest/gtest.h>

TEST(UnlockDocs, TheFirstFolderStays) {
  EXPECT_FALSE(tw::feeds::unlock_docs::dir());
  EXPECT_TRUE(tw::feeds::unlock_docs::set_dir("/data/a/unlock-docs"));
  EXPECT_FALSE(tw::feeds::unlock_docs::set_dir("/data/b/unlock-docs"));
  EXPECT_EQ(tw::feeds::unlock_docs::dir(), std::filesystem::path("/data/a/unlock-docs"));
}
