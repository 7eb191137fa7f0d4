/*
 * Checks the coverage functions, each case on its own fresh database. There are table-driven cases
 * for add, gaps and merge, and a randomized comparison against a per-slot bitmap. The rest covers
 * add's transaction behaviour: when an insert is refused, when add runs inside an outer
 * transaction, and when a second connection holds the write lock. The refusals come from a trigger
 * that aborts any insert with start_ms 999.
 */
#include "bt/store/coverage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "bt/store/test_support.h"

namespace tw::bt::coverage {
namespace {

using testing::open_fresh;
using testing::TempDir;
using List = std::vector<Interval>;

// One add scenario: the intervals added, in order, and the list expected in the table afterwards.
struct AddCase {
  const char* name;
  List adds;
  List stored;
};

TEST(Coverage, AddMergesIntoTheStoredRows) {
  const AddCase cases[] = {
      {"touching", {{100, 200}, {200, 300}}, {{100, 300}}},
      {"overlapping", {{100, 200}, {150, 250}}, {{100, 250}}},
      {"apart, later first", {{300, 400}, {100, 200}}, {{100, 200}, {300, 400}}},
      {"empty and reversed", {{500, 500}, {600, 500}}, {}},
      {"inside", {{100, 400}, {150, 250}}, {{100, 400}}},
      {"bridging", {{0, 10}, {20, 30}, {5, 25}}, {{0, 30}}},
  };
  for (const auto& c : cases) {
    // A new directory and database per case, so rows of one case never leak into the next.
    TempDir dir;
    auto conn = open_fresh(dir);
    for (const auto& iv : c.adds) ASSERT_TRUE(add(conn, "BTCUSDT", "binance", iv.start, iv.end)) << c.name;
    auto stored = load(conn, "BTCUSDT", "binance");
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(*stored, c.stored) << c.name;
    // Other pairs are untouched.
    EXPECT_TRUE(load(conn, "BTCUSDT", "spot")->empty());
  }
}

TEST(Coverage, GapsOfARange) {
  struct Case {
    List list;
    int64_t a, b;
    List want;
  };
  // The cases cover gaps at both ends, full and no coverage, an interval starting before a,
  // overlapping input, an interval wholly past b, and empty and reversed ranges.
  const Case cases[] = {
      {{{100, 200}, {300, 400}}, 0, 1000, {{0, 100}, {200, 300}, {400, 1000}}},
      {{{0, 1000}}, 0, 1000, {}},
      {{}, 0, 1000, {{0, 1000}}},
      {{{-50, 300}}, 0, 1000, {{300, 1000}}},
      {{{0, 100}, {50, 400}}, 0, 500, {{400, 500}}},
      {{{2000, 3000}}, 0, 1000, {{0, 1000}}},
      {{{100, 200}}, 700, 700, {}},
      {{{100, 200}}, 900, 100, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(gaps(c.list, c.a, c.b), c.want);
}

TEST(Coverage, MergeDropsEmptyAndJoinsTouching) {
  // The empty {5,5} disappears, and the other three chain by touching ends into {0,4}.
  EXPECT_EQ(merge({{5, 5}, {1, 3}, {3, 4}, {0, 1}}), (List{{0, 4}}));
  EXPECT_EQ(merge({{10, 20}, {0, 5}, {4, 6}}), (List{{0, 6}, {10, 20}}));
}

// Random adds against a bitmap of covered minutes: the stored list is exactly the bitmap's runs,
// and the gaps of any range are exactly its holes.
TEST(Coverage, AgreesWithAMinuteBitmap) {
  TempDir dir;
  auto conn = open_fresh(dir);
  // A fixed seed, so a failing round repeats identically.
  std::mt19937 rng(7);
  constexpr int kSlots = 200;
  std::vector<bool> covered(kSlots, false);
  // Collects the maximal runs of slots equal to value within [from, to) as half-open intervals.
  // True runs model the stored list and false runs model the gaps.
  auto runs = [&](int from, int to, bool value) {
    List out;
    for (int i = from; i < to; ++i) {
      if (covered[i] != value) continue;
      if (!out.empty() && out.back().end == i) out.back().end = i + 1;
      else out.push_back({i, i + 1});
    }
    return out;
  };
  for (int round = 0; round < 300; ++round) {
    const int a = static_cast<int>(rng() % kSlots);
    // b may fall at or below a, so empty and reversed adds are exercised. The bitmap loop then
    // marks nothing, matching add's no-op.
    const int b = static_cast<int>(rng() % (kSlots + 1));
    ASSERT_TRUE(add(conn, "X", "funding", a, b));
    for (int i = a; i < b; ++i) covered[i] = true;
    auto stored = load(conn, "X", "funding");
    ASSERT_TRUE(stored);
    ASSERT_EQ(*stored, runs(0, kSlots, true)) << "round " << round;
    const int qa = static_cast<int>(rng() % kSlots);
    // qb stays within [qa, kSlots], so a query can be empty but never reads past the bitmap.
    const int qb = qa + static_cast<int>(rng() % (kSlots - qa + 1));
    ASSERT_EQ(gaps(*stored, qa, qb), runs(qa, qb, false)) << "round " << round;
  }
}

TEST(Coverage, FailedInsertKeepsTheOldRows) {
  TempDir dir;
  auto conn = open_fresh(dir);
  ASSERT_TRUE(add(conn, "BTCUSDT", "binance", 100, 200));
  // The merged list here is {100,200},{999,1100}. The first insert succeeds and the second is
  // refused after the old rows were deleted, so the final check shows that both the delete and the
  // first insert are undone.
  conn.raw().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON candle_coverage WHEN NEW.start_ms = 999 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto added = add(conn, "BTCUSDT", "binance", 999, 1100);
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().message.find("refused"), std::string::npos);
  // The failed add must not leave a transaction open on the connection.
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(*load(conn, "BTCUSDT", "binance"), (List{{100, 200}}));
}

// An add inside a transaction already open joins it: its own failure undoes only its rows, and a
// later failure of the outer transaction takes its rows with it.
TEST(Coverage, AnAddInsideAnOpenTransactionIsPartOfIt) {
  TempDir dir;
  auto conn = open_fresh(dir);
  conn.raw().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON candle_coverage WHEN NEW.start_ms = 999 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The outer transaction writes a settings row first. That row still being there at the end shows
  // the refused inner add undid only its own work.
  auto kept = db::in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> Result<void> {
    conn.raw().exec("INSERT INTO settings(key, value) VALUES ('outer', '1')");
    if (add(conn, "BTCUSDT", "binance", 999, 1100)) return fail("the refused add stored");
    if (!conn.in_transaction()) return fail("the outer transaction ended");
    // This add succeeds inside the outer transaction and commits with it.
    return add(conn, "BTCUSDT", "binance", 100, 200);
  });
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(*load(conn, "BTCUSDT", "binance"), (List{{100, 200}}));
  EXPECT_EQ(testing::scalar(conn, "SELECT COUNT(*) FROM settings WHERE key='outer'"), 1);

  // This time the add succeeds but the outer step fails afterwards, so [300,400) goes with the
  // outer rollback.
  auto undone = db::in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> Result<void> {
    if (auto added = add(conn, "BTCUSDT", "binance", 300, 400); !added) return added;
    return fail("a later step failed");
  });
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().message, "a later step failed");
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(*load(conn, "BTCUSDT", "binance"), (List{{100, 200}}));
}

// A second connection (the snapshot recorder's) that writes while an add is under way: the add
// waits for its write lock and then merges with what the other connection stored.
TEST(Coverage, WriteOfASecondConnectionInBetweenIsKept) {
  TempDir dir;
  auto first = open_fresh(dir);
  auto second = open_fresh(dir);
  ASSERT_TRUE(add(first, "BTCUSDT", "binance", 0, 100));

  // second holds the write lock with an uncommitted row, so first's add blocks at its BEGIN
  // IMMEDIATE until the COMMIT.
  second.raw().exec("BEGIN IMMEDIATE");
  second.raw().exec("INSERT INTO candle_coverage VALUES ('BTCUSDT','binance',200,300)");
  std::thread adder([&] { ASSERT_TRUE(add(first, "BTCUSDT", "binance", 400, 500)); });
  // The sleep gives the adder time to reach its wait. If it started after the commit, it would
  // read the committed row and the result would be the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  second.raw().exec("COMMIT");
  adder.join();

  // All three intervals survive: add merged with the row second committed instead of overwriting
  // it.
  EXPECT_EQ(*load(first, "BTCUSDT", "binance"), (List{{0, 100}, {200, 300}, {400, 500}}));
}

}  // namespace
}  // namespace tw::bt::coverage
