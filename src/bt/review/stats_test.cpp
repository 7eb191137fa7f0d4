/*
 * Tests cover the statistics on hand-built trade rows and then over a fresh journal seeded through
 * the shared review helpers. The first group calls compute, hist, group_by and to_json directly,
 * checking empty input, bin edges, zero and NaN results, and the planned-only rates. The fixture
 * seeds three trades and two passes, then moves the last-seeded session to the second mode, so
 * each mode holds one pass. It then drives get_stats through filters, group keys and a row whose
 * stored type is wrong.
 */
#include "bt/review/stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bt/review/review_test_support.h"
#include "bt/store/test_support.h"

namespace tw::bt {
namespace {

using nlohmann::json;
using review::testing::kT0;
using review::testing::seed_pass;
using review::testing::seed_trade;

// Only the grouping fields and net R are set. Every other field keeps the TradeRow default.
store::TradeRow row(double net_r) {
  store::TradeRow t;
  t.mode = "majors";
  t.side = "long";
  t.tf = "1h";
  t.net_r = net_r;
  return t;
}

TEST(TrainerStats, EmptyJournal) {
  // With no rows, every rate and mean is null rather than NaN. The histogram still has 16 empty
  // bins from -3 to 5.
  const json j = to_json(StatsReply{stats::compute({}), stats::group_by({}, "mode"), {}, {}});
  const json& s = j["stats"];
  EXPECT_EQ(s["count"], 0);
  EXPECT_EQ(s["wins"], 0);
  EXPECT_EQ(s["losses"], 0);
  for (const char* k : {"win_rate", "avg_win_r", "avg_loss_r", "expectancy_r", "avg_decision_bars"})
    EXPECT_TRUE(s[k].is_null()) << k;
  EXPECT_EQ(s["total_r"], 0.0);
  ASSERT_EQ(s["hist"].size(), 16u);
  for (const auto& b : s["hist"]) EXPECT_EQ(b["count"], 0);
  EXPECT_EQ(s["hist"][0]["lo"], -3.0);
  EXPECT_EQ(s["hist"][15]["hi"], 5.0);
  EXPECT_EQ(s["equity"], json::array());
  for (const char* k : {"tp1", "tp2", "tp3", "sl"}) EXPECT_TRUE(s[k]["rate"].is_null()) << k;
  for (const char* k : {"fill_rate", "exp_filled", "exp_not_filled", "exp_actual", "exp_without"})
    EXPECT_TRUE(s["entry2"][k].is_null()) << k;
  EXPECT_EQ(j["groups"], json::array());
  EXPECT_TRUE(j["no_trade"]["missed_rate"].is_null());
}

TEST(TrainerStats, HistogramBins) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double r;
    size_t bin;
  } cases[] = {{-3, 0}, {-2.5, 1}, {4.49, 14}, {4.5, 15}, {12, 15}, {-7, 0}, {nan, 0}, {inf, 15}, {-inf, 0}, {0, 6}};
  for (const auto& c : cases) {
    const auto bins = stats::hist({c.r});
    for (size_t i = 0; i < bins.size(); ++i) EXPECT_EQ(bins[i].count, i == c.bin ? 1u : 0u) << c.r << " bin " << i;
  }
}

TEST(TrainerStats, ZeroIsALossAndPlannedItemsCountOnlyWherePlanned) {
  auto win = row(2);
  win.tp_planned[0] = win.tp_hit[0] = true;
  win.decision_bars = 4;
  auto zero = row(0);
  zero.tp_planned[0] = true;
  zero.entry2_planned = zero.entry2_filled = true;  // without its entry-1-only result
  zero.stopped = zero.sl_then_tp1 = true;
  auto loss = row(-1);
  loss.entry2_planned = true;
  loss.r_without_entry2 = -0.5;
  // Net R 2, 0 and -1: one win, two losses averaging (0 - 1) / 2 = -0.5, an expectancy of 1/3 and
  // equity 2, 2, 1. Average decision bars of 4/3 means only the win adds bars.
  const stats::Stats s = stats::compute({win, zero, loss});
  EXPECT_EQ(s.wins, 1u);
  EXPECT_EQ(s.losses, 2u);
  EXPECT_EQ(s.avg_loss_r, -0.5);
  EXPECT_EQ(s.avg_win_r, 2);
  EXPECT_EQ(s.expectancy_r, 1.0 / 3);
  EXPECT_EQ(s.equity, (std::vector<double>{2, 2, 1}));
  EXPECT_EQ(s.avg_decision_bars, 4.0 / 3);
  EXPECT_EQ(s.tp1.planned, 2u);
  EXPECT_EQ(s.tp1.hit, 1u);
  EXPECT_EQ(s.tp1.rate, 0.5);
  EXPECT_EQ(s.tp2.planned, 0u);
  EXPECT_FALSE(s.tp2.rate);
  EXPECT_EQ(s.entry2.planned, 2u);
  EXPECT_EQ(s.entry2.filled, 1u);
  // 0 comes from the filled zero trade and -1 from the unfilled loss.
  EXPECT_EQ(s.entry2.exp_filled, 0);
  EXPECT_EQ(s.entry2.exp_not_filled, -1);
  EXPECT_EQ(s.entry2.exp_actual, -1);  // the loss alone: the zero trade has no entry-1-only result
  EXPECT_EQ(s.entry2.exp_without, -0.5);
  EXPECT_EQ(s.sl.stopped, 1u);
  EXPECT_EQ(s.sl.rate, 1.0);
}

TEST(TrainerStats, NotANumberIsNeitherWinNorLoss) {
  // The NaN row counts toward count (2) but toward neither wins nor losses, so wins + losses is 1.
  const stats::Stats s = stats::compute({row(std::nan("")), row(1)});
  EXPECT_EQ(s.count, 2u);
  EXPECT_EQ(s.wins + s.losses, 1u);
  const json j = to_json(StatsReply{s, {}, {}, {}});
  EXPECT_TRUE(j["stats"]["total_r"].is_null());
  // Equity point 1 is NaN + 1, still NaN, so it is written as null. bin_of puts the NaN itself in
  // bin 0.
  EXPECT_TRUE(j["stats"]["equity"][1].is_null());
  EXPECT_EQ(j["stats"]["hist"][0]["count"], 1);
}

struct StatsOverJournal : ::testing::Test {
  testing::TempDir dir;
  // Each test gets its own fresh database in a temporary directory.
  db::Conn conn = testing::open_fresh(dir);
  void SetUp() override {
    seed_trade(conn, {.mode = "majors", .side = "long", .tf = "1h", .tag = "breakout", .net_r = 1});
    seed_trade(conn, {.mode = "majors", .side = "short", .tf = "15m", .tag = "", .net_r = -1});
    seed_trade(conn, {.mode = "shitcoins", .side = "long", .tf = "5m", .tag = "fade", .net_r = 2});
    // The first pass has best 2 R and all targets hit. The second has best 0. The UPDATE below
    // moves the session with the highest id, the second pass, to "shitcoins".
    seed_pass(conn, kT0, 2, "all targets hit");
    seed_pass(conn, kT0, 0, "stop loss");
    conn.raw().exec("UPDATE sessions SET mode = 'shitcoins' WHERE id = (SELECT MAX(id) FROM sessions)");
  }
  StatsReply get(StatsFilter f, const std::string& by = "mode") {
    auto r = get_stats(conn, f, by);
    if (!r) throw std::runtime_error(r.error().message);
    return std::move(*r);
  }
};

TEST_F(StatsOverJournal, FiltersOptionsAndGroups) {
  // An empty string and nullopt both mean no filter. The passes give missed 1 of 2 and an average
  // best of (2 + 0) / 2 = 1. The "majors" group totals 1 - 1 = 0.
  const StatsReply all = get({std::string(), std::nullopt, std::string(), std::nullopt});
  EXPECT_EQ(all.stats.count, 3u);
  EXPECT_EQ(all.no_trade.count, 2u);
  EXPECT_EQ(all.no_trade.missed, 1u);
  EXPECT_EQ(all.no_trade.missed_rate, 0.5);
  EXPECT_EQ(all.no_trade.avg_best_r, 1.0);
  ASSERT_EQ(all.groups.size(), 2u);
  EXPECT_EQ(all.groups[0].key, "majors");
  EXPECT_EQ(all.groups[0].total_r, 0);

  const StatsReply shorts = get({std::nullopt, std::string("short"), std::nullopt, std::nullopt});
  EXPECT_EQ(shorts.stats.count, 1u);
  EXPECT_EQ(shorts.no_trade.count, 2u);  // side, timeframe and tag leave the passes alone
  const StatsReply tagged = get({std::nullopt, std::nullopt, std::string("5m"), std::string("fade")});
  EXPECT_EQ(tagged.stats.count, 1u);
  EXPECT_EQ(tagged.no_trade.count, 2u);
  // Only the second pass is in "shitcoins", and it missed no targets.
  const StatsReply small = get({std::string("shitcoins"), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(small.stats.count, 1u);
  EXPECT_EQ(small.no_trade.count, 1u);
  EXPECT_EQ(small.no_trade.missed, 0u);
  // Case matters.
  EXPECT_EQ(get({std::string("Majors"), std::nullopt, std::nullopt, std::nullopt}).stats.count, 0u);

  // Every value stays on offer whatever the filter hides; the empty tag is not one.
  EXPECT_EQ(small.options.modes, (std::vector<std::string>{"majors", "shitcoins"}));
  EXPECT_EQ(small.options.sides, (std::vector<std::string>{"long", "short"}));
  EXPECT_EQ(small.options.tfs, (std::vector<std::string>{"15m", "1h", "5m"}));
  EXPECT_EQ(small.options.tags, (std::vector<std::string>{"breakout", "fade"}));
}

TEST_F(StatsOverJournal, GroupKeys) {
  const struct {
    const char* by;
    std::vector<std::string> keys;
  } cases[] = {
      {"tag", {"(no tag)", "breakout", "fade"}},
      {"tf", {"15m", "1h", "5m"}},
      {"side", {"long", "short"}},
      {"none", {"all"}},
      {"Mode", {"all"}},
  };
  // "Mode" differs from "mode" in case, so it falls back to the single "all" group like "none".
  for (const auto& c : cases) {
    std::vector<std::string> keys;
    for (const auto& g : get({}, c.by).groups) keys.push_back(g.key);
    EXPECT_EQ(keys, c.keys) << c.by;
  }
  const auto one = get({}, "none").groups.at(0);
  EXPECT_EQ(one.count, 3u);
  // All three trades together total 1 - 1 + 2 = 2.
  EXPECT_EQ(one.total_r, 2);
}

TEST_F(StatsOverJournal, AWrongTypedRowFailsWithTheDatabaseText) {
  // Stores text where a number is expected, so reading the trades fails. The reply carries the
  // error's message instead of figures.
  conn.raw().exec("UPDATE trades SET net_r = 'x' WHERE id = 1");
  auto r = get_stats(conn, {}, "mode");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
}

}  // namespace
}  // namespace tw::bt
