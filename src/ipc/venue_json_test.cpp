#include "ipc/venue_json.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace tw::ipc {
namespace {

using nlohmann::json;

TEST(VenueJson, NumbersFromNumbersOrDecimalTexts) {
  const json t = {{"a", "1.5"}, {"b", 2.5}, {"c", "x"}, {"d", true}, {"e", nullptr}, {"f", "1e3"}, {"g", 7}};
  EXPECT_EQ(venue_number(t, "a"), 1.5);
  EXPECT_EQ(venue_number(t, "b"), 2.5);
  EXPECT_EQ(venue_number(t, "f"), 1000);
  EXPECT_EQ(venue_number(t, "g"), 7);
  for (const char* zero : {"c", "d", "e", "missing"}) EXPECT_EQ(venue_number(t, zero), 0) << zero;
  EXPECT_EQ(venue_number(json::array({1}), "a"), 0);
}

// The float reader also takes "nan" and "inf"; such a text is no decimal number, and one NaN close
// would stay in the funding curve's running sum and blank every later point.
TEST(VenueJson, TextsThatAreNotDecimalNumbersReadAsZero) {
  for (const char* text : {"nan", "NaN", "-nan", "inf", "-inf", "infinity", "+inf", "1e400"})
    EXPECT_EQ(venue_number(json(text)), 0) << text;
}

TEST(VenueJson, TimesFromIntegersFloatsAndDigitTexts) {
  struct Case {
    json v;
    int64_t want;
  } cases[] = {
      {1700000000000, 1700000000000},
      {1700000000000.9, 1700000000000},
      {"1700000000000", 1700000000000},
      {"-5", -5},
      {"+5", 5},
      {"12a", 0},
      {"", 0},
      {nullptr, 0},
      {json::array(), 0},
      {18446744073709551615ULL, 0},
      {1e300, 0},
      {"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(venue_time(c.v), c.want) << c.v.dump();
}

}  // namespace
}  // namespace tw::ipc
