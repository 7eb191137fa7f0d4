/*
 * Checks the band edges, contract multipliers, the USDT-only rule, exact bases and first-fit order
 * in one table. Each case runs through both match_symbol and a freshly built PriceIndex, so the
 * two stay in agreement.
 */
#include "feeds/unlocks/match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace tw::feeds::unlocks {
namespace {

struct Case {
  const char* what;
  Ticks ticks;
  const char* coin;
  double reference;
  std::optional<Match> want;
};

TEST(MatchSymbol, BandMultipliersAndOrder) {
  const Ticks x = {{"XUSDT", 1.0}};
  // "1000XUSDT" sorts before "XUSDT" because '1' precedes 'X'. With reference 5.0, 1000XUSDT's
  // 0.001 per token is out of band, so XUSDT wins. With reference 0, the first key wins. "xUSDT"
  // does not match coin "X".
  const Case cases[] = {
      {"reference 0 takes any price", {{"XUSDT", 123.0}}, "X", 0, Match{"XUSDT", 123.0}},
      {"negative reference too", {{"XUSDT", 0.0}}, "X", -1, Match{"XUSDT", 0.0}},
      {"0.6 is inside", {{"XUSDT", 0.6}}, "X", 1.0, Match{"XUSDT", 0.6}},
      {"1.67 is inside", {{"XUSDT", 1.67}}, "X", 1.0, Match{"XUSDT", 1.67}},
      {"0.59 is outside", {{"XUSDT", 0.59}}, "X", 1.0, std::nullopt},
      {"1.68 is outside", {{"XUSDT", 1.68}}, "X", 1.0, std::nullopt},
      {"a price of 0 never fits a reference", {{"XUSDT", 0.0}}, "X", 1.0, std::nullopt},
      {"a reference that is not a number takes nothing", x, "X", std::nan(""), std::nullopt},
      {"1000X at 2.0 is 0.002 a token", {{"1000XUSDT", 2.0}}, "X", 0, Match{"1000XUSDT", 0.002}},
      {"1M prefix", {{"1MBABYUSDT", 3.0}}, "BABY", 0.000003, Match{"1MBABYUSDT", 0.000003}},
      {"only USDT perpetuals", {{"XBUSD", 1.0}, {"XUSDC", 1.0}}, "X", 0, std::nullopt},
      {"the base must be the coin exactly", {{"XXUSDT", 1.0}, {"xUSDT", 1.0}}, "X", 0, std::nullopt},
      {"the band picks between listings", {{"1000XUSDT", 1.0}, {"XUSDT", 5.0}}, "X", 5.0, Match{"XUSDT", 5.0}},
      {"the map's first fit wins", {{"1000XUSDT", 1.0}, {"XUSDT", 0.001}}, "X", 0, Match{"1000XUSDT", 0.001}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_symbol(c.coin, c.ticks, c.reference), c.want) << c.what;
    EXPECT_EQ(PriceIndex(c.ticks).match(c.coin, c.reference), c.want) << c.what << " (indexed)";
  }
}

}  // namespace
}  // namespace tw::feeds::unlocks
