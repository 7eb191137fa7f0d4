/*
 * Tests ViewCache on its own, and the hub's footprint, signal-history and live-signal views,
 * against a HubRig whose clock sits at a chosen offset after kBase. Watched adds and replays
 * BTCUSDT; its behind_ingest writes into the flow without touching the late-trade count, so a test
 * can tell a cached answer, which misses such a trade, from a fresh one. Trades go in through
 * ingest_one either live or backfilled. The clock is advanced to close bars, age engines or pass
 * the prune limit.
 */
#include "hub/views.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <limits>
#include <thread>

#include "hub/test_support.h"
#include "json/json.h"
#include "store/db.h"
#include "streams/test_log.h"

namespace tw::hub {
namespace {

using testing::HubRig;
using testing::TempDir;
using testing::trade;
using types::ExchangeId;
using nlohmann::json;

// One minute in milliseconds.
constexpr int64_t kMin = 60'000;
constexpr int64_t kBase = 1'699'999'800'000;  // a five-minute (so also a one-minute) bar open
// All sixteen low venue bits set.
constexpr uint32_t kAll = 0xFFFF;

std::vector<int64_t> bar_times(const json& view) {
  std::vector<int64_t> out;
  for (const auto& b : view["bars"]) out.push_back(b["t"].get<int64_t>());
  return out;
}

// Returns 0 when no bar opens at t.
double bar_vol(const json& view, int64_t t) {
  for (const auto& b : view["bars"])
    if (b["t"] == t) return b["vol"].get<double>();
  return 0;
}

// A rig with BTCUSDT watched and replayed, the clock `offset` ms after kBase.
struct Watched {
  // A constructor cannot use ASSERT, so a failed add or replay throws instead.
  explicit Watched(int64_t offset, double tick = 0.1) : rig(dir.path(), {}, kBase + offset) {
    rig.venue(ExchangeId::Binance).list("BTCUSDT", tick);
    if (!rig.add("BTCUSDT") || !rig.replayed("BTCUSDT")) throw std::runtime_error("BTCUSDT not added");
  }
  // Straight into the flow, bypassing ingest and so the late-trade count.
  void behind_ingest(const types::NormalizedTrade& t) {
    auto f = rig.hub->flow("BTCUSDT");
    std::lock_guard lock(f->mutex);
    f->flow.ingest(t);
  }
  // Uses row grouping 1 and every venue. An error becomes an exception, so tests can use the JSON
  // directly.
  json footprint(int64_t from, int64_t to, int64_t tf_min = 1) {
    auto r = rig.hub->footprint_view("BTCUSDT", tf_min, from, to, 1, kAll);
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
  }
  TempDir dir;
  HubRig rig;
};

TEST(ViewCache, KeepsTheNewest64AndAnswersOnlyTheSameStampAndFlow) {
  ViewCache cache;
  auto flow = std::make_shared<aggregate::SharedFlow>(0.1);
  auto other = std::make_shared<aggregate::SharedFlow>(0.1);
  auto value = [](int v) { return std::make_shared<const json>(v); };
  // Sixty-five stores into a cap of 64 evict the first one.
  for (int i = 0; i < 65; ++i) cache.store("BTC|fp|" + std::to_string(i), 7, flow, 0, value(i));
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_FALSE(cache.find("BTC|fp|0", 7, flow));  // the oldest went
  cache.store("BTC|fp|1", 7, flow, 5, value(100));  // an equal key is replaced, not added
  EXPECT_EQ(cache.size(), 64u);
  auto hit = cache.find("BTC|fp|1", 7, flow);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit->value, 100);
  EXPECT_EQ(hit->buffer_start, 5);
  // Same key and flow but a higher stamp misses, as happens after a late trade.
  EXPECT_FALSE(cache.find("BTC|fp|1", 8, flow));   // a late trade since
  EXPECT_FALSE(cache.find("BTC|fp|1", 7, other));  // the symbol was removed and added again

  cache.store("BTCUSDT|fp|1", 7, flow, 0, value(1));
  // The "|" after the symbol keeps the BTCUSDT entry while the 63 BTC entries go.
  cache.drop_symbol("BTC");
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.find("BTCUSDT|fp|1", 7, flow));
}

TEST(HubFootprintView, ClosedBarsComeFromTheCacheUntilALateTrade) {
  // At 30 s after kBase, the range that closed at kBase lies 20 s before the lateness limit, so
  // its closed part is cacheable.
  Watched w(30'000);
  auto& hub = *w.rig.hub;
  hub.ingest_one(trade("BTCUSDT", 100, 1, kBase - 10 * kMin, 1), true);  // live but late
  const json first = w.footprint(kBase - 30 * kMin, kBase);
  EXPECT_EQ(bar_times(first), (std::vector<int64_t>{kBase - 10 * kMin}));

  w.behind_ingest(trade("BTCUSDT", 100, 1, kBase - 5 * kMin, 2));
  // The trade slipped in behind ingest leaves the stamp unchanged, so the stored answer comes back
  // without it.
  EXPECT_EQ(w.footprint(kBase - 30 * kMin, kBase), first);  // served from the cache

  // A backfilled trade raises the late count (the replay test sees 1 after one such trade). The
  // cache therefore misses, and the recompute also shows the slipped-in trade.
  hub.ingest_one(trade("BTCUSDT", 100, 1, kBase - 20 * kMin, 3), false);  // one backfilled trade
  EXPECT_EQ(bar_times(w.footprint(kBase - 30 * kMin, kBase)),
            (std::vector<int64_t>{kBase - 20 * kMin, kBase - 10 * kMin, kBase - 5 * kMin}));
}

TEST(HubFootprintView, SplitsClosedBarsFromTheFormingOne) {
  Watched w(30'000);
  auto& hub = *w.rig.hub;
  hub.ingest_one(trade("BTCUSDT", 100, 1, kBase - 2 * kMin, 1), false);
  hub.ingest_one(trade("BTCUSDT", 100, 2, kBase + 1'000, 2), true);
  struct Case {
    int64_t from, to;
    std::vector<int64_t> bars;
  };
  // There are bars at kBase-2 min (closed) and at kBase (forming). The cases ask for both, only
  // the forming one, or only the closed one.
  for (const Case& c : {Case{kBase - 5 * kMin, kBase + kMin, {kBase - 2 * kMin, kBase}},
                        Case{kBase, kBase + kMin, {kBase}},                   // no closed part
                        Case{kBase - 5 * kMin, kBase, {kBase - 2 * kMin}}}) {  // no forming part
    EXPECT_EQ(bar_times(w.footprint(c.from, c.to)), c.bars) << c.from - kBase << ".." << c.to - kBase;
  }

  // With the closed part cached, the forming bar still shows every new trade.
  hub.ingest_one(trade("BTCUSDT", 100, 3, kBase + 2'000, 3), true);
  const json view = w.footprint(kBase - 5 * kMin, kBase + kMin);
  EXPECT_DOUBLE_EQ(bar_vol(view, kBase), 5);
  EXPECT_DOUBLE_EQ(bar_vol(view, kBase - 2 * kMin), 1);
  // buffer_start is the earliest trade in the flow.
  EXPECT_EQ(view["buffer_start"], kBase - 2 * kMin);
  EXPECT_DOUBLE_EQ(view["tick"].get<double>(), 0.1);

  auto unwatched = hub.footprint_view("ETHUSDT", 1, 0, kBase, 1, kAll);
  ASSERT_FALSE(unwatched);
  EXPECT_EQ(unwatched.error().message, "ETHUSDT is not on the watchlist");
  auto no_tf = hub.footprint_view("BTCUSDT", 0, 0, kBase, 1, kAll);
  ASSERT_FALSE(no_tf);
  EXPECT_EQ(no_tf.error().message, "bad timeframe or row size");
}

TEST(HubFootprintView, AJustClosedBarStillTakesLiveTradesThatAreNotLate) {
  // Now minus 10 s falls before kBase, so the closed part is not settled and is recomputed on each
  // call.
  Watched w(3'000);  // the last bar closed 3 s ago
  auto& hub = *w.rig.hub;
  hub.ingest_one(trade("BTCUSDT", 100, 1, kBase - 20 * kMin, 1), false);  // the buffer starts before the range
  const uint64_t late = hub.late_trades();
  const json before = w.footprint(kBase - 5 * kMin, kBase);
  EXPECT_TRUE(before["bars"].empty());
  // A live trade 4 s old is not late, so the stamp stays the same. The trade shows only because
  // the unsettled part was never cached.
  hub.ingest_one(trade("BTCUSDT", 100, 1, kBase - 1'000, 2), true);  // 4 s old: not late
  EXPECT_EQ(hub.late_trades(), late);
  EXPECT_EQ(bar_times(w.footprint(kBase - 5 * kMin, kBase)), (std::vector<int64_t>{kBase - kMin}));
}

TEST(HubFootprintView, TheReplayOfStoredTradesReachesViewsAskedDuringIt) {
  TempDir dir;
  {
    auto db = store::Db::open(dir.path() / "terminal.db");
    ASSERT_TRUE(db);
    for (int i = 0; i < 3; ++i) (*db)->push_trade(trade("BTCUSDT", 100, 1, kBase - (10 + i) * kMin, i + 1));
    (*db)->flush();
  }
  HubRig rig(dir.path(), {}, kBase + 30'000);
  rig.venue(ExchangeId::Binance).list("BTCUSDT");
  // Both blocking threads are taken below, so the replay has to wait.
  ASSERT_EQ(rig.runtime.blocking_threads(), 2);

  // Occupy the blocking pool: the new symbol's flow exists, but its stored trades are not read yet.
  std::latch occupied(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 2; ++i) {
    rig.runtime.spawn([](net::Runtime& rt, std::latch& occupied, std::shared_future<void> go) -> net::Task<void> {
      auto hold = [&occupied, go] {
        occupied.count_down();
        go.wait();
      };
      co_await rt.blocking(std::move(hold));
    }(rig.runtime, occupied, released));
  }
  occupied.wait();
  std::future<Result<types::SymbolMeta>> adding;  // outlives the releaser, so a failed check cannot hang
  // The destructor releases the pool, so an ASSERT that returns early still frees the held threads
  // and the async add.
  struct Releaser {
    std::promise<void>& p;
    ~Releaser() { p.set_value(); }
  };
  std::optional<Releaser> releaser(std::in_place, release);
  adding = std::async(std::launch::async, [&] { return rig.add("BTCUSDT"); });
  // The flow exists before its replay has read anything.
  ASSERT_TRUE(testing::eventually([&] { return rig.hub->flow("BTCUSDT") != nullptr; }));
  rig.hub->ingest_one(trade("BTCUSDT", 100, 1, kBase - 60 * kMin, 9), false);  // the buffer starts before the range

  // The symbol is not replayed yet, so this empty answer is not cached. That is what lets the
  // replayed bars show below, even though the stamp and buffer start are unchanged.
  auto during = rig.hub->footprint_view("BTCUSDT", 1, kBase - 30 * kMin, kBase, 1, kAll);
  ASSERT_TRUE(during);
  EXPECT_TRUE((*during)["bars"].empty());
  releaser.reset();
  ASSERT_TRUE(adding.get());
  ASSERT_TRUE(rig.replayed("BTCUSDT"));

  // Only the one backfilled trade is counted; the three replayed trades are not.
  EXPECT_EQ(rig.hub->late_trades(), 1u);  // the replay is not counted as late
  auto after = rig.hub->footprint_view("BTCUSDT", 1, kBase - 30 * kMin, kBase, 1, kAll);
  ASSERT_TRUE(after);
  EXPECT_EQ(bar_times(*after), (std::vector<int64_t>{kBase - 12 * kMin, kBase - 11 * kMin, kBase - 10 * kMin}));
}

TEST(HubFootprintView, ASymbolAddedAgainIsNotAnsweredFromItsOldFlow) {
  Watched w(30'000);
  auto& hub = *w.rig.hub;
  hub.ingest_one(trade("BTCUSDT", 100, 1, kBase - 10 * kMin, 1), false);
  EXPECT_EQ(bar_times(w.footprint(kBase - 30 * kMin, kBase)), (std::vector<int64_t>{kBase - 10 * kMin}));
  // The trade is pushed to the store only, so the old flow never saw it and the late count does
  // not move.
  hub.db()->push_trade(trade("BTCUSDT", 100, 1, kBase - 20 * kMin, 2));  // stored, never in this flow
  hub.db()->flush();
  const uint64_t late = hub.late_trades();

  // Removing and adding the symbol again gives a new flow, whose replay reads the stored trade.
  hub.remove_symbol("BTCUSDT");
  ASSERT_TRUE(w.rig.add("BTCUSDT"));
  // There is one replayed event per add.
  ASSERT_TRUE(testing::eventually([&] { return w.rig.events.named("replayed").size() == 2; }));
  EXPECT_EQ(hub.late_trades(), late);  // nothing but the replay told the views
  // The stamp matches the old one, yet the answer holds the stored bar that only the new flow has.
  EXPECT_EQ(bar_times(w.footprint(kBase - 30 * kMin, kBase)),
            (std::vector<int64_t>{kBase - 20 * kMin, kBase - 10 * kMin}));
}

TEST(HubFootprintView, BarsPrunedAwayLeaveTheCache) {
  constexpr int64_t kDay = 86'400'000;
  Watched w(3 * kDay - 11 * kMin);  // the three days kept begin 11 minutes before kBase
  auto& hub = *w.rig.hub;
  hub.ingest_one(trade("BTCUSDT", 100, 1, kBase - 10 * kMin, 1), false);
  hub.ingest_one(trade("BTCUSDT", 100, 1, kBase - 5 * kMin, 2), false);
  EXPECT_EQ(w.footprint(kBase - 30 * kMin, kBase)["bars"].size(), 2u);
  // Four minutes later the kept window starts 7 minutes before kBase, so the bar at -10 min is
  // pruned and the buffer start rises.
  w.rig.clock.advance(4 * kMin);
  hub.prune();
  // The cached closed part carries the old buffer start, so it is not used, and the pruned bar is
  // gone.
  EXPECT_EQ(bar_times(w.footprint(kBase - 30 * kMin, kBase)), (std::vector<int64_t>{kBase - 5 * kMin}));
}

TEST(HubFootprintView, ALongWaitForTheSymbolLockIsLogged) {
  auto& log = streams::testing::CapturedLog::get();
  log.clear();
  Watched w(30'000);
  auto f = w.rig.hub->flow("BTCUSDT");
  std::thread viewer;
  {
    // The test holds the symbol lock while advancing the rig clock in 250 ms steps, and the view
    // measures its wait on that clock.
    std::lock_guard hold(f->mutex);
    viewer = std::thread([&] { (void)w.rig.hub->footprint_view("BTCUSDT", 1, kBase - kMin, kBase + kMin, 1, kAll); });
    for (int i = 0; i < 4; ++i) {  // the viewer waits through at least the last of these
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      w.rig.clock.advance(250);
    }
  }
  viewer.join();
  auto lines = log.matching("slow call: footprint BTCUSDT waited ");
  // The wait goes past kSlowLockMs once, so exactly one line is logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("INFO tarnwick::hub")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("0 ms for the symbol lock")) << lines[0];  // 250, 500, 750 or 1000
}

TEST(HubSignalsHistory, ASymbolWithoutTradesHasTooLittleHistory) {
  Watched w(30'000);
  auto& hub = *w.rig.hub;
  // With no trades there are no complete bars: the result is insufficient_history, warm_from 0, an
  // empty signal list and the group echoed back.
  auto r = hub.signals_history("BTCUSDT", 1, kBase - 60 * kMin, kBase, 2, kAll, nullptr);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["signals"], json::array());
  EXPECT_EQ((*r)["warm_from"], 0);
  EXPECT_EQ((*r)["notice"], "insufficient_history");
  EXPECT_EQ((*r)["group"], 2);

  // A bar length of 0 and a row grouping of 0 each fail the shape check.
  for (auto [tf, group] : {std::pair<int64_t, int64_t>{0, 1}, {1, 0}}) {
    auto bad = hub.signals_history("BTCUSDT", tf, 0, kBase, group, kAll, nullptr);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "bad timeframe or row size");
  }
  // A non-numeric stats_window fails when the config is read.
  EXPECT_FALSE(hub.signals_history("BTCUSDT", 1, 0, kBase, 1, kAll, json{{"stats_window", "many"}}));
  auto gone = hub.signals_live("ETHUSDT", 1, 1, kAll, nullptr);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "ETHUSDT is not on the watchlist");
}

TEST(HubSignalsHistory, IsCachedUntilALateTrade) {
  Watched w(30'000);
  auto& hub = *w.rig.hub;
  hub.ingest_one(trade("BTCUSDT", 100, 1, kBase - 60 * kMin, 1), false);
  // Mask 1 names one venue only, so no venue shares are sought.
  auto history = [&] { return *hub.signals_history("BTCUSDT", 1, kBase - 30 * kMin, kBase, 1, 1, nullptr); };
  const json first = history();
  EXPECT_EQ(first["notice"], "insufficient_history");
  // The warm-up reached back to the single trade at -60 min.
  EXPECT_EQ(first["warm_from"], kBase - 60 * kMin);

  // Ten bars are slipped in behind ingest. The stamp stays, so the cached result returns
  // unchanged.
  for (int k = 0; k < 10; ++k) w.behind_ingest(trade("BTCUSDT", 100, 1, kBase - (50 - k) * kMin, 10 + k));
  EXPECT_EQ(history(), first);  // served from the cache
  // A backfilled trade raises the stamp, and the recompute sees it along with the ten slipped-in
  // bars.
  hub.ingest_one(trade("BTCUSDT", 100, 1, kBase - 35 * kMin, 30), false);
  EXPECT_EQ(history()["notice"], nullptr);  // twelve bars now warm the engine
}

TEST(HubViews, ExtremeRequestValuesAnswerWithoutOverflow) {
  Watched w(30'000);
  auto& hub = *w.rig.hub;
  hub.ingest_one(trade("BTCUSDT", 100, 1, kBase - 10 * kMin, 1), false);
  // Extreme bar lengths, range ends and groupings, with both settings at UINT64_MAX, must all
  // succeed; this rests on the saturating arithmetic and the clamp.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kLow = std::numeric_limits<int64_t>::min();
  const json huge = {{"stats_window", std::numeric_limits<uint64_t>::max()},
                     {"fade_after_bars", std::numeric_limits<uint64_t>::max()}};
  for (int64_t tf : {int64_t{1}, kMax}) {
    // Each range is tried both in order and reversed.
    for (auto [from, to] : {std::pair{kLow, kMax}, std::pair{kMax, kLow}}) {
      EXPECT_TRUE(hub.footprint_view("BTCUSDT", tf, from, to, kMax, 0xFFFFFFFF));
      EXPECT_TRUE(hub.signals_history("BTCUSDT", tf, from, to, kMax, 0xFFFFFFFF, huge));
    }
    EXPECT_TRUE(hub.signals_live("BTCUSDT", tf, kMax, 0xFFFFFFFF, huge));
  }
}

// Three rows bought in a row, nothing sold below them: a stacked imbalance once the engine knows
// the typical row volume.
void stacked_buys(HubRig& rig, int64_t ts, int64_t first_id) {
  // Three live trades, one ms apart, at prices 100, 101 and 102.
  for (int i = 0; i < 3; ++i) rig.hub->ingest_one(trade("BTCUSDT", 100 + i, 1, ts + i, first_id + i), true);
}

bool has_stacked_imbalance(const json& live) {
  for (const auto& s : live["live"])
    if (s["kind"] == "stacked_imbalance") return true;
  return false;
}

TEST(HubSignalsLive, ReusesItsEngineWithinAMinuteAndRebuildsWhenABarCloses) {
  // A tick of 1.0 puts each of the three prices on its own row. The clock is at kBase+10 s.
  Watched w(10'000, 1.0);
  auto& hub = *w.rig.hub;
  auto live = [&] {
    auto r = hub.signals_live("BTCUSDT", 1, 1, 1, nullptr);
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
  };
  stacked_buys(w.rig, kBase + 1'000, 1);
  // The engine is built before any closed bar exists, so it has seen fewer than min_warmup bars
  // and judges nothing.
  const json cold = live();  // built over no closed bars: too few to judge
  EXPECT_EQ(cold["closed_through"], kBase - kMin);
  EXPECT_EQ(cold["live"], json::array());

  // Twelve closed one-minute bars are backfilled after the engine was built.
  for (int k = 1; k <= 12; ++k) hub.ingest_one(trade("BTCUSDT", 100, 1, kBase - k * kMin, 100 + k), false);
  // At kBase+30 s the closed bars are the same and the engine is 20 s old, so it is reused and the
  // backfill stays unseen.
  w.rig.clock.advance(20'000);
  EXPECT_EQ(live()["live"], json::array());  // the same engine, which has still seen nothing

  // At kBase+70 s the newest closed bar opens at kBase, so closed_through moves and the engine is
  // rebuilt over the backfill and the first stacked buys.
  w.rig.clock.advance(40'000);  // the bar closes
  stacked_buys(w.rig, kBase + kMin + 1'000, 200);
  const json warm = live();
  EXPECT_EQ(warm["closed_through"], kBase);
  EXPECT_TRUE(has_stacked_imbalance(warm)) << warm.dump();
  // Signals on the forming bar come marked as provisional.
  for (const auto& s : warm["live"]) EXPECT_TRUE(s["provisional"].get<bool>());
}

TEST(HubSignalsLive, AnEngineOlderThanAMinuteIsRebuiltWithinTheBar) {
  Watched w(10'000, 1.0);
  auto& hub = *w.rig.hub;
  auto live = [&] { return *hub.signals_live("BTCUSDT", 5, 1, 1, nullptr); };
  stacked_buys(w.rig, kBase + 1'000, 1);
  EXPECT_EQ(live()["live"], json::array());
  // Twelve 5-minute bars are backfilled after the engine was built.
  for (int k = 1; k <= 12; ++k) hub.ingest_one(trade("BTCUSDT", 100, 1, kBase - k * 5 * kMin, 100 + k), false);
  w.rig.clock.advance(60'000);
  // closed_through is unchanged, and at exactly 60000 ms old the engine still counts as fresh.
  EXPECT_EQ(live()["live"], json::array());  // exactly a minute old: still reused
  w.rig.clock.advance(1);
  // One more millisecond makes the engine stale, so it is rebuilt over the backfill and finds the
  // imbalance.
  EXPECT_TRUE(has_stacked_imbalance(live()));
}

}  // namespace
}  // namespace tw::hub
