/*
 * Tests refresh and refresh_loop against a fake Binance server and a virtual clock by counting
 * requests to the exchange-information path. Each test routes a reply, runs refresh on a runtime,
 * and then checks the request count and the classes the table learnt. The loop test moves the
 * clock one check interval at a time and waits until the loop's sleep is pending again before each
 * next step.
 */
#include "tradfi/refresh.h"

#include "fakes/binance_fake.h"
#include "json/json.h"
#include "net/runtime.h"
#include "reliability/limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace tw::tradfi {
namespace {

using fakes::HttpReply;
using nlohmann::json;

constexpr const char* kInfoPath = "/fapi/v1/exchangeInfo";

// The recorded document with one stock perpetual added.
std::string document_with_stock() {
  // The stock entry is a copy of the first recorded symbol, so it carries the same fields as a
  // real one. Only the fields that mark it as an equity perpetual are changed.
  json doc = json::parse(fakes::fixture("binance/docs_rest_usdm_exchangeInfo.json"));
  json stock = doc["symbols"][0];
  stock["symbol"] = "AAPLUSDT";
  stock["baseAsset"] = "AAPL";
  stock["contractType"] = "TRADIFI_PERPETUAL";
  stock["underlyingType"] = "EQUITY";
  doc["symbols"].push_back(stock);
  return doc.dump();
}

// Polls every 2 ms for up to ten seconds, because work spawned on the runtime finishes in its own
// time rather than before the next test line.
bool eventually(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class TradfiRefresh : public ::testing::Test {
 protected:
  void SetUp() override { fake.server().route("GET", kInfoPath, HttpReply::json(document_with_stock())); }

  void refresh_once() { rt.block_on(refresh(table, *rest, reliability::Prio::user, fake.rest_base())); }

  base::VirtualClock clock;
  fakes::BinanceFake fake;
  std::shared_ptr<reliability::Rest> rest = *reliability::Rest::create(reliability::RestConfig(), clock);
  ClassTable table{clock};
  net::Runtime rt;
};

TEST_F(TradfiRefresh, FetchesOnlyWhenEmptyOrOlderThanAnHour) {
  refresh_once();
  ASSERT_EQ(fake.server().request_count(kInfoPath), 1u);
  EXPECT_EQ(table.class_cached("AAPLUSDT"), "stock");

  // A table exactly kTableMaxAgeMs old is not yet stale; one more millisecond makes it stale, so
  // the age check is strictly greater.
  clock.advance(kTableMaxAgeMs);
  refresh_once();
  EXPECT_EQ(fake.server().request_count(kInfoPath), 1u);

  clock.advance(1);
  refresh_once();
  EXPECT_EQ(fake.server().request_count(kInfoPath), 2u);
}

TEST_F(TradfiRefresh, FailureKeepsTheIndicesAndTriesAgainNextTime) {
  fake.server().route("GET", kInfoPath, HttpReply::status_only(400, "{\"code\":-1121}"));
  refresh_once();
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.class_cached("US100USDT"), "index");
  // The failed fetch leaves learned_at_ms at 0. The next call does fetch, as the request count of
  // 2 below shows.
  EXPECT_EQ(table.learned_at_ms(), 0);

  fake.server().route("GET", kInfoPath, HttpReply::json(document_with_stock()));
  refresh_once();
  EXPECT_EQ(fake.server().request_count(kInfoPath), 2u);
  EXPECT_EQ(table.class_cached("AAPLUSDT"), "stock");
}

TEST_F(TradfiRefresh, FailureLeavesALearntTableAsItWas) {
  refresh_once();
  clock.advance(kTableMaxAgeMs + 1);
  // A body that is not JSON fails just as the HTTP error does, and the stock learnt earlier
  // survives.
  fake.server().route("GET", kInfoPath, HttpReply::json("not json"));
  refresh_once();
  EXPECT_EQ(fake.server().request_count(kInfoPath), 2u);
  EXPECT_EQ(table.class_cached("AAPLUSDT"), "stock");
}

TEST_F(TradfiRefresh, LoopFetchesAtOnceAndAgainOnceTheHourIsOver) {
  net::TaskHandle loop = rt.spawn(refresh_loop(table, rest, clock, fake.rest_base(), kRefreshCheckMs));
  // pending() == 1 means the loop is parked in sleep_for, so advancing the clock wakes exactly
  // that sleep.
  ASSERT_TRUE(eventually([&] { return fake.server().request_count(kInfoPath) == 1 && clock.pending() == 1; }));
  // 60 checks within the hour, none of them fetching.
  for (int i = 0; i < 60; ++i) {
    clock.advance(kRefreshCheckMs);
    ASSERT_TRUE(eventually([&] { return clock.pending() == 1; }));
  }
  EXPECT_EQ(fake.server().request_count(kInfoPath), 1u);
  // Sixty steps of 60 000 ms bring the table exactly to the hour, which is not yet stale; this
  // 61st step puts it past the hour, so the check fetches.
  clock.advance(kRefreshCheckMs);
  EXPECT_TRUE(eventually([&] { return fake.server().request_count(kInfoPath) == 2; }));
  // The loop never ends by itself, so the test aborts it.
  loop.abort();
}

}  // namespace
}  // namespace tw::tradfi
