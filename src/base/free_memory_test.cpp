/*
 * Tests BurstEnd against tables of per-stretch work with a floor of 1000. It also checks, by
 * counting mappings through mallinfo2, that after keep_large_blocks_apart an 8 MiB block freed
 * does not stop later large blocks from getting mappings of their own.
 */
#include "base/free_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tw::base {
namespace {

TEST(BurstEnd, AnswersOnceWhenTheWorkFallsToAQuarterOfTheBusiestStretch) {
  struct Case {
    const char* what;
    std::vector<uint64_t> stretches;
    std::vector<bool> ended;
  };
  // In "burst, then quiet" the busiest stretch reaches 200000, so a stretch must do at most 50000
  // to end it: 60000 stays false, 2000 answers true and resets busiest, and the zeros after stay
  // below the floor.
  const Case cases[] = {
      {"steady load", {2000, 2100, 1900, 2000}, {false, false, false, false}},
      {"idle", {0, 0, 0}, {false, false, false}},
      {"a burst below the floor", {900, 0, 0}, {false, false, false}},
      {"burst, then quiet: once", {2000, 200000, 180000, 60000, 2000, 0, 0}, {false, false, false, false, true, false, false}},
      {"exactly a quarter counts", {40000, 10000}, {false, true}},
      {"a second burst ends again", {50000, 0, 0, 80000, 1000}, {false, true, false, false, true}},
  };
  for (const Case& c : cases) {
    BurstEnd burst(1000);
    for (size_t i = 0; i < c.stretches.size(); ++i)
      EXPECT_EQ(burst.ended_after(c.stretches[i]), c.ended[i]) << c.what << ", stretch " << i;
  }
}

TEST(KeepLargeBlocksApart, ALargeBlockFreedDoesNotPullLaterLargeBlocksIntoTheHeaps) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
  GTEST_SKIP() << "the C library's allocator is not the one in use";
#else
  ASSERT_TRUE(keep_large_blocks_apart());
  // Left to itself the library would now take blocks up to this size from the heaps.
  void* volatile big = std::malloc(8u << 20);
  std::free(big);
  // hblks counts the blocks held as separate mappings, so the block of twice kLargeBlockBytes must
  // add exactly one and freeing it must take that one away again.
  const size_t mapped = mallinfo2().hblks;
  void* volatile block = std::malloc(2 * kLargeBlockBytes);
  EXPECT_EQ(mallinfo2().hblks, mapped + 1);
  std::free(block);
  EXPECT_EQ(mallinfo2().hblks, mapped);
#endif
}

}  // namespace
}  // namespace tw::base
