/*
 * Table test of rfc3339_ms over offsets, fractions, lower-case separators, a time before the
 * epoch, and malformed texts that must give nothing.
 */
#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace tw::base {
namespace {

TEST(Rfc3339, ReadsOffsetsAndFractions) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  // 17:43:20.9999-04:30 is 22:13:20.999Z with the fourth digit dropped; 1969-12-31T23:59:59Z lies
  // one second before the epoch, hence -1000.
  const Case cases[] = {
      {"2023-11-14T22:13:20Z", 1'700'000'000'000},
      {"2023-11-14T23:13:20.250+01:00", 1'700'000'000'250},
      {"2023-11-14T17:43:20.9999-04:30", 1'700'000'000'999},
      {"2021-11-10T14:24:11.849Z", 1'636'554'251'849},
      {"1969-12-31T23:59:59Z", -1000},
      {"2023-11-14t22:13:20z", 1'700'000'000'000},
      {"2023-11-14T22:13:20", std::nullopt},
      {" 2023-11-14T22:13:20Z", std::nullopt},
      {"2023-02-30T00:00:00Z", std::nullopt},
      {"2023-11-14T22:13:20+24:00", std::nullopt},
      {"2023-11-14T22:13:20.Z", std::nullopt},
      {"not a date at all!!", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_ms(c.text), c.ms) << c.text;
}

}  // namespace
}  // namespace tw::base
