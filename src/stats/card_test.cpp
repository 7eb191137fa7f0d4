/*
 * Checks the card functions against hand-worked numbers. Each stress component and each narrative
 * rule is first driven alone by one quantity, then the weighted total and its label, the order of
 * sentences, the metric rows for coin and traditional symbols, and the nulling of zero or negative
 * positioning ratios. Each case starts from a default Quantities and sets only what it tests, so
 * every other component is absent. A lone component's score must then equal the whole stress
 * score.
 */
#include "stats/card.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"

namespace tw::stats {
namespace {

using nlohmann::json;

// A positioning record with the global account and top-position ratios chosen by the caller. The
// top-account ratio 1.1 and taker ratio 0.9 are fixed values that the rows test reads back.
adapters::Positioning ratios(double global, double top_pos) {
  adapters::Positioning p;
  p.ts = 1;
  p.global_account_ls = global;
  p.top_position_ls = top_pos;
  p.top_account_ls = 1.1;
  p.taker_buy_sell = 0.9;
  return p;
}

// Finds a stress component by its name field with a linear scan. The pointer aims into
// stress_json, so it is valid only while that object lives, and it is null when no component has
// that name.
const json* component(const json& stress_json, std::string_view name) {
  for (const auto& c : stress_json["components"])
    if (c["name"] == name) return &c;
  return nullptr;
}

// One quantity set, the component it yields and the one sentence (if any) the narrative gets from it.
struct Example {
  std::string what;
  // Applied to a default Quantities; whatever it leaves alone stays absent.
  std::function<void(Quantities&)> set;
  std::string component;  // empty: no component expected
  // The rounded 0 to 100 score that the component, and therefore the whole stress, must show.
  int64_t score = 0;
  std::string tone;       // with an empty text: only the fallback sentence
  std::string text;
};

// The expected scores fit these scales: annualised funding over 100% (0.03 x 3 x 365 = 32.85, so
// 33), basis over 0.5% (0.25 gives 50, 0.0523 gives 10.46, so 10), RSI distance from 50 over 25
// (23.6 / 25 = 0.944, so 94; 12 clamps to 100), volume ratio minus 1 over 2 (2.5x gives 0.75, half
// clamps to 0), OI change over 20% (-5 gives 25) and OI / MCap over 8% (4% gives 50).
TEST(StatsCard, WorkedExamples) {
  // Cases on either side of a sentence threshold show where each rule starts to speak. RSI 70 and
  // 30 score 80 but stay silent, and basis 0.05 and funding 0.01 stay silent. A volume of 1.8x is
  // quiet while 2.5x speaks. The price-and-OI rules need both chg24 and oi_chg, and a price move
  // of exactly 0.5 or an OI change of exactly 1.0 is still quiet.
  const std::vector<Example> examples = {
      {"funding 0.01", [](Quantities& q) { q.funding8 = 0.01; }, "Funding extremity", 11, "", ""},
      {"funding 0.03", [](Quantities& q) { q.funding8 = 0.03; }, "Funding extremity", 33, "warn",
       "Funding +0.0300%/8h (+33% annualised): longs are crowded and paying."},
      {"negative funding", [](Quantities& q) { q.funding8 = -0.05; }, "Funding extremity", 55, "warn",
       "Funding -0.0500%/8h (-55% annualised): shorts are crowded and paying."},
      {"basis discount", [](Quantities& q) { q.basis = -0.0523; }, "Basis dislocation", 10, "bear",
       "Perp trades at a discount of 0.052% to index (shorts dominating)."},
      {"basis premium", [](Quantities& q) { q.basis = 0.25; }, "Basis dislocation", 50, "bull",
       "Perp trades at a premium of 0.250% to index (leveraged longs paying up)."},
      {"basis 0.05 is quiet", [](Quantities& q) { q.basis = 0.05; }, "Basis dislocation", 10, "", ""},
      {"rsi 70", [](Quantities& q) { q.rsi = 70; }, "RSI extremity", 80, "", ""},
      {"rsi 30", [](Quantities& q) { q.rsi = 30; }, "RSI extremity", 80, "", ""},
      {"rsi 73.6", [](Quantities& q) { q.rsi = 73.6; }, "RSI extremity", 94, "warn", "RSI(14,1h) 74: overbought."},
      {"rsi 12", [](Quantities& q) { q.rsi = 12; }, "RSI extremity", 100, "warn", "RSI(14,1h) 12: oversold."},
      {"volume 1.8x", [](Quantities& q) { q.fut_vol = 180; q.wk_med = 100; }, "Volume spike", 40, "", ""},
      {"volume half", [](Quantities& q) { q.fut_vol = 50; q.wk_med = 100; }, "Volume spike", 0, "", ""},
      {"volume 2.5x", [](Quantities& q) { q.fut_vol = 250; q.wk_med = 100; }, "Volume spike", 75, "warn",
       "24h futures volume is 2.5× the weekly median — unusual activity."},
      {"oi momentum", [](Quantities& q) { q.oi_chg = -5; }, "OI momentum", 25, "", ""},
      {"leverage", [](Quantities& q) { q.oi = 4e8; q.mcap = 1e10; }, "Leverage (OI/MCap)", 50, "", ""},
      {"leverage needs oi", [](Quantities& q) { q.mcap = 1e10; }, "", 0, "", ""},
      {"crowding and divergence", [](Quantities& q) { q.positioning = ratios(1.5, 1.0); }, "Crowding (L/S)", 58, "warn",
       "Crowd vs smart money diverge: retail L/S 1.50 vs top-trader position L/S 1.00 — crowd is more long than the big "
       "accounts."},
      {"crowd more short", [](Quantities& q) { q.positioning = ratios(0.5, 0.8); }, "Crowding (L/S)", 100, "warn",
       "Crowd vs smart money diverge: retail L/S 0.50 vs top-trader position L/S 0.80 — crowd is more short than the "
       "big accounts."},
      {"price 0.5 exactly", [](Quantities& q) { q.chg24 = 0.5; q.oi_chg = 3.0; }, "OI momentum", 15, "", ""},
      {"price down oi up", [](Quantities& q) { q.chg24 = -2.0; q.oi_chg = 3.0; }, "OI momentum", 15, "bear",
       "Price -2.0% with OI +3.0%: new shorts / trapped longs — pressure building."},
      {"price up oi up", [](Quantities& q) { q.chg24 = 4.26; q.oi_chg = 2.0; }, "OI momentum", 10, "bull",
       "Price +4.3% with OI +2.0%: new longs are entering — trend backed by fresh positioning."},
      {"price up oi down", [](Quantities& q) { q.chg24 = 1.0; q.oi_chg = -1.6; }, "OI momentum", 8, "warn",
       "Price +1.0% while OI -1.6%: rally looks like short covering rather than new demand."},
      {"price down oi down", [](Quantities& q) { q.chg24 = -3.0; q.oi_chg = -4.0; }, "OI momentum", 20, "warn",
       "Price -3.0% and OI -4.0%: deleveraging / long liquidation, positioning is being cleared."},
      {"oi change 1.0 is quiet", [](Quantities& q) { q.chg24 = -3.0; q.oi_chg = 1.0; }, "OI momentum", 5, "", ""},
  };
  for (const auto& ex : examples) {
    SCOPED_TRACE(ex.what);
    Quantities q;
    ex.set(q);
    const json s = stress(q);
    // An empty name means the quantity yields no component at all, as with a market cap given
    // without open interest.
    if (ex.component.empty()) {
      EXPECT_TRUE(s["components"].empty()) << s.dump();
    } else {
      ASSERT_EQ(s["components"].size(), 1u) << s.dump();
      const json* c = component(s, ex.component);
      ASSERT_NE(c, nullptr) << s.dump();
      EXPECT_EQ((*c)["score"], ex.score);
      EXPECT_EQ(s["score"], ex.score);  // a lone component is the whole score
    }
    // Every case yields exactly one sentence: either its own rule's, or the fallback with an empty
    // tone when no rule fires. The fallback keeps the narrative from ever being empty.
    const json n = narrative(q);
    ASSERT_EQ(n.size(), 1u) << n.dump();
    if (ex.text.empty()) {
      EXPECT_EQ(n[0], (json{{"text", "No notable imbalances in derivatives positioning right now."}, {"tone", ""}}));
    } else {
      EXPECT_EQ(n[0]["tone"], ex.tone);
      EXPECT_EQ(n[0]["text"], ex.text);
    }
  }
}

// The total is sum(score x weight) / sum(weight) over the rounded component scores. Here that is
// (100 x 2 + 0 x 1) / 3 = 66.67, shown as 67 and labelled Stressed.
TEST(StatsCard, ScoreIsTheWeightedMeanOfRoundedComponentsAndItsLabel) {
  Quantities mixed;
  mixed.funding8 = 0.1;  // 109.5 % a year: 100, weight 2
  mixed.rsi = 50;        // 0, weight 1
  const json s = stress(mixed);
  EXPECT_EQ(s["score"], 67);
  EXPECT_EQ(s["label"], "Stressed");
  ASSERT_EQ(s["components"].size(), 2u);
  EXPECT_EQ(s["components"][0], (json{{"desc", "|annualised funding| vs 100%"}, {"name", "Funding extremity"},
                                      {"score", 100}, {"weight", 2.0}}));

  // Basis 0.12 scores 24 and RSI 56.25 scores 25. With equal weights the mean 24.5 must round up
  // to 25, which lands exactly on the Normal boundary.
  Quantities half;
  half.basis = 0.12;  // 24
  half.rsi = 56.25;   // 25
  EXPECT_EQ(stress(half)["score"], 25);  // 24.5 rounds half away from zero
  EXPECT_EQ(stress(half)["label"], "Normal");

  // Both sides of every label boundary, plus the ends 0 and 100.
  const std::vector<std::pair<int64_t, std::string_view>> labels = {
      {0, "Calm"},      {24, "Calm"},     {25, "Normal"},   {44, "Normal"},    {45, "Elevated"},
      {64, "Elevated"}, {65, "Stressed"}, {79, "Stressed"}, {80, "Extreme"},   {100, "Extreme"}};
  for (const auto& [score, label] : labels) EXPECT_EQ(stress_label(score), label) << score;
}

// Four rules fire together. The sentences come in rule order (price and OI, basis, funding, RSI),
// not in order of strength, and the funding sentence is checked only by its opening word.
TEST(StatsCard, SentencesFollowRuleOrder) {
  Quantities q;
  q.rsi = 80;
  q.funding8 = 0.05;
  q.basis = 0.2;
  q.chg24 = 3;
  q.oi_chg = 5;
  const json n = narrative(q);
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0]["tone"], "bull");  // price and OI
  EXPECT_EQ(n[1]["tone"], "bull");  // basis
  EXPECT_EQ(n[2]["text"].get<std::string>().rfind("Funding", 0), 0u);
  EXPECT_EQ(n[3]["text"], "RSI(14,1h) 80: overbought.");
}

// The derived rows are checked against these values: FDV / MCap = 2e10 / 1e10 = 2, OI / MCap = 5e8
// / 1e10 as a percent = 5, volume ratio 300 / 100 = 3, annualised funding 0.01 x 3 x 365 = 10.95,
// and divergence ln(2.0 / 1.0).
TEST(StatsCard, CryptoAndTraditionalRows) {
  Quantities q;
  q.oi = 5e8;
  q.mcap = 1e10;
  q.fdv = 2e10;
  q.fut_vol = 300;
  q.wk_med = 100;
  q.funding8 = 0.01;
  q.positioning = ratios(2.0, 1.0);
  // A NaN realised volatility must come out as null, not as a number.
  q.rv = std::nan("");
  const json crypto = rows(q, false);
  std::vector<std::string> keys;
  for (const auto& r : crypto) keys.push_back(r["key"]);
  const std::vector<std::string> all = {"mcap",      "fdv",        "fdv_mcap",   "supply",   "oi",       "oi_mcap",
                                        "oi_chg",    "fut_vol",    "spot_vol",   "wk_med",   "vol_ratio", "funding8",
                                        "funding_ann", "funding7d", "basis",     "global_ls", "top_pos_ls",
                                        "top_acc_ls", "taker",      "diverge",    "rsi",      "rv",       "ath",
                                        "ath_chg",   "chg24"};
  // All 25 keys in display order; the coin-market rows are included because the symbol is not
  // traditional.
  EXPECT_EQ(keys, all);
  auto value_of = [](const json& list, std::string_view key) {
    for (const auto& r : list)
      if (r["key"] == key) return r["value"];
    return json("missing");
  };
  EXPECT_DOUBLE_EQ(value_of(crypto, "fdv_mcap").get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(value_of(crypto, "oi_mcap").get<double>(), 5.0);
  EXPECT_DOUBLE_EQ(value_of(crypto, "vol_ratio").get<double>(), 3.0);
  EXPECT_NEAR(value_of(crypto, "funding_ann").get<double>(), 10.95, 1e-12);
  EXPECT_NEAR(value_of(crypto, "diverge").get<double>(), std::log(2.0), 1e-12);
  EXPECT_DOUBLE_EQ(value_of(crypto, "taker").get<double>(), 0.9);
  EXPECT_TRUE(value_of(crypto, "rv").is_null());  // not finite
  // Spot volume was never set, so its row is still listed, with a null value.
  EXPECT_TRUE(value_of(crypto, "spot_vol").is_null());
  // The exact dump shows the keys sorted, the coin-market source's tag and note, and the double
  // written with its decimal point.
  EXPECT_EQ(crypto[0].dump(),
            R"({"key":"mcap","label":"Market Cap","note":"CoinGecko, cached daily","tag":"APPROX","unit":"usd","value":10000000000.0})");

  // The traditional set drops the seven coin-market rows, 25 - 7 = 18. The "missing" marker from
  // value_of proves the rows are gone rather than null.
  const json traditional = rows(q, true);
  EXPECT_EQ(traditional.size(), 18u);
  for (const char* gone : {"mcap", "fdv", "fdv_mcap", "supply", "oi_mcap", "ath", "ath_chg"})
    EXPECT_EQ(value_of(traditional, gone), json("missing")) << gone;
}

TEST(StatsCard, ARatioOfZeroFromAFailedPositioningRequestIsNoValue) {
  // Each ratio has its own request; one that fails reads as 0, which no long/short ratio can be.
  Quantities q;
  // A top-position ratio of 0, a top-account ratio of 0 and a negative taker ratio must all read
  // as null, while the valid global ratio 1.5 stays.
  q.positioning = ratios(1.5, 0);
  q.positioning->top_account_ls = 0;
  q.positioning->taker_buy_sell = -1;
  const json list = rows(q, false);
  std::map<std::string, json> by_key;
  for (const auto& r : list) by_key[r["key"]] = r["value"];
  EXPECT_DOUBLE_EQ(by_key["global_ls"].get<double>(), 1.5);
  // Divergence needs both ratios, so a null top-position ratio nulls it too.
  for (const char* key : {"top_pos_ls", "top_acc_ls", "taker", "diverge"}) EXPECT_TRUE(by_key[key].is_null()) << key;
}

}  // namespace
}  // namespace tw::stats
