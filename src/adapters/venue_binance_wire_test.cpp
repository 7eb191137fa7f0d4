/*
 * Tests for the Binance wire readers: parse_agg_trade on parsed events, parse_stream_frame on raw
 * frames, meta_from on exchange-info listings, and the REST row readers. Most inputs are recorded
 * fixtures loaded through fakes::fixture or small literals parsed with nlohmann's json. The stream
 * tests check parse_stream_frame against parse_agg_trade run on the same "data" text, so the two
 * readers are held to one answer. No test shares state with another.
 */
#include "adapters/venue_binance_wire.h"

#include "fakes/fake_server.h"
#include "json/json.h"

#include <gtest/gtest.h>

namespace tw::adapters::binance {
namespace {

using nlohmann::json;
using types::Market;

// The market passed in is not in the event; the trade carries it through, as the last check shows.
TEST(BinanceAggTrade, RecordedFuturesEventBecomesOneTrade) {
  const json event = json::parse(fakes::fixture("binance/ws_usdm_aggTrade.json"));
  auto t = parse_agg_trade(event, Market::Perp);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(t->price, 0.001);
  EXPECT_DOUBLE_EQ(t->size, 100);
  EXPECT_EQ(t->ts, 123456785);
  EXPECT_EQ(t->id, 5933014);
  EXPECT_TRUE(t->is_buyer_maker);
  EXPECT_EQ(t->market, Market::Perp);
  EXPECT_EQ(t->exchange, types::ExchangeId::Binance);
}

// A trade needs "s" as a text and "m" as a boolean. Every other kept member reads 0 when missing
// or unusable. Two traced rows: "T":1.9e3 reads 1900, and "a":"4.2" reads 0 because the text is no
// whole number.
TEST(BinanceAggTrade, FieldReadingTable) {
  struct Case {
    const char* event;
    bool trade;
    double price;
    double size;
    int64_t ts;
    int64_t id;
  };
  const Case cases[] = {
      {R"({"s":"X","m":"true","p":"1","q":"1"})", false, 0, 0, 0, 0},       // "m" a text: not a trade
      {R"({"m":false,"p":"1"})", false, 0, 0, 0, 0},                         // no symbol
      {R"({"s":5,"m":false})", false, 0, 0, 0, 0},                           // symbol not a text
      {R"([1,2])", false, 0, 0, 0, 0},                                       // not an object
      {R"({"s":"X","m":false,"p":"0.00123","q":"1000"})", true, 0.00123, 1000, 0, 0},
      {R"({"s":"X","m":false,"T":"1700000000123","a":"77"})", true, 0, 0, 1700000000123, 77},
      {R"({"s":"X","m":true,"p":12.5,"q":2,"T":1.9e3,"a":-3})", true, 12.5, 2, 1900, -3},
      {R"({"s":"X","m":true,"p":"abc","q":null,"T":true,"a":"4.2"})", true, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Every event in the table is valid JSON, so json::parse does not throw here. Market::Spot is
    // checked against each trade below.
    auto t = parse_agg_trade(json::parse(c.event), Market::Spot);
    ASSERT_EQ(t.has_value(), c.trade) << c.event;
    if (!t) continue;
    EXPECT_DOUBLE_EQ(t->price, c.price) << c.event;
    EXPECT_DOUBLE_EQ(t->size, c.size) << c.event;
    EXPECT_EQ(t->ts, c.ts) << c.event;
    EXPECT_EQ(t->id, c.id) << c.event;
    EXPECT_EQ(t->market, Market::Spot);
  }
}

// Only a combined frame, an object whose "data" holds the event, gives a trade. The bare event,
// the subscribe answer, the shutdown notice and non-JSON all give none.
TEST(BinanceStreamFrame, OnlyCombinedFramesWithATradeCount) {
  const std::string bare = fakes::fixture("binance/ws_spot_aggTrade.json");
  const std::string combined = R"({"stream":"bnbbtc@aggTrade","data":)" + bare + "}";
  ASSERT_EQ(parse_stream_frame(combined, Market::Spot).size(), 1u);
  EXPECT_EQ(parse_stream_frame(combined, Market::Spot)[0].symbol, "BNBBTC");
  EXPECT_TRUE(parse_stream_frame(bare, Market::Spot).empty());
  EXPECT_TRUE(parse_stream_frame(fakes::fixture("binance/ws_spot_subscribe_response.json"), Market::Spot).empty());
  EXPECT_TRUE(parse_stream_frame(fakes::fixture("binance/ws_spot_combined_serverShutdown.json"), Market::Spot).empty());
  EXPECT_TRUE(parse_stream_frame("not json {", Market::Spot).empty());
}

// The stream reads frames without building a document; it must agree with parse_agg_trade on "data".
TEST(BinanceStreamFrame, AgreesWithTheEventReader) {
  // The cases are the table's events plus non-objects, nested values, oversized numbers and
  // repeated keys, so frames of many shapes are compared.
  const char* events[] = {
      R"({"s":"X","m":"true","p":"1"})",
      R"({"m":false,"p":"1"})",
      R"({"s":5,"m":false})",
      R"([1,2])",
      R"(17)",
      R"({"s":"X","m":false,"p":"0.00123","q":"1000"})",
      R"({"s":"X","m":false,"T":"1700000000123","a":"77"})",
      R"({"s":"X","m":true,"p":12.5,"q":2,"T":1.9e3,"a":-3})",
      R"({"s":"X","m":true,"p":"abc","q":null,"T":true,"a":"4.2"})",
      R"({"s":"X","m":true,"p":{"p":"9"},"q":[1,"2"],"T":18446744073709551615,"a":1e30})",
      R"({"s":"X","m":true,"p":"1","p":"2","s":"Y"})",
      R"({"s":"X","m":true,"e":{"s":"Z","m":false}})",
  };
  for (const char* event : events) {
    const std::string frame = std::string(R"({"stream":"x@aggTrade","data":)") + event + "}";
    // The expected trade comes from a parsed document of the event alone, where a repeated key
    // keeps its later value. For example, "p":"1","p":"2","s":"Y" gives price 2 and symbol Y, and
    // the frame reader must match that.
    const auto expected = parse_agg_trade(json::parse(event), Market::Perp);
    const Trades got = parse_stream_frame(frame, Market::Perp);
    ASSERT_EQ(got.size(), expected ? 1u : 0u) << event;
    if (!expected) continue;
    EXPECT_EQ(got[0].symbol, expected->symbol) << event;
    EXPECT_DOUBLE_EQ(got[0].price, expected->price) << event;
    EXPECT_DOUBLE_EQ(got[0].size, expected->size) << event;
    EXPECT_EQ(got[0].ts, expected->ts) << event;
    EXPECT_EQ(got[0].id, expected->id) << event;
    EXPECT_EQ(got[0].is_buyer_maker, expected->is_buyer_maker) << event;
  }
  const std::string trade = R"({"s":"X","m":true})";
  // With two "data" members the later one counts. Here that is 5, which is no object, so no trade
  // comes out.
  EXPECT_TRUE(parse_stream_frame(R"({"data":)" + trade + R"(,"data":5})", Market::Perp).empty());  // the later wins
  // With the order reversed, the later "data" is the event, so the frame gives one trade.
  EXPECT_EQ(parse_stream_frame(R"({"data":7,"data":)" + trade + "}", Market::Perp).size(), 1u);
  // A top level that is an array is not a combined frame.
  EXPECT_TRUE(parse_stream_frame(R"([{"data":)" + trade + "}]", Market::Perp).empty());
  // A "data" nested inside another member is not the top-level "data".
  EXPECT_TRUE(parse_stream_frame(R"({"x":{"data":)" + trade + "}}", Market::Perp).empty());
  EXPECT_TRUE(parse_stream_frame(R"({"data":)" + trade + ",", Market::Perp).empty());  // cut short
}

// Builds one entry of the exchange-info "symbols" array, with just the symbol and its filters.
json listing(const std::string& symbol, json filters) {
  return {{"symbol", symbol}, {"filters", std::move(filters)}};
}

// The precision follows the tick size: 0.0001 has 4 decimals.
TEST(BinanceMeta, RecordedFuturesListing) {
  const json answer = json::parse(fakes::fixture("binance/docs_rest_usdm_exchangeInfo.json"));
  auto meta = meta_from(answer, "BLZUSDT");
  ASSERT_TRUE(meta.has_value()) << meta.error().message;
  EXPECT_DOUBLE_EQ(meta->tick_size, 0.0001);
  EXPECT_DOUBLE_EQ(meta->lot_size, 1);
  EXPECT_DOUBLE_EQ(meta->min_notional, 5);
  EXPECT_DOUBLE_EQ(meta->contract_size, 1);
  EXPECT_EQ(meta->price_precision, 4u);
}

// Precision counts decimals down to the last nonzero digit of tickSize: "0.01000000" gives 2 and
// "1.00000000" gives 0. The minimum notional comes from MIN_NOTIONAL's "notional" or NOTIONAL's
// "minNotional", read from a number or a text. Malformed filters leave every value at 0.
TEST(BinanceMeta, TickSizesAndNotionals) {
  struct Case {
    json filters;
    double tick;
    uint32_t precision;
    double min_notional;
  };
  const Case cases[] = {
      {json::array({{{"filterType", "PRICE_FILTER"}, {"tickSize", "0.01000000"}}}), 0.01, 2, 0},
      {json::array({{{"filterType", "PRICE_FILTER"}, {"tickSize", "1.00000000"}}}), 1, 0, 0},
      {json::array({{{"filterType", "PRICE_FILTER"}, {"tickSize", "0.0000001"}}}), 1e-7, 7, 0},
      {json::array({{{"filterType", "MIN_NOTIONAL"}, {"notional", 5}}}), 0, 0, 5},
      {json::array({{{"filterType", "NOTIONAL"}, {"minNotional", "10"}}}), 0, 0, 10},
      {json::array({{{"filterType", "NOTIONAL"}, {"minNotional", "10"}, {"notional", "12"}},
                    {{"filterType", "MIN_NOTIONAL"}, {"notional", "3"}}}),
       0, 0, 3},  // the later filter counts
      {json::array({7, {{"filterType", 1}}, {{"filterType", "OTHER"}, {"tickSize", "9"}}}), 0, 0, 0},
      {json::object(), 0, 0, 0},  // filters not an array
  };
  for (const auto& c : cases) {
    // Every case wraps its filters in a one-listing answer, so meta_from always finds the symbol.
    // Only the filters decide the values.
    auto meta = meta_from(json{{"symbols", json::array({listing("ABCUSDT", c.filters)})}}, "ABCUSDT");
    ASSERT_TRUE(meta.has_value()) << c.filters.dump();
    EXPECT_DOUBLE_EQ(meta->tick_size, c.tick) << c.filters.dump();
    EXPECT_EQ(meta->price_precision, c.precision) << c.filters.dump();
    EXPECT_DOUBLE_EQ(meta->min_notional, c.min_notional) << c.filters.dump();
  }
}

// Two listings share a symbol, and the first one's stepSize of 0.1 is used. A symbol that is not
// listed fails with a message naming it, and so does any symbol when "symbols" is not an array.
TEST(BinanceMeta, FirstListingWinsAndMissingSymbolFails) {
  const json answer = {{"symbols", json::array({listing("AUSDT", json::array({{{"filterType", "LOT_SIZE"}, {"stepSize", "0.1"}}})),
                                                listing("AUSDT", json::array({{{"filterType", "LOT_SIZE"}, {"stepSize", "9"}}}))})}};
  auto meta = meta_from(answer, "AUSDT");
  ASSERT_TRUE(meta.has_value());
  EXPECT_DOUBLE_EQ(meta->lot_size, 0.1);
  EXPECT_EQ(meta_from(answer, "BUSDT").error().message, "binance: unknown symbol BUSDT");
  EXPECT_EQ(meta_from(json{{"symbols", 3}}, "AUSDT").error().message, "binance: unknown symbol AUSDT");
}

// The fixture holds three rows. A row shorter than a full kline fills only its leading fields and
// leaves the rest at 0. A row that is not an array gives a default Candle. An input that is not an
// array gives no rows.
TEST(BinanceRows, RecordedKlinesAndShortRows) {
  auto candles = read_kline_rows(json::parse(fakes::fixture("binance/rest_ohlcv_usdm.json")));
  ASSERT_EQ(candles.size(), 3u);
  EXPECT_EQ(candles[1].t, 1712738520000);
  EXPECT_DOUBLE_EQ(candles[1].h, 71471.00);
  EXPECT_DOUBLE_EQ(candles[1].v, 0.120);
  EXPECT_DOUBLE_EQ(candles[1].tb, 0.061);
  auto shorter = read_kline_rows(json::parse(R"([[5,"1","2"], "x"])"));
  ASSERT_EQ(shorter.size(), 2u);
  EXPECT_EQ(shorter[0], (types::Candle{5, 1, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(shorter[1], types::Candle{});
  EXPECT_TRUE(read_kline_rows(json::object()).empty());
}

// Each REST reader is checked against its recorded fixture. The symbol is passed in, and the
// aggregate-trade reader also takes the market.
TEST(BinanceRows, RecordedTradesFundingAndOpenInterest) {
  auto trades = read_agg_trade_rows(json::parse(fakes::fixture("binance/rest_agg_trades_spot.json")), "BTCUSDT", Market::Spot);
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].id, 2913537567);
  EXPECT_EQ(trades[0].ts, 1710327661939);
  EXPECT_DOUBLE_EQ(trades[0].size, 0.00109);
  EXPECT_FALSE(trades[0].is_buyer_maker);

  auto funding = read_funding_rows(json::parse(fakes::fixture("binance/docs_rest_usdm_fundingRate.json")), "BTCUSDT");
  ASSERT_EQ(funding.size(), 2u);
  EXPECT_EQ(funding[0].ts, 1570608000000);
  EXPECT_DOUBLE_EQ(funding[0].rate, -0.0375);
  // The fixture gives no interval, and this reader gives 8 hours.
  EXPECT_DOUBLE_EQ(funding[0].interval_h, 8);
  // Historical funding rows carry no predicted rate.
  EXPECT_FALSE(funding[0].predicted.has_value());

  auto oi = read_oi_hist_rows(json::parse(fakes::fixture("binance/docs_rest_usdm_openInterestHist.json")), "BTCUSDT");
  ASSERT_EQ(oi.size(), 2u);
  EXPECT_EQ(oi[0].ts, 1583127900000);
  EXPECT_DOUBLE_EQ(oi[0].base, 20403.637);
  EXPECT_DOUBLE_EQ(oi[0].usd, 150570784.07809979);
}

}  // namespace
}  // namespace tw::adapters::binance
