/*
 * Checks that a Dir starts unset, takes its first folder and keeps it when a second one is set.
 */
#include "feeds/unlock_docs.h"

#include <gtest/gtest.h>

TEST(UnlockDocs, TheFirstFolderStays) {
  tw::feeds::unlock_docs::Dir folder;
  EXPECT_FALSE(folder.get());
  EXPECT_TRUE(folder.set("/data/a/unlock-docs"));
  EXPECT_FALSE(folder.set("/data/b/unlock-docs"));
  EXPECT_EQ(folder.get(), std::filesystem::path("/data/a/unlock-docs"));
}
