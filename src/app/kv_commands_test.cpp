/*
 * Checks against a real database on a simulated full disk that failed writes and deletes answer
 * the database's error. After reopening, only the write made before the disk filled is still
 * there.
 */
#include "app/kv_commands.h"

#include <gtest/gtest.h>

#include "fakes/full_disk.h"
#include "fakes/temp_dir.h"
#include "store/db.h"

using namespace tw::app;
using tw::base::ArgStyle;

// On a full disk a write that is lost is answered as an error, never as stored.
TEST(KvCommands, AWriteThatCannotBeStoredIsAnErrorAndNothingIsKept) {
  tw::fakes::FullDisk disk;
  tw::fakes::TempDir dir{"tw_kv_commands_"};
  {
    auto db = *tw::store::Db::open(dir.file());
    ASSERT_TRUE(kv::set(db.get(), "ui:kept", "1", ArgStyle::window));
    disk.fill(true);
    const std::string big(200 * 1024, 'x');
    auto lost = kv::set(db.get(), "ui:state", big, ArgStyle::window);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message, "not saved: database or disk is full");
    // The delete is made as a remote caller that the "ui:" key allows, so its failure comes from
    // the disk and not from the key rule.
    auto kept = kv::del(db.get(), "ui:kept", ArgStyle::remote);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message, "not deleted: database or disk is full");
    disk.fill(false);
  }
  auto reopened = *tw::store::Db::open(dir.file());
  EXPECT_EQ(*kv::get(reopened.get(), "ui:state", ArgStyle::window), nullptr);
  EXPECT_EQ(*kv::get(reopened.get(), "ui:kept", ArgStyle::window), "1");
  EXPECT_EQ(kv::set(nullptr, "ui:x", "1", ArgStyle::window).error().message, std::string(kv::kNoDatabase));
}
