/*
 * Tests ContractSizes: keep stores a contract size for a symbol only when it is finite and
 * positive, and a later unusable value never replaces a kept one. perp_size answers from that
 * store, and fails with an error naming the venue and symbol when no size is known, rather than
 * assuming a size of one.
 */
#include "adapters/contract_sizes.h"

#include "adapters/test_support.h"

#include "net/runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tw::adapters {
namespace {

TEST(ContractSizes, KeepsOnlyFinitePositiveSizes) {
  const double cases[] = {0, -1, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (double size : cases) {
    ContractSizes sizes;
    sizes.keep("BTCUSDT", size);
    // Zero, a negative, NaN and both infinities must each leave the symbol unknown; the streamed
    // size names the case that fails.
    EXPECT_FALSE(sizes.find("BTCUSDT")) << size;
  }
  ContractSizes sizes;
  sizes.keep("BTCUSDT", 0.001);
  sizes.keep("BTCUSDT", 0);  // a later unusable answer does not undo a known size
  EXPECT_EQ(sizes.find("BTCUSDT"), 0.001);
}

TEST(ContractSizes, AnUnknownSizeIsAnErrorNamingVenueAndSymbolNeverOne) {
  net::Runtime rt;
  testing::UnsupportedVenue okx(types::ExchangeId::Okx);  // its metadata always fails
  ContractSizes sizes;
  // No size is kept and the venue's metadata fails, so the lookup must fail rather than fall back
  // to a default.
  auto size = rt.block_on(sizes.perp_size(okx, "BTCUSDT", reliability::Prio::live));
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().message, "okx: contract size unknown for BTCUSDT");
  // Once a size is kept, the same call answers from it without any help from the venue.
  sizes.keep("BTCUSDT", 0.01);
  EXPECT_EQ(rt.block_on(sizes.perp_size(okx, "BTCUSDT", reliability::Prio::live)), 0.01);
}

}  // namespace
}  // namespace tw::adapters
