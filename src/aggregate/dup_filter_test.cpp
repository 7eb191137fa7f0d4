#include "aggregate/dup_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "aggregate/flat_table.h"
#include "aggregate/test_trades.h"

namespace tw::aggregate {
namespace {

using testing::T;
using testing::trade;

TEST(FlatTable, RandomInsertsAndErasesMatchAnOrderedSet) {
  // Backward-shift deletion is where open addressing goes wrong; compare against std::set.
  FlatTable<NoValue, 0> table;
  std::set<uint64_t> model;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200'000; ++i) {
    uint64_t key = rng() % 5000 + 1;
    if (rng() % 3 == 0) {
      EXPECT_EQ(table.erase(key), model.erase(key) == 1);
    } else {
      EXPECT_EQ(table.try_emplace(key).second, model.insert(key).second);
    }
  }
  ASSERT_EQ(table.size(), model.size());
  for (uint64_t k = 1; k <= 5000; ++k) EXPECT_EQ(table.contains(k), model.count(k) == 1) << k;
}

TEST(DupFilter, ForgetsTheOldestKeyBeyondTheLimit) {
  DupFilter f;
  for (uint64_t k = 1; k <= kDupFilterLimit + 1; ++k) ASSERT_TRUE(f.insert(k));
  EXPECT_EQ(f.size(), kDupFilterLimit);
  EXPECT_FALSE(f.insert(2));  // still remembered
  EXPECT_TRUE(f.insert(1));   // evicted, accepted again
  EXPECT_FALSE(f.insert(kDupFilterLimit + 1));
}

TEST(DupFilter, CostsLessThanTwentyBytesAKeyWhenFull) {
  DupFilter f;
  for (uint64_t k = 1; k <= 3 * kDupFilterLimit; ++k) f.insert(k * 0x9E3779B97F4A7C15ULL | 1);
  EXPECT_LT(f.memory_bytes(), 20 * kDupFilterLimit);
}

TEST(DupFilter, ZeroLimitRemembersNothing) {
  DupFilter f(0);
  EXPECT_TRUE(f.insert(5));
  EXPECT_TRUE(f.insert(5));
}

TEST(DupKey, TradeIdIsTheKeyAndIdlessTradesHashTheirFields) {
  EXPECT_EQ(dup_key(trade({.id = 42})), 42u);
  EXPECT_EQ(dup_key(trade({.id = -1})), ~0ULL);

  const T base{.price = 100.5, .size = 2, .ts = 1000, .id = 0};
  const uint64_t k = dup_key(trade(base));
  EXPECT_EQ(k & 1, 1u);
  EXPECT_EQ(dup_key(trade(base)), k);
  T side = base, time = base, price = base, size = base;
  side.sell = true;
  time.ts = 1001;
  price.price = 100.25;
  size.size = 3;
  for (const T& t : {side, time, price, size}) EXPECT_NE(dup_key(trade(t)), k);
}

}  // namespace
}  // namespace tw::aggregate
