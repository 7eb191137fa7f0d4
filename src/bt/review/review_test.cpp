/*
 * Tests for loading the journal and for the pure helpers behind the review. load reads trades and
 * passes from a fresh database, orders them, and derives plan geometry, manual-action counts and
 * hold minutes for each trade. plan_geometry, manual_actions, the bucket functions, after_streak,
 * median and date are then checked directly on hand-built inputs. Most of these checks are tables
 * of cases, so each boundary is a single row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bt/review/review.h"
#include "bt/review/review_test_support.h"
#include "bt/store/test_support.h"
#include "json/json.h"

namespace tw::bt::review {
namespace {

using nlohmann::json;
using testing::kHourMs;
using testing::kT0;
using testing::Seed;
using testing::seed_pass;
using testing::seed_trade;

struct ReviewLoad : ::testing::Test {
  bt::testing::TempDir dir;
  db::Conn conn = bt::testing::open_fresh(dir);
};

TEST_F(ReviewLoad, EmptyJournalGivesTwoEmptyLists) {
  auto j = load(conn);
  ASSERT_TRUE(j) << j.error().message;
  EXPECT_TRUE(j->trades.empty());
  EXPECT_TRUE(j->passes.empty());
}

// Trade a has a null cursor, so its position falls back to plan_ms, which it keeps. Trades c and d
// share a time and are ordered by id, giving c, d, a, b.
TEST_F(ReviewLoad, OrdersByDecisionTimeFallingBackToTheStart) {
  const int64_t a = seed_trade(conn, {.plan_ms = kT0 + 2 * kHourMs, .cursor_null = true});
  const int64_t b = seed_trade(conn, {.plan_ms = kT0 + 3 * kHourMs});
  const int64_t c = seed_trade(conn, {.plan_ms = kT0 + kHourMs});
  const int64_t d = seed_trade(conn, {.plan_ms = kT0 + kHourMs});  // same time: by id
  auto j = load(conn);
  ASSERT_TRUE(j) << j.error().message;
  ASSERT_EQ(j->trades.size(), 4u);
  EXPECT_EQ(j->trades[0].id, c);
  EXPECT_EQ(j->trades[1].id, d);
  EXPECT_EQ(j->trades[2].id, a);
  EXPECT_EQ(j->trades[2].plan_ms, kT0 + 2 * kHourMs);
  EXPECT_EQ(j->trades[3].id, b);
}

// The entry price is null, so the geometry uses last_close 100. The risk of 5 gives stop_pct 5;
// the targets at 110 and 120 are 2R and 4R, and weighted at 50% each they make 3R.
TEST_F(ReviewLoad, ReadsThePlanLogAndContext) {
  seed_trade(conn, {.tag = "t", .net_r = -0.5,
                    .plan = R"({"entry1":{"price":null},"sl":95,"tps":[{"price":110,"pct":50},{"price":120,"pct":50}],)"
                            R"("be_after_tp1":true,"note":"thesis"})",
                    .events = R"([{"text":"Manual close requested"},{"text":"SL move to {p:97} requested"}])",
                    .context = R"({"last_close":100,"data":null})"});
  auto j = load(conn);
  ASSERT_TRUE(j) << j.error().message;
  const RTrade& t = j->trades.at(0);
  EXPECT_EQ(t.note, "thesis");
  EXPECT_TRUE(t.entry_market);
  EXPECT_TRUE(t.be);
  EXPECT_EQ(t.n_tps, 2u);
  EXPECT_EQ(t.planned_rr1, 2.0);  // measured from the last close
  EXPECT_EQ(t.planned_rr_weighted, 3.0);
  EXPECT_EQ(t.stop_pct, 5.0);
  EXPECT_EQ(t.manual_closes, 1u);
  EXPECT_EQ(t.sl_moves, 1u);
  EXPECT_EQ(t.hold_min, 60);
  ASSERT_TRUE(t.context);
  EXPECT_EQ((*t.context)["last_close"], 100);
}

// Each unparsable text becomes null or absent, and everything derived from it is empty or zero.
// The row itself is still returned, and a plan with no entry price counts as a market entry.
TEST_F(ReviewLoad, UnparsableTextsKeepTheTrade) {
  seed_trade(conn, {.plan = "{not json", .events = "nope", .context = "{\"last_close\":"});
  auto j = load(conn);
  ASSERT_TRUE(j) << j.error().message;
  ASSERT_EQ(j->trades.size(), 1u);
  const RTrade& t = j->trades[0];
  EXPECT_TRUE(t.plan.is_null());
  EXPECT_TRUE(t.events.is_null());
  EXPECT_FALSE(t.context);
  EXPECT_EQ(t.note, "");
  EXPECT_TRUE(t.entry_market);
  EXPECT_FALSE(t.be);
  EXPECT_EQ(t.n_tps, 0u);
  EXPECT_FALSE(t.stop_pct);
  EXPECT_EQ(t.manual_closes + t.sl_moves, 0u);
}

// A text value in the numeric net_r column fails the entire load with a non-empty message; the bad
// row is not skipped.
TEST_F(ReviewLoad, AWrongTypedColumnFailsTheWholeLoad) {
  seed_trade(conn, {});
  seed_trade(conn, {});
  conn.raw().exec("UPDATE trades SET net_r = 'lots' WHERE id = 2");
  auto j = load(conn);
  ASSERT_FALSE(j);
  EXPECT_FALSE(j.error().message.empty());
}

// Of five seeded sessions only two come back as passes. missed depends on an exact, case-sensitive
// comparison of the outcome text.
TEST_F(ReviewLoad, PassesAreNoTradeSessionsWithAReadableResult) {
  const int64_t kept = seed_pass(conn, kT0, 2.0, "all targets hit");
  const int64_t other_case = seed_pass(conn, kT0 + kHourMs, -1.0, "All targets hit", "all targets");
  seed_pass(conn, kT0, 1, "stop loss", "stop loss", std::optional<std::string>("{\"atr\":1}"));
  seed_pass(conn, kT0, 1, "stop loss", "stop loss", std::optional<std::string>());
  seed_pass(conn, kT0, 1, "all targets hit", "stop loss", std::nullopt, "long");
  auto j = load(conn);
  ASSERT_TRUE(j) << j.error().message;
  ASSERT_EQ(j->passes.size(), 2u);
  EXPECT_EQ(j->passes[0].id, kept);
  EXPECT_TRUE(j->passes[0].missed);
  EXPECT_EQ(j->passes[0].best_r, 2.0);
  EXPECT_EQ(j->passes[0].long_r, 2.0);
  EXPECT_EQ(j->passes[0].short_r, -1.0);
  EXPECT_EQ(j->passes[0].tf, "4h");
  EXPECT_EQ(j->passes[0].decision_bars, 7);
  EXPECT_EQ(j->passes[1].id, other_case);
  EXPECT_FALSE(j->passes[1].missed);  // the outcome is compared exactly
}

// Hold minutes are (closed - plan) / 60000, truncated toward zero. 119999 ms gives 1, -59999 ms
// gives 0 and -60000 ms gives -1. The int64 minimum must not overflow and yields min / 60000.
TEST_F(ReviewLoad, HoldMinutesTruncateTowardZeroAndNeverOverflow) {
  const struct {
    int64_t closed;
    std::optional<int64_t> minutes;
  } cases[] = {
      {kT0 + 119'999, 1},
      {kT0 - 59'999, 0},
      {kT0 - 60'000, -1},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() / 60'000},
  };
  for (const auto& c : cases) seed_trade(conn, {.plan_ms = kT0, .closed_ms = c.closed});
  seed_trade(conn, {.plan_ms = kT0, .no_close = true});
  auto j = load(conn);
  ASSERT_TRUE(j) << j.error().message;
  ASSERT_EQ(j->trades.size(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(j->trades[i].hold_min, cases[i].minutes) << i;
  EXPECT_FALSE(j->trades[4].hold_min);
}

// The risk is the distance from entry to stop. In the short case, entry 100, stop 104 and target
// 92 give a risk of 4 and a reward of 8, so rr 2 and stop_pct 4. A target without pct is skipped:
// in the sixth row rr1 comes from 120 (20 / 5 = 4) and weighted is 0.25 × 4 = 1. Zero risk, a
// non-positive entry, a string stop, a null plan, or a market entry without a last close all give
// empty results.
TEST(ReviewGeometry, Table) {
  const std::string two_targets = R"("tps":[{"price":110,"pct":50},{"price":120,"pct":50}])";
  const struct {
    std::string plan;
    std::optional<double> last_close;
    std::optional<double> rr1, weighted, stop;
  } cases[] = {
      {R"({"entry1":{"price":100},"sl":95,)" + two_targets + "}", std::nullopt, 2.0, 3.0, 5.0},
      {R"({"entry1":{"price":null},"sl":95,)" + two_targets + "}", 100.0, 2.0, 3.0, 5.0},
      {R"({"entry1":{"price":null},"sl":95,)" + two_targets + "}", std::nullopt, {}, {}, {}},
      {R"({"entry1":{"price":100},"sl":104,"tps":[{"price":92,"pct":100}]})", std::nullopt, 2.0, 2.0, 4.0},
      {R"({"entry1":{"price":100},"sl":95,"tps":[{"price":110}]})", std::nullopt, {}, {}, 5.0},
      {R"({"entry1":{"price":100},"sl":95,"tps":[{"price":110},{"price":120,"pct":25}]})", std::nullopt, 4.0, 1.0, 5.0},
      {R"({"entry1":{"price":100},"sl":100,)" + two_targets + "}", std::nullopt, {}, {}, {}},
      {R"({"entry1":{"price":0},"sl":-5,)" + two_targets + "}", std::nullopt, {}, {}, {}},
      {R"({"entry1":{"price":-10},"sl":-15,)" + two_targets + "}", std::nullopt, {}, {}, {}},
      {R"({"entry1":{"price":100},"sl":"95"})", std::nullopt, {}, {}, {}},
      {"null", 100.0, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const Geometry g = plan_geometry(json::parse(c.plan), c.last_close);
    EXPECT_EQ(g.rr1, c.rr1) << c.plan;
    EXPECT_EQ(g.rr_weighted, c.weighted) << c.plan;
    EXPECT_EQ(g.stop_pct, c.stop) << c.plan;
  }
}

// Only objects whose string text ends in "requested" count. "done" entries, non-string text, bare
// strings and other keys are ignored, and an object that is not an array counts nothing.
TEST(ReviewManualActions, CountsRequestsOnly) {
  const json log = json::parse(R"([
    {"text":"Manual close requested"},
    {"text":"SL move to {p:99} requested"},
    {"text":"SL move to {p:98} done"},
    {"text":42},
    "Manual close requested",
    {"note":"Manual close"}
  ])");
  const ManualActions a = manual_actions(log);
  EXPECT_EQ(a.closes, 1u);
  EXPECT_EQ(a.sl_moves, 1u);
  EXPECT_EQ(manual_actions(json::object({{"text", "Manual close"}})).closes, 0u);
}

TEST(ReviewBuckets, Bounds) {
  using Fn = std::optional<std::string> (*)(const metrics::Data&);
  // Builds a default Data with a single member set through a pointer-to-member, so each row varies
  // one input.
  auto with = [](auto field, auto value) {
    metrics::Data d;
    d.*field = value;
    return d;
  };
  metrics::Data quad_half = with(&metrics::Data::price_change_pct_24h, 0.5);
  quad_half.oi_change_pct_24h = 10;
  metrics::Data quad_oi2 = with(&metrics::Data::price_change_pct_24h, 1.0);
  quad_oi2.oi_change_pct_24h = 2;
  metrics::Data quad_up = quad_oi2;
  quad_up.oi_change_pct_24h = 2.5;
  metrics::Data extreme_no_ratio = with(&metrics::Data::ratio_extreme, std::string("high"));
  metrics::Data extreme = with(&metrics::Data::global_long_short_ratio, 1.0);
  extreme.ratio_extreme = "High";
  metrics::Data flip = with(&metrics::Data::funding_rate_8h, 0.0);
  flip.funding_flip = "to_negative";
  metrics::Data partial = with(&metrics::Data::composite_partial, int64_t{3});
  // Boundary values are inclusive: -0.05 is deeply negative, +0.05 is hot, and 2.0 is still flat
  // OI. A price move alone, a ratio_extreme without a ratio, or a flip without a funding rate
  // gives no label.
  const struct {
    Fn fn;
    metrics::Data d;
    std::optional<std::string> label;
  } cases[] = {
      {bucket_funding, with(&metrics::Data::funding_rate_8h, -0.05), "<= -0.05% (deeply negative)"},
      {bucket_funding, with(&metrics::Data::funding_rate_8h, -0.01), "-0.01..+0.01% (flat)"},
      {bucket_funding, with(&metrics::Data::funding_rate_8h, 0.05), ">= +0.05% (hot)"},
      {bucket_funding, metrics::Data{}, std::nullopt},
      {bucket_basis, with(&metrics::Data::basis_pct, 0.30), "steep premium (>= 0.30%)"},
      {bucket_basis, with(&metrics::Data::basis_pct, -0.15), "backwardation (<= -0.15%)"},
      {bucket_quadrant, quad_half, "no clear price/OI move"},
      {bucket_quadrant, quad_oi2, "no clear price/OI move"},
      {bucket_quadrant, quad_up, "price up, OI up (new longs)"},
      {bucket_quadrant, with(&metrics::Data::price_change_pct_24h, 3.0), std::nullopt},
      {bucket_oi_change, with(&metrics::Data::oi_change_pct_24h, 2.0), "OI flat (-2..+2%)"},
      {bucket_rsi, with(&metrics::Data::rsi_14, 70.0), "RSI >= 70"},
      {bucket_ls, with(&metrics::Data::global_long_short_ratio, 1.2), "balanced (0.8-1.2)"},
      {bucket_extreme, extreme_no_ratio, std::nullopt},
      {bucket_extreme, extreme, "L/S not extreme"},
      {bucket_flip, flip, "funding flipped negative"},
      {bucket_flip, with(&metrics::Data::funding_flip, std::string("to_positive")), std::nullopt},
      {bucket_volume, with(&metrics::Data::volume_24h_median_ratio, 2.0), ">= 2x median (spike)"},
      {bucket_score, with(&metrics::Data::composite_score, int64_t{25}), "score 25-49"},
      {bucket_score, with(&metrics::Data::composite_score, int64_t{74}), "score 50-74"},
      {bucket_score, partial, "partial (not all 6 components)"},
      {bucket_score, metrics::Data{}, std::nullopt},
  };
  // Streaming the index makes a failure name its row.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].fn(cases[i].d), cases[i].label) << i;
}

TEST(ReviewHelpers, AfterStreakMedianAndDate) {
  // In 1, -1, 0, 2, only -1 follows a win. After the losses -1 and 0 come 0 and 2, which gives n
  // 2, total 2, mean 1 and a win rate of 0.5, since 0 counts as a loss.
  const AfterStreak s = after_streak({1, -1, 0, 2});
  EXPECT_EQ(s.after_win.n, 1u);
  EXPECT_EQ(s.after_win.total_r, -1);
  EXPECT_EQ(s.after_win.win_rate, 0);
  EXPECT_EQ(s.after_loss.n, 2u);
  EXPECT_EQ(s.after_loss.total_r, 2);
  EXPECT_EQ(s.after_loss.mean_r, 1);
  EXPECT_EQ(s.after_loss.win_rate, 0.5);
  EXPECT_EQ(after_streak({3}).after_loss.n + after_streak({3}).after_win.n, 0u);

  EXPECT_EQ(median({3, 1, 2}), 2);
  EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
  EXPECT_FALSE(median({}));

  // Dates format at minute precision in UTC. -1 ms rounds down into the minute before the epoch,
  // and an out-of-range time gives an empty string.
  EXPECT_EQ(date(0), "1970-01-01 00:00");
  EXPECT_EQ(date(-1), "1969-12-31 23:59");
  EXPECT_EQ(date(kT0), "2023-11-14 22:13");
  EXPECT_EQ(date(std::numeric_limits<int64_t>::max()), "");
}

}  // namespace
}  // namespace tw::bt::review
