#include "aggregate/dup_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <set>
#include <vector>

#include "aggregate/flat_table.h"
#include "aggregate/key_ring.h"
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

// The ring against the plain model (the newest `limit` distinct keys in arrival order) over a table
// of limits and key sequences: filling past the limit so the ring wraps many times, repeats of held
// keys, keys that come back after their eviction, and the extreme key values (the table marks free
// slots itself, so every key value is a key).
TEST(KeyRing, MatchesTheNewestKeysModelThroughWrapsRepeatsAndEvictions) {
  struct Case {
    size_t limit;
    uint64_t key_space;  // keys drawn below this (small spaces repeat and evict-then-return often)
    int repeat_in_10;    // draws that repeat a held key
  };
  const Case cases[] = {{1, 4, 3}, {2, 5, 3}, {7, 20, 2}, {64, 100, 1}, {64, 1ULL << 62, 2}, {1000, 1500, 3},
                        {5000, 1ULL << 63, 1}, {131072, 400'000, 2}};
  for (const Case& c : cases) {
    KeyRing ring(c.limit);
    std::deque<uint64_t> order;
    std::set<uint64_t> held;
    std::mt19937_64 rng(c.limit * 31 + c.key_space);
    const int draws = static_cast<int>(std::max<size_t>(5'000, 4 * c.limit));
    for (int i = 0; i < draws; ++i) {
      uint64_t key;
      const int pick = static_cast<int>(rng() % 10);
      if (pick < c.repeat_in_10 && !order.empty()) key = order[rng() % order.size()];
      else if (pick == 9) key = (rng() & 1) ? 0 : ~0ULL;
      else key = rng() % c.key_space;
      const bool was_held = held.count(key) == 1;
      ASSERT_EQ(ring.insert(key), !was_held) << "limit " << c.limit << " draw " << i;
      if (!was_held) {
        order.push_back(key);
        held.insert(key);
        if (order.size() > c.limit) {
          held.erase(order.front());
          order.pop_front();
        }
      }
      ASSERT_EQ(ring.size(), order.size());
      ASSERT_EQ(ring.newest(), order.back());
    }
    std::vector<uint64_t> kept;
    ring.for_each([&](uint64_t k) { kept.push_back(k); });
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), order.begin(), order.end())) << "limit " << c.limit;
    for (int i = 0; i < 20'000; ++i) {
      const uint64_t k = rng() % c.key_space;
      ASSERT_EQ(ring.contains(k), held.count(k) == 1) << "limit " << c.limit << " key " << k;
    }
  }
}

TEST(KeyRing, CostsUnderFourteenBytesAKeyAtTheDefaultLimit) {
  KeyRing ring(kDupFilterLimit);
  for (uint64_t k = 1; k <= 2 * kDupFilterLimit; ++k) ASSERT_TRUE(ring.insert(mix64(k)));
  EXPECT_EQ(ring.size(), kDupFilterLimit);
  EXPECT_LT(ring.memory_bytes(), 14 * kDupFilterLimit);
  EXPECT_FALSE(ring.insert(mix64(2 * kDupFilterLimit)));
  EXPECT_TRUE(ring.insert(mix64(1)));  // evicted long ago
}

TEST(DupFilter, ForgetsTheOldestKeyBeyondTheLimit) {
  DupFilter f;
  for (uint64_t k = 1; k <= kDupFilterLimit + 1; ++k) ASSERT_TRUE(f.insert(k));
  EXPECT_EQ(f.size(), kDupFilterLimit);
  EXPECT_FALSE(f.insert(2));  // still remembered
  EXPECT_TRUE(f.insert(1));   // evicted, accepted again
  EXPECT_FALSE(f.insert(kDupFilterLimit + 1));
}

// Against a plain model (the newest `limit` keys in arrival order): rising runs, repeats, older keys
// arriving late and runs long enough to sort the ring again, so both ways of holding the keys and the
// switches between them are exercised.
TEST(DupFilter, MatchesTheNewestKeysModelThroughRisingAndDisorderedRuns) {
  constexpr size_t kLimit = 64;
  DupFilter f(kLimit);
  std::deque<uint64_t> model;
  std::mt19937_64 rng(11);
  uint64_t next = 1'000;
  bool went_unordered = false, came_back = false;
  for (int i = 0; i < 200'000; ++i) {
    uint64_t key;
    const uint64_t phase = (i / 500) % 4;  // long rising stretches between disordered ones
    const uint64_t pick = rng() % 10;
    if (phase != 3 || pick < 5) {
      key = pick == 0 && !model.empty() ? model[rng() % model.size()] : ++next;  // mostly rising, some repeats
    } else if (pick < 8) {
      key = next - rng() % 200;  // older: held or forgotten
    } else {
      key = rng() % 5'000 + 1;  // anything
    }
    const bool held = std::find(model.begin(), model.end(), key) != model.end();
    ASSERT_EQ(f.insert(key), !held) << i;
    if (!held) {
      model.push_back(key);
      if (model.size() > kLimit) model.pop_front();
    }
    ASSERT_EQ(f.size(), model.size());
    went_unordered = went_unordered || !f.ordered();
    came_back = came_back || (went_unordered && f.ordered());
  }
  for (uint64_t k = 1; k <= next + 1; ++k)
    ASSERT_EQ(f.contains(k), std::find(model.begin(), model.end(), k) != model.end()) << k;
  EXPECT_TRUE(went_unordered);
  EXPECT_TRUE(came_back);
}

TEST(DupFilter, RisingKeysKeepNoSetAndCostEightBytesAKey) {
  DupFilter f;
  for (uint64_t k = 1; k <= 2 * kDupFilterLimit; ++k) ASSERT_TRUE(f.insert(k));
  EXPECT_FALSE(f.insert(kDupFilterLimit + 7));  // a repeat found in the sorted ring
  EXPECT_TRUE(f.ordered());
  EXPECT_LE(f.memory_bytes(), 8 * kDupFilterLimit);
}

TEST(DupFilter, CostsLessThanTwentyBytesAKeyWhenFull) {
  DupFilter f;
  for (uint64_t k = 1; k <= 3 * kDupFilterLimit; ++k) f.insert(k * 0x9E3779B97F4A7C15ULL | 1);
  EXPECT_LT(f.memory_bytes(), 20 * kDupFilterLimit);
}

// The same model at a limit where runs span many chunks: gapped ids (several bytes a step), repeats
// of held and of forgotten keys, and late older keys that start runs of their own.
TEST(DupFilter, MatchesTheModelAcrossChunksAndRuns) {
  constexpr size_t kLimit = 5'000;
  DupFilter f(kLimit);
  std::deque<uint64_t> order;
  std::set<uint64_t> held;
  std::mt19937_64 rng(23);
  uint64_t next = 1ULL << 40;
  for (int i = 0; i < 300'000; ++i) {
    // Clean stretches, stretches with a few late keys (a handful of runs at once) and disordered
    // ones (the plain ring), in turn.
    const uint64_t phase = (i / 20'000) % 3;
    const uint64_t pick = rng() % 1'000;
    const uint64_t rising_below = phase == 0 ? 850 : phase == 1 ? 847 : 750;
    uint64_t key;
    if (pick < rising_below) {
      key = next += (rng() % 4 == 0 ? 1 : 1 + rng() % 3'000);  // rising, some consecutive
    } else if (pick < 850 && phase != 0) {
      key = next - rng() % 2'000'000;  // older: held, forgotten or never seen
    } else {
      key = order.empty() ? next : order[rng() % order.size()];  // a repeat
    }
    const bool was_held = held.count(key) == 1;
    ASSERT_EQ(f.insert(key), !was_held) << i;
    if (!was_held) {
      order.push_back(key);
      held.insert(key);
      if (order.size() > kLimit) {
        held.erase(order.front());
        order.pop_front();
      }
    }
    ASSERT_EQ(f.size(), order.size());
  }
  for (uint64_t k : order) ASSERT_TRUE(f.contains(k));
  for (int i = 0; i < 20'000; ++i) {
    const uint64_t k = next - rng() % 4'000'000;
    ASSERT_EQ(f.contains(k), held.count(k) == 1) << k;
  }
}

TEST(DupFilter, NumberedIdsCostAFractionOfAByteAKey) {
  DupFilter consecutive;
  for (uint64_t k = 1; k <= 2 * kDupFilterLimit; ++k) ASSERT_TRUE(consecutive.insert(k));
  EXPECT_LT(consecutive.memory_bytes(), kDupFilterLimit / 10);
  EXPECT_FALSE(consecutive.insert(kDupFilterLimit + 9));
  EXPECT_TRUE(consecutive.insert(kDupFilterLimit - 9));  // forgotten: taken again

  DupFilter gapped;  // ids shared with other markets rise with gaps
  std::mt19937_64 rng(5);
  uint64_t id = 1;
  for (size_t i = 0; i < 2 * kDupFilterLimit; ++i) ASSERT_TRUE(gapped.insert(id += 1 + rng() % 100));
  EXPECT_TRUE(gapped.ordered());
  EXPECT_LT(gapped.memory_bytes(), 3 * kDupFilterLimit);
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
