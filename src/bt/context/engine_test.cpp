/*
 * Drives `compute` with hand-built `Inputs`, starting each test from an empty set at the cursor kT
 * and filling in only the sources under test. It then checks the values, the quality tags with
 * their notes, and the warnings. The cases pin each freshness window to the millisecond, how
 * prices scale by the contract multiplier, and how a recorded snapshot replaces rebuilt values.
 * They also check that each quality tag agrees with the card row it backs.
 */
#include "bt/context/engine.h"

#include <gtest/gtest.h>

#include "bt/context/metric_card.h"
#include "json/json.h"

namespace tw::bt::engine {
namespace {

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kT = 1'700'049'600'000;  // 12:00 UTC, a whole hour

// A full day of 1440 minutes ending at `end_ms`, with fixed volumes, so that only the open, close
// and end time vary between cases.
WindowSummary window_ending(int64_t end_ms, double open, double close) {
  return {.count = 1440, .first_open = open, .last_close = close, .end_ms = end_ms, .quote_volume = 5e6,
          .volume_5m = 10, .taker_buy_5m = 6};
}

// Only the cursor is set, so every source reads as absent.
Inputs base_inputs() {
  Inputs in;
  in.t = kT;
  return in;
}

// Matches the whole warning text exactly.
bool has_warning(const Computed& c, const std::string& w) {
  return std::find(c.warnings.begin(), c.warnings.end(), w) != c.warnings.end();
}

TEST(TrainerMarketContext, EmptyInputsStillGiveEveryQualityEntry) {
  const Computed c = compute(base_inputs());
  // Iterating `quality` yields its keys sorted, so this alphabetical list checks both that all 28
  // entries exist and their order.
  const std::vector<std::string> keys = {
      "annualized_funding_cost_pct", "ath", "ath_change_pct", "basis_pct", "circulating_pct_of_max",
      "circulating_supply", "divergence_flag", "fdv", "fdv_mcap_ratio", "funding_avg_7d_pct", "funding_rate_8h",
      "futures_spot_volume_ratio", "futures_volume_usd", "global_long_short_ratio", "market_cap",
      "oi_change_pct_24h", "oi_market_cap_ratio", "open_interest_usd", "price", "price_change_pct_24h",
      "realized_vol_24h_pct", "rsi_14", "spot_volume_usd", "taker_buy_sell_ratio", "top_trader_account_ratio",
      "top_trader_position_ratio", "volume_24h_median_ratio", "weekly_volume_median_usd"};
  std::vector<std::string> got;
  for (const auto& [key, q] : c.quality) {
    got.push_back(key);
    EXPECT_EQ(q.quality, Quality::missing) << key;
  }
  EXPECT_EQ(got, keys);
  EXPECT_EQ(c.quality.at("price").note, "no price data at the cursor");
  EXPECT_EQ(c.quality.at("taker_buy_sell_ratio").note, "no taker data");
  // One warning per absent source, in this fixed order.
  EXPECT_EQ(c.warnings, (std::vector<std::string>{"Spot ticker unavailable",
                                                  "Futures ticker unavailable (may not have derivatives)",
                                                  "Funding rate unavailable", "Open interest unavailable",
                                                  "Global long/short ratio unavailable", "Klines unavailable (RSI/vol)",
                                                  "Weekly volume history unavailable (needed for volume spike check)",
                                                  "CoinGecko: no data"}));
  // The JSON object keeps the same key order, starting at the alphabetically first key.
  EXPECT_EQ(quality_json(c.quality).begin().key(), "annualized_funding_cost_pct");
  // A quality entry serialises with "q" before "note".
  EXPECT_EQ(to_json(c.quality.at("price")).dump(), R"({"q":"missing","note":"no price data at the cursor"})");
}

TEST(TrainerMarketContext, PriceFreshnessAndSource) {
  struct Case {
    const char* name;
    Inputs in;
    std::optional<double> price;
    const char* note;
  };
  Inputs fresh_spot = base_inputs(), stale_spot = base_inputs(), futures_only = base_inputs(), zero_open = base_inputs();
  // Ending exactly one hour before the cursor still counts as fresh; one millisecond more is
  // stale.
  fresh_spot.spot_window = window_ending(kT - kHour, 1, 1.5);
  stale_spot.spot_window = window_ending(kT - kHour - 1, 1, 1.5);
  futures_only.mult = 1000;
  // The futures close of 2.5 is per 1000 coins, so the per-coin price is 0.0025.
  futures_only.futures_window = window_ending(kT - kMin, 2, 2.5);
  // A first open of 0 still gives a price, but it cannot give a change.
  zero_open.spot_window = window_ending(kT, 0, 3);
  const Case cases[] = {
      {"spot closed an hour ago", fresh_spot, 1.5, "Spot 1m close at the cursor"},
      {"spot an hour and 1 ms ago", stale_spot, std::nullopt, "no price data at the cursor"},
      {"futures only, x1000", futures_only, 0.0025, "Futures 1m close at the cursor (no spot market)"},
      {"first open 0", zero_open, 3, "Spot 1m close at the cursor"},
  };
  // Each case is computed on its own and checked for both the price and the note naming its
  // source.
  for (const auto& c : cases) {
    const Computed got = compute(c.in);
    EXPECT_EQ(got.data.price, c.price) << c.name;
    EXPECT_EQ(got.quality.at("price").note, c.note) << c.name;
  }
  // Spot from 1 to 1.5 is +50 %.
  EXPECT_DOUBLE_EQ(*compute(fresh_spot).data.price_change_pct_24h, 50);
  // The change is a ratio, so the multiplier cancels: 2 to 2.5 is +25 %.
  EXPECT_DOUBLE_EQ(*compute(futures_only).data.price_change_pct_24h, 25);
  EXPECT_TRUE(has_warning(compute(stale_spot), "Spot ticker unavailable"));
  EXPECT_EQ(compute(futures_only).quality.at("spot_volume_usd").note, "no spot market / no spot data");
  // An open of 0 gives no infinite change: the change stays absent and says why.
  const Computed zero = compute(zero_open);
  EXPECT_EQ(zero.data.price_change_pct_24h, std::nullopt);
  EXPECT_EQ(zero.quality.at("price_change_pct_24h"), (Qual{"no price data at the cursor", Quality::missing}));
}

// Builds rates.size() settlements `step` apart, oldest first, ending at `last`. For example, last
// kT - 1h, step 8h and two rates give rows at kT - 9h and kT - 1h.
std::vector<db::FundingRow> settlements(int64_t last, int64_t step, std::vector<double> rates) {
  std::vector<db::FundingRow> out;
  const int64_t first = last - step * static_cast<int64_t>(rates.size() - 1);
  for (size_t i = 0; i < rates.size(); ++i) out.push_back({first + step * static_cast<int64_t>(i), rates[i]});
  return out;
}

TEST(TrainerMarketContext, Funding) {
  // The premium example: weighted mean 0.000233, interest 0.0001, so the prediction is 0.01 %.
  Inputs predicted = base_inputs();
  predicted.funding = settlements(kT - kHour, 8 * kHour, {0.0001, 0.0001});
  predicted.premium = {0.0001, 0.0002, 0.0003};
  const Computed p = compute(predicted);
  // The 8-hour rate is in percent (0.01), while `funding_frac` holds the same value as a fraction
  // (0.0001).
  EXPECT_NEAR(*p.data.funding_rate_8h, 0.01, 1e-12);
  EXPECT_NEAR(*p.funding_frac, 0.0001, 1e-14);
  // The note quotes the number of premium minutes and the last settlement, here 0.0001 shown as
  // +0.0100%.
  EXPECT_EQ(p.quality.at("funding_rate_8h").note,
            "Predicted funding rate for the next settlement, rebuilt from 3 premium-index minutes with Binance's "
            "formula (the tool shows this live prediction). Last settled rate was +0.0100%.");

  // A 4-hour coin: factor 2, and the note says so.
  Inputs four = base_inputs();
  // The spacing of three settlements gives the 4-hour interval. The settled 0.0001 becomes 0.01 %,
  // times 2, which is 0.02.
  four.funding = settlements(kT - kHour, 4 * kHour, {0.0001, 0.0001, 0.0001});
  const Computed f = compute(four);
  EXPECT_EQ(f.data.funding_interval_hours, 4);
  EXPECT_DOUBLE_EQ(*f.data.funding_rate_8h, 0.02);
  // Without premium history the tag drops to approx and the note says which rate is shown.
  EXPECT_EQ(f.quality.at("funding_rate_8h"),
            (Qual{"Premium-index history unavailable, so this is the LAST SETTLED rate, not the predicted rate the tool "
                  "shows. This coin settles every 4h, so the rate is normalised to an 8h-equivalent (x2)",
                  Quality::approx}));

  // The latest settlement may be three days old, not a millisecond more; the average stays.
  for (int64_t extra : {0, 1}) {
    Inputs aged = base_inputs();
    // The latest settlement is exactly three days old, or one millisecond older.
    aged.funding = settlements(kT - 259'200'000 - extra, 8 * kHour, {0.0002, 0.0001});
    const Computed a = compute(aged);
    EXPECT_EQ(a.data.funding_rate_8h.has_value(), extra == 0) << extra;
    EXPECT_EQ(has_warning(a, "Funding rate unavailable"), extra == 1) << extra;
    // The expected 0.02 is the older rate 0.0002 in percent; the mean of the two rates would be
    // 0.015.
    EXPECT_DOUBLE_EQ(*a.data.funding_avg_7d_pct, 0.02) << extra;
  }

  struct Flip {
    double average_rate;
    std::optional<std::string> flip;
  };
  // The latest rate, 0.0002, follows two earlier ones at `average_rate`. An earlier level of
  // -0.00015 counts as a flip to positive; -0.00009 does not.
  for (const Flip& c : {Flip{-0.00015, "to_positive"}, Flip{-0.00009, std::nullopt}}) {
    Inputs in = base_inputs();
    in.funding = settlements(kT - kHour, 8 * kHour, {c.average_rate, c.average_rate, 0.0002});
    EXPECT_EQ(compute(in).data.funding_flip, c.flip) << c.average_rate;
  }
}

TEST(TrainerMarketContext, OpenInterestAndRatios) {
  for (int64_t extra : {0, 1}) {
    Inputs in = base_inputs();
    // 1500000 ms is 25 minutes before the cursor, the oldest five-minute record still accepted.
    // One millisecond more drops it and raises the warning.
    in.oi_5m = db::FdPoint{kT - 1'500'000 - extra, 2e6, 1e5};
    const Computed c = compute(in);
    EXPECT_EQ(c.data.open_interest_usd.has_value(), extra == 0) << extra;
    EXPECT_EQ(has_warning(c, "Open interest unavailable"), extra == 1) << extra;
  }
  // The 24-hour change needs the hourly record that opened exactly 24 hours before the hour.
  Inputs change = base_inputs();
  change.oi_5m = db::FdPoint{kT - 5 * kMin, 3e6, std::nullopt};
  // Hourly records from kT - kDay to kT - 1h, all at 2e6. Against the current 3e6, that is +50 %.
  for (int i = 0; i < 24; ++i) change.oi_1h.push_back({kT - kDay + i * kHour, 2e6});
  EXPECT_DOUBLE_EQ(*compute(change).data.oi_change_pct_24h, 50);
  // Removing the record that opens exactly at kT - kDay leaves no value, although 23 later records
  // remain.
  change.oi_1h.erase(change.oi_1h.begin());
  EXPECT_EQ(compute(change).data.oi_change_pct_24h, std::nullopt);

  // A constant hourly list with the fresh ratio at its level is "low".
  Inputs flat = base_inputs();
  flat.glsr_5m = TimedValue{kT - 5 * kMin, 1.1};
  // 23 hourly values from kT - 23h to kT - 1h, all 1.1.
  for (int i = 0; i < 23; ++i) flat.glsr_1h.push_back({kT - 23 * kHour + i * kHour, 1.1});
  const Computed low = compute(flat);
  // The fresh 1.1 equals both the constant hourly level and the 24-hour minimum, which reads as
  // "low".
  EXPECT_EQ(low.data.ratio_extreme, "low");
  EXPECT_EQ(low.data.global_ratio_24h_min, 1.1);
  flat.glsr_5m->value = 1.3;
  // Above the constant hourly level, the same list reads "high".
  EXPECT_EQ(compute(flat).data.ratio_extreme, "high");
  flat.glsr_5m.reset();  // the hourly list alone fills the global ratio
  const Computed hourly = compute(flat);
  EXPECT_EQ(hourly.data.global_long_short_ratio, 1.1);
  // The hourly value stands in with exact quality.
  EXPECT_EQ(hourly.quality.at("global_long_short_ratio").quality, Quality::exact);
}

TEST(TrainerMarketContext, MomentumAndWeeklyMedian) {
  // 15 closes are one short of the 16 that RSI and realised volatility need.
  for (size_t n : {15, 16}) {
    Inputs in = base_inputs();
    for (size_t i = 0; i < n; ++i) in.hourly_closes.push_back(100 + static_cast<double>(i));
    const Computed c = compute(in);
    EXPECT_EQ(c.data.rsi_14.has_value(), n == 16) << n;
    EXPECT_EQ(c.data.realized_vol_24h_pct.has_value(), n == 16) << n;
    EXPECT_EQ(has_warning(c, "Klines unavailable (RSI/vol)"), n == 15) << n;
    if (n == 16) EXPECT_EQ(c.data.rsi_14, 100);  // strictly rising
    else EXPECT_EQ(c.quality.at("rsi_14").note, "needs 16+ hourly bars");
  }
  Inputs weekly = base_inputs();
  weekly.spot_daily_qv = {1, 2};
  weekly.futures_daily_qv = {10, 20, 30};
  EXPECT_EQ(compute(weekly).data.weekly_volume_median_usd, 22);
}

TEST(TrainerMarketContext, AllTimeHighAndCoinGecko) {
  Inputs in = base_inputs();
  in.spot_window = window_ending(kT, 1, 2);
  in.daily_max_high = 3000;  // futures prices, x1000
  in.mult = 1000;
  // CoinGecko's peak of 9 is dated one millisecond after the cursor, and its FDV of 8e6 was taken
  // at a price of 4.
  in.cg = CgValues{.current_price = 4, .fdv = 8e6, .ath = 9, .ath_date_ms = kT + 1, .chart_max = 2.5,
                   .mcap_ts = kT - kDay, .mcap = 1e6, .mcap_price = 1};
  in.cg_missing = false;
  const Computed c = compute(in);
  // The CoinGecko peak came after the cursor: the highest price seen up to it instead.
  EXPECT_EQ(c.data.ath, 3);
  EXPECT_EQ(c.quality.at("ath").quality, Quality::approx);
  EXPECT_EQ(c.quality.at("ath_change_pct"), c.quality.at("ath"));
  EXPECT_DOUBLE_EQ(*c.data.market_cap, 2e6);  // scaled by the price move since the point
  // Supply is the market cap over the price at its point: 1e6 / 1 = 1e6.
  EXPECT_DOUBLE_EQ(*c.data.circulating_supply, 1e6);
  // The FDV of 8e6 at price 4, scaled to the current price of 2, is 4e6. Over the 2e6 market cap,
  // the ratio is 2.
  EXPECT_DOUBLE_EQ(*c.data.fdv, 4e6);
  EXPECT_DOUBLE_EQ(*c.data.fdv_mcap_ratio, 2);
  EXPECT_EQ(c.quality.at("fdv_mcap_ratio").quality, Quality::approx);
  EXPECT_FALSE(has_warning(c, "CoinGecko: no data"));
}

TEST(TrainerMarketContext, RecordedSnapshotReplacesAndTakesBackWarnings) {
  Inputs in = base_inputs();
  in.futures_window = window_ending(kT, 1, 1.2);
  // Ten minutes before the cursor, inside the snapshot window.
  in.snapshot = recorder::Snapshot{kT - 10 * kMin, {.price = 1.25, .spot_volume_usd = 7e5}};
  const Computed c = compute(in);
  EXPECT_EQ(c.data.price, 1.25);
  EXPECT_EQ(c.data.spot_volume_usd, 7e5);
  // The note's time is the snapshot's own time, ten minutes before the cursor.
  const Qual recorded{"Recorded snapshot at 11:50:00 UTC: the tool's own value at that moment", Quality::exact};
  EXPECT_EQ(c.quality.at("price"), recorded);
  EXPECT_EQ(c.quality.at("spot_volume_usd"), recorded);
  EXPECT_FALSE(has_warning(c, "Spot ticker unavailable"));
  // The snapshot carries no funding, so that warning remains.
  EXPECT_TRUE(has_warning(c, "Funding rate unavailable"));
  EXPECT_EQ(c.quality.at("futures_spot_volume_ratio").quality, Quality::derived);  // the worse of its inputs
}


// Every tag agrees with what its row shows: a ratio that exists is never "missing" for want of an
// input it did not use, and a flag that cannot be had reads "N/A", not "No".
TEST(TrainerMarketContext, QualityTagsAgreeWithTheirValues) {
  Inputs in = base_inputs();
  in.futures_window = window_ending(kT, 1, 1.2);  // no spot market: the futures volume alone
  in.futures_daily_qv = {1e6, 2e6, 3e6};
  // Only a recorded FDV is given; the market cap is rebuilt from the CoinGecko point.
  in.snapshot = recorder::Snapshot{kT - 5 * kMin, {.fdv = 9e6}};
  in.cg = CgValues{.mcap_ts = kT - kDay, .mcap = 1e6, .mcap_price = 1};
  in.cg_missing = false;
  const Computed c = compute(in);
  ASSERT_TRUE(c.data.volume_24h_median_ratio);
  EXPECT_EQ(c.quality.at("volume_24h_median_ratio").quality, Quality::derived);
  ASSERT_TRUE(c.data.fdv_mcap_ratio);  // the recorded FDV over the rebuilt market cap
  EXPECT_EQ(c.quality.at("fdv_mcap_ratio").quality, Quality::approx);
  // The flag is absent here, and its tag must read missing so that the card shows "N/A".
  EXPECT_FALSE(c.data.divergence_flag);
  EXPECT_EQ(c.quality.at("divergence_flag").quality, Quality::missing);
  const auto rows = metrics::card_rows(c.data, false);
  for (const auto& row : rows) {
    // A row counts as shown unless its text is "N/A" or empty, and its tag must be missing exactly
    // when it is not shown.
    const bool shown = row.value != "N/A" && !row.value.empty();
    EXPECT_EQ(shown, c.quality.at(row.key).quality != Quality::missing) << row.label << " " << row.value;
  }
}

// A snapshot recorded before prices were per coin holds a prefixed coin's price per 1,000 coins: the
// rebuilt price stands instead of jumping a thousandfold; a per-coin recorded price is taken.
TEST(TrainerMarketContext, ARecordedPricePerContractIsLeftOut) {
  Inputs in = base_inputs();
  in.mult = 1000;
  in.futures_window = window_ending(kT, 2.4, 2.5);  // 0.0025 per coin
  // 2.49 is about 1000 times the rebuilt 0.0025. So the price is left out, while the futures
  // volume is still taken.
  in.snapshot = recorder::Snapshot{kT - 5 * kMin, {.price = 2.49, .futures_volume_usd = 7e6}};
  Computed c = compute(in);
  EXPECT_DOUBLE_EQ(*c.data.price, 0.0025);
  EXPECT_EQ(c.quality.at("price").note, "Futures 1m close at the cursor (no spot market)");
  EXPECT_EQ(c.data.futures_volume_usd, 7e6);
  // A price near 0.0025 is per coin and replaces the rebuilt one.
  in.snapshot->data.price = 0.00249;
  c = compute(in);
  EXPECT_DOUBLE_EQ(*c.data.price, 0.00249);
}

}  // namespace
}  // namespace tw::bt::engine
