/*
 * Unit tests for the on-chain alert rules. Each table case runs through classify, leg_rank,
 * measure, passes or severity and checks the result. The record tests write an Alert with
 * alert_json and alert_text, read it back through parse_alert in object and array form, and check
 * which fields may be absent. Every case is plain values, with no host or database.
 */
#include "feeds/onchain/alert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/json.h"

namespace tw::feeds::onchain {
namespace {

const std::string kA = "0x1111111111111111111111111111111111111111";
const std::string kB = "0x2222222222222222222222222222222222222222";

// Builds a 32-byte log topic from a 20-byte address: 24 zero hex digits and then the address's 40,
// so kA becomes 64 hex digits after "0x".
std::string pad(const std::string& address) { return "0x000000000000000000000000" + address.substr(2); }

TEST(Classify, FirstMatchingRuleWins) {
  using S = std::optional<ExSide>;
  const S none;
  struct Case {
    std::string from, to;
    S from_side, to_side;
    const char* kind;
  };
  // Rows are checked in order. They show that the dead address matches only in its lowercase form,
  // that the tier "Cold" is not taken as "cold", and that exchange names compare without case
  // ("Binance" and "binance" are one exchange).
  const Case cases[] = {
      {std::string(kZeroAddress), std::string(kDeadAddress), none, none, "mint"},
      {kA, std::string(kDeadAddress), none, none, "burn"},
      {kA, "0x000000000000000000000000000000000000DEAD", none, none, "wallet"},
      {kA, kB, none, none, "wallet"},
      {kA, kB, none, ExSide{"Binance", "hot"}, "deposit"},
      {kA, kB, none, ExSide{"Binance", "Cold"}, "deposit"},
      {kA, kB, none, ExSide{"Binance", "cold"}, "to_cold"},
      {kA, kB, ExSide{"OKX", ""}, none, "withdrawal"},
      {kA, kB, ExSide{"Binance", "hot"}, ExSide{"binance", "cold"}, "to_cold"},
      {kA, kB, ExSide{"Binance", "cold"}, ExSide{"Binance", "hot"}, "to_hot"},
      {kA, kB, ExSide{"Binance", "cold"}, ExSide{"binance", "cold"}, "internal"},
      {kA, kB, ExSide{"Binance", ""}, ExSide{"Binance", ""}, "internal"},
      {kA, kB, ExSide{"Binance", "hot"}, ExSide{"Bybit", "cold"}, "ex_to_ex"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classify(c.from, c.to, c.from_side, c.to_side), c.kind) << c.from << " -> " << c.to;
}

TEST(LegRank, MintAndBurnLegsCountDouble) {
  const nlohmann::json mint = {{"topics", {"0xddf2", pad(std::string(kZeroAddress)), pad(kA)}}};
  const nlohmann::json burn = {{"topics", {"0xddf2", pad(kA), pad(std::string(kDeadAddress))}}};
  const nlohmann::json plain = {{"topics", {"0xddf2", pad(kA), pad(kB)}}};
  const nlohmann::json two = {{"topics", {"0xddf2", pad(kA)}}};
  EXPECT_EQ(leg_rank(mint, 60), 120);
  EXPECT_GT(leg_rank(mint, 60), leg_rank(plain, 100));
  EXPECT_EQ(leg_rank(burn, 5), 10);
  EXPECT_EQ(leg_rank(plain, 5), 5);
  EXPECT_EQ(leg_rank(two, 5), 5);
  EXPECT_EQ(leg_rank({{"topics", "x"}}, 5), 5);
}

TEST(Measures, MoreThanHalfTheMarketCapIsDropped) {
  // Shares are percentages. 50 tokens at price 1 against a cap of 100 is 50, which is kept;
  // 50.0001 is above half and gives no measures at all.
  auto at50 = measure(50, 1, 100, 0, 0);
  ASSERT_TRUE(at50);
  EXPECT_EQ(at50->pct_mcap, 50);
  EXPECT_FALSE(measure(50.0001, 1, 100, 0, 0));
  // With no market cap the volume share uses the fallback: usd is 10 x 2 = 20, and 20 / 400 is 5
  // percent. With the token's own volume of 100 it is 20 / 100 = 20 percent.
  auto no_cap = measure(10, 2, 0, 0, 400);
  ASSERT_TRUE(no_cap);
  EXPECT_EQ(no_cap->usd, 20);
  EXPECT_FALSE(no_cap->pct_mcap);
  EXPECT_EQ(no_cap->pct_vol, 5) << "the fallback volume when the token has none";
  EXPECT_EQ(measure(10, 2, 0, 100, 400)->pct_vol, 20) << "the token's own volume first";
  EXPECT_FALSE(measure(10, 2, 0, 0, 0)->pct_vol);
}

TEST(Passes, TheSizeFilterWithDefaults) {
  const OnchainCfg cfg;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    bool has_mcap, has_vol;
    const char* kind;
    double usd, pct_mcap, pct_vol;
    bool want;
  };
  // Against the default thresholds, a market-cap share lets a 30,000 transfer pass but not a
  // 20,000 one. 6,000,000 passes on its dollar size alone. Internal moves are dropped unless
  // show_internal is set, and NaN shares do not pass.
  const Case cases[] = {
      {true, false, "wallet", 30'000, 0.6, 0, true},
      {true, false, "wallet", 20'000, 5, 0, false},
      {true, true, "wallet", 120'000, 0.1, 1, false},
      {false, true, "wallet", 120'000, 0, 2.5, true},
      {false, false, "wallet", 6'000'000, 0, 0, true},
      {false, false, "internal", 60'000'000, 0, 0, false},
      {false, true, "wallet", 120'000, 30, 1, false},  // a share without its flag does not count
      {true, true, "wallet", 120'000, nan, nan, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(passes(cfg, c.has_mcap, c.has_vol, c.kind, c.usd, c.pct_mcap, c.pct_vol), c.want) << c.usd << " " << c.kind;
  OnchainCfg all_in = cfg;
  all_in.show_internal = true;
  EXPECT_TRUE(passes(all_in, false, false, "internal", 6'000'000, 0, 0));
}

TEST(Severity, FixedThresholds) {
  // A market-cap share of 2 or a volume share of 20 is enough for high. A market-cap share of 0.75
  // is medium, while 0.74 and 6.99 fall short of it.
  EXPECT_EQ(severity(2, std::nullopt), "high");
  EXPECT_EQ(severity(std::nullopt, 20), "high");
  EXPECT_EQ(severity(1.99, 19.99), "medium");
  EXPECT_EQ(severity(0.75, std::nullopt), "medium");
  EXPECT_EQ(severity(0.74, 6.99), "minor");
  EXPECT_EQ(severity(std::nullopt, std::nullopt), "minor");
}

Alert sample() {
  Alert a;
  a.id = "eth:0xabc:0x1";
  a.ts = 1'700'000'000'000;
  a.chain = "eth";
  a.symbol = "1000PEPEUSDT";
  a.amount = 1e9;
  a.usd = 123'456.5;
  a.pct_mcap = 0.3;
  a.from = kA;
  a.to = kB;
  a.to_label = "Binance 14";
  a.kind = "deposit";
  a.to_tier = "hot";
  a.severity = "minor";
  a.tx = "0xabc";
  return a;
}

TEST(AlertRecord, WrittenAndReadBack) {
  const Alert a = sample();
  const nlohmann::json value = alert_json(a);
  EXPECT_EQ(value.size(), 17u);
  EXPECT_TRUE(value["pct_vol"].is_null());
  // The stored value sorts keys by byte, so "amount" comes first; alert_text keeps declaration
  // order and starts with "id".
  EXPECT_TRUE(value.dump().starts_with(R"({"amount":)")) << "keys in byte order";
  EXPECT_EQ(alert_text(a).substr(0, 6), R"({"id":)") << "keys in field order";
  EXPECT_EQ(parse_alert(alert_text(a)).value(), a);
  EXPECT_EQ(parse_alert(value.dump()).value(), a);

  Alert odd = a;
  odd.usd = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(alert_json(odd)["usd"].is_null());

  // Rebuilds the row as an array of the seventeen values in field order, walking the ordered parse
  // of alert_text, to check that the array form reads back equal.
  nlohmann::json array = nlohmann::json::array();
  const nlohmann::ordered_json fields = nlohmann::ordered_json::parse(alert_text(a));
  for (const auto& [k, v] : fields.items()) array.push_back(nlohmann::json::parse(v.dump()));
  EXPECT_EQ(parse_alert(array.dump()).value(), a);
}

TEST(AlertRecord, OptionalAndRequiredFields) {
  nlohmann::json row = alert_json(sample());
  row.erase("from_tier");
  row.erase("to_tier");
  row.erase("pct_mcap");
  auto read = parse_alert(row.dump());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->to_tier, "");
  EXPECT_FALSE(read->pct_mcap);
  EXPECT_FALSE(read->pct_vol);

  row.erase("severity");
  EXPECT_EQ(parse_alert(row.dump()).error().message, "invalid onchain alert: missing field `severity`");
  std::string twice = alert_text(sample());
  // Inserting right after the opening brace gives the text a second "tx" key, which parse_alert
  // must refuse rather than keep either value.
  twice.insert(1, R"("tx":"0x1",)");
  EXPECT_NE(parse_alert(twice).error().message.find("duplicate key `tx`"), std::string::npos);
  EXPECT_FALSE(parse_alert("[1,2]"));
}

}  // namespace
}  // namespace tw::feeds::onchain
