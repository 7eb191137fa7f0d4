/*
 * Checks the text forms of source ids and exchange names, the key order and number formats of the
 * JSON records, and that now_ms counts milliseconds.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "types/json.h"
#include "types/market.h"

using namespace tw::types;

TEST(SourceId, TextForms) {
  struct Case { SourceId id; const char* text; };
  // Ids 17 and 255 name no venue. source_exchange reads both as Binance, and their set low bit
  // still makes them spot.
  for (auto c : {Case{0, "binance:perp"}, Case{1, "binance:spot"}, Case{5, "okx:spot"}, Case{14, "kucoin:perp"},
                 Case{15, "kucoin:spot"}, Case{17, "binance:spot"}, Case{255, "binance:spot"}})
    EXPECT_EQ(src_name(c.id), c.text) << int(c.id);
  EXPECT_EQ(source_id(ExchangeId::Bybit, Market::Perp), 2);
  EXPECT_EQ(source_id(ExchangeId::Kucoin, Market::Spot), 15);
}

TEST(ExchangeNames, LogFormOnlyCapitalisesTheFirstLetter) {
  EXPECT_EQ(exchange_log_name(ExchangeId::Okx), "Okx");
  EXPECT_EQ(exchange_log_name(ExchangeId::Htx), "Htx");
  EXPECT_EQ(exchange_log_name(ExchangeId::Kucoin), "Kucoin");
  for (auto ex : kAllExchanges) {
    std::string lower(exchange_log_name(ex));
    // Lowering only the first letter must give the JSON name, which ties the two name tables to
    // each other for every exchange.
    lower[0] = char(std::tolower(lower[0]));
    EXPECT_EQ(lower, exchange_name(ex));
    EXPECT_EQ(exchange_from_name(exchange_name(ex)), ex);
  }
  // Upper-case text is refused because the name lookup is case-sensitive.
  EXPECT_FALSE(exchange_from_name("OKX"));
}

TEST(TypesJson, SymbolMetaKeyOrderAndIntegerPrecision) {
  SymbolMeta m{"BTCUSDT", 0.1, 0.001, 1, 5, 2};
  // Integral doubles such as contract_size dump with a trailing .0, while the uint32_t
  // price_precision dumps as 2.
  EXPECT_EQ(to_json(m).dump(),
            R"({"symbol":"BTCUSDT","tick_size":0.1,"lot_size":0.001,"contract_size":1.0,"min_notional":5.0,"price_precision":2})");
}

TEST(TypesJson, FundingWithoutPredictionKeepsTheKeyAsNull) {
  // The initialisers follow FundingPoint's field order, so mark is 0 and index is the NAN.
  FundingPoint f{1000, ExchangeId::Okx, "ETHUSDT", 0.0001, 2000, std::nullopt, 8, 0, NAN};
  auto j = to_json(f);
  ASSERT_TRUE(j.contains("predicted"));
  EXPECT_TRUE(j["predicted"].is_null());
  EXPECT_TRUE(j["index"].is_null());
  EXPECT_EQ(j["exchange"].get<std::string>(), "okx");  // as text: g++ 12 falsely warns of the JSON comparison (-Warray-bounds)
  EXPECT_EQ(j.begin().key(), "ts");
}

TEST(TypesJson, OiPointForm) {
  OiPoint p{5, ExchangeId::Htx, "BTCUSDT", 1e9, INFINITY};
  EXPECT_EQ(to_json(p).dump(), R"({"ts":5,"exchange":"htx","symbol":"BTCUSDT","usd":1000000000.0,"base":null})");
}

TEST(Clock, NowIsMilliseconds) {
  auto t = now_ms();
  // These bounds hold only for a millisecond count; a value in seconds or in microseconds would
  // fall outside them by orders of magnitude.
  EXPECT_GT(t, 1'600'000'000'000);
  EXPECT_LT(t, 4'000'000'000'000);
}
