/*
 * Checks every formatter in jsfmt against expected texts in one table. Each case runs its
 * conversion when the table is built and keeps the result with a label, and a single loop compares
 * them so that a failure names its case. The cases cover half-way rounding to the even digit and
 * negative zero. They also cover the edges where four significant digits switch to an exponent,
 * the money suffix chosen before rounding, and price grouping.
 */
#include "bt/context/jsfmt.h"

#include <gtest/gtest.h>

#include <limits>

namespace tw::bt::jsfmt {
namespace {

// NaN and infinity drive the branches that print "NaN", "inf" or "N/A".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// `got` holds the formatter's output, computed when the table is built, and `what` labels the case
// in a failure message.
struct Case {
  const char* what;
  std::string got;
  const char* want;
};

TEST(TrainerNumberText, EveryForm) {
  // Several cases sit on exact boundaries. 9999.5 rounds up to 10000 and so moves to the exponent
  // form. 0.99996 rounds to "$1.000" through the below-one path, while 1.00004 takes the from-one
  // path and loses its zeros to become "$1".
  const Case cases[] = {
      // Fixed decimals: the exact binary value, half-way to even.
      {"2.5", to_fixed(0, 2.5), "2"},
      {"3.5", to_fixed(0, 3.5), "4"},
      {"0.125", to_fixed(2, 0.125), "0.12"},
      {"1.005 lies below", to_fixed(2, 1.005), "1.00"},
      {"negative rounds to zero", to_fixed(2, -0.001), "-0.00"},
      {"negative zero", to_fixed(2, -0.0), "0.00"},
      {"1e21 stays positional", to_fixed(2, 1e21), "1000000000000000000000.00"},
      {"no point at 0 digits", to_fixed(0, 12.7), "13"},
      {"NaN", to_fixed(2, kNaN), "NaN"},
      {"inf", to_fixed(2, kInf), "inf"},
      {"-inf", to_fixed(2, -kInf), "-inf"},
      // Four significant digits.
      {"1234.5678", to_precision4(1234.5678), "1235"},
      {"1234.5 half-way", to_precision4(1234.5), "1234"},
      {"12345.6", to_precision4(12345.6), "1.235e+4"},
      {"9999.5 carries", to_precision4(9999.5), "1.000e+4"},
      {"0.000123456", to_precision4(0.000123456), "0.0001235"},
      {"1.234e-7", to_precision4(0.0000001234), "1.234e-7"},
      {"-0.5", to_precision4(-0.5), "-0.5000"},
      {"zero", to_precision4(-0.0), "0.000"},
      {"precision of inf", to_precision4(kInf), "N/A"},
      // Percent.
      {"pct 1.2367", fmt_pct(1.2367, 2), "+1.24%"},
      {"pct -0.5", fmt_pct(-0.5, 1), "-0.5%"},
      {"pct zero", fmt_pct(0.0, 2), "+0.00%"},
      {"pct -0.0", fmt_pct(-0.0, 2), "+0.00%"},
      {"pct -0.001", fmt_pct(-0.001, 2), "-0.00%"},
      {"pct 0.05", fmt_pct(0.05, 4), "+0.0500%"},
      {"pct inf", fmt_pct(kInf, 2), "+inf%"},
      {"pct NaN", fmt_pct(kNaN, 2), "N/A"},
      {"pct absent", fmt_pct(std::nullopt, 2), "N/A"},
      // Money: the suffix is chosen before rounding.
      {"usd B", fmt_usd(1234567890), "$1.23B"},
      {"usd exactly 1e9", fmt_usd(1e9), "$1.00B"},
      {"usd M", fmt_usd(45600000), "$45.60M"},
      {"usd K", fmt_usd(1500), "$1.5K"},
      {"usd 999999", fmt_usd(999999), "$1000.0K"},
      {"usd 999.999", fmt_usd(999.999), "$1000.00"},
      {"usd plain", fmt_usd(12.3), "$12.30"},
      {"usd negative", fmt_usd(-2500000), "$-2.50M"},
      {"usd NaN", fmt_usd(kNaN), "N/A"},
      {"usd absent", fmt_usd(std::nullopt), "N/A"},
      // Ratio.
      {"ratio 0.756", fmt_ratio(0.756), "0.76x"},
      {"ratio 2", fmt_ratio(2), "2.00x"},
      {"ratio NaN", fmt_ratio(kNaN), "N/A"},
      {"ratio absent", fmt_ratio(std::nullopt), "N/A"},
      // Price.
      {"price grouped", fmt_price(65432.123456), "$65,432.1235"},
      {"price 1234.5", fmt_price(1234.5), "$1,234.5"},
      {"price 2", fmt_price(2), "$2"},
      {"price 1e6", fmt_price(1000000), "$1,000,000"},
      {"price 0.5", fmt_price(0.5), "$0.5000"},
      {"price 0.012345678", fmt_price(0.012345678), "$0.01235"},
      {"price tiny", fmt_price(0.0000001234), "$1.234e-7"},
      {"price 0.0001", fmt_price(0.0001), "$0.0001000"},
      {"price 0.99996", fmt_price(0.99996), "$1.000"},
      {"price 1.00004", fmt_price(1.00004), "$1"},
      {"price negative", fmt_price(-2), "$-2.000"},
      {"price inf", fmt_price(kInf), "N/A"},
      {"price -inf", fmt_price(-kInf), "N/A"},
      {"price NaN", fmt_price(kNaN), "N/A"},
      {"price absent", fmt_price(std::nullopt), "N/A"},
  };
  // Every case is checked even after one fails, since EXPECT_EQ does not stop the loop.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace tw::bt::jsfmt
