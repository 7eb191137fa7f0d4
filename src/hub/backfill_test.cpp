// Backfill jobs through the hub: the covered rule that decides the stream health row, the seeding of
// old holes, id and time mode, the history cover, and the retries with their back-off.
#include <gtest/gtest.h>

#include "hub/history_test_support.h"
#include "store/db.h"

namespace tw::hub {
namespace {

using namespace testing;
using types::ExchangeId;
using types::Market;

// Builds a perpetual BTCUSDT job whose hole runs from from_ts up to kT0; from_id is passed on as
// the id to page after when the hub pages by id.
streams::BackfillJob job_for(ExchangeId venue, int64_t from_id, int64_t from_ts) {
  streams::BackfillJob job;
  job.symbol = "BTCUSDT";
  job.from_id = from_id;
  job.from_ts = from_ts;
  job.venue = venue;
  job.market = Market::Perp;
  job.to_ts = kT0;
  return job;
}

// Submits through the open gate and waits until the row leaves "backfilling".
std::optional<streams::Health> run_job(HistoryRig& rig, const streams::BackfillJob& job) {
  const auto src = types::source_id(job.venue, job.market);
  rig.hub->health().set(src, job.symbol, streams::Conn::Connecting, "");  // so the wait sees this job's end
  rig.hub->gate()->submit(job);
  std::optional<streams::Health> row;
  // EXPECT rather than ASSERT: if the row never settles, the test is marked failed but the last
  // row read, possibly empty, is still returned, so callers check it.
  EXPECT_TRUE(eventually([&] {
    row = rig.health_row(src, job.symbol);
    return row && (row->state == streams::Conn::Live || row->state == streams::Conn::Stale);
  }));
  return row;
}

TEST(HubBackfill, CoveredRuleDecidesLiveOrStale) {
  struct Case {
    const char* what;
    ExchangeId venue;
    int64_t hole_age_ms;
    std::optional<int64_t> first_after_start_ms;  // none: the venue returns nothing
    bool live;
  };
  // Between 1.5 s and 2 s of uncovered time at the hole's start the row turns Stale; an empty
  // answer counts as no trades made, and Binance answers count as complete whatever their first
  // time.
  const Case cases[] = {
      {"first trade 1.5 s after the start", ExchangeId::Bybit, 60'000, 1'500, true},
      {"first trade 2 s after the start", ExchangeId::Bybit, 60'000, 2'000, false},
      {"nothing for a hole of 10 s", ExchangeId::Bybit, 10'000, std::nullopt, true},
      {"nothing for a hole of 30 s: none was made", ExchangeId::Bybit, 30'000, std::nullopt, true},
      {"Binance is taken as complete", ExchangeId::Binance, 60'000, 5'000, true},
      {"a hole older than 47 h is seeded", ExchangeId::Bybit, 48 * 3'600'000LL, 600'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    HistoryRig rig(dir.path());
    rig.watch("BTCUSDT");
    rig.hub->gate()->open();
    // The job ends at kT0, so the hole is [kT0 - age, kT0]; a 60 s age gives from_ts = kT0 -
    // 60'000.
    const int64_t from_ts = kT0 - c.hole_age_ms;
    rig.venue(c.venue).on_trades([&](const ScriptedVenue::TradeCall& call) -> Result<adapters::Trades> {
      if (!c.first_after_start_ms) return adapters::Trades{};
      // Trades sit after the hole's start; for the old hole asked by time they sit after the
      // seeded start, since_ms + 2'000, which is kT0 - 1'800'000. A 60 s hole with 1.5 s gives a
      // first trade at kT0 - 58'500.
      const int64_t base = call.after_id == 0 && c.hole_age_ms > 47 * 3'600'000LL ? call.since_ms + 2'000 : from_ts;
      return adapters::Trades{trade("BTCUSDT", 100, 1, base + *c.first_after_start_ms, 501, false, c.venue),
                              trade("BTCUSDT", 101, 1, base + *c.first_after_start_ms + 10, 502, false, c.venue)};
    });
    // Cleared after the watch so that the count below covers only this job's requests.
    rig.venue(c.venue).clear_calls();
    auto row = run_job(rig, job_for(c.venue, 500, from_ts));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, c.live ? streams::Conn::Live : streams::Conn::Stale);
    EXPECT_EQ(row->note, c.live ? "" : "gap not fully recoverable via REST");
    // Both scripted trades (ids 501 and 502, after from_id 500) are counted; an empty answer
    // backfills none.
    EXPECT_EQ(row->backfilled, c.first_after_start_ms ? 2u : 0u);
    const auto calls = rig.venue(c.venue).trade_calls();
    // Every case is served by a single request.
    ASSERT_EQ(calls.size(), 1u);
    if (c.hole_age_ms > 47 * 3'600'000LL) {
      EXPECT_EQ(calls[0].after_id, 0);  // seeded by time from the last 30 minutes
      // since_ms lies 2 s before the 30-minute mark, the same 2 s margin the other tests show
      // before a job's start.
      EXPECT_EQ(calls[0].since_ms, kT0 - 1'800'000 - 2'000);
    }
  }
}

TEST(HubBackfill, BinancePerpetualPagesByIdAndRecordsTheCover) {
  TempDir dir;
  HistoryRig rig(dir.path());
  // Marked id-sequenced, Binance pages by trade id.
  rig.binance().set_id_sequenced(true);
  rig.watch("BTCUSDT");
  rig.hub->gate()->open();
  rig.binance().on_trades([](const ScriptedVenue::TradeCall& call) -> Result<adapters::Trades> {
    // A request by time gets nothing, so only the request by id can feed the cover.
    if (call.after_id == 0) return adapters::Trades{};
    // The times come out of order, so the expected cover [kT0 - 55'000, kT0 - 49'999] shows that
    // the earliest and latest times are taken, not the list order.
    return adapters::Trades{trade("BTCUSDT", 100, 1, kT0 - 50'000, call.after_id + 1),
                            trade("BTCUSDT", 100, 1, kT0 - 55'000, call.after_id)};
  });
  rig.binance().clear_calls();
  run_job(rig, job_for(ExchangeId::Binance, 700, kT0 - 60'000));
  auto calls = rig.binance().trade_calls();
  ASSERT_EQ(calls.size(), 1u);
  // after_id is the job's from_id as given.
  EXPECT_EQ(calls[0].after_id, 700);
  // since_ms is from_ts less 2 s: kT0 - 60'000 - 2'000.
  EXPECT_EQ(calls[0].since_ms, kT0 - 62'000);
  // The cover spans the fetched trades, the end one past the last.
  EXPECT_TRUE(eventually([&] { return !rig.hub->hist_cover("BTCUSDT").empty(); }));
  EXPECT_EQ(rig.hub->hist_cover("BTCUSDT"), (std::vector<std::pair<int64_t, int64_t>>{{kT0 - 55'000, kT0 - 49'999}}));
  // The cover is also saved in the store under "hist:" plus the symbol, as a JSON array of [start,
  // end] pairs.
  EXPECT_TRUE(eventually([&] { return rig.hub->db()->kv_get("hist:BTCUSDT").has_value(); }));
  EXPECT_EQ(rig.hub->db()->kv_get("hist:BTCUSDT"), std::optional<std::string>("[[" + std::to_string(kT0 - 55'000) +
                                                                             "," + std::to_string(kT0 - 49'999) + "]]"));

  // A first id of 1 cannot page by id: the hole is asked by time.
  rig.binance().clear_calls();
  run_job(rig, job_for(ExchangeId::Binance, 1, kT0 - 40'000));
  calls = rig.binance().trade_calls();
  ASSERT_EQ(calls.size(), 1u);
  // after_id 0 marks a request by time.
  EXPECT_EQ(calls[0].after_id, 0);
}

TEST(HubBackfill, FiveFailedAttemptsBackOffThenGiveUp) {
  TempDir dir;
  HistoryRig rig(dir.path());
  rig.watch("BTCUSDT");
  rig.hub->gate()->open();
  rig.venue(ExchangeId::Bybit).on_trades([](const ScriptedVenue::TradeCall&) -> Result<adapters::Trades> {
    return fail("HTTP 503 for x: down");
  });
  rig.hub->gate()->submit(job_for(ExchangeId::Bybit, 10, kT0 - 60'000));
  const auto src = types::source_id(ExchangeId::Bybit, Market::Perp);
  // One wait follows each of the five failures, doubling from 1 s; the fifth wait of 16 s ends in
  // giving up, not in a sixth request.
  const int64_t waits[] = {1'000, 2'000, 4'000, 8'000, 16'000};
  for (size_t attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(eventually([&] { return rig.venue(ExchangeId::Bybit).trade_calls().size() == attempt + 1; }));
    // The wake time is the clock's steady time now plus this attempt's wait; the hub must be
    // sleeping until exactly that instant.
    const int64_t wake_at = rig.clock.steady_ms() + waits[attempt];
    ASSERT_TRUE(eventually([&] { return rig.clock.pending_at(wake_at) > 0; }));  // asleep before the next try
    // Throughout the back-off the row stays Backfilling.
    auto row = rig.health_row(src, "BTCUSDT");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, streams::Conn::Backfilling);
    EXPECT_EQ(row->note, "REST backfill");
    // Stopping 1 ms short and giving the worker 20 ms of real time shows that no retry fires
    // before its wait is over; the last 1 ms then releases it.
    rig.clock.advance(waits[attempt] - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rig.venue(ExchangeId::Bybit).trade_calls().size(), attempt + 1);
    rig.clock.advance(1);
  }
  std::optional<streams::Health> row;
  ASSERT_TRUE(eventually([&] {
    row = rig.health_row(src, "BTCUSDT");
    return row && row->state == streams::Conn::Stale;
  }));
  EXPECT_EQ(row->note, "backfill failed");
  // No sixth request follows the last wait.
  EXPECT_EQ(rig.venue(ExchangeId::Bybit).trade_calls().size(), 5u);
}

TEST(HubBackfill, OutageNoteOfTheFirstDropIsTheConnectBackfillsStart) {
  TempDir dir;
  HistoryRig rig(dir.path());
  rig.binance().set_id_sequenced(true);
  rig.watch("BTCUSDT");
  rig.hub->gate()->open();
  // Trade 41 at kT0 - 5'000 is the last trade seen when the stream first drops.
  rig.hub->ingest_one(trade("BTCUSDT", 100, 1, kT0 - 5'000, 41), false);
  rig.hub->note_stream_down(0, {"BTCUSDT"}, kT0 - 6'000);
  rig.hub->ingest_one(trade("BTCUSDT", 100, 1, kT0 - 4'000, 42), false);
  // A second drop with the same arguments, after trade 42, leaves the first drop's note in place.
  rig.hub->note_stream_down(0, {"BTCUSDT"}, kT0 - 6'000);
  rig.binance().clear_calls();
  rig.hub->queue_connect_backfill(ExchangeId::Binance, Market::Perp, "BTCUSDT");
  ASSERT_TRUE(eventually([&] { return !rig.binance().trade_calls().empty(); }));
  const auto call = rig.binance().trade_calls().at(0);
  // The request starts after 41 + 1 = 42, and by time 2 s before trade 41: kT0 - 7'000.
  EXPECT_EQ(call.after_id, 42);
  EXPECT_EQ(call.since_ms, kT0 - 5'000 - 2'000);

  // Without a note the catch-up starts from the last trade stored before the hub began.
  rig.hub->db()->flush();
  rig.binance().clear_calls();
  rig.hub->queue_connect_backfill(ExchangeId::Binance, Market::Perp, "BTCUSDT");
  ASSERT_TRUE(eventually([&] { return !rig.binance().trade_calls().empty(); }));
  EXPECT_EQ(rig.binance().trade_calls().at(0).after_id, 43);
  EXPECT_EQ(rig.binance().trade_calls().at(0).since_ms, kT0 - 4'000 - 2'000);
}

TEST(HubBackfill, CoverRecordMergesAndIsClippedWhenLoaded) {
  TempDir dir;
  HistoryRig rig(dir.path());
  rig.watch("BTCUSDT");
  const int64_t lower = kT0 - 3 * 86'400'000LL;
  // Touching ranges [50, 100] and [100, 200] merge into one.
  rig.hub->add_hist_cover("BTCUSDT", lower + 50, lower + 100);
  rig.hub->add_hist_cover("BTCUSDT", lower + 100, lower + 200);
  EXPECT_EQ(rig.hub->hist_cover("BTCUSDT"), (std::vector<std::pair<int64_t, int64_t>>{{lower + 50, lower + 200}}));
  // The end of 200 is one past the covered time, so starting at 201 leaves a 1 ms gap and the
  // range stays apart.
  rig.hub->add_hist_cover("BTCUSDT", lower + 201, lower + 300);
  EXPECT_EQ(rig.hub->hist_cover("BTCUSDT"),
            (std::vector<std::pair<int64_t, int64_t>>{{lower + 50, lower + 200}, {lower + 201, lower + 300}}));

  // The saved record has two ranges around the lower bound: the first ends at it and is dropped,
  // the second is clipped to start there.
  ASSERT_TRUE(rig.hub->db()->kv_set("hist:ETHUSDT", "[[" + std::to_string(lower - 100) + "," +
                                                        std::to_string(lower) + "],[" + std::to_string(lower - 10) +
                                                        "," + std::to_string(lower + 10) + "]]"));
  EXPECT_EQ(rig.hub->load_hist_cover("ETHUSDT", lower),
            (std::vector<std::pair<int64_t, int64_t>>{{lower, lower + 10}}));
  // A record that is not JSON loads as no cover.
  ASSERT_TRUE(rig.hub->db()->kv_set("hist:ETHUSDT", "not json"));
  EXPECT_TRUE(rig.hub->load_hist_cover("ETHUSDT", lower).empty());
}

}  // namespace
}  // namespace tw::hub
