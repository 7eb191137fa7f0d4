/*
 * Checks jsfmt against hand-picked cases and against a golden JSON file of JavaScript results.
 * Doubles are compared the way Object.is compares them, so NaN and negative zero are checked
 * exactly. The last test checks that a fresh analysis::Data record has only its ticker and symbol
 * set, and that its number-field table starts and ends where the report code expects.
 */
#include "control/jsfmt.h"

#include "control/analysis_data.h"
#include "fakes/fake_server.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>

namespace tw::control::jsfmt {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Equal as JavaScript's Object.is: NaN equals NaN, 0 and -0 differ.
bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // signbit separates 0.0 from -0.0, which == alone does not.
  return a == b && std::signbit(a) == std::signbit(b);
}

TEST(ParseFloatStr, ReadsTheLongestNumberPrefix) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"  42.5abc", 42.5}, {"+.5", 0.5},        {"5.", 5},         {"1e", 1},      {"1e+", 1},
      {"12.5e3x", 12500},  {"0x1A", 0},         {"-Infinity", -kInf}, {"Infinityx", kInf}, {"infinity", kNaN},
      {"-", kNaN},         {".", kNaN},         {"", kNaN},        {"-0", -0.0},   {"1e400", kInf},
      {"-1e400", -kInf},   {"1e-400", 0},       {"0.0000e999999999999", 0}, {"\xC2\x85" "7", 7},  // U+0085 is white space here
      {"\xEF\xBB\xBF" "7", kNaN},  // U+FEFF is not
      {"\xE3\x80\x80\xE2\x80\x8A" "3", 3}, {"\xE2\x80\x8B" "3", kNaN},  // U+3000, U+200A; U+200B is no space
  };
  // The actual value is printed along with the failing text.
  for (const auto& [text, want] : cases) EXPECT_TRUE(same(parse_float_str(text), want)) << text << " -> " << parse_float_str(text);
}

TEST(ParseFloat, ReadsTextsAndNumbersOnly) {
  EXPECT_EQ(parse_float(nlohmann::json(7)), 7);
  EXPECT_EQ(parse_float(nlohmann::json("0.00010000")), 0.0001);
  // Every JSON kind other than string and number must read as NaN.
  for (const auto& v : {nlohmann::json(true), nlohmann::json(nullptr), nlohmann::json::array(), nlohmann::json::object()})
    EXPECT_TRUE(std::isnan(parse_float(v))) << v;
}

TEST(ToFixed, RoundsTheExactValueHalfAwayFromZero) {
  const std::vector<std::tuple<double, int, std::string>> cases = {
      {1.005, 2, "1.00"},   {1.255, 2, "1.25"},     {0.5, 0, "1"},         {2.5, 0, "3"},
      {9.995, 2, "9.99"},   {99.996, 2, "100.00"},  {-0.0, 2, "0.00"},     {-0.004, 2, "-0.00"},
      {123.456, 0, "123"},  {1e21, 2, "1000000000000000000000.00"},     {-1.5e22, 0, "-15000000000000000000000"},
      {kNaN, 2, "NaN"},     {kInf, 1, "Infinity"},  {-kInf, 0, "-Infinity"},
      {0.1, 20, "0.10000000000000000555"},
      // Beyond 60 decimals the text stops at 60.
      {0.1, 80, "0.100000000000000005551115123125782702118158340454101562500000"},
      {5e-324, 3, "0.000"},
  };
  for (const auto& [x, d, want] : cases) EXPECT_EQ(to_fixed(x, d), want) << x << " " << d;
}

TEST(Writers, FollowThePagesFormats) {
  EXPECT_EQ(fmt_pct(0.0, 2), "+0.00%");
  // Negative zero counts as non-negative and gets the "+".
  EXPECT_EQ(fmt_pct(-0.0, 2), "+0.00%");
  EXPECT_EQ(fmt_pct(-1.234, 1), "-1.2%");
  EXPECT_EQ(fmt_pct(0.0125, 4), "+0.0125%");
  EXPECT_EQ(fmt_pct(std::nullopt, 2), "N/A");
  EXPECT_EQ(fmt_pct(kNaN, 2), "N/A");
  // 999.995 is below 1e3 as a double, so it stays in the plain branch and rounds to "$1000.00";
  // 999,999 is in the K branch and prints "$1000.0K".
  const std::vector<std::pair<double, std::string>> usd = {
      {999.994, "$999.99"}, {999.995, "$1000.00"}, {1'234, "$1.2K"},        {999'999, "$1000.0K"},
      {1'500'000, "$1.50M"}, {2e9, "$2.00B"},      {-2'500'000, "$-2.50M"}, {-12.5, "$-12.50"},
  };
  for (const auto& [x, want] : usd) EXPECT_EQ(fmt_usd(x), want) << x;
  EXPECT_EQ(fmt_usd(std::nullopt), "N/A");
  EXPECT_EQ(fmt_ratio(1.2), "1.20x");
  EXPECT_EQ(fmt_ratio(0.0), "0.00x");
  EXPECT_EQ(fmt_ratio(kNaN), "N/A");
  const std::vector<std::pair<double, std::string>> price = {
      {1, "$1"},          {1234567.891, "$1,234,567.891"}, {1.00004, "$1"},   {0.5, "$0.5000"},
      {0.99996, "$1.000"}, {0.00012345, "$0.0001234"},    {0.099996, "$0.1000"}, {0, "$0.000"},
      {-5, "$-5.000"},     {-12345.678, "$-12346"},       {0.00000001234, "$0.00000001234"},
      {1e21, "$1,000,000,000,000,000,000,000"}, {kInf, "$Infinity"}, {-kInf, "$-Infinity"},
  };
  for (const auto& [x, want] : price) EXPECT_EQ(fmt_price(x), want) << x;
  EXPECT_EQ(fmt_price(std::nullopt), "N/A");
}

// The golden file writes results as text because JSON has no NaN or infinities. Any other text
// goes through from_chars, and a failed read leaves 0.
double js_number(const std::string& text) {
  if (text == "NaN") return kNaN;
  if (text == "Infinity") return kInf;
  if (text == "-Infinity") return -kInf;
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// What node answered (tests/golden/jsfmt.mjs, re-run by make test to catch a stale file).
TEST(Golden, AgreesWithJavaScript) {
  // The golden file is found relative to the fake server's fixtures directory.
  std::ifstream in(fakes::fixtures_dir() + "/../../golden/jsfmt.json");
  ASSERT_TRUE(in) << "tests/golden/jsfmt.json";
  const auto golden = nlohmann::json::parse(in);
  size_t checked = 0;
  // Each row is [input text, JavaScript result as text].
  for (const auto& row : golden.at("parse_float")) {
    const std::string text = row[0];
    EXPECT_TRUE(same(parse_float_str(text), js_number(row[1]))) << "parseFloat(" << nlohmann::json(text) << ")";
    ++checked;
  }
  // Each row is [x, decimals, expected text].
  for (const auto& row : golden.at("to_fixed")) {
    EXPECT_EQ(to_fixed(row[0].get<double>(), row[1].get<int>()), row[2].get<std::string>()) << row;
    ++checked;
  }
  for (const auto& row : golden.at("prices")) {
    // Rows hold the price text without its "$", which is added here before comparing.
    EXPECT_EQ(fmt_price(row[0].get<double>()), "$" + row[1].get<std::string>()) << row;
    ++checked;
  }
  // The count guards against an empty or truncated golden file passing with few checks.
  EXPECT_GT(checked, 4'000u);
}

TEST(AnalysisData, AFreshRecordHoldsOnlyItsNames) {
  const auto d = analysis::Data::fresh("BTC", "BTCUSDT");
  EXPECT_EQ(d.ticker, "BTC");
  EXPECT_EQ(d.symbol, "BTCUSDT");
  EXPECT_TRUE(d.warnings.empty());
  // Each table entry pairs a name with a pointer to a member, and a fresh record must leave every
  // one of them empty.
  for (const auto& [name, field] : analysis::kNumberFields) EXPECT_FALSE(d.*field) << name;
  EXPECT_FALSE(d.funding_flip || d.ratio_extreme || d.composite_label || d.volume_spike_flag || d.divergence_flag);
  EXPECT_EQ(analysis::kNumberFields.front().first, "price");
  EXPECT_EQ(analysis::kNumberFields[20].first, "weekly_volume_median_usd");
  EXPECT_EQ(analysis::kNumberFields[21].first, "market_cap");
  EXPECT_EQ(analysis::kNumberFields.back().first, "composite_score");
}

}  // namespace
}  // namespace tw::control::jsfmt
