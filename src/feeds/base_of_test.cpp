/*
 * Runs base_of over a table of symbols and names the symbol in each failing expectation.
 */
#include "feeds/base_of.h"

#include <gtest/gtest.h>

namespace tw::feeds::onchain {
namespace {

TEST(BaseOf, StripsAMultiplierPrefixFollowedByALetter) {
  struct Case {
    const char* symbol;
    const char* base;
    double multiplier;
  };
  // A prefix counts only when a letter follows it. Bare numbers, "1M", "10001INCHUSDT" and
  // "1INCHUSDT" keep multiplier 1, and the empty symbol gives an empty base.
  const Case cases[] = {
      {"1000000BOBUSDT", "BOBUSDT", 1e6}, {"1MBABYDOGEUSDT", "BABYDOGEUSDT", 1e6}, {"10000LADYSUSDT", "LADYSUSDT", 1e4},
      {"1000PEPEUSDT", "PEPEUSDT", 1e3},  {"1000SATSUSDT", "SATSUSDT", 1e3},       {"1000", "1000", 1},
      {"1000000", "1000000", 1},          {"10001INCHUSDT", "10001INCHUSDT", 1},   {"1INCHUSDT", "1INCHUSDT", 1},
      {"BTCUSDT", "BTCUSDT", 1},          {"1M", "1M", 1},                         {"", "", 1},
  };
  for (const Case& c : cases) {
    auto [base, multiplier] = base_of(c.symbol);
    EXPECT_EQ(base, c.base) << c.symbol;
    // Exact equality holds because every multiplier here is a whole power of ten.
    EXPECT_EQ(multiplier, c.multiplier) << c.symbol;
  }
}

}  // namespace
}  // namespace tw::feeds::onchain
