/*
 * Runs each live loop against the fixture's eight scripted venues on a test clock and checks
 * Latest, the store and the debug log. Scripts change a venue's reply mid-run, and calls counted
 * at Kucoin, the last venue, mark the end of a pass. The last test starts every loop through run
 * and waits until each has left a trace.
 */
#include "pollers/test_support.h"

#include "fakes/binance_fake.h"

#include <cmath>
#include <limits>

namespace tw::pollers::testing {
namespace {

using LiveOi = PollersTest;
using LiveFunding = PollersTest;
using LivePositioning = PollersTest;
using AllPollers = PollersTest;

// NaN fails has_value's usd > 0 and so counts as worthless.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(LiveOi, BinanceGoesToLatestOnlyOtherVenuesAlsoToTheStore) {
  host->set_watchlist({"BTCUSDT"});
  venue(ExchangeId::Binance).set([](Script& s) { s.oi_usd = 100; });
  venue(ExchangeId::Okx).set([](Script& s) { s.oi_usd = 200; });
  start(loop_oi(polling(), host));

  ASSERT_TRUE(run_until([&] { return host->latest().oi("BTCUSDT", ExchangeId::Okx).has_value(); }));
  ASSERT_TRUE(host->latest().oi("BTCUSDT", ExchangeId::Binance).has_value());
  EXPECT_EQ(host->latest().oi("BTCUSDT", ExchangeId::Binance)->usd, 100);
  const auto stored = stored_oi("BTCUSDT");
  // Binance's reading reaches Latest only, so the single stored row here is OKX's.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].exchange, ExchangeId::Okx);
  EXPECT_EQ(stored[0].usd, 200);
}

class LiveOiWorthless : public PollersTest, public ::testing::WithParamInterface<double> {};

TEST_P(LiveOiWorthless, ReadingWithoutUsdValueChangesNothing) {
  host->set_watchlist({"BTCUSDT"});
  venue(ExchangeId::Okx).set([](Script& s) { s.oi_usd = 300; });
  start(loop_oi(polling(), host));
  ASSERT_TRUE(run_until([&] { return host->latest().oi("BTCUSDT", ExchangeId::Okx).has_value(); }));
  // The first pass's timestamp, compared after the second pass to show no put happened.
  const int64_t first_ts = host->latest().oi("BTCUSDT", ExchangeId::Okx)->ts;

  // The next pass reads a worthless value at both venues: what the first pass left stays as it was.
  const double usd = GetParam();
  venue(ExchangeId::Okx).set([&](Script& s) { s.oi_usd = usd; });
  venue(ExchangeId::Binance).set([&](Script& s) { s.oi_usd = usd; });
  // Kucoin's second call ends the second pass, by which both worthless readings were seen.
  ASSERT_TRUE(run_until([&] { return venue(ExchangeId::Kucoin).calls("open_interest") == 2; }));
  EXPECT_EQ(host->latest().oi("BTCUSDT", ExchangeId::Okx)->ts, first_ts);
  EXPECT_EQ(host->latest().oi("BTCUSDT", ExchangeId::Okx)->usd, 300);
  // Binance keeps its first-pass reading of 1000 from the script's default.
  EXPECT_EQ(host->latest().oi("BTCUSDT", ExchangeId::Binance)->usd, 1'000);
  EXPECT_EQ(stored_oi("BTCUSDT").size(), 1u);
}

// 0 and -5 fail usd > 0 outright, and NaN fails because every comparison with it is false.
INSTANTIATE_TEST_SUITE_P(Usd, LiveOiWorthless, ::testing::Values(0.0, -5.0, kNaN));

TEST_F(LiveOi, FailingVenueIsLoggedAndTheLoopGoesOn) {
  host->set_watchlist({"BTCUSDT", "ETHUSDT"});
  start(loop_oi(polling(), host));

  // Bybit (and the venues after it) fail; OKX, after Bybit in the same pass, and the second symbol
  // are still read, and so is the next pass.
  ASSERT_TRUE(run_until([&] { return venue(ExchangeId::Kucoin).calls("open_interest", "ETHUSDT") == 1; }));
  EXPECT_TRUE(host->latest().oi("ETHUSDT", ExchangeId::Okx).has_value());
  // The line is the log target, the venue's log name, the symbol and the error text.
  EXPECT_EQ(LogLines::get().count("DEBUG tarnwick::pollers oi Bybit BTCUSDT: boom"), 1u);
  EXPECT_EQ(LogLines::get().count("DEBUG tarnwick::pollers oi Kucoin ETHUSDT: boom"), 1u);
  ASSERT_TRUE(run_until([&] { return venue(ExchangeId::Okx).calls("open_interest", "BTCUSDT") == 2; }));
  // Bybit failed on the first pass yet was called again, since a failure does not drop a venue.
  EXPECT_EQ(venue(ExchangeId::Bybit).calls("open_interest", "BTCUSDT"), 2);
}

TEST_F(LiveOi, PausesBetweenCallsAndPasses) {
  config.oi_call_gap_ms = 1'000;
  config.oi_pass_pause_ms = 60'000;
  host->set_watchlist({"BTCUSDT"});
  start(loop_oi(polling(), host));

  // Eight venues, one call a second, then a minute's rest.
  run_for(7'500, 500);
  EXPECT_EQ(venue(ExchangeId::Kucoin).calls("open_interest"), 1);
  EXPECT_EQ(venue(ExchangeId::Binance).calls("open_interest"), 1);
  run_for(60'000, 500);
  EXPECT_EQ(venue(ExchangeId::Binance).calls("open_interest"), 1);
  run_for(1'000, 500);
  EXPECT_EQ(venue(ExchangeId::Binance).calls("open_interest"), 2);
}

TEST_F(LiveOi, EmptyWatchlistIsLookedAtAgainWithoutRequests) {
  start(loop_oi(polling(), host));
  // watched_symbols keeps looking at empty_watchlist_retry_ms intervals without calling any venue.
  run_for(9'000, 500);
  EXPECT_EQ(venue(ExchangeId::Binance).calls("open_interest"), 0);

  host->set_watchlist({"BTCUSDT"});
  run_for(3'000, 500);
  // The retry interval of this config is under 3 s, so the new symbol is picked up in that window.
  EXPECT_EQ(venue(ExchangeId::Binance).calls("open_interest"), 1);
}

TEST_F(LiveOi, FastLoopFeedsLatestOnlyAndSkipsWorthlessReadings) {
  config.oi_fast_pass_pause_ms = 5'000;
  host->set_watchlist({"BTCUSDT", "ETHUSDT"});
  venue(ExchangeId::Binance).set([](Script& s) { s.oi_usd = kNaN; });
  start(loop_oi_fast(polling(), host));

  // Two calls, one per symbol, end the first pass, and both NaN readings were skipped.
  ASSERT_TRUE(run_until([&] { return venue(ExchangeId::Binance).calls("open_interest") == 2; }));
  EXPECT_FALSE(host->latest().oi("BTCUSDT", ExchangeId::Binance).has_value());

  venue(ExchangeId::Binance).set([](Script& s) { s.oi_usd = 700; });
  run_for(5'000);
  // After the 5 s pause the second pass makes calls three and four.
  EXPECT_EQ(venue(ExchangeId::Binance).calls("open_interest"), 4);
  ASSERT_TRUE(host->latest().oi("ETHUSDT", ExchangeId::Binance).has_value());
  EXPECT_EQ(host->latest().oi("ETHUSDT", ExchangeId::Binance)->usd, 700);
  EXPECT_EQ(venue(ExchangeId::Okx).calls("open_interest"), 0);
  // The fast loop never writes to the store.
  EXPECT_TRUE(stored_oi("BTCUSDT").empty());
  EXPECT_TRUE(stored_oi("ETHUSDT").empty());
}

TEST_F(LiveFunding, AnyValueIsStoredAndReplacesTheLatest) {
  config.funding_pass_pause_ms = 60'000;
  host->set_watchlist({"BTCUSDT"});
  venue(ExchangeId::Okx).set([](Script& s) { s.funding_rate = -0.003; });
  start(loop_funding(polling(), host));

  ASSERT_TRUE(run_until([&] { return host->latest().funding("BTCUSDT", ExchangeId::Okx).has_value(); }));
  EXPECT_EQ(host->latest().funding("BTCUSDT", ExchangeId::Okx)->rate, -0.003);
  // Bybit's failure is logged, and Bybit gets no Latest entry.
  EXPECT_EQ(LogLines::get().count("DEBUG tarnwick::pollers funding Bybit BTCUSDT: boom"), 1u);

  venue(ExchangeId::Okx).set([](Script& s) { s.funding_rate = 0; });
  ASSERT_TRUE(run_until([&] { return host->latest().funding("BTCUSDT", ExchangeId::Okx)->rate == 0; }));
  const auto stored = stored_funding("BTCUSDT");
  // The zero rate is stored and cached as well, unlike a zero open interest; stored[1] is OKX's
  // first-pass row.
  ASSERT_EQ(stored.size(), 4u);  // Binance and OKX, two passes
  EXPECT_EQ(stored[1].rate, -0.003);
  EXPECT_FALSE(host->latest().funding("BTCUSDT", ExchangeId::Bybit).has_value());
}

TEST_F(LivePositioning, RecordWithoutGlobalRatioIsNeitherStoredNorCached) {
  host->set_watchlist({"BTCUSDT", "ETHUSDT"});
  venue(ExchangeId::Binance).set([](Script& s) { s.global_ls = 0.0; });
  start(loop_pos(polling(), host));
  ASSERT_TRUE(run_until([&] { return venue(ExchangeId::Binance).calls("positioning") == 2; }));
  // The extra second gives any store write after the second call time to land.
  run_for(1'000);
  EXPECT_FALSE(host->latest().positioning("BTCUSDT").has_value());
  EXPECT_EQ(stored_positioning(), 0);

  // A missing global ratio is refused as well.
  venue(ExchangeId::Binance).set([](Script& s) { s.global_ls = std::nullopt; });
  ASSERT_TRUE(run_until([&] { return venue(ExchangeId::Binance).calls("positioning") == 4; }));
  run_for(1'000);
  EXPECT_EQ(stored_positioning(), 0);

  venue(ExchangeId::Binance).set([](Script& s) { s.global_ls = 1.8; });
  ASSERT_TRUE(run_until([&] { return host->latest().positioning("ETHUSDT").has_value(); }));
  EXPECT_EQ(host->latest().positioning("ETHUSDT")->global_account_ls, 1.8);
  // taker_buy_sell comes from the script untouched, since the record is cached whole.
  EXPECT_EQ(host->latest().positioning("ETHUSDT")->taker_buy_sell, 0.9);
  // Two rows, one per symbol, from the pass with ratio 1.8.
  EXPECT_EQ(stored_positioning(), 2);
  EXPECT_EQ(venue(ExchangeId::Okx).calls("positioning"), 0);
}

TEST_F(AllPollers, RunStartsTheSixLoops) {
  fakes::BinanceFake binance;
  config.binance_fapi_base = binance.rest_base();
  host->set_watchlist({"BTCUSDT"});
  std::vector<net::TaskHandle> handles = run(polling(), host);
  ASSERT_EQ(handles.size(), 6u);
  for (auto& h : handles) tasks.emplace_back(h);
  loops = 6;

  // Each clause needs a different loop to have run: OKX open interest, funding, positioning,
  // Kucoin's oi_history call, and a stored point older than kHistoryStart from a history fetch.
  ASSERT_TRUE(run_until([&] {
    return host->latest().oi("BTCUSDT", ExchangeId::Okx) && host->latest().funding("BTCUSDT", ExchangeId::Okx) &&
           host->latest().positioning("BTCUSDT") && venue(ExchangeId::Kucoin).calls("oi_history") == 1 &&
           !stored_oi("BTCUSDT").empty() && stored_oi("BTCUSDT").front().ts < kHistoryStart;
  }));
  EXPECT_TRUE(host->latest().oi("BTCUSDT", ExchangeId::Binance).has_value());
  // Every loop runs forever, so no handle is done.
  for (const auto& h : handles) EXPECT_FALSE(h.done());
}

}  // namespace
}  // namespace tw::pollers::testing
