/*
 * Tests the shared helpers. It checks the hour summaries with truncation and saturation, the
 * slow-call threshold and the exact line it writes through the captured log, and that slow passes
 * an error through unchanged. It also checks the limits of the symbol check: allowed characters,
 * the 32-character length and leading digits.
 */
#include "ipc/common.h"

#include <gtest/gtest.h>

#include <limits>

#include "streams/test_log.h"

namespace tw::ipc {
namespace {

// The int64 extremes, where a plain to - from would overflow.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Negative spans truncate toward zero as well, so -2.9 h prints as -2h.
TEST(Summaries, HoursAreWholeAndTruncatedAndSaturateOnExtremeRanges) {
  struct Case {
    int64_t from, to;
    const char* text;
  } cases[] = {
      {0, 10'440'000, "BTCUSDT 2h"},        // 2.9 hours
      {10'440'000, 0, "BTCUSDT -2h"},       // reversed
      {0, 86'400'000, "BTCUSDT 24h"},
      {kMin, kMax, "BTCUSDT 2562047788015h"},   // the difference stops at the top of the range
      {kMax, kMin, "BTCUSDT -2562047788015h"},
  };
  for (const auto& c : cases) EXPECT_EQ(hours_summary("BTCUSDT", c.from, c.to), c.text) << c.from << " " << c.to;
  EXPECT_EQ(tf_hours_summary("BTCUSDT", 5, 0, 86'400'000), "BTCUSDT 5m 24h");
  EXPECT_EQ(tf_summary("ETHUSDT", 15), "ETHUSDT 15m");
}

TEST(SlowCall, LoggedFromHalfASecondWithTheSummary) {
  auto& log = streams::testing::CapturedLog::get();
  log.clear();
  // 499 ms sits one below kSlowCallMs, so nothing may be logged.
  note_slow_call("footprint", "BTCUSDT 5m 24h", 499);
  EXPECT_TRUE(log.matching("slow call").empty());
  note_slow_call("footprint", "BTCUSDT 5m 24h", 500);
  auto lines = log.matching("slow call");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "INFO tarnwick::ipc slow call: footprint BTCUSDT 5m 24h took 500 ms");
  // A failed call passes through as it came.
  Result<int> failed = slow<int>("candles", "BTCUSDT 5m", start_clock(), fail("boom"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "boom");
}

TEST(SymbolCheck, CapitalLettersAndDigitsOneTo32) {
  for (const char* bad : {"btcusdt", "BTC-USDT", "", "BTC/USDT", "BTC_USDT", "BTCUSDT\xc3\xa9"})
    EXPECT_EQ(check_symbol(bad).error().message, "invalid symbol") << bad;
  // 33 characters is one too many, while 32, with digits at the end, passes.
  EXPECT_FALSE(check_symbol(std::string(33, 'A')));
  EXPECT_TRUE(check_symbol(std::string(30, 'A') + "12"));
  // A symbol may begin with digits.
  EXPECT_TRUE(check_symbol("1000PEPEUSDT"));
}

}  // namespace
}  // namespace tw::ipc
