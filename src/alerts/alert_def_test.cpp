/*
 * Exercises reading, writing and checking alert rules: a rule object with its defaults and its
 * exact refusal texts, the num and text parameter accessors, the ten-key written form and its
 * round trip, how a stored list sets only its bad elements aside, and the save checks. Each test
 * builds JSON text or an AlertDef directly and compares exact strings, so any change to a reason's
 * wording or to the key order fails here.
 */
#include "alerts/alert_def.h"

#include <gtest/gtest.h>

namespace tw::alerts {
namespace {

using nlohmann::json;

TEST(AlertDef, OptionalFieldsDefaultAndRequiredOnesAreNamed) {
  // The extra key is accepted and params, note, last_fired and fired_count are absent, so this
  // shows they default instead of being required.
  auto full = read_alert(json::parse(
      R"({"id":"a","symbol":"BTCUSDT","kind":"whale","enabled":true,"once":false,"cooldown_s":30,"extra":1})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->params, json::object());
  EXPECT_EQ(full->note, "");
  EXPECT_EQ(full->last_fired, 0);
  EXPECT_EQ(full->fired_count, 0);

  // Each case breaks exactly one thing (a missing kind, a fractional cooldown, a text flag, an
  // array for params, a top-level array) and expects read_alert's exact reason text.
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {R"({"id":"a","symbol":"X","enabled":true,"once":false,"cooldown_s":1})", "missing field `kind`"},
      {R"({"id":"a","symbol":"X","kind":"whale","enabled":true,"once":false,"cooldown_s":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"id":"a","symbol":"X","kind":"whale","enabled":"yes","once":false,"cooldown_s":1})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"a","symbol":"X","kind":"whale","enabled":true,"once":false,"cooldown_s":1,"params":[1]})",
       "invalid type: sequence, expected a map"},
      {R"([1])", "invalid type: sequence, expected struct AlertDef"},
  };
  for (const auto& c : cases) {
    auto r = read_alert(json::parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.reason) << c.text;
  }
}

TEST(AlertDef, ParameterAccessors) {
  AlertDef d;
  // One entry for each JSON type num can meet; a string counts only when the whole text reads as a
  // number, so "1.5x" and " 1" with its leading space both give 0.
  d.params = json{{"n", 2}, {"neg", -3}, {"f", 0.5}, {"s", "1.5"}, {"e", "1e3"}, {"bad", "1.5x"}, {"blank", " 1"},
                  {"b", true}, {"nul", nullptr}, {"arr", json::array({1})}, {"dir", "up"}};
  struct Case {
    const char* name;
    double num;
  } cases[] = {{"n", 2},     {"neg", -3}, {"f", 0.5}, {"s", 1.5},   {"e", 1000}, {"bad", 0},
               {"blank", 0}, {"b", 0},    {"nul", 0}, {"arr", 0}, {"missing", 0}};
  // EXPECT_EQ compares doubles exactly; every expected value here is exact in binary, so no
  // tolerance is needed.
  for (const auto& c : cases) EXPECT_EQ(d.num(c.name), c.num) << c.name;
  EXPECT_EQ(d.text("dir"), "up");
  // text answers only for JSON strings: the number under "n" gives empty, as does a name that is
  // not there.
  EXPECT_EQ(d.text("n"), "");
  EXPECT_EQ(d.text("missing"), "");
}

TEST(AlertDef, WritesTenKeysInOrderAndReadsBack) {
  AlertDef d;
  d.id = "r1";
  d.symbol = "ETHUSDT";
  d.kind = "price_above";
  d.enabled = true;
  d.cooldown_s = 5;
  d.params = json{{"price", 3000}};
  d.note = "n";
  d.last_fired = 7;
  d.fired_count = 2;
  // The keys must come out in declaration order, and once appears as false although it was never
  // set.
  EXPECT_EQ(to_json(d).dump(),
            R"({"id":"r1","symbol":"ETHUSDT","kind":"price_above","enabled":true,"once":false,"cooldown_s":5,)"
            R"("params":{"price":3000},"note":"n","last_fired":7,"fired_count":2})");
  // to_json gives an ordered_json; converting to plain json lets read_alert take it, and comparing
  // two plain json values does not depend on key order.
  auto back = read_alert(json(to_json(d)));
  ASSERT_TRUE(back);
  EXPECT_EQ(json(to_json(*back)), json(to_json(d)));
}

TEST(AlertDef, StoredListSetsAsideOnlyTheBadElements) {
  const std::string good = R"({"id":"a","symbol":"BTCUSDT","kind":"whale","enabled":true,"once":false,"cooldown_s":1})";
  const std::string no_kind = R"({"id":"b","symbol":"BTCUSDT","enabled":true,"once":false,"cooldown_s":1})";
  const std::string twice =
      R"({"id":"c","symbol":"BTCUSDT","kind":"whale","kind":"whale","enabled":true,"once":false,"cooldown_s":1})";
  // A good rule, one without kind, one naming kind twice and a bare number: only the first reads,
  // and the other three keep their order in unreadable, so index 0 is rule b and index 2 is the 5.
  StoredList list = read_stored_list("[" + good + "," + no_kind + "," + twice + ",5]");
  ASSERT_TRUE(list.readable);
  ASSERT_EQ(list.rules.size(), 1u);
  EXPECT_EQ(list.rules[0].id, "a");
  ASSERT_EQ(list.unreadable.size(), 3u);
  EXPECT_EQ(list.unreadable[0]["id"], "b");
  EXPECT_EQ(list.unreadable[2], 5);

  // Empty text, an object, broken JSON and a bare word each fail as a whole list: readable is
  // false and no rules come out.
  for (const char* text : {"", "{}", "[", "nope"}) {
    StoredList bad = read_stored_list(text);
    EXPECT_FALSE(bad.readable) << text;
    EXPECT_TRUE(bad.rules.empty()) << text;
  }
}

TEST(AlertDef, SaveChecks) {
  struct Case {
    const char* symbol;
    const char* kind;
    json params;
    const char* error;  // nullptr: accepted
    // Defaults to true, so only the last two cases, which test a switched-off rule, name it.
    bool enabled = true;
  } cases[] = {
      {"btcusdt", "price_above", {{"price", 100}}, nullptr},
      {"BTC-USDT", "price_above", {{"price", 100}}, "invalid symbol"},
      {"", "price_above", {{"price", 100}}, "invalid symbol"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", "price_above", {{"price", 100}}, "invalid symbol"},
      {"BTCUSDT", "price_abov", {{"price", 100}}, "unknown alert kind `price_abov`"},
      {"BTCUSDT", "whale", json::object(), "whale needs a positive `notional`"},
      {"BTCUSDT", "whale", {{"notional", "250000"}}, nullptr},
      {"BTCUSDT", "pct_change", {{"pct", 0}, {"window_min", 60}}, "pct_change needs a positive `pct`"},
      {"BTCUSDT", "oi_spike", {{"pct", -1}}, "oi_spike needs a positive `pct`"},
      {"BTCUSDT", "bar_delta", {{"value", "x"}}, "bar_delta needs a positive `value`"},
      {"BTCUSDT", "price_below", {{"price", 0}}, "price_below needs a positive `price`"},
      // Signed thresholds stay free.
      {"BTCUSDT", "delta_window", {{"value", -1000000}, {"dir", "below"}}, nullptr},
      {"BTCUSDT", "funding_below", {{"rate", -0.01}}, nullptr},
      {"BTCUSDT", "imbalance", json::object(), nullptr},
      // Switching a rule off never needs its threshold; its symbol and kind are still checked.
      {"BTCUSDT", "whale", json::object(), nullptr, false},
      {"btc usdt", "whale", json::object(), "invalid symbol", false},
  };
  for (const auto& c : cases) {
    AlertDef d;
    d.id = "x";
    d.symbol = c.symbol;
    d.kind = c.kind;
    d.params = c.params;
    d.enabled = c.enabled;
    auto r = checked_for_save(d);
    if (!c.error) {
      ASSERT_TRUE(r) << c.symbol << " " << c.kind << ": " << r.error().message;
      // Every accepted case uses a symbol that upper-cases to BTCUSDT, so this also checks that
      // the lowercase first case was upper-cased.
      EXPECT_EQ(r->symbol, "BTCUSDT");
    } else {
      ASSERT_FALSE(r) << c.symbol << " " << c.kind;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace tw::alerts
