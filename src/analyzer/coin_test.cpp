/*
 * Checks the span arithmetic of data_end and anchors, then fetch_coin as a whole. The Loading
 * fixture answers every request from market through a scripted wire. market builds candles and
 * data points from each URL's own start and end, so a test can read the requested span back from
 * the loaded series and from the recorded URLs. A last test routes the real fetch layer to the
 * history fake over loopback, finds a move in its scripted rise, and loads that move with a
 * control window, footprints included.
 */
#include "analyzer/coin.h"

#include <gtest/gtest.h>

#include "analyzer/test_support.h"
#include "base/endpoints.h"
#include "fakes/binance_history_fake.h"
#include "feeds/test_support.h"

namespace tw::analyzer {
namespace {

using nlohmann::json;
using namespace testing;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;

// Builds a move window that starts where its move starts.
Window move_ending(int64_t start, int64_t end) {
  detect::Move m;
  m.start = start;
  m.end = end;
  return {start, m};
}

TEST(Anchors, FromTheWindows) {
  const int64_t to = 1'700'000'000'000;
  EXPECT_EQ(data_end({to - kHour, std::nullopt}, to), to - kHour);
  // A move ending 10 min before `to` has its data end raised to `to`. One ending 40 min before is
  // capped at 31 min past its end, which is 9 min before `to`.
  EXPECT_EQ(data_end(move_ending(to - 20 * kMin, to - 10 * kMin), to), to);
  EXPECT_EQ(data_end(move_ending(to - 50 * kMin, to - 40 * kMin), to), to - 40 * kMin + 31 * kMin);

  const int64_t s = to - 5 * kHour;
  Anchors a = anchors({{s, std::nullopt}}, to);
  EXPECT_EQ(a.first, s);
  EXPECT_EQ(a.start, s - 30 * kMin);
  // A control window alone gives E = max(s, s − 29 min) = s.
  EXPECT_EQ(a.end, s);
  a = anchors({move_ending(s, s + 5 * kMin), {s - kHour, std::nullopt}}, to);
  EXPECT_EQ(a.first, s - kHour);
  // The move's end s + 5 min plus 31 min still falls before `to`, which is 5 h later, so the cap
  // gives s + 36 min. The control window an hour earlier moves only F.
  EXPECT_EQ(a.end, s + 36 * kMin);
}

class Loading : public ::testing::Test {
 protected:
  base::VirtualClock clock{1'700'000'000'000};
  std::shared_ptr<feeds::testing::TestHost> host = std::make_shared<feeds::testing::TestHost>(clock);
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Script> script = std::make_shared<Script>(clock);
  std::shared_ptr<Net> net = std::make_shared<Net>(host, cancel, 0, scripted_wire(script));
  const int64_t to = 1'700'000'000'000 - 2 * kHour;

  // Candles on the asked interval from the asked start; the 5-minute ones rise 6 % in one step.
  static Result<json> market(const std::string& url) {
    const std::string path = path_of(url);
    if (path == "/fapi/v1/klines" || path == "/api/v3/klines") {
      // Spot candles always come back empty, which must leave spot_m1 absent.
      if (path == "/api/v3/klines") return json::array();
      const std::string interval = param(url, "interval");
      const int64_t step = interval == "1h" ? kHour : interval == "5m" ? 5 * kMin : kMin;
      json rows = json::array();
      // At most 1000 rows per answer, so longer spans need several requests.
      for (int64_t t = param_i64(url, "startTime"); t <= param_i64(url, "endTime") && rows.size() < 1000; t += step) {
        // The eleventh 5-minute row from the start carries 106 in place of 100.5; this is the 6 %
        // step.
        const bool jump = interval == "5m" && rows.size() == 10;
        rows.push_back(kline_row(t, 100, jump ? 106 : 100.5));
      }
      return rows;
    }
    if (path == "/fapi/v1/markPriceKlines" || path == "/fapi/v1/indexPriceKlines") {
      json rows = json::array();
      // Capped at 500 rows per answer.
      for (int64_t t = param_i64(url, "startTime"); t <= param_i64(url, "endTime") && rows.size() < 500; t += kMin)
        rows.push_back(json::array({t, "1", "1", "1", "1.5", "0", t + 59'999, "0", 0, "0", "0", "0"}));
      return rows;
    }
    if (path == "/fapi/v1/fundingRate") return json::array({{{"fundingTime", param_i64(url, "startTime")}, {"fundingRate", "0.0001"}}});
    // Every other endpoint gets one point at its startTime, carrying the fields of every ratio
    // kind.
    return json::array({{{"timestamp", param_i64(url, "startTime")}, {"sumOpenInterestValue", "5"}, {"longShortRatio", "1.1"},
                         {"buySellRatio", "0.9"}}});
  }

  Result<CoinData> load(std::vector<Window> windows, CoinLoad cfg = {}, std::string symbol = "1000PEPEUSDT") {
    cfg.to = to;
    // Footprints are off, so only the twelve series are requested.
    cfg.footprint = false;
    return host->runtime().block_on(fetch_coin(net, {std::move(symbol), 0.0000001}, std::move(windows), cfg));
  }
};

TEST_F(Loading, AControlWindowLoadsTheDayAndHalfHourBeforeIt) {
  script->answer_with(market);
  const int64_t s = to - 3 * kHour;
  auto data = load({{s, std::nullopt}});
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_EQ(data->spot_symbol, "PEPEUSDT");
  const int64_t a = s - 30 * kMin;
  // Here A = s − 30 min and E = s. The minute candles run from A − 1 day up to E, excluded, which
  // makes 1470 bars, more than one 1000-row answer holds.
  EXPECT_EQ(data->m1.front().t, a - kDay);
  EXPECT_EQ(data->m1.back().t, s - kMin);
  EXPECT_EQ(data->m1.size(), static_cast<size_t>((kDay + 30 * kMin) / kMin));
  EXPECT_EQ(data->mark.front().t, a);
  EXPECT_EQ(data->mark.back().t, s - kMin);
  // The 30 minutes from A to E fit under the 500-row cap.
  EXPECT_EQ(data->index.size(), 30u);
  EXPECT_EQ(data->h1.front().t, a - 110 * kHour);
  EXPECT_FALSE(data->spot_m1);  // an empty spot answer is the same as a failed one
  EXPECT_EQ(data->oi.front().t, a - 10 * kMin);
  EXPECT_EQ(data->taker.front().value, 0.9);
  EXPECT_EQ(data->funding.front().t, a - 9 * kHour);
  // The 5-minute candles' spike: up from the earliest low within three bars of it, and down after it.
  ASSERT_EQ(data->earlier_moves.size(), 2u);
  EXPECT_EQ(data->earlier_moves[0].dir, detect::Dir::up);
  // The spike is row 10 of the 5-minute series from s − 3 days. The default max_minutes of 15
  // gives a 3-bar window, so the rise starts at row 7.
  EXPECT_EQ(data->earlier_moves[0].start, s - 3 * kDay + 7 * 5 * kMin);
  EXPECT_EQ(data->earlier_moves[1].dir, detect::Dir::down);
  EXPECT_EQ(data->earlier_moves[1].start, s - 3 * kDay + 10 * 5 * kMin);
  EXPECT_TRUE(data->fp.empty());

  auto fd_urls = script->urls("/futures/data/takerlongshortRatio");
  ASSERT_EQ(fd_urls.size(), 1u);
  // E is excluded, so the ratio request ends one millisecond before s.
  EXPECT_EQ(param_i64(fd_urls[0], "endTime"), s - 1);
  EXPECT_EQ(script->urls("/api/v3/klines").size(), 1u);
  EXPECT_EQ(param(script->urls("/api/v3/klines")[0], "symbol"), "PEPEUSDT");
}

TEST_F(Loading, EveryMultiplierPrefixLeadsToTheCoinsSpotMarket) {
  script->answer_with(market);
  // The same fixture serves each symbol, so back() is the spot request just made.
  for (const auto& [perp, spot] : {std::pair{"10000LADYSUSDT", "LADYSUSDT"}, std::pair{"1MBABYDOGEUSDT", "BABYDOGEUSDT"},
                                   std::pair{"1000000MOGUSDT", "MOGUSDT"}, std::pair{"1INCHUSDT", "1INCHUSDT"}}) {
    auto data = load({{to - 3 * kHour, std::nullopt}}, {}, perp);
    ASSERT_TRUE(data) << perp;
    EXPECT_EQ(data->spot_symbol, spot);
    EXPECT_EQ(param(script->urls("/api/v3/klines").back(), "symbol"), spot);
  }
}

TEST_F(Loading, OnlyTheMinuteCandlesAreRequired) {
  const int64_t s = to - 3 * kHour;
  // Every series except the one-minute perpetual candles fails here.
  script->answer_with([](const std::string& url) -> Result<json> {
    if (path_of(url) == "/fapi/v1/klines" && param(url, "interval") != "1m") return fail("HTTP 400 other");
    if (path_of(url) != "/fapi/v1/klines") return fail("HTTP 418 teapot");
    return market(url);
  });
  auto data = load({{s, std::nullopt}});
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->h1.empty());
  EXPECT_TRUE(data->earlier_moves.empty());
  EXPECT_TRUE(data->oi.empty());
  EXPECT_TRUE(data->mark.empty());
  EXPECT_FALSE(data->m1.empty());

  script->answer_with([](const std::string& url) -> Result<json> {
    if (param(url, "interval") == "1m" && path_of(url) == "/fapi/v1/klines") return fail("HTTP 400 {\"code\":-1121}");
    return market(url);
  });
  // The error carries the prefix and the wire's message unchanged.
  EXPECT_EQ(load({{s, std::nullopt}}).error().message, "klines: HTTP 400 {\"code\":-1121}");

  // The cancel flag wins over the still-failing minute candles, because fetch_coin checks it
  // first.
  cancel->store(true);
  EXPECT_EQ(load({{s, std::nullopt}}).error().message, "cancelled");
}

// The whole loading step through the tools' fetch layer and the shared gateway, against the history
// fake on loopback with a scripted 6 % rise.
TEST(LoadingRouted, FromTheHistoryFake) {
  fakes::BinanceHistoryFake fake;
  // Flooring to a whole minute keeps the rise and every series start on minute boundaries.
  const int64_t now = base::floor_div(base::system_clock().now_ms(), kMin) * kMin;
  const int64_t rise = now - 3 * kHour;
  fake.set_minutes("fapi", "BTCUSDT", now - 3 * kDay, now);
  fake.set_minutes("spot", "BTCUSDT", now - 3 * kDay, now);
  fake.set_funding("BTCUSDT", now - 3 * kDay, now);
  // Before the rise the price wobbles by at most 0.06. After it the price climbs 0.6 per minute
  // and holds at +6 from the tenth minute on, which find_moves below must report as one up move.
  fake.set_price_path("BTCUSDT", [rise](int64_t m) {
    if (m < rise) return 100.0 + static_cast<double>((m / kMin) % 7) * 0.01;
    return 100.0 + std::min<double>(6, static_cast<double>(m - rise) / kMin * 0.6);
  });
  // Both Binance hosts point at the fake until the empty setting at the end resets them.
  ASSERT_TRUE(base::set_endpoints(json{{"binance.fapi", fake.base_url()}, {"binance.api", fake.base_url()}}.dump()));

  auto host = std::make_shared<feeds::testing::TestHost>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto net = std::make_shared<Net>(host, cancel, 0, Wire::routed(host));
  auto scan = host->runtime().block_on(net->klines("BTCUSDT", "1m", kMin, now - 6 * kHour, now, false));
  ASSERT_TRUE(scan) << scan.error().message;
  auto moves = detect::find_moves(*scan, 15, 5);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].dir, detect::Dir::up);

  CoinLoad load;
  // A move window plus a control window eight hours earlier. The default load keeps footprints on,
  // so fp must hold two segments.
  load.to = now;
  auto data = host->runtime().block_on(
      fetch_coin(net, {"BTCUSDT", 0.1}, {{moves[0].start, moves[0]}, {now - 8 * kHour, std::nullopt}}, load));
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_FALSE(data->m1.empty());
  ASSERT_TRUE(data->spot_m1);
  EXPECT_FALSE(data->h1.empty());
  EXPECT_FALSE(data->mark.empty());
  EXPECT_EQ(data->mark.size(), data->index.size());
  EXPECT_FALSE(data->ttpr.empty());   // timestamps as texts of digits
  EXPECT_FALSE(data->taker.empty());  // timestamps as integers
  EXPECT_FALSE(data->oi.empty());     // the recorded payload
  EXPECT_FALSE(data->funding.empty());
  ASSERT_EQ(data->fp.size(), 2u);
  for (const auto& seg : data->fp) {
    EXPECT_EQ(seg.status, "ok") << seg.note;
    EXPECT_GT(seg.trades, 0u);
    EXPECT_GE(seg.group, 1);
  }
  EXPECT_GT(net->trade_pages_used(), 0u);
  (void)base::set_endpoints("");
}

}  // namespace
}  // namespace tw::analyzer
