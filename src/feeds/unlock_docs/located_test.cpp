/*
 * Checks the text readers of records.h. schedule_from_text and verdict_from_text must refuse wrong
 * types, duplicate keys, wrong shapes, overlong arrays and malformed JSON with a message that ends
 * in a line and column. They must also accept both the keyed object form and the positional array
 * form, leaving missing members at their defaults.
 */
#include "feeds/unlock_docs/records.h"

#include <gtest/gtest.h>

namespace tw::feeds::unlock_docs {
namespace {

TEST(ScheduleText, RefusalsSayWhere) {
  // Each column points at the last character of the offending value. In {"found": 12 } the 2 of 12
  // is column 12, and without the space before it, column 11. For an array or map it is the
  // closing bracket or brace, and for a duplicate key it is the key's closing quote.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\n  \"found\": \"yes\"\n}", "invalid type: string \"yes\", expected a boolean at line 2, column 16"},
      {"{\"found\": 12 }", "invalid type: integer `12`, expected a boolean at line 1, column 12"},
      {"{\"found\":12}", "invalid type: integer `12`, expected a boolean at line 1, column 11"},
      {"{\"found\": true, \"found\": false}", "duplicate field `found` at line 1, column 23"},
      {"{\"groups\": [{\"name\": \"A\"},\n {\"cliff_months\": \"3\"}]}",
       "invalid type: string \"3\", expected f64 at line 2, column 21"},
      {"{\"groups\": {}}", "invalid type: map, expected a sequence at line 1, column 13"},
      {"[true, \"r\", null, null, [], \"n\", 7]",
       "invalid length 7, expected struct Schedule with 6 elements at line 1, column 35"},
      {"\"found\"", "invalid type: string \"found\", expected struct Schedule at line 1, column 7"},
  };
  for (const auto& [text, want] : cases) {
    auto got = schedule_from_text(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message, want) << text;
  }
}

// Each of these must still get a position: trailing text, a broken literal, a number beyond double
// range, empty input and an unclosed object.
TEST(ScheduleText, SyntaxErrorsAndOverflowsSayWhereToo) {
  for (const char* text : {"{\"found\": true} x", "{\"found\": tru}", "{\"total_supply\": 1e400}", "", "{\"found\": true"}) {
    auto got = schedule_from_text(text);
    ASSERT_FALSE(got) << text;
    EXPECT_NE(got.error().message.find("line 1, column"), std::string::npos) << got.error().message;
  }
}

TEST(ScheduleText, ObjectsAndArraysWithDefaults) {
  auto empty = schedule_from_text(" {} \n");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Schedule{});

  // Unknown keys are ignored even when they hold nested values. The group is a 12-element array
  // read by position, so its nulls leave share_pct and start_date empty and 5e2 becomes tokens
  // 500.
  auto full = schedule_from_text(R"({"found": true, "reason": "", "tge_date": "2025-01-01", "total_supply": 1000,
    "groups": [["Team", "insiders", null, 5e2, 10, 12, 0, "monthly", 24, null, "q", "https://x.example/t"]],
    "notes": "n", "unknown": {"anything": [1, 2]}})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_TRUE(full->found);
  EXPECT_EQ(full->tge_date, "2025-01-01");
  EXPECT_EQ(full->total_supply, 1000);
  ASSERT_EQ(full->groups.size(), 1u);
  const Group& g = full->groups[0];
  EXPECT_EQ(g.name, "Team");
  EXPECT_FALSE(g.share_pct);
  EXPECT_EQ(g.tokens, 500);
  EXPECT_EQ(g.cliff_months, 12);
  EXPECT_EQ(g.vesting, "monthly");
  EXPECT_FALSE(g.start_date);
  EXPECT_EQ(g.url, "https://x.example/t");

  // A short array sets only its leading fields; groups and the rest keep their defaults.
  auto short_array = schedule_from_text(R"([true, "why"])");
  ASSERT_TRUE(short_array);
  EXPECT_TRUE(short_array->found);
  EXPECT_EQ(short_array->reason, "why");
  EXPECT_TRUE(short_array->groups.empty());
}

TEST(VerdictText, ReadsItsThreeFields) {
  auto v = verdict_from_text(R"({"status": "ok", "tge": "2025-03-14", "note": "fine"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status, "ok");
  EXPECT_EQ(v->tge, "2025-03-14");
  EXPECT_EQ(v->note, "fine");
  // A Verdict field of the wrong type is refused at the position of its value, just like Schedule
  // fields.
  auto bad = verdict_from_text(R"({"status": 1})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: integer `1`, expected a string at line 1, column 12");
}

}  // namespace
}  // namespace tw::feeds::unlock_docs
