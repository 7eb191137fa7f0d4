/*
 * Tests the metric-set JSON reader and writer. It covers a table of read cases with exact error
 * messages, the 43-element limit of the positional form, null output for non-finite numbers, a
 * full round trip through both readers, and the order of the field table.
 */
#include "bt/context/metrics.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/json.h"

namespace tw::bt::metrics {
namespace {

using nlohmann::json;

struct ReadCase {
  const char* name;
  const char* text;
  const char* error;  // nullptr: the read succeeds
  // Defaults to an empty set, which the success cases without an explicit value expect.
  Data expected{};
};

Data with_price(double p) {
  Data d;
  d.price = p;
  return d;
}

Data with_score(int64_t s) {
  Data d;
  d.composite_score = s;
  return d;
}

TEST(TrainerMetricSet, ReaderTable) {
  // Every case goes through from_text, so object, array and scalar inputs share one entry point.
  // The second case shows that a nested unknown member is skipped and that a null leaves rsi_14
  // absent.
  const ReadCase cases[] = {
      {"empty object", "{}", nullptr},
      {"unknown member skipped", R"({"price": 5, "extra": [1, {"a": 2}], "rsi_14": null})", nullptr, with_price(5)},
      {"integer score", R"({"composite_score": 42})", nullptr, with_score(42)},
      {"score with a fraction", R"({"composite_score": 42.0})",
       "`composite_score`: invalid type: floating point `42.0`, expected i64"},
      {"score beyond i64", R"({"composite_score": 9223372036854775808})",
       "`composite_score`: invalid value: integer `9223372036854775808`, expected i64"},
      {"flag given as number", R"({"divergence_flag": 1})",
       "`divergence_flag`: invalid type: integer `1`, expected a boolean"},
      {"text given as number", R"({"funding_flip": 2})", "`funding_flip`: invalid type: integer `2`, expected a string"},
      {"number given as text", R"({"price": "5"})", "`price`: invalid type: string \"5\", expected f64"},
      {"key twice", R"({"price": 1, "price": 2})", "duplicate key `price`"},
      {"positional", "[1.5]", nullptr, with_price(1.5)},
      {"positional, wrong type", "[1.5, true]", "`price_change_pct_24h`: invalid type: boolean `true`, expected f64"},
      {"text", R"("x")", "invalid type: string \"x\", expected a metric set"},
      {"number", "1", "invalid type: integer `1`, expected a metric set"},
      {"boolean", "true", "invalid type: boolean `true`, expected a metric set"},
      {"null", "null", "invalid type: null, expected a metric set"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case name.
    SCOPED_TRACE(c.name);
    auto read = from_text(c.text);
    if (c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
    } else {
      // Prints the reader's error if a success case fails.
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, c.expected);
    }
  }
}

TEST(TrainerMetricSet, PositionalFormHasAtMost43Elements) {
  json full = json::array();
  for (size_t i = 0; i < kFieldCount; ++i) full.push_back(nullptr);
  // Index 42 is the last field, composite_partial.
  full[42] = 3;  // composite_partial
  auto read = from_text(full.dump());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->composite_partial, 3);

  // A 44th element goes past the table and must fail.
  full.push_back(nullptr);
  auto over = from_text(full.dump());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "invalid length 44, expected at most 43 elements");
}

TEST(TrainerMetricSet, WriterGivesEveryKeyAndNullsWhatIsNotFinite) {
  const json empty = to_json(Data{});
  EXPECT_EQ(empty.size(), kFieldCount);
  for (const auto& [key, value] : empty.items()) EXPECT_TRUE(value.is_null()) << key;

  Data d;
  // NaN and infinity must be written as null and read back absent, so the result equals an empty
  // set.
  d.price = std::numeric_limits<double>::quiet_NaN();
  d.basis_pct = std::numeric_limits<double>::infinity();
  const json written = to_json(d);
  EXPECT_TRUE(written["price"].is_null());
  EXPECT_TRUE(written["basis_pct"].is_null());
  auto back = from_object(written);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Data{});
}

TEST(TrainerMetricSet, WriteReadRoundTripOfAFullSet) {
  Data d;
  double v = 0.125;
  for (const auto& f : fields()) {
    std::visit(
        [&]<class T>(std::optional<T> Data::*m) {
          // Each double field gets v times -1.7 in turn, giving -0.2125, then 0.36125 and so on.
          // Neighbouring fields therefore differ, and a swapped member would be caught.
          if constexpr (std::is_same_v<T, double>) d.*m = (v *= -1.7);
          else if constexpr (std::is_same_v<T, int64_t>) d.*m = 77;
          else if constexpr (std::is_same_v<T, bool>) d.*m = true;
          else d.*m = std::string("to_négative \"q\"");
        },
        f.member);
  }
  const json written = to_json(d);
  auto from_obj = from_object(written);
  // Reads both the parsed object and its dumped text.
  auto from_txt = from_text(written.dump());
  ASSERT_TRUE(from_obj && from_txt);
  EXPECT_EQ(*from_obj, d);
  EXPECT_EQ(*from_txt, d);
}

TEST(TrainerMetricSet, FieldTableKeepsDeclaredOrder) {
  // Pins the boundaries: the first input, the last input, the first derived field and the last
  // score field.
  EXPECT_EQ(fields()[0].key, "price");
  EXPECT_EQ(fields()[30].key, "ath_change_pct");
  EXPECT_EQ(fields()[31].key, "oi_market_cap_ratio");
  EXPECT_EQ(fields()[42].key, "composite_partial");
}

}  // namespace
}  // namespace tw::bt::metrics
