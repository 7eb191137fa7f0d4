/*
 * Tests the random start choice: the lead clamp, whole-minute starts with room before now,
 * exclusion of too-recent listings, candidate windows per required kind, and the weighted window
 * draw including sums that overflow. A trainer rig with a fake exchange and a store then drives
 * the retry loop: the liquidity filter, the snapshot test of recorded windows, the coverage
 * failure, starts without bars and a majors start that opens a session.
 */
#include "bt/packs/random_start.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bt/session/trainer_test_support.h"
#include "bt/store/settings.h"

namespace tw::bt {
namespace {

using testing::drive;
using testing::kDay;
using testing::kHour;
using testing::kMin;
using testing::TrainerRig;

// A fixed now, so window bounds can be written as exact offsets.
constexpr int64_t kRandNow = 1'750'000'000'000;
constexpr int64_t kRandHorizon = 14 * kDay;
// With a 14-day horizon this is now minus 16 days.
constexpr int64_t kRandLast = kRandNow - kRandHorizon - 2 * kDay;  // the last possible start, excluded

// listed_before_last of exactly the clamped lead gives first == last and no start; one minute more
// gives a one-minute range. 10 bars are clamped up to 50 and 1000 or 100'000 down to 500.
TEST(RandomStart, LeadIsClampedToFiftyThroughFiveHundredBars) {
  struct Case {
    int64_t bars;
    int64_t listed_before_last;  // how long before the last possible start the coin was listed
    bool possible;
  };
  const std::vector<Case> cases = {
      {10, 50 * kHour, false},       {10, 50 * kHour + kMin, true},   {50, 50 * kHour + kMin, true},
      {200, 200 * kHour, false},     {200, 200 * kHour + kMin, true}, {1000, 500 * kHour + kMin, true},
      {100'000, 500 * kHour + kMin, true}};
  for (const auto& c : cases) {
    Rng rng(1);
    const int64_t listed = kRandLast - c.listed_before_last;
    auto start = blind::pick_start(rng, listed, model::Tf::h1, c.bars, kRandNow, kRandHorizon);
    EXPECT_EQ(start.has_value(), c.possible) << c.bars;
    if (start) {
      // The start may lie a minute below listing plus lead because it is rounded down to a whole
      // minute.
      EXPECT_GE(*start, listed + std::clamp<int64_t>(c.bars, 50, 500) * kHour - kMin) << c.bars;
    }
  }
}

// On m5 with 3 bars the lead is 50 five-minute bars; a listing 40 days back leaves a wide range,
// and 2000 draws check that each start is a whole minute at most 16 days before now.
TEST(RandomStart, StartsAreWholeMinutesLeavingTheHorizonAndTwoDays) {
  Rng rng(5);
  const int64_t listed = kRandNow - 40 * kDay;
  for (int i = 0; i < 2000; ++i) {
    auto start = blind::pick_start(rng, listed, model::Tf::m5, 3, kRandNow, kRandHorizon);
    ASSERT_TRUE(start);
    EXPECT_EQ(*start % kMin, 0);
    EXPECT_LE(*start, kRandNow - 16 * kDay);
    EXPECT_GE(*start, listed + 50 * 5 * kMin - kMin);
  }
}

TEST(RandomStart, ARecentListingIsNeverChosen) {
  const int64_t old_listing = kRandNow - 400 * kDay;
  // Listing plus the 50-hour lead equals the last start exactly, which the strict test rejects.
  const int64_t recent = kRandLast - 50 * kHour;  // just too recent for 50 hourly bars
  std::vector<universe::Major> majors = {{"NEW", "NEWUSDT", "New", recent}, {"BTC", "BTCUSDT", "Bitcoin", old_listing}};
  std::vector<binance::Perp> perps = {{"NEWUSDT", "NEW", recent}, {"BTCUSDT", "BTC", old_listing}};
  Rng rng(9);
  for (int i = 0; i < 200; ++i) {
    auto pick = choose_random(majors, perps, model::Tf::h1, 3, kRandNow, kRandHorizon, rng);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->target.symbol, "BTCUSDT");
    EXPECT_EQ(pick->target.source, "binance");
  }
  // With only the recent major there is no candidate, so the shared failure message comes back.
  EXPECT_EQ(choose_random({majors[0]}, perps, model::Tf::h1, 3, kRandNow, kRandHorizon, rng).error().message,
            "No coin has enough history for this timeframe and history length");

  std::vector<universe::Coin> coins = {{"NEW", "NEWUSDT", "binance", recent}};
  // The small-coin path applies the same bound: no window and so no pick.
  EXPECT_TRUE(small_coin_windows(coins, {}, model::Tf::h1, 3, kRandNow, kRandHorizon, {}).empty());
  EXPECT_FALSE(pick_small_coin(coins, {}, model::Tf::h1, 3, kRandNow, kRandHorizon, {}, rng));
}

TEST(RandomStart, CandidateWindowsFollowTheRequiredKinds) {
  // Listed 800 days back, so the coverage start, not the lead, bounds the live windows whenever
  // kinds are given.
  const int64_t listed = kRandNow - 800 * kDay;
  // 3 hourly bars are clamped to 50, giving 50 hours.
  const int64_t lead = 50 * kHour;
  const std::vector<universe::Coin> coins = {{"AAA", "AAAUSDT", "binance", listed}, {"BBB", "BBBUSDT", "bitunix", listed}};
  // Recorded ranges of AAA: one long before any coverage start, one across the 28-day limit, one after it.
  const int64_t d28 = kRandNow - 28 * kDay;
  const recorder::CoverageMap ranges = {
      {"AAAUSDT", {{kRandNow - 100 * kDay, kRandNow - 90 * kDay}, {d28 - 2 * kDay, d28 + kDay}, {d28 + 2 * kDay, d28 + 3 * kDay}}}};
  using W = StartWindow;
  struct Case {
    std::vector<std::string> kinds;
    std::vector<W> windows;
  };
  // Expected windows: no kinds gives both coins the full range; "oi" keeps only the Binance coin,
  // starts the live window at 28 days, clips the range crossing that limit and drops the later
  // one; "mcap" and "oi" take the later limit, the same; "mcap" alone starts at 360 days, which
  // lies before all three ranges, so each is dropped; an unknown kind sets no limit and keeps
  // every range whole.
  const std::vector<Case> cases = {
      {{}, {{0, listed + lead, kRandLast, false}, {1, listed + lead, kRandLast, false}}},
      {{"oi"},
       {{0, d28, kRandLast, false}, {0, kRandNow - 100 * kDay, kRandNow - 90 * kDay, true}, {0, d28 - 2 * kDay, d28, true}}},
      {{"mcap", "oi"},
       {{0, d28, kRandLast, false}, {0, kRandNow - 100 * kDay, kRandNow - 90 * kDay, true}, {0, d28 - 2 * kDay, d28, true}}},
      {{"mcap"}, {{0, kRandNow - 360 * kDay, kRandLast, false}}},
      {{"oops"},
       {{0, listed + lead, kRandLast, false},
        {0, kRandNow - 100 * kDay, kRandNow - 90 * kDay, true},
        {0, d28 - 2 * kDay, d28 + kDay, true},
        {0, d28 + 2 * kDay, d28 + 3 * kDay, true}}},
  };
  for (const auto& c : cases) {
    auto got = small_coin_windows(coins, c.kinds, model::Tf::h1, 3, kRandNow, kRandHorizon, ranges);
    ASSERT_EQ(got.size(), c.windows.size()) << ::testing::PrintToString(c.kinds);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].coin, c.windows[i].coin);
      EXPECT_EQ(got[i].first, c.windows[i].first) << i << ::testing::PrintToString(c.kinds);
      EXPECT_EQ(got[i].last, c.windows[i].last) << i << ::testing::PrintToString(c.kinds);
      EXPECT_EQ(got[i].recorded, c.windows[i].recorded);
    }
  }
  const std::vector<std::string> unknown = {"oops"};
  EXPECT_FALSE(coverage_window_start(unknown, kRandNow));
  // An unknown kind also adds nothing to the recorded-range mask.
  EXPECT_EQ(recorder::required_mask(unknown), 0);
  // A horizon of 26 days leaves no live window under the 28-day limit: only recorded ones.
  const std::vector<std::string> oi = {"oi"};
  // 26 days plus two days of room puts the last start exactly at the 28-day limit, so the live
  // window is empty.
  for (const auto& w : small_coin_windows(coins, oi, model::Tf::h1, 3, kRandNow, 26 * kDay, ranges)) EXPECT_TRUE(w.recorded);
}

TEST(RandomStart, WindowsAreDrawnByLengthWithAFloor) {
  const std::vector<StartWindow> windows = {{0, 0, 1'000'000, false}, {1, 0, 3'000'000, false}, {2, 0, 1'000, false}};
  Rng rng(11);
  std::vector<int> hits(3, 0);
  constexpr int kDraws = 10'000;
  for (int i = 0; i < kDraws; ++i) ++hits[*weighted_window(windows, rng)];
  const double total = 1'000'000 + 3'000'000 + 300'000;
  const std::vector<double> expected = {1'000'000 / total, 3'000'000 / total, 300'000 / total};
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(hits[i] / double(kDraws), expected[i], 0.03) << i;
  EXPECT_FALSE(weighted_window({}, rng));
  // Windows reaching back to the earliest representable time still draw.
  const std::vector<StartWindow> extreme = {{0, INT64_MIN, INT64_MAX, false}, {1, INT64_MIN, INT64_MAX, false}};
  // Each weight is 2^64 - 1, so the sum overflows until the weights are halved.
  EXPECT_TRUE(weighted_window(extreme, rng));
}

// A trainer whose small coin SMALLUSDT trades on minutes the test chooses.
struct SmallCoinRig : TrainerRig {
  int64_t now = clock.now_ms();
  // Listed 300 days before now, rounded down to a whole day.
  int64_t listed = now / kDay * kDay - 300 * kDay;
  SmallCoinRig() : TrainerRig({{"BTCUSDT", "BTC", 1'600'000'000'000}, {"SMALLUSDT", "SMALL", 0}}) {
    list_perps({{"BTCUSDT", "BTC", 1'600'000'000'000}, {"SMALLUSDT", "SMALL", listed}});
    // Its only minute is its first: the day before any possible start has no candles.
    binance_fake.set_minutes("fapi", "SMALLUSDT", listed, listed + kMin);
    std::lock_guard lock(state->db->mutex);
    (void)db::set_setting(state->db->conn, "majors_override", nlohmann::json::array({"BTC"}));
  }
  SmallCoinRig(const SmallCoinRig&) = delete;
  // Searches with a 14-day horizon, now fixed at the rig's clock, and a seedable generator.
  Result<RandomPick> find(RandomRequest r, uint64_t seed = 4) {
    Rng rng(seed);
    return drive(clock, find_random_small_coin(state, r, now, 14 * kDay, rng));
  }
};

// Hourly bars and 3 history bars, so the lead is clamped to 50 hours; not blind.
RandomRequest small_request(std::optional<double> min_volume, std::optional<std::vector<std::string>> required = {}) {
  return {"shitcoins", model::Tf::h1, 3, false, min_volume, std::move(required)};
}

// A zero threshold passes on the first try since an empty day sums to 0 >= 0. The default and an
// explicit 5'000'000 both spend all 60 tries, and the message prints the threshold in whole
// dollars. A NaN threshold fails every comparison and so every try as well.
TEST(RandomStartTries, TheLiquidityFilterDecides) {
  SmallCoinRig rig;
  // No minutes at all: nothing traded in the day before any start.
  auto zero = rig.find(small_request(0.0));
  ASSERT_TRUE(zero) << zero.error().message;
  EXPECT_EQ(zero->target.symbol, "SMALLUSDT");
  EXPECT_FALSE(zero->recorded);
  const std::string spent = "Could not find a coin with 24h volume >= $5000000 at a random time; lower the liquidity filter";
  EXPECT_EQ(rig.find(small_request(std::nullopt)).error().message, spent);
  EXPECT_EQ(rig.find(small_request(5'000'000.0)).error().message, spent);
  EXPECT_FALSE(rig.find(small_request(std::nan(""))));
}

// A 30-day horizon puts the last start 32 days back, before the 28-day open-interest limit, so
// only the recorded range from 60 to 50 days back remains; each pick from it finds no snapshot and
// spends a try, and once all 60 are gone the liquidity message, with $0, is returned.
TEST(RandomStartTries, ARecordedWindowWithoutASnapshotCostsATry) {
  SmallCoinRig rig;
  {
    std::lock_guard lock(rig.state->db->mutex);
    auto& conn = rig.state->db->conn;
    // A horizon of 30 days leaves no live window within the 28 days of open interest; the one recorded
    // range has lost its snapshots.
    conn.raw().exec("INSERT INTO snapshot_ranges(symbol, mask, start_ts, end_ts) VALUES ('SMALLUSDT', 2, " +
                    std::to_string(rig.now - 60 * kDay) + ", " + std::to_string(rig.now - 50 * kDay) + ")");
  }
  RandomRequest r = small_request(0.0, std::vector<std::string>{"oi"});
  Rng rng(2);
  auto found = drive(rig.clock, find_random_small_coin(rig.state, r, rig.now, 30 * kDay, rng));
  EXPECT_EQ(found.error().message,
            "Could not find a coin with 24h volume >= $0 at a random time; lower the liquidity filter");
}

TEST(RandomStartTries, UnknownModeAndNoCoinAreRefused) {
  SmallCoinRig rig;
  // An unknown mode is refused before any data is read.
  auto unknown = drive(rig.clock, start_random_inner(rig.state, {"memes", model::Tf::h1, 3, false, {}, {}}, Rng(1)));
  EXPECT_EQ(unknown.error().message, "Unknown mode memes");
  // Positioning data reaches 28 days back: a live start lies within them.
  auto live = rig.find(small_request(0.0, std::vector<std::string>{"ls"}), 3);
  ASSERT_TRUE(live) << live.error().message;
  EXPECT_GE(live->start_ms, rig.now - 28 * kDay);
  // With a 30-day horizon no start is possible and nothing was recorded.
  RandomRequest r = small_request(0.0, std::vector<std::string>{"ls"});
  Rng rng(2);
  // No live window and no recorded range for "ls" leave no window, so the coverage message comes
  // at once rather than after 60 tries.
  auto empty = drive(rig.clock, find_random_small_coin(rig.state, r, rig.now, 30 * kDay, rng));
  EXPECT_EQ(empty.error().message, "No coin satisfies the required data coverage for this history length");
}

// SMALLUSDT has no minute after its first: every window a start can have is empty.
TEST(RandomStartTries, AStartWithoutBarsIsAnotherTryAndAManualOneIsRefused) {
  SmallCoinRig rig;
  // Every pick passes the zero liquidity test but its session finds no bars, so each counts as a
  // try until 60 are spent; no session is kept.
  auto random = drive(rig.clock, start_random_inner(rig.state, small_request(0.0), Rng(5)));
  ASSERT_FALSE(random);
  EXPECT_EQ(random.error().message,
            "Could not find a coin with 24h volume >= $0 at a random time; lower the liquidity filter");
  EXPECT_EQ(rig.sessions(), 0u);
  // A manual start on the same coin is not retried: it fails directly with the no-history error.
  StartRequest manual{"shitcoins", "small", rig.now - 40 * kDay, model::Tf::h1, 50, false};
  auto refused = drive(rig.clock, start_session_inner(rig.state, manual, Rng(1)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no history at this time");
  EXPECT_EQ(rig.sessions(), 0u);
}

TEST(RandomStartTries, AMajorsStartOpensASession) {
  SmallCoinRig rig;
  // BTCUSDT trades from its listing to now, so any drawn start has history and the first pick
  // opens a session.
  rig.binance_fake.set_minutes("fapi", "BTCUSDT", 1'600'000'000'000, rig.now);
  auto info = drive(rig.clock, start_random_inner(rig.state, {"majors", model::Tf::h1, 60, false, {}, {}}, Rng(8)));
  ASSERT_TRUE(info) << info.error().message;
  auto s = session(*rig.state, info->id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->symbol, "BTCUSDT");
  EXPECT_EQ(s->mode, "majors");
  // The start leaves the 14-day horizon plus two days before now.
  EXPECT_LE(s->start_ms, rig.now - 16 * kDay);
}

}  // namespace
}  // namespace tw::bt
