/*
 * Tests calculate_ratios, metrics and build_diagnostic_flags on hand-built records. with sets
 * fields on a fresh BTC record and then runs calculate_ratios, as the job does, so the score and
 * flags see the derived fields; rules keeps only the flags' rule names. The cases trace the
 * score's weighting and rounding, NaN inputs, records with no score, ratio arithmetic, the metrics
 * JSON, and every flag text against a golden file that TW_UPDATE_GOLDEN rewrites.
 */
#include "control/analysis_metrics.h"

#include "control/report.h"
#include "fakes/fake_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

namespace tw::control::analysis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Derived fields are filled only after the setter, so a case sets raw inputs, or an indicator the
// calculation then keeps.
Data with(std::function<void(Data&)> set) {
  Data d = Data::fresh("BTC", "BTCUSDT");
  set(d);
  calculate_ratios(d);
  return d;
}

std::vector<std::string> rules(const Data& d) {
  std::vector<std::string> out;
  for (const auto& f : build_diagnostic_flags(d)) out.push_back(f.rule);
  return out;
}

TEST(StressScore, WeighsTheComponentsThatHaveInputs) {
  const char* calm = "Calm \xE2\x80\x94 low leverage stress";
  const char* extreme = "Extreme \xE2\x80\x94 crowded & stretched";
  struct Case {
    const char* what;
    std::function<void(Data&)> set;
    double score;
    const char* label;
  };
  // Every case counts the crowd's 15 in the maximum: funding 0.025 scores 5 of 35, 14 %; a basis
  // of 0.3 or -0.15 scores 7.5 of 30, 25 %.
  const std::vector<Case> cases = {
      {"funding 0.025 alone: 5 of 35", [](Data& d) { d.funding_rate_8h = 0.025; }, 14, calm},
      {"basis 0.3 alone: 7.5 of 30", [](Data& d) { d.basis_pct = 0.3; }, 25, "Moderate"},
      {"basis -0.15: 7.5 of 30", [](Data& d) { d.basis_pct = -0.15; }, 25, "Moderate"},
      {"74.5 % rounds half up", [](Data& d) {
         d.divergence_flag = true;  // 15 of 15
         d.basis_pct = 0.294;       // 7.35 of 15
       }, 75, extreme},
      {"a NaN funding, OI ratio and basis score full points", [](Data& d) {
         // NaN funding: fmin returns 20. OI of NaN over a cap of 1 is a NaN ratio: 20. NaN basis
         // is not negative, so it is divided by 0.3 and capped at 15. That is 55 of 70, 78.6 %,
         // rounded to 79.
         d.funding_rate_8h = kNaN;
         d.open_interest_usd = kNaN;
         d.market_cap = 1;
         d.basis_pct = kNaN;
       }, 79, extreme},  // 55 of 70
      {"a NaN dilution scores nothing", [](Data& d) {
         // The dilution ratio is NaN, so fmax gives 0 points; the component still counts as an
         // input, so a score of 0 exists.
         d.fdv = kNaN;
         d.market_cap = 1;
       }, 0, calm},
  };
  for (const Case& c : cases) {
    Data d = with(c.set);
    ASSERT_TRUE(d.composite_score) << c.what;
    EXPECT_EQ(*d.composite_score, c.score) << c.what;
    EXPECT_EQ(d.composite_label, c.label) << c.what;
  }
}

TEST(StressScore, WithoutAnInputBesidesTheCrowdThereIsNoScoreAndNoAllClear) {
  struct Case {
    const char* what;
    std::function<void(Data&)> set;
    int used;
  };
  const std::vector<Case> cases = {
      {"nothing at all", [](Data& d) { d.warnings = {"Spot ticker unavailable", "Funding rate unavailable"}; }, 0},
      {"the crowd alone", [](Data& d) {
         d.global_long_short_ratio = 1.0;  // also the long/short component's input...
         d.top_trader_account_ratio = 1.0;
       }, 2},
  };
  for (const Case& c : cases) {
    Data d = with(c.set);
    EXPECT_EQ(d.stress_inputs, c.used) << c.what;
    if (c.used == 0) {
      EXPECT_FALSE(d.composite_score) << c.what;
      EXPECT_FALSE(d.composite_label) << c.what;
      const auto flags = build_diagnostic_flags(d);
      // The single flag names both warnings in order.
      ASSERT_EQ(rules(d), std::vector<std::string>{"no_reading"}) << c.what;
      EXPECT_EQ(flags[0].text, "No reading: the market data did not load (Spot ticker unavailable; Funding rate unavailable), "
                               "so there is no stress score and no all-clear.");
    } else {
      // ...so the score stands, partial, naming what it lacks.
      EXPECT_TRUE(d.composite_score) << c.what;
      // The four missing components keep the scoring order, with the crowd and long/short both
      // counted as used.
      EXPECT_EQ(d.stress_missing, (std::vector<std::string>{"open interest / market cap", "funding", "dilution", "basis"}));
    }
  }
  Data crowd_only = Data::fresh("X", "XUSDT");
  // An indicator set by hand counts as the crowd's input, one in all, yet gives no score and is
  // left out of missing.
  crowd_only.divergence_flag = false;
  calculate_ratios(crowd_only);
  EXPECT_FALSE(crowd_only.composite_score);
  EXPECT_EQ(metrics(crowd_only)["stress_inputs"],
            nlohmann::json({{"used", 1}, {"total", 6},
                            {"missing", {"open interest / market cap", "funding", "dilution", "long/short extreme", "basis"}}}));
}

TEST(StressScore, OpenInterestAtTwentyPercentScoresHalfAndRaisesNoFlag) {
  Data d = with([](Data& x) {
    // 20 / 100 * 100 = 20 % scores 10 of 20, plus the crowd's empty 15: 10 of 35, 28.6 %, rounded
    // to 29.
    x.open_interest_usd = 20;
    x.market_cap = 100;
  });
  EXPECT_EQ(d.oi_market_cap_ratio, 20);
  EXPECT_EQ(d.composite_score, 29);  // 10 of 35
  EXPECT_EQ(rules(d), std::vector<std::string>{"all_clear"});
  // -0.15 is exactly the backwardation threshold, so it raises the red basis flag, whose severity
  // is "bad".
  Data b = with([](Data& x) { x.basis_pct = -0.15; });
  EXPECT_EQ(rules(b), std::vector<std::string>{"basis"});
  EXPECT_EQ(build_diagnostic_flags(b)[0].to_json()["severity"], "bad");
}

TEST(Ratios, FollowTheirInputs) {
  // Futures over spot is 300 / 100 = 3; both volumes over the median is 400 / 200 = 2, enough for
  // the spike; 0.7 against 1.3 diverges; 300 / 100 gives dilution 3; 50 of a total supply of 200
  // is 25 %.
  Data d = with([](Data& x) {
    x.spot_volume_usd = 100;
    x.futures_volume_usd = 300;
    x.weekly_volume_median_usd = 200;
    x.funding_rate_8h = 0.01;
    x.global_long_short_ratio = 0.7;
    x.top_trader_account_ratio = 1.3;
    x.fdv = 300;
    x.market_cap = 100;
    x.circulating_supply = 50;
    x.max_supply = 0;  // not usable: the total supply counts
    x.total_supply = 200;
  });
  EXPECT_EQ(d.futures_spot_volume_ratio, 3);
  EXPECT_EQ(d.volume_24h_median_ratio, 2);
  EXPECT_EQ(d.volume_spike_flag, true);
  EXPECT_DOUBLE_EQ(*d.daily_funding_cost_pct, 0.03);
  EXPECT_DOUBLE_EQ(*d.annualized_funding_cost_pct, 10.95);
  EXPECT_EQ(d.divergence_flag, true);
  EXPECT_EQ(d.fdv_mcap_ratio, 3);
  EXPECT_EQ(d.circulating_pct_of_max, 25);
  // Both volumes missing: no spike flag at all.
  Data none = with([](Data& x) { x.weekly_volume_median_usd = 200; });
  EXPECT_FALSE(none.volume_spike_flag);
  EXPECT_FALSE(metrics(none).contains("volume_spike_flag"));
}

TEST(Metrics, WriteNaNAsNullAndLeaveAbsentOut) {
  // A fresh record has only the two keys written without input, with all six components missing.
  Data fresh = with([](Data&) {});
  EXPECT_EQ(metrics(fresh), nlohmann::json({{"stress_inputs", {{"used", 0}, {"total", 6},
                                                               {"missing", {"open interest / market cap", "funding", "dilution",
                                                                            "long/short extreme", "crowd vs top traders", "basis"}}}},
                                             {"warnings", nlohmann::json::array()}}));
  EXPECT_EQ(rules(fresh), std::vector<std::string>{"no_reading"});
  // A NaN price is present, so it appears as null, while an absent fdv is left out.
  Data nan_price = with([](Data& x) {
    x.price = kNaN;
    x.warnings = {"Spot ticker unavailable"};
  });
  const auto m = metrics(nan_price);
  ASSERT_TRUE(m.contains("price"));
  EXPECT_TRUE(m["price"].is_null());
  EXPECT_FALSE(m.contains("fdv"));
  EXPECT_EQ(m["warnings"], nlohmann::json({"Spot ticker unavailable"}));
}

TEST(Flags, TakerFlowOnlyWhenNothingElseWasRaised) {
  Data alone = with([](Data& x) {
    x.taker_buy_sell_ratio = 1.3;
    // Funding of 0.001 gives a score but no flag, so taker flow may speak.
    x.funding_rate_8h = 0.001;  // an input of the score, raising nothing
  });
  EXPECT_EQ(rules(alone), std::vector<std::string>{"taker_flow"});
  Data with_funding = with([](Data& x) {
    x.taker_buy_sell_ratio = 1.3;
    // Funding of 0.06 raises a flag first, so taker flow is not judged.
    x.funding_rate_8h = 0.06;
  });
  EXPECT_EQ(rules(with_funding), std::vector<std::string>{"funding_extreme"});
  // A NaN raises nothing.
  Data nan = with([](Data& x) {
    // NaN basis scores full points, so a score exists, but neither NaN passes a flag threshold:
    // only the all-clear remains.
    x.rsi_14 = kNaN;
    x.basis_pct = kNaN;
  });
  EXPECT_EQ(rules(nan), std::vector<std::string>{"all_clear"});
}

// One line per rule variant: "case | rule | color | text".
std::string flag_golden() {
  // Each case sets only the fields one rule variant needs, so the first flag is that variant;
  // "spike" is 6e8 / 2.5e8 = 2.4, "dilution 1.5" and "dilution 3" hit the bounds, and five
  // warnings show the cut after four.
  const std::vector<std::pair<std::string, std::function<void(Data&)>>> cases = {
      {"squeeze", [](Data& d) { d.global_long_short_ratio = 0.75; d.top_trader_position_ratio = 1.31; }},
      {"oi vs market cap", [](Data& d) { d.open_interest_usd = 2.5e9; d.market_cap = 1e10; }},
      {"funding hot", [](Data& d) { d.funding_rate_8h = 0.0612; }},
      {"funding negative", [](Data& d) { d.funding_rate_8h = -0.075; }},
      {"futures/spot high", [](Data& d) { d.futures_volume_usd = 1.2e9; d.spot_volume_usd = 1e8; }},
      {"futures/spot low", [](Data& d) { d.futures_volume_usd = 1.5e8; d.spot_volume_usd = 1e8; }},
      {"spike", [](Data& d) { d.futures_volume_usd = 6e8; d.weekly_volume_median_usd = 2.5e8; }},
      {"price up, OI up", [](Data& d) { d.price_change_pct_24h = 3.456; d.oi_change_pct_24h = 5.55; }},
      {"price up, OI down", [](Data& d) { d.price_change_pct_24h = 0.51; d.oi_change_pct_24h = -2.01; }},
      {"price down, OI up", [](Data& d) { d.price_change_pct_24h = -4.2; d.oi_change_pct_24h = 12.34; }},
      {"price down, OI down", [](Data& d) { d.price_change_pct_24h = -0.6; d.oi_change_pct_24h = -3; }},
      {"flip to positive", [](Data& d) { d.funding_flip = "to_positive"; d.funding_avg_7d_pct = -0.0123; }},
      {"flip to negative", [](Data& d) { d.funding_flip = "to_negative"; d.funding_rate_8h = -0.02; d.funding_avg_7d_pct = 0.011; }},
      {"basis premium", [](Data& d) { d.basis_pct = 0.4567; }},
      {"basis backwardation", [](Data& d) { d.basis_pct = -0.2; }},
      {"24h low", [](Data& d) { d.global_long_short_ratio = 1.1; d.ratio_extreme = "low"; d.global_ratio_24h_min = 1.1; d.global_ratio_24h_max = 1.874; }},
      {"24h high", [](Data& d) { d.global_long_short_ratio = 2.5; d.ratio_extreme = "high"; d.global_ratio_24h_min = 1.9; d.global_ratio_24h_max = 2.5; }},
      {"dilution 1.5", [](Data& d) { d.fdv = 1.5e9; d.market_cap = 1e9; }},
      {"dilution 2.99", [](Data& d) { d.fdv = 2.99e9; d.market_cap = 1e9; }},
      {"dilution 3", [](Data& d) { d.fdv = 3e9; d.market_cap = 1e9; }},
      {"rsi overbought", [](Data& d) { d.rsi_14 = 71.25; }},
      {"rsi oversold", [](Data& d) { d.rsi_14 = 29.96; }},
      {"near the all-time high", [](Data& d) { d.ath_change_pct = -3.21; }},
      {"taker 1.3 alone", [](Data& d) { d.taker_buy_sell_ratio = 1.3; }},
      {"taker 0.85 alone", [](Data& d) { d.taker_buy_sell_ratio = 0.85; }},
      {"all clear", [](Data& d) { d.funding_rate_8h = 0.001; }},
      {"no reading", [](Data& d) { d.warnings = {"a", "b", "c", "d", "e"}; }},
  };
  std::ostringstream out;
  for (const auto& [name, set] : cases) {
    const auto flags = build_diagnostic_flags(with(set));
    // build_diagnostic_flags never answers an empty list, so front is always valid here.
    const auto& f = flags.front();
    out << name << " | " << f.rule << " | " << f.to_json()["color"].get<std::string>() << " | " << f.text << "\n";
  }
  return out.str();
}

TEST(Flags, TextsMatchTheGoldenFile) {
  const std::string path = fakes::fixtures_dir() + "/../../golden/analysis_flags.txt";
  const std::string got = flag_golden();
  // When set, the file is rewritten from this run before it is read, so the comparison then passes
  // by construction.
  if (std::getenv("TW_UPDATE_GOLDEN")) std::ofstream(path) << got;
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str());
}

}  // namespace
}  // namespace tw::control::analysis
