/*
 * Tests for the review report. Each fixture seeds trades and passes into a fresh journal database,
 * reads them back with load, and renders them either as markdown or as the full JSON document. The
 * golden test compares the whole markdown with a checked-in file. The other fixture tests look for
 * single lines, or check the order of table rows. The standalone tests call table, full_json and
 * markdown directly on in-memory records, covering cell escaping, key order and nulls in the JSON,
 * and rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "bt/review/review.h"
#include "bt/review/review_test_support.h"
#include "bt/store/test_support.h"
#include "fakes/fake_server.h"
#include "json/json.h"

namespace tw::bt::review {
namespace {

using nlohmann::json;
using testing::kHourMs;
using testing::kT0;
using testing::Seed;
using testing::seed_pass;
using testing::seed_trade;

// A fixed generation time keeps the header line and generated_ms byte-identical from run to run,
// so string comparisons against them are stable.
constexpr int64_t kGenerated = 1'710'000'000'000;  // 2024-03-09 16:00 UTC

// The golden markdown file sits one directory above the fake server's fixtures directory.
std::string golden_path() { return fakes::fixtures_dir() + "/../review_golden.md"; }

// Members initialize in declaration order, so the temporary directory exists before open_fresh
// creates the database inside it. Each test gets its own empty journal.
struct ReviewReport : ::testing::Test {
  bt::testing::TempDir dir;
  db::Conn conn = bt::testing::open_fresh(dir);

  // Throwing on a load error fails the test with the loader's message, instead of letting it go on
  // with an empty journal.
  Journal loaded() {
    auto j = load(conn);
    if (!j) throw std::runtime_error(j.error().message);
    return std::move(*j);
  }
  // Renders everything seeded so far at the fixed generation time. The tests call it again after
  // seeding more trades.
  std::string report() {
    const Journal j = loaded();
    return markdown(j.trades, j.passes, kGenerated);
  }
};

// A panel as the decision context stores it; `data` holds the metric set's members.
std::string panel_context(const json& data, double last_close = 1) {
  // last_close defaults to 1, and panel holds a single row.
  return json{{"last_close", last_close}, {"data", data}, {"panel", json::array({"row"})}}.dump();
}

// Two entries split 50/50 below a stop of 95, with two equal targets and break-even after the
// first. With entry1 alone, this shape gives rr1 2 and weighted 3 in ReviewGeometry.
const std::string kLimitTwoTargets =
    R"({"entry1":{"price":100,"pct":50},"entry2":{"price":98,"pct":50},"sl":95,)"
    R"("tps":[{"price":110,"pct":50},{"price":120,"pct":50}],"be_after_tp1":true,"note":"Clean retest of the range high."})";

// Twelve trades and two passes that reach every section of the report.
void seed_golden(db::Conn& conn) {
  const int64_t h = kHourMs;
  seed_trade(conn, {.tag = "breakout", .plan_ms = kT0, .net_r = 2.0, .fees_usd = 1.25, .funding_usd = -0.4,
                    .mfe_r = 2.5, .close_reason = "tp2", .closed_ms = kT0 + 5 * h, .decision_bars = 3,
                    .tp_hit = {true, true, false}, .plan = kLimitTwoTargets});
  // The pipe in the tag and the newline in the note both go through table escaping. A pipe becomes
  // \| and a newline becomes a space, so neither can split a row.
  seed_trade(conn, {.symbol = "ETHUSDT", .side = "short", .tf = "15m", .tag = "fade|top", .blind = true,
                    .plan_ms = kT0 + 3 * h, .net_r = -1.2, .fees_usd = 2, .mfe_r = 1.3, .close_reason = "stop",
                    .closed_ms = kT0 + 4 * h + 30 * 60'000, .decision_bars = 12, .stopped = true, .sl_then_tp1 = true,
                    .plan = R"({"entry1":{"price":2000},"sl":2040,"tps":[{"price":1920,"pct":100}],)"
                            R"("note":"Lower high under resistance.\nFunding hot, crowd long."})"});
  // The entry price is null, so the geometry is measured from this context's last_close of 0.1.
  // The metric set fills every bucket, including the flip, volume, basis and score tables.
  seed_trade(conn, {.mode = "shitcoins", .symbol = "BLZUSDT", .tf = "5m", .plan_ms = kT0 + 9 * h, .net_r = 0,
                    .fees_usd = 3.25, .funding_usd = 0.2, .mfe_r = 0.8, .close_reason = "manual", .decision_bars = 0,
                    .tp_hit = {true, false, false},
                    .plan = R"({"entry1":{"price":null},"sl":0.095,"tps":[{"price":0.11,"pct":100}]})",
                    .events = R"([{"text":"Manual close requested"}])",
                    .context = panel_context({{"funding_rate_8h", 0.02}, {"oi_change_pct_24h", 3.0},
                                              {"price_change_pct_24h", 1.0}, {"rsi_14", 45.0},
                                              {"global_long_short_ratio", 1.5}, {"ratio_extreme", "high"},
                                              {"funding_flip", "to_positive"}, {"volume_24h_median_ratio", 2.5},
                                              {"basis_pct", 0.1}, {"composite_score", 60}},
                                             0.1)});
  // Entry2 is planned and filled, and r_without_entry2 is set. The event log holds one SL move
  // request, which counts as an SL move.
  seed_trade(conn, {.mode = "shitcoins", .symbol = "PEPEUSDT", .side = "short", .tag = "breakout",
                    .plan_ms = kT0 + 14 * h, .net_r = 1.5, .fees_usd = 1, .mfe_r = 1.6, .r_without_entry2 = 1.0,
                    .decision_bars = 22, .entry2_planned = true, .entry2_filled = true, .tp_hit = {true, false, false},
                    .plan = R"({"entry1":{"price":1},"sl":1.05,"tps":[{"price":0.9,"pct":100}]})",
                    .events = R"([{"text":"SL move to {p:1.02} requested"}])",
                    .context = panel_context({{"funding_rate_8h", -0.06}, {"oi_change_pct_24h", -3.0},
                                              {"price_change_pct_24h", -1.0}, {"rsi_14", 75.0},
                                              {"global_long_short_ratio", 0.7}, {"composite_partial", 4}})});
  // no_close leaves the trade without a close time, so its hold_min stays empty.
  seed_trade(conn, {.tf = "4h", .tag = "range", .plan_ms = kT0 + 26 * h, .net_r = -1.0, .fees_usd = 1,
                    .close_reason = "stop", .no_close = true, .decision_bars = 45, .stopped = true});
  seed_trade(conn, {.symbol = "SOLUSDT", .tag = "breakout", .plan_ms = kT0 + 30 * h, .net_r = 3.1, .fees_usd = 1,
                    .mfe_r = 3.0, .close_reason = "tp3", .decision_bars = 8, .entry2_planned = true,
                    .tp_hit = {true, true, true},
                    .plan = R"({"entry1":{"price":100},"sl":98,"tps":[{"price":104,"pct":40},{"price":106,"pct":30},)"
                            R"({"price":110,"pct":30}]})"});
  seed_trade(conn, {.side = "short", .tag = "range", .blind = true, .plan_ms = kT0 + 35 * h, .net_r = -0.5,
                    .fees_usd = 1, .mfe_r = 0.4, .close_reason = "manual", .decision_bars = 20,
                    .plan = R"({"entry1":{"price":100},"sl":103,"tps":[{"price":95,"pct":100}]})"});
  // rsi_14 is given as the string "high" here, not as a number.
  seed_trade(conn, {.mode = "shitcoins", .symbol = "BLZUSDT", .tf = "15m", .tag = "breakout", .plan_ms = kT0 + 40 * h,
                    .net_r = 0.8, .fees_usd = 1, .mfe_r = 1.0, .decision_bars = 4,
                    .context = panel_context({{"rsi_14", "high"}})});
  seed_trade(conn, {.symbol = "ETHUSDT", .plan_ms = kT0 + 47 * h, .net_r = -1.3, .fees_usd = 1, .mfe_r = 0.2,
                    .close_reason = "stop", .decision_bars = 6, .stopped = true});
  seed_trade(conn, {.tag = "range", .plan_ms = kT0 + 50 * h, .net_r = 0.4, .fees_usd = 1, .mfe_r = 0.9,
                    .decision_bars = 14,
                    .plan = R"({"entry1":{"price":100},"sl":90,"tps":[{"price":110,"pct":100}]})"});
  seed_trade(conn, {.side = "short", .tf = "4h", .tag = "fade|top", .plan_ms = kT0 + 60 * h, .net_r = 1.0,
                    .fees_usd = 1, .close_reason = "tp1", .decision_bars = 15, .tp_hit = {true, false, false},
                    .plan = R"({"entry1":{"price":100},"sl":102,"tps":[{"price":96,"pct":100}]})"});
  seed_trade(conn, {.mode = "shitcoins", .symbol = "PEPEUSDT", .tag = "breakout", .plan_ms = kT0 + 70 * h,
                    .net_r = -0.7, .fees_usd = 0, .mfe_r = 0.3, .close_reason = "stop", .decision_bars = 30,
                    .stopped = true,
                    .context = panel_context({{"funding_rate_8h", 0.0}, {"rsi_14", 25.0}, {"composite_score", 80}})});
  // Two passes feed the passes section alongside the twelve trades.
  seed_pass(conn, kT0 + 5 * h, 2.0, "all targets hit");
  seed_pass(conn, kT0 + 6 * h, -0.5, "stop loss");
}

TEST_F(ReviewReport, GoldenReport) {
  seed_golden(conn);
  const std::string got = report();
  // When TW_WRITE_GOLDEN is set, the rendered report is written to that path before the
  // comparison. Pointing it at the golden file regenerates it.
  if (const char* out = std::getenv("TW_WRITE_GOLDEN")) std::ofstream(out) << got;
  // Binary mode keeps line endings as stored, so the comparison is byte for byte.
  std::ifstream in(golden_path(), std::ios::binary);
  ASSERT_TRUE(in) << golden_path();
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str());
}

// With passes but no finished trades, the markdown ends after the introduction with a single
// placeholder line and has no passes section. The JSON still carries all three passes and an empty
// trade list.
TEST_F(ReviewReport, NoTradesEndsAfterTheRequestAndTheJsonListsThePasses) {
  for (int i = 0; i < 3; ++i) seed_pass(conn, kT0 + i, 1.0, "stop loss");
  const Journal j = loaded();
  const std::string md = markdown(j.trades, j.passes, kGenerated);
  EXPECT_TRUE(md.starts_with("# Backtest review\n\nGenerated 2024-03-09 16:00 UTC. Rows marked *"));
  EXPECT_TRUE(md.ends_with("problem rather than a trading problem.\n\n_No finished trades yet._\n")) << md;
  EXPECT_EQ(md.find("## Passes"), std::string::npos);
  const json doc = full_json(j.trades, j.passes, kGenerated);
  EXPECT_EQ(doc["passes"].size(), 3u);
  EXPECT_EQ(doc["trades"], json::array());
  EXPECT_EQ(doc["generated_ms"], kGenerated);
}

// The results 0.5, 1.5 and 2.5 are all wins, so the win streak is 3, the loss streak is 0 and
// cumulative R never falls.
TEST_F(ReviewReport, AllWinsHaveNoAverageWinLineAndNoDrawdown) {
  for (int i = 0; i < 3; ++i) seed_trade(conn, {.plan_ms = kT0 + i * kHourMs, .net_r = 0.5 + i});
  const std::string md = report();
  EXPECT_EQ(md.find("- Average win"), std::string::npos);
  EXPECT_NE(md.find("- Longest win streak 3, longest loss streak 0, max drawdown 0.00R.\n"), std::string::npos) << md;
}

// The first-half/second-half line needs at least ten trades, so nine trades give none.
TEST_F(ReviewReport, HalvesLineFromTenTrades) {
  for (int i = 0; i < 9; ++i) seed_trade(conn, {.plan_ms = kT0 + i * kHourMs, .net_r = i < 5 ? -1.0 : 1.0});
  EXPECT_EQ(report().find("- First half"), std::string::npos);
  seed_trade(conn, {.plan_ms = kT0 + 9 * kHourMs, .net_r = 1.0});
  // 1-5 against 6-10.
  EXPECT_NE(report().find("- First half of the trades averaged -1.00R (win 0%), second half +1.00R (win 100%)"),
            std::string::npos);
  // With eleven trades the extra one goes to the second half: 5 trades against 6. Five of those
  // six win, which gives 83%.
  seed_trade(conn, {.plan_ms = kT0 + 10 * kHourMs, .net_r = -10.0});
  // 1-5 against 6-11: (5 - 10) / 6.
  EXPECT_NE(report().find("- First half of the trades averaged -1.00R (win 0%), second half -0.83R (win 83%)"),
            std::string::npos);
}

// Plan times are scaled by the RSI value, so seeding order differs from time order. The table
// order still follows the label bytes: '3' < '5' < '<' < '>'.
TEST_F(ReviewReport, RsiLabelsInByteOrder) {
  for (double rsi : {75.0, 20.0, 55.0, 35.0})
    seed_trade(conn, {.mode = "shitcoins", .plan_ms = kT0 + static_cast<int64_t>(rsi) * kHourMs,
                      .context = panel_context({{"rsi_14", rsi}})});
  const std::string md = report();
  // Matches a label only as a whole table cell. A missing label returns npos, which would sort
  // last, so the first ASSERT guards the comparisons.
  const auto at = [&](const char* label) { return md.find(std::string("| ") + label + " |"); };
  ASSERT_NE(at("RSI 30-50"), std::string::npos) << md;
  EXPECT_LT(at("RSI 30-50"), at("RSI 50-70"));
  EXPECT_LT(at("RSI 50-70"), at("RSI < 30"));
  EXPECT_LT(at("RSI < 30"), at("RSI >= 70"));
  // No funding anywhere: neither the funding nor the flip table.
  EXPECT_EQ(md.find("**Funding"), std::string::npos);
}

// Only the pipe and the newline change. Parentheses and asterisks pass through, an empty cell
// leaves two spaces between the bars, and the table ends with a blank line.
TEST(ReviewTable, EscapesOnlyWhatBreaksARow) {
  std::string out;
  table(out, {"a", "b"}, {{"x|y", "two\nlines"}, {"plain (text) *", ""}});
  EXPECT_EQ(out, "| a | b |\n|---|---|\n| x\\|y | two lines |\n| plain (text) * |  |\n\n");
}

// Infinity and NaN become null. Nested object keys are sorted at every depth, including objects
// inside arrays. Unset context and hold_min come out as null.
TEST(ReviewJson, KeysSortedAtEveryLevelAndNonFiniteAsNull) {
  RTrade t;
  t.net_r = std::numeric_limits<double>::infinity();
  t.mfe_r = std::nan("");
  t.plan = json::parse(R"({"zeta":1,"alpha":{"y":2,"b":[{"k":1,"c":2}]}})");
  t.events = json::array();
  RPass p;
  p.best_r = 0.1;
  const std::string text = full_json({t}, {p}, kGenerated).dump();
  EXPECT_NE(text.find(R"("plan":{"alpha":{"b":[{"c":2,"k":1}],"y":2},"zeta":1})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("net_r":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("mfe_r":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("context":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("hold_min":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("best_r":0.1,)"), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"generated_ms":1710000000000,"note":"candles are [open_time_ms,)")) << text;
  // Keys of one record in byte order.
  const json back = json::parse(text);
  std::string last;
  for (const auto& [k, v] : back["trades"][0].items()) {
    EXPECT_LT(last, k);
    last = k;
  }
  // These counts pin the record widths, so adding or removing a field in either record must update
  // them.
  EXPECT_EQ(back["trades"][0].size(), 36u);
  EXPECT_EQ(back["passes"][0].size(), 11u);
}

// Fees of 12.5 round to 12 (a tie goes to even) and funding of -3.4 rounds to -3. A zero total
// prints with a plus sign.
TEST(ReviewNumbers, TiesToEvenAndSignedZero) {
  RTrade t;
  t.plan_ms = kT0;
  t.mode = "majors";
  t.fees_usd = 12.5;
  t.funding_usd = -3.4;
  t.net_r = 0;
  const std::string md = markdown({t}, {}, kGenerated);
  EXPECT_NE(md.find("- Costs: fees $12, funding -3$ across all trades.\n"), std::string::npos) << md;
  // A zero result is a loss, and with one trade every count carries the marker.
  EXPECT_NE(md.find("- Win rate 0%, average +0.00R, total +0.00R, expectancy +0.00R per trade.\n"), std::string::npos);
  EXPECT_NE(md.find("| majors | 1 * | 0% |"), std::string::npos) << md;
  // With a single trade no trade follows a loss, so the after-a-loss line is left out.
  EXPECT_EQ(md.find("- After a loss"), std::string::npos);
}

}  // namespace
}  // namespace tw::bt::review
