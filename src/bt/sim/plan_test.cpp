/*
 * Checks the plan and settings code against fixed examples. It covers the order in which validate
 * reports broken rules, the sizing arithmetic, the JSON round trip and its refusal texts, and how
 * stored settings fall back field by field. Every validate case uses a market price of 100.
 */
#include "bt/sim/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tw::bt::sim {
namespace {

using json = nlohmann::json;

// A long with one entry taking the whole position; a null entry price makes it a market entry.
Plan long_at(std::optional<double> e1, double sl, std::vector<TpSpec> tps = {}) {
  Plan p;
  p.side = Side::Long;
  p.entry1 = {e1, 100};
  p.sl = sl;
  p.tps = std::move(tps);
  return p;
}

TEST(TradePlan, ValidationRulesInOrder) {
  struct Case {
    const char* what;
    Plan plan;
    std::optional<std::string> message;
  };
  // Copies a plan and applies a change, so each case starts from an unchanged base.
  auto with = [](Plan p, auto change) {
    change(p);
    return p;
  };
  // Long, entry at 100, stop at 95, no targets: valid on its own.
  const Plan base = long_at(100, 95);
  // Each case breaks one rule after the earlier ones pass, or breaks two to show which is reported
  // first. A priceless entry 2 also makes the sizes sum to 110, and four targets of 1% also miss
  // 100%, yet the earlier rule's text wins in both.
  const std::vector<Case> cases = {
      {"valid without targets", base, std::nullopt},
      {"entry 2 without a price comes first", with(base, [](Plan& p) { p.entry2 = EntrySpec{std::nullopt, 10}; }),
       "Entry 2 must be a limit price"},
      {"60 + 30", with(base, [](Plan& p) { p.entry1.pct = 60; p.entry2 = EntrySpec{98, 30}; }),
       "Entry sizes must add up to 100% (got 90)"},
      {"99.5", with(base, [](Plan& p) { p.entry1.pct = 99.5; }), "Entry sizes must add up to 100% (got 99.5)"},
      {"within 1e-6", with(base, [](Plan& p) { p.entry1.pct = 99.9999995; }), std::nullopt},
      {"a size of 0", with(base, [](Plan& p) { p.entry1.pct = 0; p.entry2 = EntrySpec{98, 100}; }),
       "Entry prices and sizes must be positive"},
      {"a stop equal to the entry", long_at(100, 100), "Stop loss must be on the losing side of every entry"},
      {"a stop between the entries", with(base, [](Plan& p) { p.entry1.pct = 50; p.entry2 = EntrySpec{94, 50}; }),
       "Stop loss must be on the losing side of every entry"},
      {"four targets before their sizes", long_at(100, 95, {{101, 1}, {102, 1}, {103, 1}, {104, 1}}),
       "At most 3 take profits"},
      {"target sizes", long_at(100, 95, {{110, 50}, {120, 40}}), "TP sizes must add up to 100% (got 90)"},
      {"a target size of 0", long_at(100, 95, {{110, 0}, {120, 100}}), "TP sizes must be positive"},
      {"a target equal to the entry", long_at(100, 95, {{100, 100}}), "Take profits must be on the winning side of every entry"},
      {"out of order", long_at(100, 95, {{110, 30}, {105, 30}, {120, 40}}), "TP1 must be the closest target, then TP2, then TP3"},
      {"in order", long_at(100, 95, {{105, 30}, {110, 30}, {120, 40}}), std::nullopt},
      {"equal targets", long_at(100, 95, {{105, 50}, {105, 50}}), std::nullopt},
      {"a market entry at the market price", long_at(std::nullopt, 95, {{105, 100}}), std::nullopt},
      {"a market entry below its stop", long_at(std::nullopt, 101), "Stop loss must be on the losing side of every entry"},
  };
  // At market 100 the market-entry cases resolve to an entry at 100, so a stop at 101 lies above
  // it and breaks the stop rule.
  for (const auto& c : cases) EXPECT_EQ(validate(c.plan, 100), c.message) << c.what;

  // The same numbers flipped: a short at 100 with its stop at 105 above and targets at 95 and 90
  // below is valid. A stop at 99, below the entry, is not.
  Plan short_plan = long_at(100, 105, {{95, 50}, {90, 50}});
  short_plan.side = Side::Short;
  EXPECT_EQ(validate(short_plan, 100), std::nullopt);
  short_plan.sl = 99;
  EXPECT_EQ(validate(short_plan, 100), "Stop loss must be on the losing side of every entry");
}

// Default settings risk 1% of 10000, which is 100 USD. A market entry at 100 with a stop at 95
// risks 5 per coin, so 20 coins; split entries at 100 and 98 average a distance of 4, so 25.
TEST(TradePlan, SizingRisksTheAccountShare) {
  const SimConfig cfg;
  auto market = size_position(long_at(std::nullopt, 95), cfg, 100);
  EXPECT_DOUBLE_EQ(market.position_qty, 20);
  EXPECT_DOUBLE_EQ(market.risk_usd, 100);
  Plan two = long_at(100, 95);
  two.entry1.pct = 50;
  two.entry2 = EntrySpec{98, 50};
  auto split = size_position(two, cfg, 100);
  EXPECT_DOUBLE_EQ(split.position_qty, 25);
  EXPECT_DOUBLE_EQ(split.entry1_qty, 12.5);
  EXPECT_DOUBLE_EQ(split.entry2_qty, 12.5);
}

TEST(TradePlan, JsonReadingAndWriting) {
  // Integers are accepted for doubles, an unknown key is ignored and an absent entry price means a
  // market entry.
  auto plan = read_plan(json::parse(R"({"side":"short","entry1":{"pct":100},"sl":5,"extra":1,
                                          "tps":[{"price":3,"pct":100}],"expire_minutes":30})"));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->side, Side::Short);
  EXPECT_FALSE(plan->entry1.price);
  EXPECT_EQ(plan->expire_minutes, 30);
  // The written form has every key in declared order, numbers read as doubles written back as
  // doubles, the integral expiry kept as 30 and defaults for the rest.
  EXPECT_EQ(to_json(*plan).dump(),
            R"({"side":"short","entry1":{"price":null,"pct":100.0},"entry2":null,"sl":5.0,"tps":[{"price":3.0,"pct":100.0}],)"
            R"("be_after_tp1":false,"expire_minutes":30,"tag":"","note":""})");
  // What it writes reads back the same.
  auto again = parse_plan(to_json(*plan).dump());
  ASSERT_TRUE(again);
  EXPECT_EQ(to_json(*again), to_json(*plan));

  // Each text breaks one thing, and the expected message is the reader's exact text, including a
  // string given for a number and a fraction given for an integer.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"entry1":{"pct":100},"sl":5})", "missing field `side`"},
      {R"({"side":"long","sl":5})", "missing field `entry1`"},
      {R"({"side":"long","entry1":{"pct":100}})", "missing field `sl`"},
      {R"({"side":"up","entry1":{"pct":100},"sl":5})", "unknown variant `up`, expected `long` or `short`"},
      {R"({"side":"long","entry1":{"pct":"100"},"sl":5})", "invalid type: string \"100\", expected f64"},
      {R"({"side":"long","entry1":{"pct":100},"sl":5,"expire_minutes":1.5})", "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& [text, message] : refused) {
    auto read = read_plan(json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
  // Only parse_plan sees repeated keys; the message must name the key.
  auto twice = parse_plan(R"({"side":"long","side":"short","entry1":{"pct":100},"sl":5})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("side"), std::string::npos) << twice.error();
}

// A field that is present and valid replaces only its own default; a wrong type or a non-object
// makes the whole object unreadable.
TEST(TradePlan, StoredSettingsEachFieldOrAllDefaults) {
  const SimConfig defaults;
  SimConfig account = defaults;
  account.account = 5000;
  EXPECT_EQ(read_config(json::parse(R"({"account":5000,"other":1})")), account);
  EXPECT_EQ(read_config(json::parse(R"({"risk_pct":2})"))->risk_pct, 2);
  for (const char* text : {R"({"account":"5000"})", R"({"sl_first":1})", R"([1])"})
    EXPECT_FALSE(read_config(json::parse(text))) << text;
}

// The bounds are exclusive: 0.1 itself is refused for the fees, and so is -0.1 for the maker fee.
TEST(TradePlan, StoredSettingOutOfRangeDefaultsOnlyThatField) {
  const SimConfig defaults;
  // Each case keeps the trader's account and risk beside the value that is out of range.
  const std::vector<std::pair<std::string, double SimConfig::*>> cases = {
      {R"("taker_fee":0.1)", &SimConfig::taker_fee},       {R"("maker_fee":0.1)", &SimConfig::maker_fee},
      {R"("maker_fee":-0.1)", &SimConfig::maker_fee},      {R"("slippage":-0.001)", &SimConfig::slippage},
      {R"("slippage_shitcoins":0.25)", &SimConfig::slippage_shitcoins}};
  for (const auto& [field, member] : cases) {
    // Account 2500 and risk 0.5 are valid, so they must survive beside the defaulted field.
    auto cfg = read_config(json::parse("{\"account\":2500,\"risk_pct\":0.5," + field + "}"));
    ASSERT_TRUE(cfg) << field;
    EXPECT_EQ(cfg->account, 2500) << field;
    EXPECT_EQ(cfg->risk_pct, 0.5) << field;
    EXPECT_EQ((*cfg).*member, defaults.*member) << field;
  }
  // Risk 101 is above the cap of 100 and defaults alone, while the valid taker fee beside it
  // stays.
  auto risky = read_config(json::parse(R"({"account":2500,"risk_pct":101,"taker_fee":0.0004})"));
  ASSERT_TRUE(risky);
  EXPECT_EQ(risky->risk_pct, defaults.risk_pct);
  EXPECT_EQ(risky->taker_fee, 0.0004);
  // An account of 0 is not above zero and takes the default of 10000.
  EXPECT_EQ(read_config(json::parse(R"({"account":0,"risk_pct":2})"))->account, defaults.account);
  // A maker rebate is a setting of its own, not a fault.
  EXPECT_EQ(read_config(json::parse(R"({"maker_fee":-0.0001})"))->maker_fee, -0.0001);
}

}  // namespace
}  // namespace tw::bt::sim
