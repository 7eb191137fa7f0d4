#include "base/free_memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw::base {
namespace {

TEST(BurstEnd, AnswersOnceWhenTheWorkFallsToAQuarterOfTheBusiestStretch) {
  struct Case {
    const char* what;
    std::vector<uint64_t> stretches;
    std::vector<bool> ended;
  };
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

}  // namespace
}  // namespace tw::base
