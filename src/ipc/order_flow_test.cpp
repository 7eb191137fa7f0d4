/*
 * Checks the order-flow commands against a test Rig hub that watches BTCUSDT and receives trades
 * through ingest_one. Each fixture test starts from an empty flow, adds trades at chosen times,
 * calls one command and compares the reply's JSON. Coverage includes the tpo_range period
 * arithmetic, offset sessions, the decimal text of a 64-bit mask, grid starts, the kMaxPeriods
 * refusal, stopping near the 64-bit maximum, reversed ranges, the values computed from three
 * trades, and the error for symbols not watched as sent.
 */
#include "ipc/order_flow.h"

#include <gtest/gtest.h>

#include <limits>

#include "hub/hub.h"
#include "ipc/test_support.h"

namespace tw::ipc {
namespace {

using nlohmann::json;
using testing::kAllVenues;
using testing::kDay;
using testing::kNow;
using testing::Rig;
using testing::trade;

constexpr int64_t kHour = 3'600'000;
constexpr int64_t kMin = 60'000;
constexpr int64_t kDay0 = 1'699'920'000'000;  // 2023-11-14 00:00 UTC, the day of kNow
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Every trade gets the next id from `id`; buyer_maker true makes it a taker sell.
struct Flow : ::testing::Test {
  Flow() { r.watch("BTCUSDT"); }
  void add(double px, double sz, int64_t ts, bool buyer_maker = false,
           types::Market market = types::Market::Perp) {
    r.hub().ingest_one(trade("BTCUSDT", px, sz, ts, ++id, buyer_maker, types::ExchangeId::Binance, market), false);
  }
  // The first settings field is the session offset the commands read; an ASSERT failure here only
  // leaves this helper, as usual in gtest.
  void session_offset(int64_t ms) { ASSERT_TRUE(r.hub().set_settings({ms, 3, 30})); }
  Rig r;
  int64_t id = 0;
};

// 10 h over 48 is 12.5 minutes, raised to 30; 24 h is exactly 30 minutes; 48 h gives 60, 72 h
// gives 90; 100 h gives 7,500,000, already whole minutes; 0 h uses the one-minute floor and is
// raised to 30 minutes.
TEST(TpoRange, PeriodsOfAbout48WholeMinutesAtLeastHalfAnHour) {
  struct Case {
    int64_t hours, period;
  } cases[] = {{10, 1'800'000}, {24, 1'800'000}, {48, 3'600'000}, {72, 5'400'000}, {100, 7'500'000}, {0, 1'800'000}};
  for (const auto& c : cases) EXPECT_EQ(tpo_range_period(kDay0, kDay0 + c.hours * kHour), c.period) << c.hours;
  EXPECT_EQ(tpo_range_period(0, 49 * kHour + 1), 3'660'000);  // 3,675,000.02 cut to whole minutes
  // The full span saturates to the maximum, so the result is that maximum over 48, truncated.
  EXPECT_EQ(tpo_range_period(std::numeric_limits<int64_t>::min(), kMax), kMax / 48 - (kMax / 48) % kMin);
}

// Trades at 00:10 and 02:10 in 30-minute periods set bits 0 and 4, so the mask is 1 + 16 = 17.
TEST_F(Flow, TpoRangeMarksThePeriodsOfTheRange) {
  add(100, 1, kDay0 + 10 * kMin);
  add(100, 1, kDay0 + 2 * kHour + 10 * kMin);
  auto got = tpo_range(r.hub(), "BTCUSDT", kDay0, kDay0 + 24 * kHour, 1, kAllVenues);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["period_ms"], 1'800'000);
  EXPECT_EQ((*got)["tick"], 0.1);
  // The buffer start is the first trade's time.
  EXPECT_EQ((*got)["buffer_start"], kDay0 + 10 * kMin);
  EXPECT_EQ((*got)["rows"], json::array({json::array({1000, "17"})}));  // periods 0 and 4
}

// With a one-hour offset, 00:30 lies in the session that started 01:00 the day before, and `to` at
// 03:00 reaches into the next one, so two sessions come back.
TEST_F(Flow, TpoSessionsFollowTheOffsetAndKeepTheirFullDay) {
  session_offset(kHour);
  add(100, 1, kDay0 + 20 * kMin);
  auto got = tpo(r.hub(), "BTCUSDT", kDay0 + 30 * kMin, kDay0 + 3 * kHour, 1, kAllVenues, 0);
  ASSERT_TRUE(got) << got.error().message;
  const json& sessions = (*got)["sessions"];
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["start"], kDay0 + kHour - kDay);  // 01:00 the day before
  EXPECT_EQ(sessions[0]["end"], kDay0 + kHour);
  // 00:20 is period 46 of 30 minutes from 01:00 the day before.
  EXPECT_EQ(sessions[0]["rows"], json::array({json::array({1000, std::to_string(uint64_t{1} << 46)})}));
  EXPECT_EQ(sessions[1]["start"], kDay0 + kHour);
  EXPECT_EQ(sessions[1]["end"], kDay0 + kHour + kDay);  // cut by `to`, the session still ends at its day end
}

// One-minute periods from midnight put the trade at 01:03 into period 63; its bit is 2^63, beyond
// what a double holds exactly, hence the text.
TEST_F(Flow, ATpoMaskWithBit63ArrivesAsItsDecimalText) {
  add(100, 1, kDay0 + 63 * kMin);
  auto got = tpo(r.hub(), "BTCUSDT", kDay0, kDay0 + 64 * kMin, 1, kAllVenues, kMin);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["sessions"][0]["rows"], json::array({json::array({1000, "9223372036854775808"})}));
}

// Each case asks for a one-millisecond range from 03:17, so exactly one profile comes back, and
// its start is the grid point at or before `from`: 03:00 for hours and midnight for sessions.
TEST_F(Flow, SessionProfilesStartOnTheirGrid) {
  add(100, 1, kDay0 + 30 * kMin);
  struct Case {
    int64_t period, first_start;
  } cases[] = {
      {604'800'000, 1'699'833'600'000},             // weeks: Monday 2023-11-13 00:00 UTC
      {259'200'000, 86'400'000 + 6'558LL * 259'200'000},  // three days: from the second day after the epoch
      {kHour, kDay0 + 3 * kHour},                   // on the hour
      {0, kDay0},                                   // sessions
  };
  for (const auto& c : cases) {
    const int64_t from = kDay0 + 3 * kHour + 17 * kMin;
    auto got = session_profiles(r.hub(), "BTCUSDT", from, from + 1, c.period, 1, kAllVenues, 0.7);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ((*got)["profiles"].size(), 1u) << c.period;
    EXPECT_EQ((*got)["profiles"][0]["start"], c.first_start) << c.period;
    EXPECT_LE(c.first_start, from);
  }
  // The first three-day start is 1 + 3k days after the epoch.
  EXPECT_EQ((cases[1].first_start - kDay) % 259'200'000, 0);
  // The three-day start lies less than one period before 03:00.
  EXPECT_LT(kDay0 + 3 * kHour - cases[1].first_start, 259'200'000);
}

// Three days of one-millisecond periods is 259,200,000 periods; a tpo from the epoch spans more
// than 19,000 daily sessions; both exceed 10,000.
TEST_F(Flow, TooManySessionsOrPeriodsAreRefusedAtOnce) {
  EXPECT_EQ(session_profiles(r.hub(), "BTCUSDT", kNow - 3 * kDay, kNow, 1, 1, kAllVenues, 0.7).error().message,
            "range too long for the period");
  EXPECT_EQ(tpo(r.hub(), "BTCUSDT", 0, kNow, 1, kAllVenues, 0).error().message, "range too long for the period");
  // 10,000 periods are still answered.
  EXPECT_TRUE(session_profiles(r.hub(), "BTCUSDT", kDay0, kDay0 + 10'000 * kMin, kMin, 1, kAllVenues, 0.7));
  // Three sessions; the 1 ms TPO period does not count toward the limit.
  EXPECT_TRUE(tpo(r.hub(), "BTCUSDT", kDay0, kDay0 + 3 * kDay, 1, kAllVenues, 1));
}

// Steps of 10^18 from three steps below the maximum: checked_add fails before an end could wrap
// negative, so at most three profiles and two sessions come back.
TEST_F(Flow, PeriodsNearTheEndOfTimeStopInsteadOfWrapping) {
  const int64_t step = 1'000'000'000'000'000'000;
  auto got = session_profiles(r.hub(), "BTCUSDT", kMax - 3 * step, kMax, step, 1, kAllVenues, 0.7);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_LE((*got)["profiles"].size(), 3u);
  auto days = tpo(r.hub(), "BTCUSDT", kMax - 2 * kDay, kMax, 1, kAllVenues, 0);
  ASSERT_TRUE(days) << days.error().message;
  EXPECT_LE((*days)["sessions"].size(), 2u);
}

TEST_F(Flow, AReversedRangeAnswersEmptyArrays) {
  add(100, 1, kDay0 + 10 * kMin);
  const int64_t from = kDay0 + kHour, to = kDay0;
  EXPECT_EQ((*cvd(r.hub(), "BTCUSDT", 1, from, to, "continuous", 0, false, kAllVenues))["t"], json::array());
  EXPECT_EQ((*tpo_range(r.hub(), "BTCUSDT", from, to, 1, kAllVenues))["rows"], json::array());
  EXPECT_EQ((*profile(r.hub(), "BTCUSDT", from, to, 1, kAllVenues, 0.7))["profile"]["rows"], json::array());
  EXPECT_EQ((*bar_stats(r.hub(), "BTCUSDT", 1, from, to, kAllVenues))["bars"], json::array());
  // A reversed range still reports the buffer start of the flow's first trade.
  EXPECT_EQ((*bar_stats(r.hub(), "BTCUSDT", 1, from, to, kAllVenues))["buffer_start"], kDay0 + 10 * kMin);
}

// Minute 10 has a buy of 2 and a sell of 1, so the CVD is 1; minute 11 adds the spot buy of 4,
// giving 5, which stays until minute 59. The profile totals 2 + 1 + 4 = 7, most of it at price
// 100. The hourly bar holds buys 6, sells 1 and 3 trades.
TEST_F(Flow, CvdProfileAndBarStatsOfTheTrades) {
  add(100, 2, kDay0 + 10 * kMin);                              // taker buy, perpetual
  add(100.1, 1, kDay0 + 10 * kMin + 1, true);                  // taker sell, perpetual
  add(100, 4, kDay0 + 11 * kMin, false, types::Market::Spot);  // taker buy, spot
  auto c = cvd(r.hub(), "BTCUSDT", 1, kDay0, kDay0 + kHour, "continuous", 0, false, kAllVenues);
  ASSERT_TRUE(c) << c.error().message;
  // One bar per minute from the flow's first trade to the end of the range, as the flow gives them.
  ASSERT_EQ((*c)["t"].size(), 50u);
  EXPECT_EQ((*c)["t"][0], kDay0 + 10 * kMin);
  EXPECT_EQ((*c)["cvd"]["all"][0], 1.0);
  EXPECT_EQ((*c)["cvd"]["all"][1], 5.0);
  EXPECT_EQ((*c)["cvd"]["all"][49], 5.0);
  EXPECT_EQ((*c)["delta"]["binance:spot"][1], 4.0);
  EXPECT_EQ((*c)["delta"]["binance:spot"][2], 0.0);

  auto p = profile(r.hub(), "BTCUSDT", kDay0, kDay0 + kHour, 1, kAllVenues, 0.7);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ((*p)["profile"]["total"], 7.0);
  EXPECT_EQ((*p)["profile"]["poc"], 1000);

  auto b = bar_stats(r.hub(), "BTCUSDT", 60, kDay0 + 30 * kMin, kDay0 + kHour, kAllVenues);
  ASSERT_TRUE(b) << b.error().message;
  ASSERT_EQ((*b)["bars"].size(), 1u);
  EXPECT_EQ((*b)["bars"][0][0], kDay0);  // the bar that holds `from`
  EXPECT_EQ((*b)["bars"][0][1], 6.0);
  EXPECT_EQ((*b)["bars"][0][2], 1.0);
  EXPECT_EQ((*b)["bars"][0][5], 3);
  EXPECT_FALSE(b->contains("tick"));
}

// Neither another symbol nor a different case of the watched one has a flow, and the error text
// echoes the symbol as sent.
TEST_F(Flow, OnlyWatchedSymbolsAsSent) {
  for (const char* symbol : {"ETHUSDT", "btcusdt"}) {
    const std::string want = std::string(symbol) + " is not on the watchlist";
    EXPECT_EQ(cvd(r.hub(), symbol, 1, 0, 1, "continuous", 0, false, kAllVenues).error().message, want);
    EXPECT_EQ(tpo(r.hub(), symbol, 0, 1, 1, kAllVenues, 0).error().message, want);
    EXPECT_EQ(tpo_range(r.hub(), symbol, 0, 1, 1, kAllVenues).error().message, want);
    EXPECT_EQ(profile(r.hub(), symbol, 0, 1, 1, kAllVenues, 0.7).error().message, want);
    EXPECT_EQ(session_profiles(r.hub(), symbol, 0, 1, 0, 1, kAllVenues, 0.7).error().message, want);
    EXPECT_EQ(bar_stats(r.hub(), symbol, 1, 0, 1, kAllVenues).error().message, want);
  }
  // A flow without trades has no buffer start.
  EXPECT_EQ((*profile(r.hub(), "BTCUSDT", 0, 1, 1, kAllVenues, 0.7))["buffer_start"], 0);
}

}  // namespace
}  // namespace tw::ipc
