/*
 * Checks the rules text both ways. parse_rules fills only the members present and fails with a
 * message naming the field and the expected type. rules_text writes every member in a fixed order
 * that parse_rules reads back. cooldown_ms turns minutes into milliseconds, clamped to the int64
 * range.
 */
#include "feeds/live_rules.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/json.h"

namespace tw::feeds::market {
namespace {

TEST(LiveRules, ReadsMembersOverTheirDefaultsAndRefusesWrongTypes) {
  LiveRules two_minutes;
  two_minutes.cooldown_min = 2;
  LiveRules top_five;
  top_five.sweep_top = 5;
  top_five.include_tradfi = true;
  struct Case {
    const char* text;
    std::optional<LiveRules> rules;
    const char* error;
  };
  // A case whose rules are empty expects exactly its error text. An unknown key is skipped, but a
  // key given twice fails the whole text.
  const Case cases[] = {
      {"{}", LiveRules{}, ""},
      {R"({"cooldown_min":2})", two_minutes, ""},
      {R"({"cooldown_min":2,"unknown":"x"})", two_minutes, ""},
      {R"({"sweep_top":5,"include_tradfi":true})", top_five, ""},
      {R"({"cooldown_min":2,"cooldown_min":3})", std::nullopt, "invalid rules: duplicate key `cooldown_min`"},
      {R"({"sweep_top":-1})", std::nullopt, "invalid rules: `sweep_top`: invalid value: integer `-1`, expected u64"},
      {R"({"sweep_top":1.5})", std::nullopt,
       "invalid rules: `sweep_top`: invalid type: floating point `1.5`, expected u64"},
      {R"({"vol_mult":"10"})", std::nullopt, "invalid rules: `vol_mult`: invalid type: string \"10\", expected f64"},
      {R"({"include_tradfi":1})", std::nullopt,
       "invalid rules: `include_tradfi`: invalid type: integer `1`, expected a boolean"},
      {"[]", std::nullopt, "invalid rules: invalid type: sequence, expected struct LiveRules"},
  };
  for (const Case& c : cases) {
    auto got = parse_rules(c.text);
    if (c.rules) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message;
      // Compared as whole LiveRules, so a member the text did not name must keep its default.
      EXPECT_EQ(*got, *c.rules) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message, c.error) << c.text;
    }
  }
}

TEST(LiveRules, WritesAllTwelveMembersInTheirOrderAndReadsThemBack) {
  LiveRules r;
  r.vol_min_usd = 450'000;
  r.sweep_top = 250;
  // Only vol_min_usd and sweep_top differ from the defaults, yet the text carries all twelve
  // members. Floating members print with a decimal point (450000.0, 10.0), while sweep_top stays
  // an integer.
  const std::string text = rules_text(r);
  EXPECT_TRUE(text.starts_with(R"({"price_1m_pct":3.0,"price_5m_pct":6.0,"vol_mult":10.0,"vol_min_usd":450000.0,)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"("cooldown_min":10.0,"include_tradfi":false,"sweep_top":250})")) << text;
  EXPECT_EQ(rules_json(r).size(), 12u);
  // Reading the written text back yields the same rules, so the two functions agree on names and
  // types.
  EXPECT_EQ(parse_rules(text), r);
}

// 10 minutes by default gives 600000 and 0.5 minutes gives 30000. 1e300 minutes is far beyond
// int64, so the result must pin at max instead of wrapping, and -1e300 pins at min.
TEST(LiveRules, CooldownSaturatesInsteadOfOverflowing) {
  LiveRules r;
  EXPECT_EQ(cooldown_ms(r), 600'000);
  r.cooldown_min = 0.5;
  EXPECT_EQ(cooldown_ms(r), 30'000);
  r.cooldown_min = 1e300;
  EXPECT_EQ(cooldown_ms(r), std::numeric_limits<int64_t>::max());
  r.cooldown_min = -1e300;
  EXPECT_EQ(cooldown_ms(r), std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace tw::feeds::market
