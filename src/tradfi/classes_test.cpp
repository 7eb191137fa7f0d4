/*
 * Tests the classifier and the table against the recorded USD-M exchange-information fixture.
 * entry clones the fixture's first symbol and relabels it, so test entries keep realistic
 * surrounding fields; document adds traditional perpetuals and malformed entries to the fixture. A
 * VirtualClock controls learn times and the staleness boundary. The tests cover exact-match
 * classification, whole-table replacement, the two fixed indices with and without a document, the
 * one-hour limit, and seeding after a failed fetch.
 */
#include "tradfi/classes.h"

#include "fakes/fake_server.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tw::tradfi {
namespace {

using nlohmann::json;

// An entry of the recorded USD-M exchange information, re-labelled.
json entry(const std::string& symbol, const std::string& contract_type, std::optional<std::string> underlying,
           const std::string& base_asset) {
  json e = json::parse(fakes::fixture("binance/docs_rest_usdm_exchangeInfo.json")).at("symbols").at(0);
  e["symbol"] = symbol;
  e["pair"] = symbol;
  e["contractType"] = contract_type;
  e["baseAsset"] = base_asset;
  if (underlying) {
    e["underlyingType"] = *underlying;
  } else {
    // Removing the field checks the fallback to ETF or stock when no underlying type is given.
    e.erase("underlyingType");
  }
  return e;
}

// The recorded document with its one coin perpetual (BLZUSDT) and the traditional perpetuals added.
json document() {
  json doc = json::parse(fakes::fixture("binance/docs_rest_usdm_exchangeInfo.json"));
  json& symbols = doc["symbols"];
  symbols.push_back(entry("NAS100USDT", "TRADIFI_PERPETUAL", "INDEX", "NAS100"));
  symbols.push_back(entry("XAUUSDT", "TRADIFI_PERPETUAL", "COMMODITY", "XAU"));
  symbols.push_back(entry("OPENAIUSDT", "TRADIFI_PERPETUAL", "PREMARKET", "OPENAI"));
  symbols.push_back(entry("EURUSDT", "TRADIFI_PERPETUAL", "FX", "EUR"));
  symbols.push_back(entry("SPYUSDT", "TRADIFI_PERPETUAL", "EQUITY", "SPY"));
  symbols.push_back(entry("AAPLUSDT", "TRADIFI_PERPETUAL", "EQUITY", "AAPL"));
  // An INDEX underlying on a plain PERPETUAL must not be classified.
  symbols.push_back(entry("DEFIUSDT", "PERPETUAL", "INDEX", "DEFI"));
  // The document calls it a stock; it is an index all the same.
  symbols.push_back(entry("US100USDT", "TRADIFI_PERPETUAL", "EQUITY", "US100"));
  // Entries that name no symbol are passed over.
  symbols.push_back(entry("NOSYMBOL", "TRADIFI_PERPETUAL", "INDEX", "X"));
  // Removing the field makes the entry unnamed.
  symbols.back().erase("symbol");
  symbols.push_back(entry("NUMSYMBOL", "TRADIFI_PERPETUAL", "INDEX", "X"));
  // A numeric symbol is skipped as well, even though its entry would otherwise classify as an
  // index.
  symbols.back()["symbol"] = 7;
  // A bare string rather than an object is skipped by learn.
  symbols.push_back("TSLAUSDT");
  return doc;
}

TEST(TradfiClassOfInfo, ClassifiesOnlyTradfiPerpetuals) {
  struct Case {
    const char* contract;
    std::optional<std::string> underlying;
    const char* base;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"TRADIFI_PERPETUAL", "INDEX", "US30", "index"},
      {"TRADIFI_PERPETUAL", "COMMODITY", "XAG", "commodity"},
      {"TRADIFI_PERPETUAL", "PREMARKET", "SPACEX", "preipo"},
      {"TRADIFI_PERPETUAL", "FX", "JPY", "fx"},
      {"TRADIFI_PERPETUAL", "EQUITY", "SPY", "etf"},
      {"TRADIFI_PERPETUAL", std::nullopt, "KODEX200", "etf"},
      {"TRADIFI_PERPETUAL", "EQUITY", "AAPL", "stock"},
      {"TRADIFI_PERPETUAL", "EQUITY", "spy", "stock"},  // base assets match exactly
      {"TRADIFI_PERPETUAL", "index", "US30", "stock"},  // underlying types too
      {"PERPETUAL", "INDEX", "DEFI", std::nullopt},
      {"PERPETUAL", "COIN", "BTC", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.contract) + " " + c.underlying.value_or("-") + " " + c.base);
    EXPECT_EQ(class_of_info(entry("XUSDT", c.contract, c.underlying, c.base)), c.expected);
  }
  // A non-object entry and a non-string contractType both give no class.
  EXPECT_EQ(class_of_info(json::array()), std::nullopt);
  EXPECT_EQ(class_of_info(json{{"contractType", 1}}), std::nullopt);
}

TEST(TradfiClassTable, LearnsTheDocument) {
  base::VirtualClock clock;
  ClassTable table(clock);
  table.learn(document());

  struct Case {
    const char* symbol;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"NAS100USDT", "index"}, {"XAUUSDT", "commodity"}, {"OPENAIUSDT", "preipo"}, {"EURUSDT", "fx"},
      {"SPYUSDT", "etf"},      {"AAPLUSDT", "stock"},    {"US100USDT", "index"},   {"US500USDT", "index"},
      {"BLZUSDT", std::nullopt}, {"DEFIUSDT", std::nullopt}, {"NUMSYMBOL", std::nullopt},
      {"TSLAUSDT", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(table.class_cached(c.symbol), c.expected) << c.symbol;
  // 8 = NAS100, XAU, OPENAI, EUR, SPY and AAPL from the added entries, plus US100USDT and
  // US500USDT; BLZ, DEFI, the unnamed and numeric entries and the bare string add nothing.
  EXPECT_EQ(table.size(), 8u);
  // The clock has not moved, so the stamp equals its current time.
  EXPECT_EQ(table.learned_at_ms(), clock.now_ms());
}

TEST(TradfiClassTable, EachLearnReplacesTheWholeTable) {
  base::VirtualClock clock;
  ClassTable table(clock);
  table.learn(document());
  ASSERT_EQ(table.class_cached("AAPLUSDT"), "stock");

  json later = json::parse(fakes::fixture("binance/docs_rest_usdm_exchangeInfo.json"));
  later["symbols"].push_back(entry("MSFTUSDT", "TRADIFI_PERPETUAL", "EQUITY", "MSFT"));
  table.learn(later);
  // AAPLUSDT is gone because the second document replaces the table instead of merging into it.
  EXPECT_EQ(table.class_cached("AAPLUSDT"), std::nullopt);
  EXPECT_EQ(table.class_cached("MSFTUSDT"), "stock");
}

TEST(TradfiClassTable, DocumentWithoutSymbolsLeavesTheTwoIndices) {
  base::VirtualClock clock;
  // An empty object, a non-array "symbols", an array and JSON null all lack a usable "symbols"
  // array.
  for (const json& doc : {json::object(), json{{"symbols", "none"}}, json::array(), json()}) {
    ClassTable table(clock);
    table.learn(doc);
    EXPECT_EQ(table.size(), 2u) << doc.dump();
    EXPECT_EQ(table.class_cached("US100USDT"), "index");
    EXPECT_EQ(table.class_cached("US500USDT"), "index");
    // Two entries and a fresh stamp make the table non-stale even though the document held
    // nothing.
    EXPECT_FALSE(table.stale());
  }
}

TEST(TradfiClassTable, BeforeAnyLearnOnlyTheIndicesAreKnown) {
  base::VirtualClock clock;
  ClassTable table(clock);
  // Answered by the fallback, since nothing has been learnt.
  EXPECT_EQ(table.class_cached("US500USDT"), "index");
  EXPECT_EQ(table.class_cached("US100USDT"), "index");
  EXPECT_EQ(table.class_cached("BTCUSDT"), std::nullopt);
  EXPECT_TRUE(table.stale());
}

TEST(TradfiClassTable, StaleAfterMoreThanAnHour) {
  base::VirtualClock clock;
  ClassTable table(clock);
  table.learn(document());
  // At exactly kTableMaxAgeMs the age is not greater than the limit, so the table is fresh; one
  // more millisecond makes it stale.
  clock.advance(kTableMaxAgeMs);
  EXPECT_FALSE(table.stale());
  clock.advance(1);
  EXPECT_TRUE(table.stale());
}

TEST(TradfiClassTable, FailedFetchSeedsOnlyAnEmptyTable) {
  base::VirtualClock clock;
  ClassTable empty(clock);
  empty.keep_indices_when_empty();
  EXPECT_EQ(empty.size(), 2u);
  // Seeding leaves the stamp at 0, as it was before any learn.
  EXPECT_EQ(empty.learned_at_ms(), 0);
  EXPECT_TRUE(empty.stale());  // tried again at the next refresh

  ClassTable learnt(clock);
  learnt.learn(document());
  const int64_t at = learnt.learned_at_ms();
  learnt.keep_indices_when_empty();
  // A learnt table keeps its 8 entries and its stamp; the call changes nothing.
  EXPECT_EQ(learnt.size(), 8u);
  EXPECT_EQ(learnt.learned_at_ms(), at);
}

}  // namespace
}  // namespace tw::tradfi
