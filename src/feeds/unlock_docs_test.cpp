#include "feeds/unlock_docs.h"

#include <gtest/gtest.h>

#include "fakes/fresh_process.h"

// The folder is the process's: the checks run where nothing has set it yet.
TEST(UnlockDocs, TheFirstFolderStays) {
  tw::fakes::in_fresh_process([] {
    EXPECT_FALSE(tw::feeds::unlock_docs::dir());
    EXPECT_TRUE(tw::feeds::unlock_docs::set_dir("/data/a/unlock-docs"));
    EXPECT_FALSE(tw::feeds::unlock_docs::set_dir("/data/b/unlock-docs"));
    EXPECT_EQ(tw::feeds::unlock_docs::dir(), std::filesystem::path("/data/a/unlock-docs"));
  });
}
