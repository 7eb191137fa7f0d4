/*
 * Tests the live metric set from both ends: assemble and analyze on hand-built LiveRaw values made
 * from recorded Binance payloads, and fetch_raw and fetch_bulk against a fake Binance server on a
 * step clock. full_raw gives a coin with every input present and no warning. Most assembly tests
 * copy it and change one input to check the field or warning that follows. LiveRig counts the
 * requests the fake server received, so the fetch tests can check how often each address was
 * asked.
 */
#include "bt/context/live.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bt/history/client_test_support.h"
#include "fakes/binance_fake.h"
#include "fakes/fake_server.h"
#include "json/json.h"

namespace tw::bt::live {
namespace {

using json = nlohmann::json;
using fakes::fixture;
using fakes::HttpReply;

// One hour in milliseconds, used to space the funding settlement times.
constexpr int64_t kLiveTestHour = 3'600'000;

json recorded(const char* name) { return json::parse(fixture(std::string("binance/") + name)); }

// `n` funding settlements `hours` apart, each the recorded row with this rate.
json settlements(size_t n, int64_t hours, const std::vector<std::string>& rates) {
  const json row = recorded("docs_rest_usdm_fundingRate.json").at(1);
  json out = json::array();
  for (size_t i = 0; i < n; ++i) {
    json r = row;
    // Times start at 1,700,000,000,000 ms and step by `hours`: with 8 the step is 28,800,000 ms,
    // so funding_factors sees evenly spaced settlements of that interval.
    r["fundingTime"] = 1'700'000'000'000 + static_cast<int64_t>(i) * hours * kLiveTestHour;
    // Rows past the end of `rates` repeat its last entry, so {"0.0001"} gives every row that rate;
    // `rates` must not be empty.
    r["fundingRate"] = rates[std::min(i, rates.size() - 1)];
    out.push_back(r);
  }
  return out;
}

// `n` klines in the recorded layout; close i is `close(i)` and item 7 the quote volume `volume(i)`.
json klines(size_t n, const std::function<std::string(size_t)>& close, const std::function<double(size_t)>& volume) {
  const json row = recorded("rest_ohlcv_usdm.json").at(0);
  json out = json::array();
  for (size_t i = 0; i < n; ++i) {
    json k = row;
    k[4] = close(i);
    // Written as text, as the recorded klines carry it; daily_volumes reads item 7 through
    // number_of.
    k[7] = std::to_string(volume(i));
    out.push_back(k);
  }
  return out;
}

json rising_closes(size_t n) {
  // The closes cycle every 21 hours between 98 (i = 14) and 106 (i = 6), so they never reach zero
  // and both rise and fall.
  return klines(n, [](size_t i) { return std::to_string(100 + static_cast<double>(i % 7) - static_cast<double>(i % 3)); },
                [](size_t) { return 1.0; });
}

json ratio_rows(size_t n, double last) {
  const json row = recorded("docs_rest_usdm_globalLongShortAccountRatio.json").at(0);
  json out = json::array();
  for (size_t i = 0; i < n; ++i) {
    json r = row;
    // Every row but the last cycles through 1.0, 1.1, 1.2 and 1.3; with 24 rows and a last of 1.2,
    // the minimum is 1.0, the maximum 1.3 and the last is neither.
    r["longShortRatio"] = std::to_string(i + 1 == n ? last : 1.0 + static_cast<double>(i % 4) * 0.1);
    out.push_back(r);
  }
  return out;
}

// A coin with every input present, built from the recorded payloads. The position and taker ratios
// were not recorded: they take the shape of the account ratio rows.
LiveRaw full_raw() {
  LiveRaw raw;
  raw.spot_ticker = recorded("rest_ticker_24hr_spot.json");
  raw.fut_ticker = recorded("rest_ticker_24hr_spot.json");  // the futures ticker has the same fields
  // A futures volume unlike the spot one, so the test can tell which ticker a field came from.
  raw.fut_ticker->at("quoteVolume") = "9000000.5";
  raw.premium = recorded("docs_rest_usdm_premiumIndex.json");
  raw.open_interest = recorded("docs_rest_usdm_openInterest.json");
  raw.global_ls_5m = recorded("docs_rest_usdm_globalLongShortAccountRatio.json");
  raw.top_account_5m = recorded("docs_rest_usdm_topLongShortAccountRatio.json");
  raw.top_position_5m = recorded("docs_rest_usdm_topLongShortAccountRatio.json");
  // Makes the position ratio 1.3, unlike the account ratio read from the same file.
  raw.top_position_5m->back()["longShortRatio"] = "1.3";
  raw.taker_5m = json::array({{{"buySellRatio", "0.8"}, {"buyVol", "1"}, {"sellVol", "1.25"}, {"timestamp", 1}}});
  raw.oi_hist_1h = recorded("docs_rest_usdm_openInterestHist.json");
  // 22 settlements 8 hours apart at 0.0001 give factor 1 and 0.01 percent per 8 hours each.
  raw.funding_hist = settlements(22, 8, {"0.0001"});
  raw.global_ls_1h = ratio_rows(24, 1.2);
  raw.klines_1h = rising_closes(100);
  // Spot volumes 10..80 and futures 100..800; dropping each last day gives totals 110, 220, ...,
  // 770, whose median is 440.
  raw.spot_daily = klines(8, [](size_t) { return "1"; }, [](size_t i) { return 10.0 * static_cast<double>(i + 1); });
  raw.fut_daily = klines(8, [](size_t) { return "1"; }, [](size_t i) { return 100.0 * static_cast<double>(i + 1); });
  // The price 2.0 and change 9.0 go unused while the spot ticker is usable; the null max_supply
  // must read as absent.
  raw.cg_market = json{{"market_cap", 5e8}, {"current_price", 2.0}, {"fully_diluted_valuation", 1e9},
                       {"circulating_supply", 1e8}, {"total_supply", 2e8}, {"max_supply", nullptr},
                       {"ath", 4.0}, {"ath_change_percentage", -50.0}, {"price_change_percentage_24h", 9.0}};
  return raw;
}

TEST(TrainerLiveNumbers, ReadsNumbersAndStrictTexts) {
  // The no-break space and the em space are trimmed by the Unicode white space rule, which leaves
  // "+2".
  const std::pair<json, std::optional<double>> cases[] = {
      {json(3), 3.0},          {json(-0.5), -0.5},       {json("1.5"), 1.5},
      {json(" \t1e3\n"), 1000.0}, {json("\u00a0+2\u2003"), 2.0}, {json(".5"), 0.5},
      {json("nan"), std::nullopt}, {json("NaN"), std::nullopt}, {json("inf"), std::nullopt},
      {json("0x10"), std::nullopt}, {json("1.2.3"), std::nullopt}, {json("1e"), std::nullopt},
      {json(""), std::nullopt},  {json(true), std::nullopt}, {json(nullptr), std::nullopt},
      {json::array({1}), std::nullopt},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(number_of(value), want) << value.dump();
}

TEST(TrainerLiveAssemble, AFullCoinHasEveryInputAndNoWarning) {
  const auto [d, warnings] = assemble(full_raw());
  // The streamed front() is only evaluated when the expectation fails, that is, when a warning
  // exists.
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  EXPECT_DOUBLE_EQ(*d.price, 73369.84);
  EXPECT_DOUBLE_EQ(*d.price_change_pct_24h, 1.647);
  EXPECT_DOUBLE_EQ(*d.spot_volume_usd, 5167027510.68728707);
  EXPECT_DOUBLE_EQ(*d.futures_volume_usd, 9000000.5);
  EXPECT_DOUBLE_EQ(*d.funding_interval_hours, 8);
  // With factor 1, the recorded lastFundingRate times 100.
  EXPECT_NEAR(*d.funding_rate_8h, 0.038246, 1e-12);
  EXPECT_NEAR(*d.basis_pct, (11793.63104562 - 11781.80495970) / 11781.80495970 * 100, 1e-9);
  // Valued at the mark, since the recorded mark is not zero.
  EXPECT_NEAR(*d.open_interest_usd, 10659.509 * 11793.63104562, 1e-3);
  EXPECT_DOUBLE_EQ(*d.global_long_short_ratio, 1.9559);
  EXPECT_DOUBLE_EQ(*d.top_trader_account_ratio, 0.5576);
  EXPECT_DOUBLE_EQ(*d.top_trader_position_ratio, 1.3);
  EXPECT_DOUBLE_EQ(*d.taker_buy_sell_ratio, 0.8);
  EXPECT_NEAR(*d.oi_change_pct_24h, (149940752.14464448 - 150570784.07809979) / 150570784.07809979 * 100, 1e-9);
  // The average of the 21 settlements before the latest, each 0.01.
  EXPECT_NEAR(*d.funding_avg_7d_pct, 0.01, 1e-12);
  EXPECT_FALSE(d.funding_flip);
  EXPECT_DOUBLE_EQ(*d.global_ratio_24h_min, 1.0);
  EXPECT_DOUBLE_EQ(*d.global_ratio_24h_max, 1.3);
  EXPECT_FALSE(d.ratio_extreme);
  EXPECT_TRUE(d.rsi_14 && d.realized_vol_24h_pct);
  // Seven complete days: spot 10..70 plus futures 100..700, the fourth smallest total.
  EXPECT_DOUBLE_EQ(*d.weekly_volume_median_usd, 440);
  EXPECT_DOUBLE_EQ(*d.market_cap, 5e8);
  EXPECT_FALSE(d.max_supply);
  EXPECT_DOUBLE_EQ(*d.ath_change_pct, -50);
  // assemble leaves the derived fields unset; analyze fills them in.
  EXPECT_FALSE(d.oi_market_cap_ratio);  // derived fields wait for analyze

  const auto analysed = analyze(full_raw());
  EXPECT_TRUE(analysed.data.oi_market_cap_ratio && analysed.data.composite_score);
  EXPECT_EQ(analysed.warnings, warnings);
}

TEST(TrainerLiveAssemble, FundingIntervalsRatesAndFlips) {
  struct Case {
    const char* name;
    json history;
    std::optional<double> interval, rate_8h, rate_1h, avg;
    std::optional<std::string> flip;
    bool interval_warning;
  };
  // The 4-hour case scales the rate by factor 2 to 0.02 per 8 hours. A single settlement gives no
  // factors, so the warning appears, factor 1 is used and no average is taken. Rates of -0.03 then
  // 0.02 flip because both magnitudes reach 0.01; a latest of 0.005 does not.
  const Case cases[] = {
      {"4h settlements", settlements(22, 4, {"0.0001"}), 4, 0.02, 0.0025, 0.02, std::nullopt, false},
      {"8h settlements", settlements(22, 8, {"0.0001"}), 8, 0.01, 0.00125, 0.01, std::nullopt, false},
      {"one settlement", settlements(1, 8, {"0.0001"}), std::nullopt, 0.01, 0.00125, std::nullopt, std::nullopt, true},
      {"flip to positive", settlements(4, 8, {"-0.0003", "-0.0003", "-0.0003", "0.0002"}), 8, 0.01, 0.00125, -0.03,
       "to_positive", false},
      {"latest too small to flip", settlements(4, 8, {"-0.0003", "-0.0003", "-0.0003", "0.00005"}), 8, 0.01, 0.00125,
       -0.03, std::nullopt, false},
  };
  for (const auto& c : cases) {
    LiveRaw raw = full_raw();
    // Pins the premium rate, so the 8-hour rate is 0.0001 × 100 × the last factor.
    raw.premium->at("lastFundingRate") = "0.0001";
    raw.funding_hist = c.history;
    const auto [d, warnings] = assemble(raw);
    const auto near = [&](const std::optional<double>& got, const std::optional<double>& want, const char* what) {
      // ASSERT inside the lambda returns only from the lambda, so the later checks of the case
      // still run.
      ASSERT_EQ(got.has_value(), want.has_value()) << c.name << ": " << what;
      if (want) {
        EXPECT_NEAR(*got, *want, 1e-12) << c.name << ": " << what;
      }
    };
    near(d.funding_interval_hours, c.interval, "interval");
    near(d.funding_rate_8h, c.rate_8h, "8h rate");
    near(d.funding_rate_1h, c.rate_1h, "1h rate");
    near(d.funding_avg_7d_pct, c.avg, "average");
    EXPECT_EQ(d.funding_flip, c.flip) << c.name;
    const bool warned = std::find(warnings.begin(), warnings.end(), "Funding interval unknown (assumed 8h)") != warnings.end();
    EXPECT_EQ(warned, c.interval_warning) << c.name;
  }
}

TEST(TrainerLiveAssemble, PricesFromTheFuturesTickerAndZeroIndexOrMark) {
  {
    LiveRaw raw = full_raw();
    // With no spot ticker, the price and change come from the futures ticker; the erased change
    // reads as 0, and because that is a value, CoinGecko's 9 is never used.
    raw.spot_ticker.reset();
    raw.fut_ticker->erase("priceChangePercent");
    raw.spot_daily.reset();
    const auto [d, warnings] = assemble(raw);
    EXPECT_EQ(warnings, std::vector<std::string>{"Spot ticker unavailable"});
    EXPECT_DOUBLE_EQ(*d.price, 73369.84);
    EXPECT_EQ(d.price_change_pct_24h, 0.0);  // not CoinGecko's 9
    EXPECT_FALSE(d.spot_volume_usd);
    // The futures days 100..700 alone, whose median is 400.
    EXPECT_DOUBLE_EQ(*d.weekly_volume_median_usd, 400);  // the futures days alone
  }
  {
    LiveRaw raw = full_raw();
    raw.spot_ticker->at("lastPrice") = nullptr;  // unusable: its volume is not read either
    // A zero index gives no basis, and a zero mark makes open interest use the price times
    // multiplier 1.
    raw.premium->at("indexPrice") = "0";
    raw.premium->at("markPrice") = "0";
    const auto [d, warnings] = assemble(raw);
    // Only the spot warning: markPrice "0" is still usable, so neither the funding warning nor the
    // open interest warning arises.
    EXPECT_EQ(warnings, std::vector<std::string>{"Spot ticker unavailable"});
    EXPECT_FALSE(d.spot_volume_usd);
    EXPECT_EQ(d.index_price, 0.0);
    EXPECT_FALSE(d.basis_pct);
    EXPECT_NEAR(*d.open_interest_usd, 10659.509 * 73369.84, 1e-3);  // the futures price, mark being 0
  }
}

// A 1000-prefixed perpetual without a spot market: its futures ticker prices 1,000 coins, the set's
// price is per coin (as the rebuild has it), and open interest valued without a mark counts the
// contracts at the contract's price, not the coin's.
TEST(TrainerLiveAssemble, APrefixedCoinWithoutSpotIsPricedPerCoin) {
  LiveRaw raw = full_raw();
  raw.multiplier = 1000;
  raw.spot_ticker.reset();
  raw.fut_ticker->at("lastPrice") = "2.5";
  raw.premium->at("markPrice") = "0";
  const auto [d, warnings] = assemble(raw);
  // The contract price 2.5 divided by 1000 coins per contract.
  EXPECT_DOUBLE_EQ(*d.price, 0.0025);
  // Without a mark, the per-coin price is multiplied back by 1000, which gives the contract price
  // 2.5.
  EXPECT_NEAR(*d.open_interest_usd, 10659.509 * 2.5, 1e-6);
}

TEST(TrainerLiveAssemble, KlinesDailyVolumesAndCoinGecko) {
  {
    LiveRaw raw = full_raw();
    // 15 klines fail the more-than-15 check, which adds the klines warning.
    raw.klines_1h = rising_closes(15);
    EXPECT_EQ(assemble(raw).warnings, std::vector<std::string>{"Klines unavailable (RSI/vol)"});
  }
  {
    // 16 closes alternating 100 and 110: 15 returns of +10 % and -1/11.
    LiveRaw raw = full_raw();
    // n = min(25, 16) = 16 closes, starting from the first, so the volatility uses 15 returns.
    raw.klines_1h = klines(16, [](size_t i) { return i % 2 ? "110" : "100"; }, [](size_t) { return 1.0; });
    const auto d = assemble(raw).data;
    std::vector<double> r;
    for (int j = 1; j < 16; ++j) r.push_back(j % 2 ? 0.1 : 100.0 / 110 - 1);
    double mean = 0, sq = 0;
    for (double x : r) mean += x / 15;
    for (double x : r) sq += (x - mean) * (x - mean);
    EXPECT_NEAR(*d.realized_vol_24h_pct, std::sqrt(sq / 15) * std::sqrt(15.0) * 100, 1e-9);
  }
  {
    LiveRaw raw = full_raw();
    // One unreadable close stops the read, so both RSI and volatility stay absent; the list itself
    // was present, so no warning is added.
    raw.klines_1h->at(40)[4] = "n/a";
    const auto [d, warnings] = assemble(raw);
    EXPECT_FALSE(d.rsi_14);
    EXPECT_FALSE(d.realized_vol_24h_pct);
    EXPECT_TRUE(warnings.empty());
  }
  {
    // 8 futures days and 3 spot days: the 2 complete spot days join the 2 oldest futures days.
    LiveRaw raw = full_raw();
    // Of the 3 spot days, the 2 complete ones (1000 and 2000) add to futures days 1 and 2 (100 and
    // 200).
    raw.spot_daily = klines(3, [](size_t) { return "1"; }, [](size_t i) { return 1000.0 * static_cast<double>(i + 1); });
    // Totals: 1100, 2200, 300, 400, 500, 600, 700 -> sorted, the fourth is 600.
    EXPECT_DOUBLE_EQ(*assemble(raw).data.weekly_volume_median_usd, 600);
    raw.spot_daily.reset();
    // An empty futures list with no spot list leaves no complete day on either side, so the count
    // is 0 and the warning is added.
    raw.fut_daily = json::array();
    const auto [d, warnings] = assemble(raw);
    EXPECT_FALSE(d.weekly_volume_median_usd);
    EXPECT_EQ(warnings, std::vector<std::string>{"Weekly volume history unavailable (needed for volume spike check)"});
  }
  {
    LiveRaw raw = full_raw();
    // A record that is present but empty gives no warning; each field is simply absent.
    raw.cg_market = json::object();
    auto [d, warnings] = assemble(raw);
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(d.market_cap || d.fdv || d.ath);
    raw.cg_market.reset();
    EXPECT_EQ(assemble(raw).warnings, std::vector<std::string>{"CoinGecko market data unavailable"});
  }
}

TEST(TrainerLiveAssemble, NothingAtAllGivesTheWarningsInOrder) {
  LiveRaw raw;
  // An empty list has no last row, which adds the global ratio warning while the hourly series can
  // still fill the field.
  raw.global_ls_5m = json::array();
  raw.global_ls_1h = ratio_rows(24, 1.0);
  for (auto& row : *raw.global_ls_1h) row["longShortRatio"] = "1.0";
  const auto [d, warnings] = assemble(raw);
  const std::vector<std::string> want = {"Spot ticker unavailable",
                                         "Futures ticker unavailable (may not have derivatives)",
                                         "Funding rate unavailable",
                                         "Open interest unavailable",
                                         "Global long/short ratio unavailable",
                                         "Klines unavailable (RSI/vol)",
                                         "CoinGecko market data unavailable",
                                         "Weekly volume history unavailable (needed for volume spike check)"};
  EXPECT_EQ(warnings, want);
  // The hourly series stands in for the missing latest ratio; all equal reads as "low".
  EXPECT_EQ(d.global_long_short_ratio, 1.0);
  EXPECT_EQ(d.ratio_extreme, "low");
  // No ticker and no CoinGecko record leave no price source.
  EXPECT_FALSE(d.price);
}

// The client against a fake Binance serving both interfaces, on a virtual clock.
struct LiveRig {
  testing::StepClock clock;
  fakes::BinanceFake fake;
  std::shared_ptr<binance::Binance> client;
  std::shared_ptr<DailyKlines> cache = std::make_shared<DailyKlines>();

  LiveRig() {
    binance::Config c;
    c.http = std::make_shared<testing::CountingHttp>(clock);
    c.clock = &clock;
    c.offline = &offline;
    c.fapi_base = c.spot_base = fake.rest_base();
    // Both bases point to the same fake server, so the spot and futures paths are told apart by
    // path alone.
    client = *binance::Binance::make(c);
    // The spot 24-hour list becomes a one-element array of the recorded ticker, which fetch_bulk
    // keys under its symbol.
    fake.server().route("GET", "/api/v3/ticker/24hr", HttpReply::json(json::array({recorded("rest_ticker_24hr_spot.json")}).dump()));
  }
  LiveRaw fetch(const std::string& symbol = "BTCUSDT") {
    // An empty Bulk leaves the ticker fields absent, and the same symbol serves as both futures
    // and spot symbol; drive runs the task on the step clock.
    return testing::drive(clock, fetch_raw(client, symbol, symbol, std::make_shared<Bulk>(), cache, std::nullopt, &clock));
  }
  // Counts the requests with this exact path whose target contains `part`, so a daily and an
  // hourly kline request on the same path are counted apart.
  size_t asked(const std::string& path, const std::string& part) const {
    size_t n = 0;
    for (const auto& r : fake.server().requests())
      if (r.path == path && r.target.find(part) != std::string::npos) ++n;
    return n;
  }
  std::atomic<bool> offline{false};
};

TEST(TrainerLiveFetch, DailyKlinesOncePerUtcDay) {
  LiveRig rig;
  auto first = rig.fetch();
  EXPECT_TRUE(first.spot_daily && first.fut_daily && first.klines_1h);
  auto second = rig.fetch();
  EXPECT_EQ(second.spot_daily, first.spot_daily);
  EXPECT_EQ(rig.asked("/api/v3/klines", "interval=1d"), 1u);
  EXPECT_EQ(rig.asked("/fapi/v1/klines", "interval=1d"), 1u);
  // The hourly klines are sent on each fetch; only the daily ones come from the cache on the
  // second.
  EXPECT_EQ(rig.asked("/fapi/v1/klines", "interval=1h"), 2u);

  // Past 00:00 UTC both are asked again; a failing one is then absent, yesterday's entry unused.
  const int64_t now = rig.clock.now_ms();
  // Moves the clock to the next 00:00 UTC: from 1.5 days past a midnight it moves half a day.
  rig.clock.advance((now / 86'400'000 + 1) * 86'400'000 - now);
  // A 400 makes the soft request give nothing, so the spot field is absent, and yesterday's cached
  // spot entry is not returned.
  rig.fake.server().route("GET", "/api/v3/klines", HttpReply::json(R"({"code":-1121,"msg":"Invalid symbol."})", 400));
  auto next_day = rig.fetch();
  EXPECT_EQ(rig.asked("/api/v3/klines", "interval=1d"), 2u);
  EXPECT_EQ(rig.asked("/fapi/v1/klines", "interval=1d"), 2u);
  EXPECT_FALSE(next_day.spot_daily);
  EXPECT_TRUE(next_day.fut_daily);
}

TEST(TrainerLiveFetch, AFailingRequestLeavesOnlyItsField) {
  LiveRig rig;
  rig.fake.server().route("GET", "/fapi/v1/openInterest", HttpReply::status_only(500));
  auto raw = rig.fetch();
  EXPECT_FALSE(raw.open_interest);
  // The client repeats the 500 before giving up, yet only this field ends up absent.
  EXPECT_GT(rig.fake.server().request_count("/fapi/v1/openInterest"), 1u);  // retried, then given up
  EXPECT_TRUE(raw.global_ls_5m && raw.top_account_5m && raw.top_position_5m && raw.taker_5m && raw.oi_hist_1h &&
              raw.funding_hist && raw.global_ls_1h && raw.klines_1h && raw.fut_daily);
}

TEST(TrainerLiveFetch, AnInvalidSymbolReachesNoAddress) {
  LiveRig rig;
  // The '&' fails the symbol check, and the Bulk is empty, so no request of any kind reaches the
  // server.
  auto raw = rig.fetch("BTC&USDT");
  EXPECT_FALSE(raw.open_interest || raw.klines_1h || raw.spot_daily || raw.fut_daily);
  EXPECT_TRUE(rig.fake.server().requests().empty());
}

TEST(TrainerLiveFetch, BulkStopsAtTheFirstFailure) {
  LiveRig rig;
  auto bulk = testing::drive(rig.clock, fetch_bulk(rig.client));
  ASSERT_TRUE(bulk) << bulk.error().message;
  EXPECT_TRUE(bulk->fut_tickers.contains("BTCUSDT"));
  EXPECT_TRUE(bulk->premium.contains("BTCUSDT"));
  EXPECT_TRUE(bulk->spot_tickers.contains("BTCUSDT"));

  // An object where a list belongs is no error: an empty map.
  rig.fake.server().route("GET", "/api/v3/ticker/24hr", HttpReply::json(recorded("rest_ticker_24hr_spot.json").dump()));
  bulk = testing::drive(rig.clock, fetch_bulk(rig.client));
  ASSERT_TRUE(bulk);
  EXPECT_TRUE(bulk->spot_tickers.empty());

  const size_t spot_before = rig.fake.server().request_count("/api/v3/ticker/24hr");
  // The premium request fails second, so the unchanged count shows the spot list was never asked.
  rig.fake.server().route("GET", "/fapi/v1/premiumIndex", HttpReply::status_only(400));
  bulk = testing::drive(rig.clock, fetch_bulk(rig.client));
  EXPECT_FALSE(bulk);
  EXPECT_EQ(rig.fake.server().request_count("/api/v3/ticker/24hr"), spot_before);
}

}  // namespace
}  // namespace tw::bt::live
