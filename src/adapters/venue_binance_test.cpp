/*
 * Drives the Binance adapter end to end against a scripted fake server. REST calls run through a
 * reliability::Rest client on a virtual clock, so cache ages and retry pauses are stepped by hand.
 * The fake records every request, so tests can check paths, queries and counts. The first fixture
 * covers symbol metadata and its cache, trade paging and page budgets, klines, funding, open
 * interest and its history, positioning, and rate limiting. The second runs the trade stream on
 * real time with no REST client. Each test either blocks on one call with rt.block_on, or spawns
 * it and polls with eventually when it must observe a pause or an event mid-flight.
 */
#include "adapters/venue_binance.h"

#include "adapters/test_support.h"
#include "fakes/binance_fake.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tw::adapters::binance {
namespace {

using namespace std::chrono_literals;
using fakes::AggLedger;
using fakes::BinanceFake;
using fakes::HttpReply;
using fakes::RecordedRequest;
using fakes::WsAction;
using reliability::Prio;
using testing::eventually;
using types::Market;

// Start time of the virtual clock in milliseconds, reused as the fake ledgers' first trade time.
constexpr int64_t kStart = 1'700'000'000'000;

// Members are built in declaration order. binance takes rest and config(), and config() reads fake
// and clock, so those must stay declared above it.
class BinanceAdapter : public ::testing::Test {
 protected:
  base::VirtualClock clock{kStart};
  BinanceFake fake;
  net::Runtime rt{{.workers = 2}};
  // The result of create is dereferenced without a check, so the fixture assumes the client is
  // made.
  std::shared_ptr<reliability::Rest> rest = *reliability::Rest::create({}, clock);
  Binance binance{rest, config()};

  // Spot and perpetual REST both go to the one fake. The virtual clock is passed in so the
  // adapter's cache ages follow clock.advance.
  BinanceConfig config() {
    BinanceConfig c;
    c.fapi_base = c.spot_base = fake.rest_base();
    c.fstream_base = c.stream_base = fake.ws_base();
    c.clock = &clock;
    return c;
  }

  // Returns copies in arrival order, so index 0 is the first request to that path.
  std::vector<RecordedRequest> requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : fake.server().requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  size_t count(std::string_view path) const { return fake.server().request_count(path); }
};

// Traces the cache lifetime. The list is fetched at kStart. 300,000 ms later an unlisted symbol is
// answered from the same cached list, still with one request. At 599,999 ms the list is still
// used, and at exactly 600,000 ms it is fetched again.
TEST_F(BinanceAdapter, PerpetualMetadataIsFetchedOncePerTenMinutes) {
  auto first = rt.block_on(binance.symbol_meta(Market::Perp, "BLZUSDT", Prio::live));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_DOUBLE_EQ(first->tick_size, 0.0001);
  clock.advance(300'000);
  auto unknown = rt.block_on(binance.symbol_meta(Market::Perp, "NOPEUSDT", Prio::live));
  EXPECT_EQ(unknown.error().message, "binance: unknown symbol NOPEUSDT");
  EXPECT_EQ(count("/fapi/v1/exchangeInfo"), 1u);
  clock.advance(299'999);  // 599,999 ms old: still fresh
  ASSERT_TRUE(rt.block_on(binance.symbol_meta(Market::Perp, "BLZUSDT", Prio::live)).has_value());
  EXPECT_EQ(count("/fapi/v1/exchangeInfo"), 1u);
  clock.advance(1);
  ASSERT_TRUE(rt.block_on(binance.symbol_meta(Market::Perp, "BLZUSDT", Prio::live)).has_value());
  EXPECT_EQ(count("/fapi/v1/exchangeInfo"), 2u);
}

// A 400 answer comes back as an error and is not stored. Spot metadata is requested on every call
// with the symbol in the query, so two calls make two requests.
TEST_F(BinanceAdapter, FailedInfoRequestLeavesTheCacheAndSpotIsNeverCached) {
  fake.server().route("GET", "/fapi/v1/exchangeInfo", HttpReply::text("{\"code\":-1121}", 400));
  auto failed = rt.block_on(binance.symbol_meta(Market::Perp, "BLZUSDT", Prio::live));
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("HTTP 400"), std::string::npos);

  for (int i = 0; i < 2; ++i) {
    auto spot = rt.block_on(binance.symbol_meta(Market::Spot, "ETHBTC", Prio::user));
    ASSERT_TRUE(spot.has_value()) << spot.error().message;
    EXPECT_EQ(spot->price_precision, 0u);  // the recorded spot listing has no filters
  }
  auto spot = requests_to("/api/v3/exchangeInfo");
  ASSERT_EQ(spot.size(), 2u);
  EXPECT_EQ(spot[0].query, "symbol=ETHBTC");
}

TEST_F(BinanceAdapter, SymbolsAreCheckedBeforeAnyRequest) {
  // Empty, lower-case, slash, ampersand and 33-character symbols all fail with the fixed message,
  // from both symbol_meta and recent_trades. The empty request log then shows the fake saw no
  // request at all.
  for (const char* bad : {"", "btcusdt", "BTC/USDT", "BTC&x=1", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}) {
    auto meta = rt.block_on(binance.symbol_meta(Market::Spot, bad, Prio::live));
    ASSERT_FALSE(meta.has_value()) << bad;
    EXPECT_EQ(meta.error().message, "invalid symbol");
    EXPECT_FALSE(rt.block_on(binance.recent_trades(Market::Perp, bad, 0, 0, Prio::live)).has_value());
  }
  EXPECT_TRUE(fake.server().requests().empty());
  // Leading digits are allowed, and query_value leaves "1m" untouched because every character in
  // it is unreserved.
  EXPECT_TRUE(valid_symbol("1000PEPEUSDT"));
  EXPECT_EQ(query_value("1m"), "1m");
  EXPECT_EQ(query_value("a b&c=/"), "a%20b%26c%3D%2F");
}

TEST_F(BinanceAdapter, RecentTradesPageByStartTimeThenFromId) {
  // Ids 100..2599 sit at kStart + 10 ms each. startTime kStart+5 skips id 100, so page one holds
  // 101..1100 and page two, from id 1101, holds 1101..2100. Page three, from id 2101, holds only
  // 2101..2599 (499 rows), and that short page ends paging: 1000 + 1000 + 499 = 2499.
  fake.set_ledger(AggLedger{.first_id = 100, .count = 2500, .t0 = kStart, .step_ms = 10});
  auto trades = rt.block_on(binance.recent_trades(Market::Perp, "BTCUSDT", 0, kStart + 5, Prio::backfill));
  ASSERT_TRUE(trades.has_value()) << trades.error().message;
  auto pages = requests_to("/fapi/v1/aggTrades");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].query, "symbol=BTCUSDT&startTime=" + std::to_string(kStart + 5) + "&limit=1000");
  EXPECT_EQ(pages[1].query, "symbol=BTCUSDT&fromId=1101&limit=1000");
  EXPECT_EQ(pages[2].query, "symbol=BTCUSDT&fromId=2101&limit=1000");
  ASSERT_EQ(trades->size(), 2499u);  // the page after the first short one is never asked
  EXPECT_EQ(trades->front().id, 101);
  EXPECT_EQ(trades->back().id, 2599);
  EXPECT_EQ(trades->front().symbol, "BTCUSDT");
}

TEST_F(BinanceAdapter, RecentTradesUntilDropsTheEndIdAndStopsThere) {
  // From id 500 the first page holds 500..1499. The end id 1200 is exclusive, so 500..1199 is kept
  // (700 trades), and the next cursor, 1500, is already past 1200.
  fake.set_ledger(AggLedger{.first_id = 1, .count = 5000});
  auto trades = rt.block_on(binance.recent_trades_until(Market::Spot, "BTCUSDT", 500, 0, 1200, Prio::live));
  ASSERT_TRUE(trades.has_value());
  EXPECT_EQ(count("/api/v3/aggTrades"), 1u);  // the cursor 1500 is already past the end id
  EXPECT_EQ(trades->size(), 700u);
  EXPECT_EQ(trades->back().id, 1199);
  EXPECT_EQ(trades->front().market, Market::Spot);
}

TEST_F(BinanceAdapter, RecentTradesStopAfterThirtyFullPages) {
  // With 40,000 trades every page is full, so only the 30-page cap ends paging: 30 requests × 1000
  // = 30,000 trades.
  fake.set_ledger(AggLedger{.first_id = 1, .count = 40'000});
  auto trades = rt.block_on(binance.recent_trades(Market::Spot, "BTCUSDT", 1, 0, Prio::live));
  ASSERT_TRUE(trades.has_value());
  EXPECT_EQ(count("/api/v3/aggTrades"), 30u);
  EXPECT_EQ(trades->size(), 30'000u);
}

TEST_F(BinanceAdapter, GatewayErrorDropsPartialPages) {
  fake.set_ledger(AggLedger{.first_id = 1, .count = 5000});
  // The counter is shared across calls to this handler. The first answer is a full 1000-row page,
  // so the adapter must ask again, and every later answer is a 403. The whole result must then be
  // that error, not the first page.
  fake.server().route("GET", "/fapi/v1/aggTrades",
                      [n = std::make_shared<std::atomic<int>>(0)](const RecordedRequest&) {
                        if (++*n == 1) {
                          std::string rows = "[";
                          for (int i = 1; i <= 1000; ++i) rows += (i > 1 ? "," : "") + std::string("{\"a\":") + std::to_string(i) + ",\"m\":true}";
                          return HttpReply::json(rows + "]");
                        }
                        return HttpReply::text("{\"code\":-1003}", 403);
                      });
  auto trades = rt.block_on(binance.recent_trades(Market::Perp, "BTCUSDT", 1, 0, Prio::live));
  ASSERT_FALSE(trades.has_value());
  EXPECT_NE(trades.error().message.find("HTTP 403"), std::string::npos);
}

TEST_F(BinanceAdapter, TradesWindowBudgetAndBounds) {
  // One trade per ms. A budget of 2 over a 9,000 ms window gives two full pages, the first by
  // startTime and endTime and the second from id 1001. The budget then stops paging with complete
  // false.
  fake.set_ledger(AggLedger{.first_id = 1, .count = 10'000, .t0 = kStart, .step_ms = 1});
  auto busy = rt.block_on(binance.trades_window(Market::Perp, "BTCUSDT", kStart, kStart + 9'000, 2, Prio::heal));
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->trades.size(), 2000u);
  EXPECT_FALSE(busy->complete);
  auto pages = requests_to("/fapi/v1/aggTrades");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].query, "symbol=BTCUSDT&startTime=" + std::to_string(kStart) + "&endTime=" +
                                std::to_string(kStart + 9'000) + "&limit=1000");
  EXPECT_EQ(pages[1].query, "symbol=BTCUSDT&fromId=1001&limit=1000");

  // A 100 ms window holds the trades at kStart..kStart+99: one short page of 100, finished within
  // budget, so the result is complete.
  auto quiet = rt.block_on(binance.trades_window(Market::Perp, "BTCUSDT", kStart, kStart + 99, 5, Prio::heal));
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(quiet->trades.size(), 100u);
  EXPECT_TRUE(quiet->complete);

  // A budget of 0 sends nothing and reports incomplete, so the total stays 2 + 1 + 0 = 3 requests.
  auto none = rt.block_on(binance.trades_window(Market::Perp, "BTCUSDT", kStart, kStart + 99, 0, Prio::heal));
  EXPECT_TRUE(none->trades.empty());
  EXPECT_FALSE(none->complete);
  EXPECT_EQ(count("/fapi/v1/aggTrades"), 3u);
}

TEST_F(BinanceAdapter, TradesWindowKeepsTheEndAndStopsAtTheFirstLaterTrade) {
  // Ten trades a millisecond apart; the fake sends past endTime, the adapter must stop by itself.
  fake.set_ledger(AggLedger{.first_id = 1, .count = 3000, .t0 = kStart, .step_ms = 1, .honour_end_time = false});
  auto w = rt.block_on(binance.trades_window(Market::Spot, "BTCUSDT", kStart, kStart + 1500, 10, Prio::heal));
  ASSERT_TRUE(w.has_value());
  EXPECT_TRUE(w->complete);
  // The end is inclusive: timestamps kStart..kStart+1500 give 1501 trades. Page one covers
  // kStart..+999 and page two reaches +1501 within itself, so no third request is made.
  ASSERT_EQ(w->trades.size(), 1501u);
  EXPECT_EQ(w->trades.back().ts, kStart + 1500);
  EXPECT_EQ(count("/api/v3/aggTrades"), 2u);
}

TEST_F(BinanceAdapter, KlinesFundingAndOpenInterest) {
  // Perpetual klines ask for 1500 rows and spot klines for 1000, with start and end times passed
  // through unchanged.
  auto k = rt.block_on(binance.klines("BTCUSDT", "1m", 1, 2, Prio::live));
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->size(), 3u);
  EXPECT_EQ(requests_to("/fapi/v1/klines").at(0).query, "symbol=BTCUSDT&interval=1m&startTime=1&endTime=2&limit=1500");
  auto sk = rt.block_on(binance.spot_klines("BTCUSDT", "1h", 3, 4, Prio::live));
  ASSERT_TRUE(sk.has_value());
  EXPECT_FALSE(sk->empty());
  EXPECT_EQ(requests_to("/api/v3/klines").at(0).query, "symbol=BTCUSDT&interval=1h&startTime=3&endTime=4&limit=1000");

  // funding_rate stamps the point with the clock's current time and uses the last rate as the
  // prediction. For BTCUSDT it is expected to carry an 8-hour interval.
  auto f = rt.block_on(binance.funding_rate("BTCUSDT", Prio::live));
  ASSERT_TRUE(f.has_value());
  EXPECT_DOUBLE_EQ(f->rate, 0.00038246);
  ASSERT_TRUE(f->predicted.has_value());
  EXPECT_DOUBLE_EQ(*f->predicted, f->rate);
  EXPECT_DOUBLE_EQ(f->interval_h, 8);
  EXPECT_EQ(f->next_ts, 1597392000000);
  EXPECT_DOUBLE_EQ(f->index, 11781.80495970);
  EXPECT_EQ(f->ts, kStart);

  auto oi = rt.block_on(binance.open_interest("BTCUSDT", Prio::live));
  ASSERT_TRUE(oi.has_value());
  EXPECT_DOUBLE_EQ(oi->base, 10659.509);
  // The open-interest value is base × mark price. Serving a mark of "0" drops the value to 0 but
  // leaves base untouched.
  EXPECT_DOUBLE_EQ(oi->usd, 10659.509 * 11793.63104562);
  fake.server().route("GET", "/fapi/v1/premiumIndex", HttpReply::json(R"({"markPrice":"0"})"));
  auto zero = rt.block_on(binance.open_interest("BTCUSDT", Prio::live));
  EXPECT_DOUBLE_EQ(zero->usd, 0);
  EXPECT_DOUBLE_EQ(zero->base, 10659.509);

  auto hist = rt.block_on(binance.funding_history("BTCUSDT", 5000, Prio::live));
  ASSERT_TRUE(hist.has_value());
  EXPECT_EQ(hist->size(), 2u);
  // The requested limit of 5000 reaches the query unchanged.
  EXPECT_EQ(requests_to("/fapi/v1/fundingRate").at(0).query, "symbol=BTCUSDT&limit=5000");
}

// The recorded funding-info list, with two symbols of their own interval added in its row's shape.
std::string funding_info_with(std::initializer_list<std::pair<const char*, int>> extra) {
  // Each added row copies row 0, so every other field keeps the recorded shape and only the symbol
  // and interval change.
  nlohmann::json rows = nlohmann::json::parse(fakes::fixture("binance/docs_rest_usdm_fundingInfo.json"));
  for (const auto& [symbol, hours] : extra) {
    nlohmann::json row = rows.at(0);
    row["symbol"] = symbol;
    row["fundingIntervalHours"] = hours;
    rows.push_back(row);
  }
  return rows.dump();
}

TEST_F(BinanceAdapter, FundingCarriesEachSymbolsOwnIntervalFromTheHourlyList) {
  fake.server().route("GET", "/fapi/v1/fundingInfo",
                      HttpReply::json(funding_info_with({{"BTCUSDT", 4}, {"ETHUSDT", 1}})));
  // BTCUSDT and ETHUSDT get their added intervals, while BLZUSDT and SOLUSDT expect 8. Both
  // funding_rate and funding_history carry the interval, yet the list is requested once across all
  // eight calls.
  const std::pair<const char*, double> cases[] = {{"BTCUSDT", 4}, {"ETHUSDT", 1}, {"BLZUSDT", 8}, {"SOLUSDT", 8}};
  for (const auto& [symbol, hours] : cases) {
    auto f = rt.block_on(binance.funding_rate(symbol, Prio::live));
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_DOUBLE_EQ(f->interval_h, hours) << symbol;
    auto hist = rt.block_on(binance.funding_history(symbol, 10, Prio::live));
    ASSERT_TRUE(hist && !hist->empty());
    EXPECT_DOUBLE_EQ(hist->front().interval_h, hours) << symbol;
  }
  EXPECT_EQ(count("/fapi/v1/fundingInfo"), 1u);  // kept for the hour

  // Past the hour a failed renewal keeps the list read last.
  fake.server().route("GET", "/fapi/v1/fundingInfo", HttpReply::json(R"({"code":-1121,"msg":"busy"})"));
  // After exactly one hour the list is due for renewal. The renewal gets an error object, and the
  // interval of 4 read earlier is still served.
  clock.advance(3'600'000);
  auto kept = rt.block_on(binance.funding_interval_h("BTCUSDT", Prio::live));
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_DOUBLE_EQ(*kept, 4);

  // With no list ever read, no funding is stated at a guessed interval.
  Binance fresh{rest, config()};
  auto unknown = rt.block_on(fresh.funding_rate("BTCUSDT", Prio::live));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message.starts_with("binance: funding interval unknown for BTCUSDT")) << unknown.error().message;
}

TEST_F(BinanceAdapter, OpenInterestHistoryPagesBackAndSortsOldestFirst) {
  int64_t newest = kStart;
  // Answers back from the requested endTime in 5-minute steps. The first request gets 400 rows,
  // which the adapter counts as a full page, and the second gets 399, which ends paging.
  fake.server().route("GET", "/futures/data/openInterestHist", [&](const RecordedRequest& r) {
    const int64_t end = std::stoll(r.query_param("endTime"));
    nlohmann::json rows = nlohmann::json::array();
    const int n = end == newest ? 400 : 399;  // one full page, then a short one
    for (int i = 0; i < n; ++i) {
      rows.push_back({{"timestamp", std::to_string(end - i * 300'000)}, {"sumOpenInterest", "1"}, {"sumOpenInterestValue", "2"}});
    }
    return HttpReply::json(rows.dump());
  });
  auto hist = rt.block_on(binance.oi_history("BTCUSDT", Prio::live));
  ASSERT_TRUE(hist.has_value());
  auto pages = requests_to("/futures/data/openInterestHist");
  ASSERT_EQ(pages.size(), 2u);
  const int64_t oldest_first_page = newest - 399 * 300'000;
  // The next page ends 1 ms before the oldest row already held, so no row comes twice. 400 + 399 =
  // 799 rows, returned oldest first.
  EXPECT_EQ(pages[1].query_param("endTime"), std::to_string(oldest_first_page - 1));
  EXPECT_EQ(pages[0].query, "symbol=BTCUSDT&period=5m&limit=500&endTime=" + std::to_string(kStart));
  ASSERT_EQ(hist->size(), 799u);
  EXPECT_TRUE(std::is_sorted(hist->begin(), hist->end(), [](auto& a, auto& b) { return a.ts < b.ts; }));

  // Full pages forever: 18 at most.
  fake.server().route("GET", "/futures/data/openInterestHist", [&](const RecordedRequest& r) {
    const int64_t end = std::stoll(r.query_param("endTime"));
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < 500; ++i) rows.push_back({{"timestamp", end - i}});
    return HttpReply::json(rows.dump());
  });
  fake.server().clear_logs();
  ASSERT_TRUE(rt.block_on(binance.oi_history("BTCUSDT", Prio::live)).has_value());
  EXPECT_EQ(count("/futures/data/openInterestHist"), 18u);
}

TEST_F(BinanceAdapter, PositioningKeepsGoingWhenOneRequestFails) {
  // One ratio request fails with 400 and another answers 100 ms late. The call still succeeds: the
  // failed ratio reads 0, the late one is awaited, and the rest come from the fake's own routes.
  fake.server().route("GET", "/futures/data/topLongShortPositionRatio", HttpReply::text("{\"code\":-1121}", 400));
  fake.server().route("GET", "/futures/data/globalLongShortAccountRatio",
                      HttpReply::json(R"([{"longShortRatio":"1.25"}])").with_delay(100ms));
  auto p = rt.block_on(binance.positioning("BTCUSDT", Prio::live));
  ASSERT_TRUE(p.has_value());
  ASSERT_TRUE(p->has_value());
  EXPECT_DOUBLE_EQ((*p)->global_account_ls, 1.25);
  EXPECT_DOUBLE_EQ((*p)->top_position_ls, 0);
  EXPECT_GT((*p)->top_account_ls, 0);
  EXPECT_GT((*p)->taker_buy_sell, 0);
  EXPECT_EQ(requests_to("/futures/data/takerlongshortRatio").at(0).query, "symbol=BTCUSDT&period=5m&limit=1");
}

TEST_F(BinanceAdapter, RateLimitPausesThenRetriesAndWeightIsNoted) {
  // Replies are served in order: first a 429 asking for a 2 s wait, then the recorded premium
  // index with a used-weight header of 77.
  fake.server().route("GET", "/fapi/v1/premiumIndex",
                      std::vector<HttpReply>{HttpReply::status_only(429).header("Retry-After", "2"),
                                             HttpReply::json(fakes::fixture("binance/docs_rest_usdm_premiumIndex.json"))
                                                 .header("x-mbx-used-weight-1m", "77")});
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto out = std::make_shared<Result<types::FundingPoint>>(fail("not run"));
  // The call is spawned rather than blocked on, so the test can see it parked on the virtual
  // clock. The coroutine takes its arguments into its frame and writes into shared_ptrs that
  // outlive it. Binance is taken by reference and must outlive the task.
  rt.spawn([](Binance& b, std::shared_ptr<std::atomic<bool>> d,
              std::shared_ptr<Result<types::FundingPoint>> o) -> net::Task<void> {
    *o = co_await b.funding_rate("BTCUSDT", Prio::live);
    d->store(true);
  }(binance, done, out));
  // A pending timer shows the 2 s pause has begun. Advancing exactly 2,000 ms releases it, the
  // retry succeeds after two requests, and the header's weight is recorded on the shared client.
  ASSERT_TRUE(eventually([&] { return clock.pending() > 0; }));
  EXPECT_FALSE(done->load());
  clock.advance(2'000);
  ASSERT_TRUE(eventually([&] { return done->load(); }));
  ASSERT_TRUE(out->has_value()) << out->error().message;
  EXPECT_DOUBLE_EQ((*out)->rate, 0.00038246);
  EXPECT_EQ(count("/fapi/v1/premiumIndex"), 2u);
  EXPECT_EQ(rest->used_weight(types::ExchangeId::Binance), 77);
}

// The stream runs on the system clock: nothing here waits for an idle limit.
class BinanceStream : public ::testing::Test {
 protected:
  BinanceFake fake;
  net::Runtime rt{{.workers = 2}};
  // A null REST client is enough because only the stream is used. The event queue holds 64 events.
  Binance binance{nullptr, config()};
  EventSender events{64};

  BinanceConfig config() {
    BinanceConfig c;
    c.fstream_base = c.stream_base = fake.ws_base();
    return c;
  }

  // Spawns a coroutine that runs the stream to its end and writes "ok" or the error message into
  // `end`. Symbols and the sender are copied into the coroutine frame, while binance refers to the
  // fixture member, which outlives the task.
  net::TaskHandle start(Market market, std::vector<std::string> symbols, std::shared_ptr<std::string> end) {
    return rt.spawn([](Binance& b, Market m, std::vector<std::string> s, EventSender ev,
                       std::shared_ptr<std::string> out) -> net::Task<void> {
      auto r = co_await b.run_trade_stream(m, std::move(s), std::move(ev));
      *out = r ? "ok" : r.error().message;
    }(binance, market, std::move(symbols), events, std::move(end)));
  }

  std::optional<Ev> next() { return testing::next_event(events); }
};

TEST_F(BinanceStream, TradesArriveInOrderWithSizesAndSides) {
  fakes::WsRoute route;
  // The subscribe acknowledgement and the bare aggTrade event yield no trade. Only the two
  // combined-stream trades arrive, after the connected event, and nothing else is queued.
  route.script = {WsAction::send_text(fakes::fixture("binance/ws_spot_subscribe_response.json")),
                  WsAction::send_text(BinanceFake::agg_trade_frame("BTCUSDT", 11, "42000.5", "0.25", 1000, true)),
                  WsAction::send_text(fakes::fixture("binance/ws_usdm_aggTrade.json")),  // bare: no trade
                  WsAction::send_text(BinanceFake::agg_trade_frame("ETHUSDT", 12, "2500", "3", 1001, false)),
                  WsAction::hold()};
  fake.set_streams(route);
  auto end = std::make_shared<std::string>();
  auto task = start(Market::Perp, {"BTCUSDT", "ETHUSDT"}, end);

  auto connected = next();
  ASSERT_TRUE(connected && connected->is_connected());
  auto a = next();
  auto b = next();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->trade().symbol, "BTCUSDT");
  EXPECT_EQ(a->trade().id, 11);
  EXPECT_DOUBLE_EQ(a->trade().size, 0.25);
  EXPECT_DOUBLE_EQ(a->trade().price, 42000.5);
  EXPECT_TRUE(a->trade().is_buyer_maker);
  EXPECT_EQ(b->trade().symbol, "ETHUSDT");
  EXPECT_DOUBLE_EQ(b->trade().size, 3);
  EXPECT_FALSE(b->trade().is_buyer_maker);
  EXPECT_EQ(b->trade().market, Market::Perp);
  EXPECT_FALSE(events.try_recv().has_value());

  // One upgrade, on the perpetual /market path, with both symbols lower-cased.
  auto upgrades = fake.server().ws_upgrades();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].target, "/market/stream?streams=btcusdt@aggTrade/ethusdt@aggTrade");

  // Dropping the socket ends the call with an error rather than "ok".
  fake.server().drop_ws_connections();
  ASSERT_TRUE(eventually([&] { return task.done(); }));
  EXPECT_NE(*end, "ok");  // a dropped socket is an error for supervision to act on

  // A new call is a new connection (spot this time, on the spot path).
  auto again = std::make_shared<std::string>();
  // A second call opens a second upgrade, on the spot path, and tags its trades Spot. It is
  // aborted because hold keeps the socket open.
  auto task2 = start(Market::Spot, {"BTCUSDT"}, again);
  auto connected2 = next();
  ASSERT_TRUE(connected2 && connected2->is_connected());
  auto c = next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->trade().market, Market::Spot);
  EXPECT_EQ(fake.server().ws_upgrades().at(1).target, "/stream?streams=btcusdt@aggTrade");
  task2.abort();
  eventually([&] { return task2.done(); });
}

TEST_F(BinanceStream, InvalidSymbolNeverConnects) {
  auto end = std::make_shared<std::string>();
  // One bad symbol among good ones fails the whole call before any socket upgrade.
  auto task = start(Market::Perp, {"BTCUSDT", "eth/usdt"}, end);
  ASSERT_TRUE(eventually([&] { return task.done(); }));
  EXPECT_EQ(*end, "invalid symbol");
  EXPECT_TRUE(fake.server().ws_upgrades().empty());
}

TEST(BinanceStreamUrl, HostsAndPaths) {
  // A default config sends perpetual streams to the fstream host and spot streams to the stream
  // host on port 9443.
  BinanceConfig c;
  EXPECT_EQ(stream_url(c, Market::Perp, {"BTCUSDT", "ETHUSDT"}),
            "wss://fstream.binance.com/market/stream?streams=btcusdt@aggTrade/ethusdt@aggTrade");
  EXPECT_EQ(stream_url(c, Market::Spot, {"BTCUSDT", "ETHUSDT"}),
            "wss://stream.binance.com:9443/stream?streams=btcusdt@aggTrade/ethusdt@aggTrade");
}

}  // namespace
}  // namespace tw::adapters::binance
