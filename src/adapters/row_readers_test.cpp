/*
 * Tests the row readers against a local parser and recorded venue answers. It covers trade rows
 * where rejected entries are dropped and order is kept, the time and id bounds of the recent
 * readers, candle rows padded with zeros, and funding rows per venue with none dropped. The shared
 * kRows list holds five elements, two of which the parser rejects, so every trade case checks
 * which of ids 10, 12 and 13 survive.
 */
#include "adapters/row_readers.h"

#include "adapters/helpers.h"
#include "fakes/fake_server.h"
#include "json/json.h"

#include <gtest/gtest.h>

namespace tw::adapters {
namespace {

using nlohmann::json;

// A stand-in row parser: reads "id" and "ts", rejects rows without a "px".
std::optional<types::NormalizedTrade> parse(const json& row) {
  // Non-objects and objects without "px" give nothing. In kRows that rejects id 11 and the bare
  // string, the two rows every reader must skip.
  if (!row.is_object() || !row.contains("px")) return std::nullopt;
  types::NormalizedTrade t;
  t.id = iv(row["id"]);
  t.ts = iv(row["ts"]);
  t.price = fv(row["px"]);
  return t;
}

std::vector<int64_t> ids(const Trades& trades) {
  std::vector<int64_t> out;
  for (const auto& t : trades) out.push_back(t.id);
  return out;
}

// The timestamps straddle 100, so a time bound of 100 splits them: 10 (ts 100) and 12 (ts 120)
// stay, and 13 (ts 99) falls out. Ids ascend, so an id bound cuts off a prefix.
const json kRows = json::parse(R"([
  {"id": 10, "ts": 100, "px": "1"},
  {"id": 11, "ts": 90},
  "not a row",
  {"id": 12, "ts": 120, "px": 2},
  {"id": 13, "ts": 99, "px": 3}
])");

TEST(TradeRows, RejectedRowsAreDroppedAndTheRestKeepTheirOrder) {
  EXPECT_EQ(ids(read_trade_rows(kRows, parse)), (std::vector<int64_t>{10, 12, 13}));
  // Neither an object nor a null is an array, so both read as no rows rather than failing.
  EXPECT_TRUE(read_trade_rows(json::object(), parse).empty());
  EXPECT_TRUE(read_trade_rows(json(), parse).empty());
}

TEST(TradeRows, RecentBounds) {
  struct Case {
    const char* name;
    RecentBounds bounds;
    std::vector<int64_t> want;
  };
  // Worked cases: time 100 keeps 10 and 12. With by_id false, an after_id of 11 is ignored.
  // after_id 0 turns off the id bound. after_id 12 keeps only 13, since the bound is strictly
  // greater. Time 100 with after_id 10 keeps only 12, because 10 fails the id bound and 13 fails
  // the time bound.
  const Case cases[] = {
      {"time only", RecentBounds::time(100), {10, 12}},
      {"time only ignores the id", {100, 11, false}, {10, 12}},
      {"id 0 keeps every row at or after the time", RecentBounds::time_and_id(0, 0), {10, 12, 13}},
      {"the starting id itself is dropped", RecentBounds::time_and_id(0, 12), {13}},
      {"both", RecentBounds::time_and_id(100, 10), {12}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(read_recent_rows(kRows, parse, c.bounds)), c.want) << c.name;
}

TEST(CandleRows, FirstSixElementsAndZeroForWhatIsMissing) {
  // Row 0 has nine elements, and the last three are ignored, so tb, sv and stb stay 0. Row 1 is
  // short. "junk" is not an array. In row 3, null and "x" read as 0 and 5 lands in `h`.
  const json rows = json::parse(R"([
    ["1706637600000", "43398.6", "43493.9", "43279.9", "43373.9", "5070.79611732", "2.2", "2.2", "1"],
    [1706634000000, 1, 2, 3],
    "junk",
    [null, "x", 5]
  ])");
  auto candles = read_candle_rows(rows);
  // Four candles: the non-array "junk" still yields an all-zero candle instead of being dropped.
  ASSERT_EQ(candles.size(), 4u);
  EXPECT_EQ(candles[0], (types::Candle{1706637600000, 43398.6, 43493.9, 43279.9, 43373.9, 5070.79611732, 0, 0, 0}));
  EXPECT_EQ(candles[1], (types::Candle{1706634000000, 1, 2, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(candles[2], types::Candle{});
  EXPECT_EQ(candles[3], (types::Candle{0, 0, 5, 0, 0, 0, 0, 0, 0}));
}

TEST(CandleRows, RecordedOkxAndBybitAnswers) {
  auto okx = read_candle_rows(json::parse(fakes::fixture("okx/rest_ohlcv_spot.json"))["data"]);
  ASSERT_FALSE(okx.empty());
  EXPECT_EQ(okx[0].t, 1706637600000);
  EXPECT_EQ(okx[0].v, 5070.79611732);
  auto bybit = read_candle_rows(json::parse(fakes::fixture("bybit/rest_ohlcv_linear.json"))["result"]["list"]);
  ASSERT_FALSE(bybit.empty());
  EXPECT_EQ(bybit[0].c, 43352.8);
  EXPECT_EQ(bybit[0].tb, 0);
}

TEST(FundingRows, EachVenueItsTimeKeyAndNoRowDropped) {
  auto bybit = read_bybit_funding_rows(
      json::parse(fakes::fixture("bybit/docs_rest_funding_history_linear.json"))["result"]["list"], "ETHUSDT");
  ASSERT_EQ(bybit.size(), 1u);
  EXPECT_EQ(bybit[0].ts, 1672041600000);
  EXPECT_EQ(bybit[0].rate, 0.0001);
  EXPECT_EQ(bybit[0].symbol, "ETHUSDT");
  EXPECT_EQ(bybit[0].exchange, types::ExchangeId::Bybit);
  EXPECT_EQ(bybit[0].interval_h, 8);
  EXPECT_FALSE(bybit[0].predicted.has_value());

  auto okx = read_okx_funding_rows(json::parse(fakes::fixture("okx/docs_rest_funding_rate_history_swap.json"))["data"],
                                   "BTCUSDT");
  ASSERT_EQ(okx.size(), 2u);
  EXPECT_EQ(okx[1].ts, 1703030400000);
  EXPECT_EQ(okx[1].exchange, types::ExchangeId::Okx);

  // The string "5" is read as the number 5. The bare 7 is not an object, yet it still yields a
  // point with ts 0.
  auto partial = read_okx_funding_rows(json::parse(R"([{"fundingTime": "5"}, 7])"), "BTCUSDT");
  ASSERT_EQ(partial.size(), 2u);
  EXPECT_EQ(partial[0].rate, 0);
  EXPECT_EQ(partial[0].ts, 5);
  EXPECT_EQ(partial[1].ts, 0);
}

}  // namespace
}  // namespace tw::adapters
