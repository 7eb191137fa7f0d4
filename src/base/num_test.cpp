/*
 * Tests for the numeric helpers of base/num.h and for valid_symbol: division and remainder
 * rounding toward minus infinity, rounding half away from zero with saturation, saturating 64-bit
 * arithmetic, decimals without exponents, parsing that takes only whole texts, and the rule of one
 * to 32 capitals and digits.
 */
#include "base/num.h"

#include <gtest/gtest.h>

using namespace tw::base;

TEST(Num, FloorDivAndModFollowMinusInfinity) {
  struct Case { int64_t a, b, q, r; };
  // -7/2 gives -4 with remainder 1, since -4*2+1 = -7; with a negative divisor the remainder takes
  // the divisor's sign, so 7/-2 gives -4 with remainder -1.
  for (auto c : {Case{7, 2, 3, 1}, Case{-7, 2, -4, 1}, Case{-8, 2, -4, 0}, Case{7, -2, -4, -1}, Case{0, 5, 0, 0}}) {
    EXPECT_EQ(floor_div(c.a, c.b), c.q) << c.a << "/" << c.b;
    EXPECT_EQ(floor_mod(c.a, c.b), c.r) << c.a << "%" << c.b;
  }
  // INT64_MIN = 3 * -3074457345618258603 + 1, so its floored remainder by 3 is 1.
  EXPECT_EQ(floor_mod(INT64_MIN, 3), 1);
  // The expected value is the C++ remainder, which is negative here, shifted up by one divisor, an
  // expression that cannot overflow.
  EXPECT_EQ(floor_mod(INT64_MIN, 604800000), floor_mod(INT64_MIN % 604800000 + 604800000, 604800000));
}

TEST(Num, RoundHalfAwayFromZero) {
  EXPECT_EQ(round_half_away(2.5), 3);
  EXPECT_EQ(round_half_away(-2.5), -3);
  EXPECT_EQ(round_half_away(2.4999), 2);
  // Values beyond the int64 range saturate at its ends, and NaN gives 0.
  EXPECT_EQ(round_half_away(1e300), INT64_MAX);
  EXPECT_EQ(round_half_away(-1e300), INT64_MIN);
  EXPECT_EQ(round_half_away(std::nan("")), 0);
}

TEST(Num, SaturatingArithmetic) {
  EXPECT_EQ(sat_add(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(sat_add(INT64_MIN, -1), INT64_MIN);
  EXPECT_EQ(sat_sub(INT64_MIN, 1), INT64_MIN);
  EXPECT_EQ(sat_mul(INT64_MAX / 2, 3), INT64_MAX);
  EXPECT_EQ(sat_mul(-(INT64_MAX / 2), 3), INT64_MIN);
  EXPECT_EQ(sat_add(2, 3), 5);
}

TEST(Num, ShortestDecimalHasNoExponent) {
  EXPECT_EQ(shortest_decimal(0.1), "0.1");
  EXPECT_EQ(shortest_decimal(1e-7), "0.0000001");
  EXPECT_EQ(shortest_decimal(42.0), "42");
  EXPECT_EQ(shortest_decimal(-0.0), "0");
  EXPECT_EQ(shortest_decimal(65432.1), "65432.1");
}

TEST(Num, ParseWholeTextsOnly) {
  EXPECT_EQ(parse_double("1.5"), 1.5);
  EXPECT_EQ(parse_double("+2"), 2.0);
  EXPECT_EQ(parse_double("1e3"), 1000.0);
  // A leading blank, trailing text, a bare sign or a doubled sign each makes the whole text fail.
  for (auto bad : {"", "+", "1.5x", " 1", "+-1", "abc"}) EXPECT_FALSE(parse_double(bad)) << bad;
  EXPECT_EQ(parse_i64("-42"), -42);
  EXPECT_EQ(parse_i64("+7"), 7);
  // A fraction, a value past INT64_MAX or a trailing blank is refused, not cut short.
  for (auto bad : {"", "-", "1.0", "99999999999999999999", "1 "}) EXPECT_FALSE(parse_i64(bad)) << bad;
}

#include <vector>

#include "base/symbol.h"

TEST(Symbol, CapitalsAndDigitsUpTo32) {
  EXPECT_TRUE(tw::base::valid_symbol("BTCUSDT"));
  EXPECT_TRUE(tw::base::valid_symbol("1000PEPEUSDT"));
  EXPECT_TRUE(tw::base::valid_symbol(std::string(32, 'A')));
  // Lower case, separators, path pieces, a 33rd character and blanks each fail.
  for (std::string bad : std::vector<std::string>{"", "btcusdt", "BTC-USDT", "BTC/USDT", "../X", std::string(33, 'A'), "BTC USDT"})
    EXPECT_FALSE(tw::base::valid_symbol(bad)) << bad;
}
