/*
 * Runs positioning_series and funding_curve on the rig's runtime against a fake HTTP server whose
 * routes answer rows shaped after recorded fixtures, with the rig's clock advanced by hand. Each
 * case checks, from the recorded requests and the replies, the endTime chain, the page caps, when
 * paging stops at `from`, cache freshness and keys, the symbol refusal, the funding arithmetic,
 * one point per open time, handling of bad closes, and that a failed call stores nothing.
 */
#include "ipc/positioning.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "fakes/binance_fake.h"
#include "hub/hub.h"
#include "ipc/test_support.h"

namespace tw::ipc {
namespace {

using fakes::HttpReply;
using fakes::RecordedRequest;
using nlohmann::json;
using testing::kDay;
using testing::kNow;
using testing::Rig;

constexpr int64_t kFive = 300'000;
constexpr const char* kGlobal = "/futures/data/globalLongShortAccountRatio";
constexpr const char* kTopAccounts = "/futures/data/topLongShortAccountRatio";
constexpr const char* kTopPositions = "/futures/data/topLongShortPositionRatio";
constexpr const char* kPremium = "/fapi/v1/premiumIndexKlines";

// Reads the endTime query parameter of a recorded request as a number.
int64_t end_time(const RecordedRequest& request) { return std::stoll(request.query_param("endTime")); }

// `n` ratio rows ending at `end`, five minutes apart, shaped after the recorded one.
json ratio_rows(const char* fixture_name, int64_t end, size_t n, const std::string& ratio) {
  // Copies the fixture's first row n times, replacing its timestamp, as text, and its ratio,
  // oldest first, so the last row is at `end`.
  const json templ = json::parse(fakes::fixture(fixture_name)).at(0);
  json rows = json::array();
  for (size_t i = 0; i < n; ++i) {
    json row = templ;
    row["timestamp"] = std::to_string(end - static_cast<int64_t>(n - 1 - i) * kFive);
    row["longShortRatio"] = ratio;
    rows.push_back(std::move(row));
  }
  return rows;
}

// `n` premium-index bars, one every five minutes up to `end` (the recorded kline rows' layout).
json premium_rows(int64_t end, size_t n, const std::string& close) {
  // Open time is field 0 as a number and the close field 4 as text, as in the fixture's kline
  // rows.
  const json templ = json::parse(fakes::fixture("binance/rest_ohlcv_usdm.json")).at(0);
  json rows = json::array();
  for (size_t i = 0; i < n; ++i) {
    json row = templ;
    row[0] = end - static_cast<int64_t>(n - 1 - i) * kFive;
    row[4] = close;
    rows.push_back(std::move(row));
  }
  return rows;
}

struct Positioning : ::testing::Test {
  Positioning() { config.binance_base = binance.rest_base(); }
  // Each kind answers pages of `sizes[page]` rows ending one step below the asked endTime.
  void serve_ratios(const char* path, const char* fixture_name, std::vector<size_t> sizes, std::string ratio) {
    // The counter is shared by every copy of the handler, so each request takes the next size;
    // past the list an empty page is served, which ends the kind.
    auto page = std::make_shared<std::atomic<size_t>>(0);
    binance.server().route("GET", path, [=](const RecordedRequest& request) {
      const size_t n = *page < sizes.size() ? sizes[*page] : 0;
      ++*page;
      // Rounding endTime down to the five-minute grid makes a page asked with oldest − 1 end one
      // step below that oldest row.
      const int64_t end = end_time(request) - end_time(request) % kFive;
      return HttpReply::json(ratio_rows(fixture_name, end, n, ratio).dump());
    });
  }
  Result<json> series(int64_t tf_min, std::optional<int64_t> from = std::nullopt) {
    // block_on runs the coroutine to completion on the rig's runtime.
    return r.rig.runtime.block_on(positioning_series(r.rig.hub, "BTCUSDT", tf_min, from, config));
  }
  Result<json> curve() { return r.rig.runtime.block_on(funding_curve(r.rig.hub, "BTCUSDT", config)); }
  // Collects the endTime values sent to `path`, in request order.
  std::vector<int64_t> end_times(const char* path) {
    std::vector<int64_t> out;
    for (const auto& q : binance.server().requests())
      if (q.path == path) out.push_back(end_time(q));
    return out;
  }

  fakes::BinanceFake binance;
  Rig r;
  PositioningConfig config;
};

// 59 falls to "30m" and 719 to "6h", since each needs the full minutes of the longer period.
TEST(PositioningPeriod, FromTheChartTimeframe) {
  struct Case {
    int64_t tf;
    const char* text;
    int64_t minutes;
  } cases[] = {{-5, "5m", 5}, {0, "5m", 5},   {1, "5m", 5},     {14, "5m", 5},    {15, "15m", 15},
               {59, "30m", 30}, {60, "1h", 60}, {239, "2h", 120}, {719, "6h", 360}, {1440, "1d", 1440},
               {100'000, "1d", 1440}};
  for (const auto& c : cases) {
    EXPECT_EQ(positioning_period(c.tf).first, c.text) << c.tf;
    EXPECT_EQ(positioning_period(c.tf).second, c.minutes) << c.tf;
  }
}

// The global kind pages twice: 500 rows make a full page, 499 do not. Top accounts stop after a
// short page of 3, and positions fail with 403 and so contribute zeros.
TEST_F(Positioning, FullPagesWithinTheLookbackPageOnWithEndTimeOneBelow) {
  serve_ratios(kGlobal, "binance/docs_rest_usdm_globalLongShortAccountRatio.json", {500, 499}, "1.5");
  serve_ratios(kTopAccounts, "binance/docs_rest_usdm_topLongShortAccountRatio.json", {3}, "2.5");
  binance.server().route("GET", kTopPositions, HttpReply::status_only(403));
  auto got = series(1);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["period_ms"], kFive);
  const int64_t newest = kNow - kNow % kFive;
  const int64_t oldest_first_page = newest - 499 * kFive;
  EXPECT_EQ(end_times(kGlobal), (std::vector<int64_t>{kNow, oldest_first_page - 1}));
  EXPECT_EQ(end_times(kTopAccounts).size(), 1u);  // 3 rows end that kind
  EXPECT_EQ(end_times(kTopPositions).size(), 1u);  // a failed kind is given up
  const json& rows = (*got)["rows"];
  // 500 + 499 distinct times, since the second page ends one step below the first.
  ASSERT_EQ(rows.size(), 999u);  // the second page ends one step below the first
  EXPECT_EQ(rows.back(), json::array({newest, 1.5, 2.5, 0.0}));
  // Top accounts cover only the newest three steps, so the fourth row from the end has 0.0 there.
  EXPECT_EQ(rows[rows.size() - 4], json::array({newest - 3 * kFive, 1.5, 0.0, 0.0}));
  EXPECT_EQ(binance.server().requests().at(0).query, "symbol=BTCUSDT&period=5m&limit=500&endTime=" + std::to_string(kNow));
}

// Twenty full pages are available, but the cap is 12: 12 × 500 rows × five minutes is
// 1,800,000,000 ms, still inside the 29-day lookback, so only the cap stops the paging.
TEST_F(Positioning, AtMostTwelvePagesAndNeverPastFrom) {
  serve_ratios(kGlobal, "binance/docs_rest_usdm_globalLongShortAccountRatio.json", std::vector<size_t>(20, 500), "1");
  ASSERT_TRUE(series(5));
  EXPECT_EQ(end_times(kGlobal).size(), 12u);

  // With `from` inside the first page, that page is the last.
  r.rig.clock.advance(kDay);
  binance.server().clear_logs();
  serve_ratios(kGlobal, "binance/docs_rest_usdm_globalLongShortAccountRatio.json", std::vector<size_t>(20, 500), "1");
  ASSERT_TRUE(series(5, kNow + kDay - 3'600'000));
  EXPECT_EQ(end_times(kGlobal).size(), 1u);
}

// Two-row pages are short, so each kind takes one request. At 299,999 ms the reply is still fresh;
// at 300,000 it is older than fresh_ms and fetched again.
TEST_F(Positioning, AReplyIsServedFromTheCacheForFiveMinutes) {
  serve_ratios(kGlobal, "binance/docs_rest_usdm_globalLongShortAccountRatio.json", std::vector<size_t>(20, 2), "1");
  auto first = series(60);
  ASSERT_TRUE(first);
  const size_t sent = binance.server().requests().size();
  r.rig.clock.advance(299'999);
  EXPECT_EQ(series(60), first);
  // A `from` further back than 29 days gives the same key as none.
  EXPECT_EQ(series(60, kNow - 40 * kDay), first);
  EXPECT_EQ(binance.server().requests().size(), sent);
  r.rig.clock.advance(1);
  ASSERT_TRUE(series(60));
  EXPECT_GT(binance.server().requests().size(), sent);
  // The key of the refetch uses the day of the advanced now minus the lookback.
  EXPECT_TRUE(r.hub().cached("__pos:BTCUSDT:1h:" + std::to_string((kNow + 300'000 - 2'505'600'000) / kDay)));
}

TEST_F(Positioning, BadSymbolsAreRefusedBeforeAnyRequest) {
  // The third symbol has 33 characters.
  for (const char* bad : {"btcusdt", "BTC/USDT", "BTCUSDTBTCUSDTBTCUSDTBTCUSDTBTCUS"}) {
    EXPECT_EQ(r.rig.runtime.block_on(positioning_series(r.rig.hub, bad, 5, std::nullopt, config)).error().message,
              "invalid symbol");
    EXPECT_EQ(r.rig.runtime.block_on(funding_curve(r.rig.hub, bad, config)).error().message, "invalid symbol");
  }
  EXPECT_TRUE(binance.server().requests().empty());
}

// Closes of 0.0002 give the plain 0.01 %. A close of 0.002 is 0.0019 above the interest, clamped
// to 0.0005, so the rate is 0.0015, that is 0.15 %. The 97th close replaces the first in the
// window: 95 × 0.0002 + 0.0962 = 0.1152, over 96 is 0.0012.
TEST(FundingPoints, TheRollingEightHourEstimate) {
  std::vector<std::pair<int64_t, double>> closes;
  for (int i = 0; i < 95; ++i) closes.emplace_back(i * kFive, 0.0002);
  EXPECT_EQ(funding_points(closes), json::array());
  closes.emplace_back(95 * kFive, 0.0002);
  json one = funding_points(closes);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0][0], 95.0 * kFive);
  EXPECT_NEAR(one[0][1].get<double>(), 0.01, 1e-12);  // 0.0002 + clamp(-0.0001) = 0.0001 -> 0.01 %
  // A premium far above the interest is clamped to 0.05 % away from it.
  std::vector<std::pair<int64_t, double>> high(96, {0, 0.002});
  EXPECT_NEAR(funding_points(high)[0][1].get<double>(), 0.15, 1e-12);  // 0.002 - 0.0005
  // From the 97th point on the window slides.
  closes.emplace_back(96 * kFive, 0.0962);  // the mean of the last 96 is 0.0012, clamped to 0.0007
  EXPECT_NEAR(funding_points(closes)[1][1].get<double>(), 0.07, 1e-9);
}

// The first page is full with 1,000 rows, so a second is asked with endTime one below its oldest
// bar; the 50 rows served end at endTime + 1, repeating that bar, and being short they end the
// paging.
TEST_F(Positioning, PremiumPagesOnePointPerOpenTime) {
  const int64_t newest = kNow - kNow % kFive;
  auto calls = std::make_shared<std::atomic<int>>(0);
  binance.server().route("GET", kPremium, [=](const RecordedRequest& request) {
    ++*calls;
    if (*calls == 1) return HttpReply::json(premium_rows(newest, 1'000, "0.0001").dump());
    // The second page repeats the oldest bar of the first; its closes are texts and one is garbage.
    json rows = premium_rows(end_time(request) + 1, 50, "0.0001");
    rows[10][4] = "not a number";
    return HttpReply::json(rows.dump());
  });
  auto got = curve();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*calls, 2);
  // The second endTime is one below the oldest open time of the first page.
  EXPECT_EQ(end_times(kPremium).at(1), newest - 999 * kFive - 1);
  // 1,049 distinct open times, the first 95 warm the window up.
  ASSERT_EQ(got->size(), 1'049u - 95);
  EXPECT_EQ(got->back()[0], static_cast<double>(newest));
  EXPECT_TRUE(binance.server().requests().at(0).query.starts_with("symbol=BTCUSDT&interval=5m&limit=1500&endTime="));
}

// The nan close sits at index 20; from index 116 on the window no longer holds it, so the last
// point has a mean of 0.0001, unclamped, that is 0.01 %.
TEST_F(Positioning, ANanCloseCountsAsZeroAndLeavesTheLaterPointsNumbers) {
  const int64_t newest = kNow - kNow % kFive;
  binance.server().route("GET", kPremium, [=](const RecordedRequest&) {
    json rows = premium_rows(newest, 200, "0.0001");
    rows[20][4] = "nan";
    return HttpReply::json(rows.dump());
  });
  auto got = curve();
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 200u - 95);
  for (const json& point : *got) ASSERT_TRUE(point[1].is_number()) << point.dump();
  // Past the window holding the zero, the estimate is the plain 0.01 % again.
  EXPECT_NEAR(got->back()[1].get<double>(), 0.01, 1e-12);
}

// The second page fails with 400, failing the whole call. The retry is not answered from a cache;
// its seven pages are all full, each ending below the last, so premium_pages stops it, for 2 + 7
// requests.
TEST_F(Positioning, AFailedPremiumPageFailsTheCallAndCachesNothing) {
  const int64_t newest = kNow - kNow % kFive;
  auto calls = std::make_shared<std::atomic<int>>(0);
  binance.server().route("GET", kPremium, [=](const RecordedRequest& request) {
    ++*calls;
    if (*calls == 2) return HttpReply::status_only(400, "{\"code\":-1121}");
    const int64_t end = std::min(newest, end_time(request) - end_time(request) % kFive);
    return HttpReply::json(premium_rows(end, 1'000, "0.0001").dump());
  });
  auto failed = curve();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("HTTP 400 ")) << failed.error().message;
  EXPECT_FALSE(r.hub().cached("__fc:BTCUSDT"));
  auto again = curve();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*calls, 2 + 7);  // no cache to answer from; then seven full pages at most
  EXPECT_TRUE(r.hub().cached("__fc:BTCUSDT"));
}

// Each call uses a different period and so stores a new key. The first call's entry survives a
// store exactly an hour later and is gone after one a millisecond past that.
TEST_F(Positioning, OldReplyCacheEntriesGoWhenANewOneIsStored) {
  serve_ratios(kGlobal, "binance/docs_rest_usdm_globalLongShortAccountRatio.json", std::vector<size_t>(20, 2), "1");
  ASSERT_TRUE(series(5));
  const std::string first_key = "__pos:BTCUSDT:5m:" + std::to_string((kNow - 2'505'600'000) / kDay);
  ASSERT_TRUE(r.hub().cached(first_key));
  r.rig.clock.advance(3'600'000);
  ASSERT_TRUE(series(15));
  EXPECT_TRUE(r.hub().cached(first_key));  // exactly an hour old stays
  r.rig.clock.advance(1);
  ASSERT_TRUE(series(30));
  EXPECT_FALSE(r.hub().cached(first_key));
}

}  // namespace
}  // namespace tw::ipc
