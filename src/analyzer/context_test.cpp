/*
 * Tests window_context against a database in a temporary directory. The fixture's move lists and
 * unlock snapshot are passed by pointer, so each test can change them between calls. The tests
 * cover where the prior-move search stops, when on-chain flags appear, alerts with no time, and
 * which unlock items are kept.
 */
#include "analyzer/context.h"

#include <gtest/gtest.h>

#include "fakes/temp_dir.h"
#include "store/db.h"

namespace tw::analyzer {
namespace {

using nlohmann::json;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kStart = 1'700'006'400'000;

class ContextTest : public ::testing::Test {
 protected:
  fakes::TempDir dir{"tw_analyzer_ctx_"};
  std::shared_ptr<store::Db> db = *store::Db::open(dir.file());
  std::vector<detect::Move> earlier, run;
  json unlocks = nullptr;

  Context of(int64_t start = kStart, int64_t t1 = kStart, bool ready = true) {
    return window_context(*db, {"PEPEUSDT", start, t1, &earlier, &run, &unlocks, ready});
  }
  void alert(int64_t ts, const std::string& sym, const json& body) { db->put_feed(ts, "onchain", sym, body.dump()); }
};

detect::Move move_at(int64_t start, int64_t end, int64_t peak) { return {start, end, peak, 1, 1.1, 10, detect::Dir::up}; }

TEST_F(ContextTest, PriorMoveAndLookBack) {
  // Mirrors the pre-window start the code compares against; a prior move must end and peak before
  // it.
  const int64_t t0 = kStart - 30 * kMin;
  // Started two days before and ended an hour before t0, so it counts as a prior move and the
  // lookback narrows to four hours.
  earlier = {move_at(kStart - 2 * kDay, t0 - kHour, t0 - kHour)};
  Context c = of();
  EXPECT_TRUE(c.flags.at("prior_move"));
  EXPECT_EQ(c.onchain["lookback"], "4h");
  EXPECT_EQ(c.onchain["from"], kStart - 4 * kHour);
  EXPECT_EQ(c.onchain["prior_move"], kStart - 2 * kDay);

  earlier = {move_at(kStart - 2 * kDay, t0 - kHour, t0 + kMin)};  // its peak inside the pre-window
  run = {move_at(kStart - 3 * kDay - kMin, t0 - kDay, t0 - kDay)};  // 3 days and a minute before
  c = of();
  // Neither move qualifies: the first peaks after t0, and the second started a minute too early.
  EXPECT_FALSE(c.flags.at("prior_move"));
  EXPECT_EQ(c.onchain["lookback"], "3d");
  EXPECT_EQ(c.onchain["from"], kStart - 3 * kDay);
  EXPECT_EQ(c.onchain["prior_move"], nullptr);
  run = {move_at(kStart - 3 * kDay, t0 - kDay, t0 - kDay)};  // exactly 3 days: in
  EXPECT_TRUE(of().flags.at("prior_move"));
}

TEST_F(ContextTest, OnchainFlagsOnlyWhenTheWatcherRan) {
  Context none = of();
  EXPECT_EQ(none.onchain["watcher_had_alerts"], false);
  EXPECT_FALSE(none.flags.contains("onchain_any"));
  EXPECT_EQ(none.flags.size(), 2u);  // prior_move and unlock_7d

  // Another symbol's alert counts toward watcher_had_alerts but is not among this coin's alerts,
  // so every on-chain flag exists and is false.
  alert(kStart - kHour, "BTCUSDT", {{"ts", kStart - kHour}, {"kind", "deposit"}, {"severity", "high"}});
  Context others = of();
  EXPECT_EQ(others.onchain["watcher_had_alerts"], true);
  EXPECT_FALSE(others.flags.at("onchain_any"));
  EXPECT_FALSE(others.flags.at("onchain_high"));
  size_t kinds = 0;
  for (const auto& [k, v] : others.flags)
    if (k.starts_with("onchain:")) {
      ++kinds;
      EXPECT_FALSE(v) << k;
    }
  EXPECT_EQ(kinds, 10u);

  // The coin's own: one before the start (medium deposit), one five minutes after, one unreadable.
  alert(kStart - 2 * kHour, "PEPEUSDT", {{"ts", kStart - 2 * kHour}, {"kind", "deposit"}, {"severity", "medium"}});
  alert(kStart + 5 * kMin, "PEPEUSDT", {{"ts", kStart + 5 * kMin}, {"kind", "mint"}, {"severity", "high"}});
  // Stored text that is not JSON is dropped, which leaves two alerts.
  db->put_feed(kStart - 3 * kHour, "onchain", "PEPEUSDT", "{not json");
  // The range runs to t1, so the alert five minutes after the start is listed. Flags use only
  // alerts before the start, so mint stays false, and the medium deposit leaves onchain_high
  // false.
  Context own = of(kStart, kStart + 20 * kMin);
  ASSERT_EQ(own.onchain["alerts"].size(), 2u);
  EXPECT_EQ(own.onchain["alerts"][1]["kind"], "mint");
  EXPECT_TRUE(own.flags.at("onchain_any"));
  EXPECT_TRUE(own.flags.at("onchain:deposit"));
  EXPECT_FALSE(own.flags.at("onchain_high"));
  EXPECT_FALSE(own.flags.at("onchain:mint"));
}

TEST_F(ContextTest, AnAlertWithoutATimeCountsAsBeforeTheStart) {
  alert(kStart + kMin, "PEPEUSDT", {{"kind", "burn"}});
  Context c = of(kStart, kStart + 10 * kMin);
  // The alert is stored after the start, outside the counted range, so watched is 0. Its missing
  // ts reads as 0, before the start, and that alone turns the flags on.
  EXPECT_EQ(c.onchain["watcher_had_alerts"], false);
  EXPECT_TRUE(c.flags.at("onchain_any"));
  EXPECT_TRUE(c.flags.at("onchain:burn"));
}

TEST_F(ContextTest, UnlocksOfTheWeekAfter) {
  const int64_t week = 7 * kDay;
  // Only the first item passes: the second is a millisecond past the week, the third is before the
  // start, the fourth has a float ts and the fifth is another symbol.
  unlocks = {{"items", json::array({
                           {{"symbol", "PEPEUSDT"}, {"ts", kStart + week}, {"name", "Pepe"}, {"usd", 1000.4}},
                           {{"symbol", "PEPEUSDT"}, {"ts", kStart + week + 1}},
                           {{"symbol", "PEPEUSDT"}, {"ts", kStart - 1}},
                           {{"symbol", "PEPEUSDT"}, {"ts", static_cast<double>(kStart + 1)}},
                           {{"symbol", "BTCUSDT"}, {"ts", kStart + 1}},
                       })}};
  Context c = of();
  ASSERT_EQ(c.unlocks.size(), 1u);
  EXPECT_EQ(c.unlocks[0], (json{{"coin", nullptr}, {"insider_pct", nullptr}, {"name", "Pepe"}, {"pct_circ", nullptr},
                                {"tokens", nullptr}, {"ts", kStart + week}, {"usd", 1000.4}}));
  EXPECT_TRUE(c.flags.at("unlock_7d"));
  EXPECT_FALSE(of(kStart, kStart, false).flags.contains("unlock_7d"));
  // A snapshot that is null, is not an object, or lacks an items array gives no unlocks and, with
  // the calendar ready, a false flag.
  for (const json& bad : {json(nullptr), json::array(), json{{"items", "x"}}}) {
    unlocks = bad;
    EXPECT_TRUE(of().unlocks.empty());
    EXPECT_FALSE(of().flags.at("unlock_7d"));
  }
}

}  // namespace
}  // namespace tw::analyzer
