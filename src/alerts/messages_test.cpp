/*
 * Checks the exact wording of every message builder against a table of inputs and expected
 * strings, including the rounding edges: a negative value that rounds to zero, a tiny price with
 * no exponent, and halves rounding up.
 */
#include "alerts/messages.h"

#include <gtest/gtest.h>

namespace tw::alerts {
namespace {

using types::ExchangeId;
using types::Market;

TEST(AlertMessages, EveryKindsWording) {
  // got is built when the table is initialised, so each row holds a builder's output next to the
  // text it must equal.
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {msg::crossed("BTCUSDT", true, 100, 101), "BTCUSDT crossed above 100 (now 101)"},
      {msg::crossed("BTCUSDT", false, 0.25, 0.2499), "BTCUSDT crossed below 0.25 (now 0.2499)"},
      {msg::crossed("X", true, 65000, 1e-7), "X crossed above 65000 (now 0.0000001)"},
      {msg::whale("BTCUSDT", false, 1'000'000, 50'000, ExchangeId::Binance, Market::Perp),
       "BTCUSDT whale BUY $1000000 @ 50000 (binance:perp)"},
      {msg::whale("ETHUSDT", true, 250'000.6, 2500.5, ExchangeId::Kucoin, Market::Spot),
       "ETHUSDT whale SELL $250001 @ 2500.5 (kucoin:spot)"},
      {msg::pct_change("BTCUSDT", 2, 60, 100, 102), "BTCUSDT moved +2.00% in 60m (100 → 102)"},
      {msg::pct_change("BTCUSDT", -5, 7.5, 100, 95), "BTCUSDT moved -5.00% in 7.5m (100 → 95)"},
      {msg::delta_window("BTCUSDT", 15, -1'500'000.4), "BTCUSDT delta over 15m = $-1500000"},
      {msg::delta_window("BTCUSDT", 15, -0.2), "BTCUSDT delta over 15m = $0"},
      {msg::cvd_session("BTCUSDT", -5), "BTCUSDT session CVD = $-5"},
      {msg::oi_spike("BTCUSDT", 3.456, 30, 120.4), "BTCUSDT OI +3.46% in 30m ($120M)"},
      {msg::funding("BTCUSDT", 0.0175), "BTCUSDT OI-weighted funding 0.0175%/8h"},
      {msg::funding("BTCUSDT", -0.01), "BTCUSDT OI-weighted funding -0.0100%/8h"},
      {msg::bar_delta("BTCUSDT", 5, -12345.6), "BTCUSDT 5m bar delta $-12346"},
      {msg::buy_imbalance("BTCUSDT", 3.0f / 2.0f, 3.0f, 2.0f, 1), "BTCUSDT buy imbalance 1.5:1 (3.00 vs 2.00) in 1m bar"},
      {msg::sell_imbalance("BTCUSDT", 8.6f / 2.0f, 8.6f, 2.0f, 15),
       "BTCUSDT sell imbalance 4.3:1 (8.60 vs 2.00) in 15m bar"},
  };
  // EXPECT_EQ compares a std::string with a const char*, so the text is compared, not the
  // pointers.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace tw::alerts
