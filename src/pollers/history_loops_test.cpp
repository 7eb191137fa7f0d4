/*
 * Drives loop_oi_heal against a fake Binance REST server and bootstrap against the fixture's
 * scripted venues, moving the test clock with run_until and run_for and then checking what reached
 * the store. OiHealTest points the config's Binance base at the fake and routes the open-interest
 * history path to the recorded reply, and single tests add narrower routes that match on the
 * symbol query. The request count on that path works as the heal loop's pass counter, since each
 * valid symbol makes one such request per pass.
 */
#include "pollers/test_support.h"

#include "fakes/binance_fake.h"
#include "json/json.h"

namespace tw::pollers::testing {
namespace {

using fakes::HttpReply;
using nlohmann::json;
using Bootstrap = PollersTest;

// The path of the heal loop's direct request, appended to the configured base; routes and counts
// match on it whatever the query.
constexpr const char* kHistPath = "/futures/data/openInterestHist";

// The recorded reply, with a row of no value and a row of an unreadable value added.
std::string recent_history_reply() {
  // The added rows copy the first recorded row and change only value and time, so they can fail
  // only on their value.
  json rows = json::parse(fakes::fixture("binance/docs_rest_usdm_openInterestHist.json"));
  json zero = rows[0];
  zero["sumOpenInterestValue"] = "0";
  zero["timestamp"] = "1583128500000";
  json garbled = rows[0];
  garbled["sumOpenInterestValue"] = "n/a";
  garbled["timestamp"] = "1583128800000";
  rows.push_back(zero);
  rows.push_back(garbled);
  return rows.dump();
}

class OiHealTest : public PollersTest {
 protected:
  OiHealTest() {
    config.binance_fapi_base = binance.rest_base();
    // A one-second pass pause lets the forty-odd passes of the long-history test run in little
    // simulated time.
    config.oi_heal_pass_pause_ms = 1'000;
    binance.server().route("GET", kHistPath, HttpReply::json(recent_history_reply()));
  }
  size_t history_requests() const { return binance.server().request_count(kHistPath); }

  fakes::BinanceFake binance;
};

TEST_F(OiHealTest, StoresTheRecentRowsThatHaveAValue) {
  host->set_watchlist({"BTCUSDT"});
  start(loop_oi_heal(polling(), host));
  ASSERT_TRUE(run_until([&] { return !stored_oi("BTCUSDT").empty(); }));

  const auto stored = stored_oi("BTCUSDT");
  // Of the four rows only the two recorded ones are kept; the added zero and "n/a" rows are
  // dropped while the reply is read.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].ts, 1583127900000);
  EXPECT_EQ(stored[0].exchange, ExchangeId::Binance);
  EXPECT_DOUBLE_EQ(stored[0].usd, 150570784.07809979);
  EXPECT_DOUBLE_EQ(stored[0].base, 20403.637);
  EXPECT_EQ(stored[1].ts, 1583128200000);

  const auto requests = binance.server().requests();
  ASSERT_FALSE(requests.empty());
  // The limit is the test config's oi_recent_points, 100 here; the period is fixed at 5m.
  EXPECT_EQ(requests[0].query, "symbol=BTCUSDT&period=5m&limit=100");
}

TEST_F(OiHealTest, AdapterHistoryComesFirstOnTheFortiethPass) {
  host->set_watchlist({"BTCUSDT"});
  start(loop_oi_heal(polling(), host));
  // With the adapter round on every fortieth pass, passes 1 to 39 make only recent requests, so 39
  // requests mean no oi_history call yet.
  ASSERT_TRUE(run_until([&] { return history_requests() == 39; }, 100));
  EXPECT_EQ(venue(ExchangeId::Binance).calls("oi_history"), 0);
  // On pass 40 (40 % 40 == 0) the adapter history runs before that pass's recent request, so the
  // call count is already 1 when the fortieth request lands.
  ASSERT_TRUE(run_until([&] { return history_requests() == 40; }, 100));
  EXPECT_EQ(venue(ExchangeId::Binance).calls("oi_history"), 1);
  EXPECT_EQ(stored_oi("BTCUSDT").size(), 4u);  // two adapter points, two recent rows
  // The next round falls on pass 80, so after 79 requests the count is still 1, and only the
  // Binance adapter is ever asked.
  ASSERT_TRUE(run_until([&] { return history_requests() == 79; }, 100));
  EXPECT_EQ(venue(ExchangeId::Binance).calls("oi_history"), 1);
  EXPECT_EQ(venue(ExchangeId::Okx).calls("oi_history"), 0);
}

TEST_F(OiHealTest, BadRepliesStoreNothingAndTheLoopGoesOn) {
  // btc/usdt fails valid_symbol and costs no request, so each pass makes two: a 400 for BTCUSDT
  // and an object instead of an array for ETHUSDT.
  host->set_watchlist({"BTCUSDT", "btc/usdt", "ETHUSDT"});
  binance.server().route("GET", kHistPath, HttpReply::status_only(400, "{\"code\":-1121}"),
                         fakes::RouteMatch{{"symbol=BTCUSDT"}});
  binance.server().route("GET", kHistPath, HttpReply::json("{\"code\":0,\"msg\":\"busy\"}"),
                         fakes::RouteMatch{{"symbol=ETHUSDT"}});
  start(loop_oi_heal(polling(), host));
  // Four requests mean two full passes, so neither bad reply ended the loop.
  ASSERT_TRUE(run_until([&] { return history_requests() == 4; }));
  EXPECT_TRUE(stored_oi("BTCUSDT").empty());
  EXPECT_TRUE(stored_oi("ETHUSDT").empty());
  // The symbol that is no symbol never reaches an address.
  for (const auto& r : binance.server().requests()) EXPECT_NE(r.query_param("symbol"), "btc/usdt");

  // A later pass stores ETHUSDT once its route gives the good reply, so polling went on after the
  // failures.
  binance.server().route("GET", kHistPath, HttpReply::json(recent_history_reply()),
                         fakes::RouteMatch{{"symbol=ETHUSDT"}});
  ASSERT_TRUE(run_until([&] { return !stored_oi("ETHUSDT").empty(); }));
}

TEST_F(OiHealTest, EmptyWatchlistGoesStraightToThePause) {
  start(loop_oi_heal(polling(), host));
  // loop_oi_heal reads the watchlist directly instead of waiting in watched_symbols, so an empty
  // list only sleeps the pass pause and sends nothing.
  run_for(5'000);
  EXPECT_EQ(history_requests(), 0u);
  host->set_watchlist({"BTCUSDT"});
  ASSERT_TRUE(run_until([&] { return history_requests() == 1; }));
}

TEST_F(Bootstrap, FetchesEachNewSymbolOncePerProcess) {
  host->set_watchlist({"BTCUSDT"});
  start(bootstrap(polling(), host));
  // Kucoin is the last venue, so its oi_history call marks the end of BTCUSDT's bootstrap.
  ASSERT_TRUE(run_until([&] { return venue(ExchangeId::Kucoin).calls("oi_history") == 1; }));
  for (const auto& v : venues) {
    EXPECT_EQ(v->calls("funding_history", "BTCUSDT"), 1);
    EXPECT_EQ(v->calls("oi_history", "BTCUSDT"), 1);
    // Each venue gets the config's funding_history_limit, 200 in the test config.
    EXPECT_EQ(v->last_funding_limit(), 200u);
  }
  EXPECT_EQ(stored_funding("BTCUSDT").size(), 16u);  // two rows from each of the eight venues
  EXPECT_EQ(stored_oi("BTCUSDT").size(), 16u);

  // Removed, then back with a newcomer: only the newcomer is fetched.
  host->set_watchlist({});
  // BTCUSDT stays in handled while the watchlist is empty.
  run_for(10'000);
  host->set_watchlist({"BTCUSDT", "ETHUSDT"});
  ASSERT_TRUE(run_until([&] { return venue(ExchangeId::Kucoin).calls("oi_history", "ETHUSDT") == 1; }));
  // Later passes find both symbols in handled and fetch nothing more.
  run_for(20'000);
  for (const auto& v : venues) {
    EXPECT_EQ(v->calls("funding_history", "BTCUSDT"), 1);
    EXPECT_EQ(v->calls("funding_history", "ETHUSDT"), 1);
  }
}

TEST_F(Bootstrap, FailingCallsDoNotStopTheOthers) {
  // Binance fails only its funding call and Bybit only its open-interest call; the two calls of a
  // venue do not depend on each other.
  venue(ExchangeId::Binance).set([](Script& s) { s.fail_funding_history = true; });
  venue(ExchangeId::Bybit).set([](Script& s) { s.fail_oi_history = true; });
  host->set_watchlist({"BTCUSDT"});
  start(bootstrap(polling(), host));
  ASSERT_TRUE(run_until([&] { return venue(ExchangeId::Kucoin).calls("oi_history") == 1; }));

  EXPECT_EQ(venue(ExchangeId::Binance).calls("oi_history"), 1);
  const auto oi = stored_oi("BTCUSDT");
  const auto funding = stored_funding("BTCUSDT");
  // Sixteen minus the failing venue's two rows leaves 14 in each series.
  EXPECT_EQ(oi.size(), 14u);
  EXPECT_EQ(funding.size(), 14u);
  for (const auto& p : oi) EXPECT_NE(p.exchange, ExchangeId::Bybit);
  for (const auto& p : funding) EXPECT_NE(p.exchange, ExchangeId::Binance);

  // A failed bootstrap is not tried again in this run.
  venue(ExchangeId::Binance).set([](Script& s) { s.fail_funding_history = false; });
  // BTCUSDT went into handled before its first fetch, so clearing the failure brings no retry.
  run_for(20'000);
  EXPECT_EQ(venue(ExchangeId::Binance).calls("funding_history"), 1);
}

}  // namespace
}  // namespace tw::pollers::testing
