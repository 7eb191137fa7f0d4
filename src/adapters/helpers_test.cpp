/*
 * Pins down the helpers' edge cases: every JSON kind through iv and fv, and quote splitting of
 * short symbols. Also covers tick-size places under float noise and tiny values, exact
 * text_trade_id values, and unsupported being recognised by its code rather than its message.
 */
#include "adapters/helpers.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/json.h"

namespace tw::adapters {
namespace {

using nlohmann::json;
// Bounds used to express saturation in the cases below.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(Iv, ReadsEveryKindOfValueWithoutFailing) {
  struct Case {
    json value;
    int64_t want;
  };
  // Floats truncate toward zero and saturate. A text must be a whole decimal integer with at most
  // one leading sign, so a space, a point or overflow gives 0.
  const Case cases[] = {
      {json(42), 42},
      {json(-42), -42},
      {json(18446744073709551615ull), kMax},  // unsigned above the signed range
      {json(4.9), 4},
      {json(-4.9), -4},
      {json(1e30), kMax},
      {json(-1e30), kMin},
      {json(1.3700544510935929e+26), kMax},  // HTX spot trade ids
      {json("-42"), -42},
      {json("+7"), 7},
      {json("4.2"), 0},
      {json(""), 0},
      {json("-"), 0},
      {json("+"), 0},
      {json(" 1"), 0},
      {json("99999999999999999999"), 0},  // overflow
      {json(true), 0},
      {json(nullptr), 0},
      {json::array({1}), 0},
      {json::object({{"a", 1}}), 0},
  };
  // The dumped value names the case that fails.
  for (const auto& c : cases) EXPECT_EQ(iv(c.value), c.want) << c.value.dump();
  // KuCoin times are nanoseconds beyond 2^53 as bare integers: kept exactly.
  EXPECT_EQ(iv(json::parse("1709897616745000000")), 1709897616745000000);
}

TEST(Fv, NumbersAndNumericTextsElseZero) {
  EXPECT_EQ(fv(json(2.5)), 2.5);
  EXPECT_EQ(fv(json(3)), 3.0);
  // Trailing zeros in decimal text do not change the value.
  EXPECT_EQ(fv(json("0.00010000")), 0.0001);
  EXPECT_EQ(fv(json("1e3")), 1000.0);
  EXPECT_EQ(fv(json("abc")), 0.0);
  // Non-finite texts read as 0, the same as unparsable ones.
  EXPECT_EQ(fv(json("nan")), 0.0);
  EXPECT_EQ(fv(json("inf")), 0.0);
  EXPECT_EQ(fv(json(nullptr)), 0.0);
  EXPECT_EQ(fv(json(true)), 0.0);
}

TEST(SplitQuote, FirstMatchingQuoteThatLeavesABase) {
  struct Case {
    const char* symbol;
    const char* base;
    const char* quote;
  };
  // A symbol no longer than a quote, or an empty one, keeps the whole text as base and gets quote
  // USDT.
  const Case cases[] = {
      {"BTCUSDT", "BTC", "USDT"}, {"ETHBUSD", "ETH", "BUSD"}, {"ETHUSDC", "ETH", "USDC"},
      {"BTCUSD", "BTC", "USD"},   {"USDC", "USDC", "USDT"},   {"USDT", "USDT", "USDT"},
      {"BTC", "BTC", "USDT"},     {"", "", "USDT"},
  };
  for (const auto& c : cases) {
    auto [base, quote] = split_quote(c.symbol);
    EXPECT_EQ(base, c.base) << c.symbol;
    EXPECT_EQ(quote, c.quote) << c.symbol;
  }
}

TEST(DecimalsOf, PlacesOfATickSize) {
  struct Case {
    double x;
    uint32_t want;
  };
  // 0.07 needs the relative tolerance to stop at 2. 1e-12 is within 1e-9 of zero at once and gives
  // 0. 1.23456789012345e-5 needs more than 11 places and gives 12.
  const Case cases[] = {
      {1, 0},     {0.5, 1},   {0.1, 1},    {0.01, 2},  {0.25, 2},   {0.0125, 4},   {1e-8, 8},
      {5e-9, 9},  {100, 0},   {123.456, 3}, {0, 0},    {0.07, 2},   {1e-12, 0},    {1.23456789012345e-5, 12},
  };
  for (const auto& c : cases) EXPECT_EQ(decimals_of(c.x), c.want) << c.x;
}

TEST(TextTradeId, FnvOfTheTextShiftedRight) {
  // An empty text leaves the hash at its starting value, so its id is that value shifted right by
  // one.
  EXPECT_EQ(text_trade_id(""), 0x65F94E7242111192);
  EXPECT_EQ(text_trade_id("abc"), 0x738FD10C82A0ABA5);
  // The same bytes give one id, whether passed as a view or as a string.
  EXPECT_EQ(text_trade_id("abc"), text_trade_id(std::string("abc")));
}

TEST(Unsupported, NamesWhatAndIsOfItsOwnKind) {
  const Error e = unsupported("mexc spot stream");
  EXPECT_EQ(e.message, "mexc spot stream: not supported on this venue");
  EXPECT_EQ(e.code, ErrorCode::NotSupported);
  // A plain failure whose text merely contains "not supported" keeps the generic Failed code.
  EXPECT_EQ(fail("Address family not supported by protocol").error().code, ErrorCode::Failed);
}

}  // namespace
}  // namespace tw::adapters
