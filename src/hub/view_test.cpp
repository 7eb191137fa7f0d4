/*
 * Tests view parsing and the flow payload: a valid view, a set of inputs that each break one rule,
 * a burst over the listing cap, and how the price block depends on the pricing venue. The helper t
 * builds BTCUSDT trades whose exchange and market come from a source id, so each trade lands on a
 * chosen source.
 */
#include "hub/view.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace tw::hub {
namespace {

// Source 0 is the default. The tests below treat it as the Binance perpetual, 1 as Binance spot
// and 2 as Bybit.
types::NormalizedTrade t(double px, double sz, int64_t ts, bool buyer_maker, types::SourceId src = 0) {
  types::NormalizedTrade x;
  x.symbol = "BTCUSDT";
  x.price = px;
  x.size = sz;
  x.ts = ts;
  x.is_buyer_maker = buyer_maker;
  x.exchange = types::source_exchange(src);
  x.market = types::source_market(src);
  return x;
}

TEST(View, ReadsTheFourKeysAndRefusesWhatCannotBeDrawn) {
  auto ok = view_from_json(nlohmann::json::parse(R"({"symbol":"BTCUSDT","tf_min":5,"group":2,"mask":65535})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (ViewSub{"BTCUSDT", 5, 2, 65535}));
  // Each input breaks one rule: a bar length of 0, negative or past one year; a missing key; a
  // negative mask; a fractional bar length; a non-object; a row grouping of -1 or 0; a
  // 33-character symbol; lower case; and an empty symbol.
  for (const char* bad : {R"({"symbol":"BTCUSDT","tf_min":0,"group":1,"mask":1})",
                          R"({"symbol":"BTCUSDT","tf_min":-5,"group":1,"mask":1})",
                          R"({"symbol":"BTCUSDT","tf_min":9000000000,"group":1,"mask":1})",
                          R"({"symbol":"BTCUSDT","group":1,"mask":1})",
                          R"({"symbol":"BTCUSDT","tf_min":1,"group":1,"mask":-1})",
                          R"({"symbol":"BTCUSDT","tf_min":1.5,"group":1,"mask":1})", R"([])",
                          R"({"symbol":"BTCUSDT","tf_min":1,"group":-1,"mask":1})",
                          R"({"symbol":"BTCUSDT","tf_min":1,"group":0,"mask":1})",
                          R"({"symbol":"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456","tf_min":1,"group":1,"mask":1})",
                          R"({"symbol":"btcusdt","tf_min":1,"group":1,"mask":1})",
                          R"({"symbol":"","tf_min":1,"group":1,"mask":1})"}) {
    EXPECT_FALSE(view_from_json(nlohmann::json::parse(bad))) << bad;
  }
}

TEST(View, BurstOf401ListsTheLargest400InTimeOrder) {
  std::vector<types::NormalizedTrade> trades;
  // Sizes grow with i except for trade 200 at 0.001, so at price 100 its notional of 0.1 is the
  // single smallest. Timestamps fall as i grows, so the input is in reverse time order and the
  // listing must be re-sorted.
  for (int i = 0; i < 401; ++i) trades.push_back(t(100, i == 200 ? 0.001 : 1.0 + i, 1000 - i, i % 2 == 0));
  auto j = flow_payload(ViewSub{"BTCUSDT", 1, 1, 65535}, {}, trades, types::ExchangeId::Binance);
  EXPECT_EQ(j["n"], 401);
  ASSERT_EQ(j["trades"].size(), 400u);
  for (size_t i = 1; i < 400; ++i) EXPECT_LE(j["trades"][i - 1][0], j["trades"][i][0]);
  for (const auto& row : j["trades"]) EXPECT_NE(row[2].get<double>(), 0.001);
}

TEST(View, PriceBlockComesOnlyFromThePriceVenuesPerpetual) {
  // Both trades are Binance spot, so there is no price block. buy is 2, from the taker buy, and
  // sell is 3.
  std::vector<types::NormalizedTrade> spot_only = {t(100, 2, 1, false, 1), t(101, 3, 2, true, 1)};
  auto j = flow_payload(ViewSub{"BTCUSDT", 1, 1, 65535}, {}, spot_only, types::ExchangeId::Binance);
  EXPECT_TRUE(j["px"].is_null());
  EXPECT_EQ(j["buy"], 2.0);
  EXPECT_EQ(j["sell"], 3.0);

  // Priced by Binance, the perpetual trades are the ones at 100 and 105: last and hi are 105, lo
  // is 100, vol is 1+2 and bvol is 1. The source-1 trade of size 3 is a taker buy, so svol and
  // sbvol are both 3. The source-2 trade counts only in buy and sell.
  std::vector<types::NormalizedTrade> mixed = {t(100, 1, 1, false, 0), t(105, 2, 2, true, 0), t(99, 4, 3, false, 2),
                                               t(101, 3, 4, false, 1)};
  auto k = flow_payload(ViewSub{"BTCUSDT", 1, 1, 65535}, {}, mixed, types::ExchangeId::Binance);
  EXPECT_EQ(k["px"]["last"], 105.0);
  EXPECT_EQ(k["px"]["hi"], 105.0);
  EXPECT_EQ(k["px"]["lo"], 100.0);
  EXPECT_EQ(k["px"]["vol"], 3.0);
  EXPECT_EQ(k["px"]["bvol"], 1.0);
  EXPECT_EQ(k["px"]["svol"], 3.0);
  EXPECT_EQ(k["px"]["sbvol"], 3.0);
  // The same trades priced by Bybit (source 2).
  auto b = flow_payload(ViewSub{"BTCUSDT", 1, 1, 65535}, {}, mixed, types::ExchangeId::Bybit);
  EXPECT_EQ(b["px"]["last"], 99.0);
  // The first row listed is the earliest trade: time 1, price 100, size 1, taker buy, source 0,
  // notional 100.
  EXPECT_EQ(b["trades"][0], nlohmann::json::parse("[1,100.0,1.0,1,0,100.0]"));
}

}  // namespace
}  // namespace tw::hub
