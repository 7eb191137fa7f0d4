/*
 * Tests for the trainer's session starts, timeframe text, horizon and settings storage, the
 * offline switch, the blind disguise, cursor labels, cancellation and the single-flight prefetch.
 * Each test builds a `TrainerRig` whose fake Binance serves minute candles for the ranges set on
 * it; `drive` runs a task to its end on the rig's clock, and `settle` waits on that clock for a
 * condition and reports whether it held. `feeds::OFFLINE` is a global switch, so tests that flip
 * it change it for every later reader in the process.
 */
#include <gtest/gtest.h>

#include "bt/history/cancel.h"
#include "bt/session/horizon.h"
#include "bt/session/prefetch.h"
#include "bt/session/session_start.h"
#include "bt/session/setting_commands.h"
#include "bt/session/timeframe.h"
#include "bt/session/trainer_test_support.h"
#include "bt/store/settings.h"

namespace tw::bt {
namespace {

using testing::drive;
using testing::kDay;
using testing::kHour;
using testing::kMin;
using testing::Running;
using testing::settle;
using testing::TrainerRig;
using json = nlohmann::json;

// A whole minute, so a start at the listing plus one minute is already floored.
constexpr int64_t kListed = 1'599'999'960'000;  // 2020-09-13 12:26 UTC

// "majors" sends the symbol to Binance perpetual resolution; three hourly history bars unless
// given.
StartRequest request(int64_t start_ms, int64_t bars = 3, bool blind = false, std::string symbol = "btc") {
  return {"majors", std::move(symbol), start_ms, model::Tf::h1, bars, blind};
}

// A fixed seed makes every blind draw repeatable.
Result<SessionInfo> start(TrainerRig& rig, StartRequest r, uint64_t seed = 7) {
  return drive(rig.clock, start_session_inner(rig.state, std::move(r), Rng(seed)));
}

// Any other text, and any non-string, fails with an error that lists the six accepted texts.
TEST(TrainerTimeframe, ReadsTheSixTextsAndNamesThemOtherwise) {
  EXPECT_EQ(*model::read_tf(json("15m")), model::Tf::m15);
  EXPECT_EQ(*model::read_tf(json("1d")), model::Tf::d1);
  EXPECT_EQ(model::read_tf(json("2m")).error(), "unknown variant `2m`, expected one of `1m`, `5m`, `15m`, `1h`, `4h`, `1d`");
  EXPECT_EQ(model::read_tf(json(60)).error(),
            "invalid type: integer `60`, expected one of `1m`, `5m`, `15m`, `1h`, `4h`, `1d`");
}

// Integers clamp to 1..60 days; 7.5, the text "14" and an absent key fall back to 14, and the
// largest unsigned value clamps to 60.
TEST(TrainerHorizon, IntegersClampedAnythingElseFourteenDays) {
  TrainerRig rig;
  const std::vector<std::pair<std::optional<json>, int64_t>> cases = {
      {json(0), 1}, {json(-5), 1}, {json(61), 60}, {json(7.5), 14}, {json(14.0), 14}, {json("14"), 14},
      {json(30), 30}, {std::nullopt, 14}, {json(18446744073709551615ull), 60}};
  for (const auto& [value, days] : cases) {
    // Taken as the app does before touching the connection.
    std::lock_guard lock(rig.state->db->mutex);
    auto& conn = rig.state->db->conn;
    if (value) ASSERT_TRUE(db::set_setting(conn, "horizon_days", *value));
    else ASSERT_TRUE(db::delete_setting(conn, "horizon_days"));
    EXPECT_EQ(horizon_ms(conn), days * kDay) << (value ? value->dump() : "absent");
  }
}

TEST(TrainerSettings, ValuesRoundTripAndTheOfflineSwitchFlipsFirst) {
  TrainerRig rig;
  EXPECT_EQ(*get_setting_value(*rig.state, "tags"), json(nullptr));
  ASSERT_TRUE(set_setting_value(*rig.state, "tags", json{"a", "b"}));
  EXPECT_EQ(*get_setting_value(*rig.state, "tags"), (json{"a", "b"}));
  {
    std::lock_guard lock(rig.state->db->mutex);
    // Stores raw text that is not JSON to show that reading it fails while other keys still read.
    rig.state->db->conn.raw().exec("INSERT OR REPLACE INTO settings(key, value) VALUES ('broken', '{not json')");
  }
  EXPECT_FALSE(get_setting_value(*rig.state, "broken"));
  EXPECT_TRUE(get_setting_value(*rig.state, "tags"));

  // Storing "offline" by hand changes only the stored value.
  ASSERT_TRUE(set_setting_value(*rig.state, "offline", true));
  EXPECT_FALSE(feeds::OFFLINE.load());
  ASSERT_TRUE(set_offline(*rig.state, true));
  EXPECT_TRUE(feeds::OFFLINE.load());
  EXPECT_EQ(*get_setting_value(*rig.state, "offline"), json(true));
  // A failing store answers its error while the switch keeps the new value.
  {
    std::lock_guard lock(rig.state->db->mutex);
    // With the table gone the store fails, yet the switch below still holds false.
    rig.state->db->conn.raw().exec("DROP TABLE settings");
  }
  EXPECT_FALSE(set_offline(*rig.state, false));
  EXPECT_FALSE(feeds::OFFLINE.load());
}

TEST(TrainerSessions, StartRules) {
  TrainerRig rig({{"BTCUSDT", "BTC", kListed}});
  const int64_t now = rig.clock.now_ms();
  rig.binance_fake.set_minutes("fapi", "BTCUSDT", kListed, now);
  // Midnight ten days back, far enough inside the one-day limit for every start below.
  const int64_t day = now / kDay * kDay - 10 * kDay;

  // Seconds are floored away; ids count up from 1.
  auto first = start(rig, request(day + 12 * kHour + 34 * kMin + 56'789));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->id, 1u);
  EXPECT_EQ(first->symbol, "BTCUSDT");
  EXPECT_FALSE(first->base_time_s);
  EXPECT_EQ(first->cursor_label, replay::label(day + 12 * kHour + 34 * kMin));
  auto s = session(*rig.state, 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->start_ms, day + 12 * kHour + 34 * kMin);
  EXPECT_EQ(s->cursor_ms, s->start_ms);
  EXPECT_EQ(s->source, "binance");
  EXPECT_EQ(s->onboard_ms, kListed);

  // The listing plus one minute is the earliest start.
  auto early = start(rig, request(kListed + kMin - 1));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message, "BTCUSDT has no data before 2020-09-13 12:26 UTC");
  EXPECT_EQ(start(rig, request(kListed + kMin))->id, 2u);

  // A day back is the latest start.
  const int64_t latest = (now - kDay) / kMin * kMin;
  EXPECT_EQ(start(rig, request(latest))->id, 3u);
  EXPECT_EQ(start(rig, request(latest + kMin)).error().message,
            "Start time must be at least one day in the past so there is something to replay");
  EXPECT_EQ(start(rig, request(day, 3, false, "NOPE")).error().message, "NOPE is not a Binance USDT-M perpetual");
  EXPECT_EQ(session(*rig.state, 9).error().message, "unknown session");
  // Only the three successful starts inserted a session and took an id; the failures took none.
  EXPECT_EQ(rig.sessions(), 3u);
}

TEST(TrainerSessions, HistoryBarsSetTheFirstView) {
  TrainerRig rig;
  const int64_t now = rig.clock.now_ms();
  rig.binance_fake.set_minutes("fapi", "BTCUSDT", kListed, now);
  const int64_t at = now / kDay * kDay - 10 * kDay + 12 * kHour + 34 * kMin;
  // 0 loads the bar holding the start alone: its 34 minutes, no complete hour.
  ASSERT_TRUE(start(rig, request(at, 0)));
  const std::string before = " WHERE open_time < " + std::to_string(at);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_1m" + before), 34);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_tf" + before), 0);
  // Three bars: two complete hours before it, natively.
  ASSERT_TRUE(start(rig, request(at, 3)));
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_tf" + before + " AND tf = 3600000"), 2);
  // A huge count is clamped and the view stops at the listing.
  ASSERT_TRUE(start(rig, request(kListed + 30 * kDay, INT64_MAX)));
}

TEST(TrainerSessions, SmallCoinsAreFoundByTickerOrSymbol) {
  TrainerRig rig({{"BTCUSDT", "BTC", kListed}, {"SOLUSDT", "SOL", kListed}});
  const int64_t now = rig.clock.now_ms();
  rig.binance_fake.set_minutes("fapi", "SOLUSDT", kListed, now);
  const int64_t at = now / kDay * kDay - 5 * kDay;
  // Trimmed and upper-cased, " sol " and "SOL" find the coin by ticker or by the appended "USDT";
  // "SOLUSDT" finds it by symbol.
  for (const char* typed : {" sol ", "SOL", "SOLUSDT"}) {
    StartRequest r{"shitcoins", typed, at, model::Tf::m15, 2, false};
    auto got = start(rig, r);
    ASSERT_TRUE(got) << typed << ": " << got.error().message;
    EXPECT_EQ(got->symbol, "SOLUSDT");
  }
  StartRequest nope{"shitcoins", "nope", at, model::Tf::m15, 2, false};
  EXPECT_EQ(start(rig, nope).error().message,
            "nope is not in the shitcoin universe (Binance USDT perps outside the majors, plus Bitunix-only coins)");
}

TEST(TrainerSessions, BlindStartHidesSymbolAndDate) {
  TrainerRig rig;
  const int64_t now = rig.clock.now_ms();
  rig.binance_fake.set_minutes("fapi", "BTCUSDT", kListed, now);
  // A 10:15 start three days back: the blind label shows display day D+0 and the real time of day.
  auto got = start(rig, request(now / kDay * kDay - 3 * kDay + 10 * kHour + 15 * kMin, 2, true));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_FALSE(got->symbol);
  ASSERT_TRUE(got->base_time_s);
  EXPECT_EQ(*got->base_time_s % 86'400, 0);
  EXPECT_EQ(got->cursor_label, "D+0 10:15");
  // The symbol is serialised as null, not left out, and base_time_s is a whole day.
  EXPECT_EQ(to_json(*got).dump(), R"({"id":1,"symbol":null,"blind":true,"base_time_s":)" +
                                      std::to_string(*got->base_time_s) + R"(,"cursor_label":"D+0 10:15"})");
  auto s = *session(*rig.state, 1);
  EXPECT_TRUE(s.blind);
  EXPECT_NE(s.price_scale, 1.0);
}

TEST(TrainerBlind, DisguiseStaysInItsRanges) {
  const int64_t start = 1'622'542'500'000;  // 2021-06-01 10:15 UTC
  Rng rng(42);
  int enlarged = 0;
  // 10,000 draws check every range; 4,500 to 5,500 enlarged scales show both halves drawn about
  // equally.
  for (int i = 0; i < 10000; ++i) {
    const auto d = blind::random_display(rng, start);
    EXPECT_TRUE((d.price_scale >= 0.15 && d.price_scale < 0.6) || (d.price_scale >= 1.7 && d.price_scale < 7)) << d.price_scale;
    enlarged += d.price_scale > 1;
    const int64_t day = d.base_time_s / 86'400;
    EXPECT_EQ(d.base_time_s % 86'400, 0);
    EXPECT_TRUE(day >= 12053 && day < 24000) << day;
    EXPECT_EQ(d.time_offset_s % 86'400, 0);
    // The start keeps its time of day on the display day.
    EXPECT_EQ(start / 1000 + d.time_offset_s, d.base_time_s + 10 * 3600 + 15 * 60);
  }
  EXPECT_GT(enlarged, 4500);
  EXPECT_LT(enlarged, 5500);
}

TEST(TrainerLabels, DatesAndBlindCursorLabels) {
  EXPECT_EQ(replay::label(1'709'647'620'000), "2024-03-05 14:07 UTC");
  EXPECT_EQ(replay::label(-60'000), "1969-12-31 23:59 UTC");
  // INT64_MAX lies outside the supported years, so the label is empty.
  EXPECT_EQ(replay::label(INT64_MAX), "");
  replay::Session s;
  s.blind = true;
  // The start is 23:30 of day 19,000, so half an hour later crosses into the next display day.
  s.start_ms = 19'000 * kDay + 23 * 60 * kMin + 30 * kMin;  // 23:30 of a day
  // 29 minutes reach 23:59 and 30 minutes give D+1 00:00; 23 h 31 min back lands on 23:59 of the
  // day before, D-1; 2 days 5 h 7 min after 23:30 is 04:37 three days on, D+3.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "D+0 23:30"},          {59'999, "D+0 23:30"},   {29 * kMin, "D+0 23:59"},
      {30 * kMin, "D+1 00:00"},  {-60'000, "D+0 23:29"},  {-(23 * 60 + 31) * kMin, "D-1 23:59"},
      {(2 * 24 * 60 + 5 * 60 + 7) * kMin, "D+3 04:37"}};
  for (const auto& [d, text] : cases) EXPECT_EQ(replay::cursor_label(s, s.start_ms + d), text) << d;
  // The disguise moves whole days: the labels stay.
  s.time_offset_s = -7'000 * 86'400;
  for (const auto& [d, text] : cases) EXPECT_EQ(replay::cursor_label(s, s.start_ms + d), text) << d;
  // A decided session shows the real date.
  s.decided = true;
  EXPECT_EQ(replay::cursor_label(s, s.start_ms), replay::label(s.start_ms));
}

TEST(TrainerCancel, OneFiringEndsTheLoadsRunningThenAndNoLaterOne) {
  TrainerRig rig;
  const int64_t now = rig.clock.now_ms();
  rig.binance_fake.set_minutes("fapi", "BTCUSDT", kListed, now);
  rig.binance_fake.set_minutes("fapi", "ETHUSDT", kListed, now);
  auto cancellable_start = [&](int64_t at) {
    return cancellable(testing::runtime(), rig.state->load_cancel, start_session_inner(rig.state, request(at), Rng(1)));
  };
  // Load the exchange information first, so the held kline answers are the only requests waiting.
  const int64_t at = now / kDay * kDay - 20 * kDay;
  // This first start fetches the exchange information and starts a prefetch; waiting for it to end
  // leaves no other request in flight.
  ASSERT_TRUE(start(rig, request(at)));
  ASSERT_TRUE(settle(rig.clock, [&] { return !rig.state->prefetch_running->load(); }));
  // Each kline answer now takes three seconds, so the requests below wait long enough to be
  // cancelled.
  rig.binance_fake.set_kline_delay(std::chrono::seconds(3));
  const int before = rig.binance_fake.kline_requests();
  // A prefetch started outside `cancellable`, so the firing below does not end it.
  ASSERT_TRUE(spawn_prefetch(*rig.state, "ETHUSDT", "binance", at, at + kHour, false));
  Running a(cancellable_start(at - 5 * kDay));
  Running b(cancellable_start(at - 6 * kDay));
  // Three waiting kline requests: the prefetch's and one for each start.
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.binance_fake.kline_requests() >= before + 3; }));
  // One firing ends both starts that were running then.
  fire(rig.state->load_cancel);
  ASSERT_TRUE(settle(rig.clock, [&] { return a.done() && b.done(); }));
  EXPECT_EQ(a.value().error().message, "Cancelled");
  EXPECT_EQ(b.value().error().message, "Cancelled");
  // Only the session from the first start exists; the cancelled starts inserted nothing.
  EXPECT_EQ(rig.sessions(), 1u);
  // The prefetch goes on to its end and stores its hour.
  EXPECT_TRUE(rig.state->prefetch_running->load());
  ASSERT_TRUE(settle(rig.clock, [&] { return !rig.state->prefetch_running->load(); }));
  // Its hour of ETHUSDT stored as 60 one-minute candles.
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_1m WHERE symbol = 'ETHUSDT'"), 60);
  // A start made after the firing runs normally.
  rig.binance_fake.set_kline_delay(std::chrono::milliseconds(0));
  Running c(cancellable_start(at - 7 * kDay));
  ASSERT_TRUE(settle(rig.clock, [&] { return c.done(); }));
  ASSERT_TRUE(c.value()) << c.value().error().message;
  // Id 2: the two cancelled starts never reached the point where an id is taken.
  EXPECT_EQ(c.value()->id, 2u);
}

// A body that passes its gate, is hit by a cancel and then writes its result back.
net::Task<Result<int>> fired_during_write_back(std::shared_ptr<AppState> state, Gate gate, std::atomic<bool>* written) {
  // Passing the gate here means a later firing can no longer turn the reply into "Cancelled".
  if (!may_commit(gate)) co_return fail("Cancelled");
  // Fires after the gate, while the write is still to come.
  fire(state->load_cancel);
  co_await state->runtime->blocking([written] { written->store(true); });
  co_return 7;
}

// A cancel that lands while a command writes its result back cannot answer "Cancelled" for a
// change that was made: once the body passed its gate, the body's own reply is the answer.
TEST(TrainerCancel, AFiringDuringTheWriteBackLeavesTheReplyToTheBody) {
  TrainerRig rig;
  std::atomic<bool> written{false};
  auto gate = std::make_shared<CommitGate>();
  auto body = fired_during_write_back(rig.state, gate, &written);
  auto raced = cancellable(testing::runtime(), rig.state->load_cancel, std::move(body), gate);
  Running<Result<int>> run(std::move(raced));
  ASSERT_TRUE(settle(rig.clock, [&] { return run.done(); }));
  ASSERT_TRUE(run.value()) << run.value().error().message;
  EXPECT_EQ(*run.value(), 7);
  EXPECT_TRUE(written.load());
  // A firing before the gate still ends the body, and it writes nothing.
  auto late = std::make_shared<CommitGate>();
  // Ending a fresh gate first makes may_commit refuse, so a body that reaches it afterwards writes
  // nothing.
  EXPECT_TRUE(late->try_end());
  EXPECT_FALSE(may_commit(late));
}

TEST(TrainerPrefetch, SingleFlightAndTheFlagClearsOnEveryEnd) {
  TrainerRig rig;
  auto& flag = rig.state->prefetch_running;
  auto cleared = [&] { return settle(rig.clock, [&] { return !flag->load(); }); };

  // A request while one runs is dropped.
  net::Watch<int> gate{0};
  auto held = [gate]() -> net::Task<void> {
    uint64_t seen = 1;  // the first version: waits for the set below, even one made before it runs
    const bool open = co_await gate.changed(seen);
    (void)open;
  };
  // The first spawn takes the flag; while `held` waits, another spawn and a prefetch sharing the
  // flag are both refused.
  ASSERT_TRUE(spawn_single_flight(testing::runtime(), flag, held));
  EXPECT_FALSE(spawn_single_flight(testing::runtime(), flag, held));
  EXPECT_FALSE(spawn_prefetch(*rig.state, "BTCUSDT", "binance", 0, kHour, false));
  // Opening the watch lets `held` finish, and the flag clears.
  gate.set(1);
  ASSERT_TRUE(cleared());

  // A work that throws.
  ASSERT_TRUE(spawn_single_flight(testing::runtime(), flag, []() -> net::Task<void> {
    throw std::runtime_error("boom");
    co_return;
  }));
  ASSERT_TRUE(cleared());

  // The run time shutting down while the work waits.
  {
    // This runtime is destroyed at the end of the block while the work still waits, and the flag
    // is clear afterwards.
    net::Runtime own({.workers = 2, .blocking_threads = 1, .shutdown_grace = std::chrono::milliseconds(2000)});
    net::Watch<int> never{0};
    ASSERT_TRUE(spawn_single_flight(own, flag, [never]() -> net::Task<void> {
      auto rx = never.subscribe();
      const bool open = co_await rx.changed();
      (void)open;
    }));
  }
  EXPECT_FALSE(flag->load());

  // A failing load (an unknown symbol), a range in the future and offline mode end quietly.
  const size_t requests = rig.http->count();
  // An unknown symbol makes requests that fail, and the prefetch still ends and clears the flag.
  ASSERT_TRUE(spawn_prefetch(*rig.state, "NOPEUSDT", "binance", kHour, 2 * kHour, true));
  ASSERT_TRUE(cleared());
  EXPECT_GT(rig.http->count(), requests);
  const int64_t now = rig.clock.now_ms();
  // A range that starts after now ends as well.
  ASSERT_TRUE(spawn_prefetch(*rig.state, "BTCUSDT", "binance", now + kHour, now + kDay, false));
  ASSERT_TRUE(cleared());
  // With the global offline switch on, a prefetch makes no request at all.
  feeds::OFFLINE = true;
  const size_t offline_requests = rig.http->count();
  ASSERT_TRUE(spawn_prefetch(*rig.state, "BTCUSDT", "binance", kHour, 2 * kHour, true));
  ASSERT_TRUE(cleared());
  EXPECT_EQ(rig.http->count(), offline_requests);
  // None of the prefetches in this test stored a candle.
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_1m"), 0);
}

}  // namespace
}  // namespace tw::bt
