/*
 * Exercises the alert engine over a real database in a temporary folder, driven by a virtual clock
 * and a sink that collects "alert" events. The fixture's restart() builds a fresh Engine on the
 * same database, so a test can save rules, fire them and reload to check what reached the "alerts"
 * and "alertlog" keys. The tests cover several areas: trade rules (crossings primed per exchange
 * and market, cooldowns, one-shot rules, whales), the stored rule list and log, the single
 * background drain, and minute price history for price_change. The last two tests cover the
 * command functions, including how they answer when the disk is full.
 */
#include "alerts/engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "alerts/commands.h"
#include "alerts/test_support.h"
#include "base/clock.h"
#include "fakes/full_disk.h"

namespace tw::alerts {
namespace {

using nlohmann::json;
using testing::Events;
using testing::rule;
using testing::TempDb;
using testing::Tr;
using testing::trade;
using types::ExchangeId;
using types::Market;

// Minute-aligned, so the price_change tests below can place trades at exact minute starts; trades
// fed without a ts keep Tr's default of 0, and cooldowns go by this clock instead.
constexpr int64_t kStart = 1'700'000'040'000;  // a whole minute

// engine is declared last, so it is destroyed before the sink it holds, the clock and the
// database.
struct EngineTest : ::testing::Test {
  TempDb tmp;
  base::VirtualClock clock{kStart};
  Events events;
  std::unique_ptr<Engine> engine;

  void SetUp() override { restart(); }
  // A new Engine has no emitter, so the sink is installed again; the old engine goes only once the
  // new one has been built over the same database.
  void restart() {
    engine = std::make_unique<Engine>(tmp.db, clock);
    engine->set_emit(events.sink());
  }
  void feed(const Tr& t) { engine->on_trade(trade(t)); }
  // ADD_FAILURE does not stop the test: a default AlertDef comes back, so the checks that follow
  // fail and report it.
  AlertDef stored(const std::string& id) {
    for (auto& d : engine->list())
      if (d.id == id) return d;
    ADD_FAILURE() << "no rule " << id;
    return {};
  }
};

// Trace: 99 primes, 101 crosses 100, 102 stays above. The Spot pair 99 then 100, and the later 101
// then 100 for the "down" rule, show that a price equal to the level counts as a crossing either
// way.
TEST_F(EngineTest, CrossingFiresOncePerSourceAfterPriming) {
  engine->save(rule("up", "price_above", {{"price", 100}}, 1));
  feed({.price = 99});
  feed({.price = 101});
  feed({.price = 102});  // still above: no new crossing
  EXPECT_EQ(events.messages(), std::vector<std::string>{"BTCUSDT crossed above 100 (now 101)"});

  // Another venue's first trade only primes its own key, even above the level; a crossing seen
  // across two venues is no crossing.
  clock.advance(5000);
  // Each of these three venues sees its first trade here, so each only primes and the count stays
  // at 1.
  feed({.price = 101, .ex = ExchangeId::Bybit});
  feed({.price = 99, .ex = ExchangeId::Okx});
  feed({.price = 101, .ex = ExchangeId::Bitget});
  EXPECT_EQ(events.messages().size(), 1u);
  // Spot is a source of its own too.
  feed({.price = 99, .market = Market::Spot});
  feed({.price = 100, .market = Market::Spot});
  EXPECT_EQ(events.messages().size(), 2u);

  // The new rule has no previous prices of its own, so the 101 below primes it; the 5 s advance
  // clears the 1 s cooldown.
  engine->save(rule("down", "price_below", {{"price", 100}}, 1));
  clock.advance(5000);
  feed({.price = 101});
  feed({.price = 100});
  EXPECT_EQ(events.messages().back(), "BTCUSDT crossed below 100 (now 100)");
}

// After the edit, the previous price kept for the rule belongs to BTCUSDT and must not be compared
// with the first ETHUSDT trade.
TEST_F(EngineTest, ARuleMovedToAnotherSymbolPrimesAgain) {
  engine->save(rule("r", "price_below", {{"price", 3000}}, 1));
  feed({.price = 65'000});  // BTCUSDT primes the rule's Binance perp source

  // The trader edits the rule to watch ETHUSDT below 3000. ETHUSDT already trades below the level:
  // its first trade only primes; a BTCUSDT price is no previous ETHUSDT price.
  engine->save(rule("r", "price_below", {{"price", 3000}}, 1, "ETHUSDT"));
  // Tr carries no symbol, so the trade is built and then renamed.
  auto eth = [&](double price) {
    auto t = trade({.price = price});
    t.symbol = "ETHUSDT";
    engine->on_trade(t);
  };
  eth(2990);
  EXPECT_TRUE(events.messages().empty());
  eth(3010);
  eth(2995);
  EXPECT_EQ(events.messages(), std::vector<std::string>{"ETHUSDT crossed below 3000 (now 2995)"});
}

// Cooldown 60 s: a crossing 59 s after the last firing is dropped, and one at exactly 60 s fires,
// so the bound is inclusive.
TEST_F(EngineTest, CooldownAndOneShot) {
  engine->save(rule("cd", "price_above", {{"price", 100}}, 60));
  feed({.price = 99});
  feed({.price = 101});
  clock.advance(59'000);
  feed({.price = 99});
  feed({.price = 101});
  EXPECT_EQ(events.messages().size(), 1u);  // the second crossing came 59 s later
  clock.advance(1000);
  feed({.price = 99});
  feed({.price = 101});
  EXPECT_EQ(events.messages().size(), 2u);
  // fired_count and last_fired are updated on the rule itself, with last_fired in clock
  // milliseconds.
  EXPECT_EQ(stored("cd").fired_count, 2);
  EXPECT_EQ(stored("cd").last_fired, clock.now_ms());

  // A one-shot rule turns itself off after its first firing, so the two later crossings, each 10 s
  // apart, fire nothing.
  AlertDef once = rule("once", "price_above", {{"price", 100}}, 1);
  once.once = true;
  engine->save(once);
  for (int i = 0; i < 3; ++i) {
    clock.advance(10'000);
    feed({.price = 99});
    feed({.price = 101});
  }
  EXPECT_EQ(stored("once").fired_count, 1);
  EXPECT_FALSE(stored("once").enabled);
  restart();
  EXPECT_FALSE(stored("once").enabled);  // the switch-off was stored
}

// Each trade is 100 × 1 = 100 of notional, above the threshold of 1. Even with cooldown 0, the ten
// trades at one clock time fire once, 999 ms later nothing fires, and 1000 ms later a second
// firing comes.
TEST_F(EngineTest, ZeroCooldownStillFiresAtMostOncePerSecond) {
  engine->save(rule("w", "whale", {{"notional", 1}}, 0));
  for (int i = 0; i < 10; ++i) feed({.price = 100});
  EXPECT_EQ(events.messages().size(), 1u);
  clock.advance(999);
  feed({.price = 100});
  EXPECT_EQ(events.messages().size(), 1u);
  clock.advance(1);
  feed({.price = 100});
  EXPECT_EQ(events.messages().size(), 2u);
}

// 50000 × 19.99 = 999500 stays below 1000000. The ETHUSDT trade is ignored because the rule
// watches BTCUSDT. 50000 × 20 reaches the threshold exactly and fires.
TEST_F(EngineTest, WhaleThresholdAndOnlyItsSymbol) {
  engine->save(rule("w", "whale", {{"notional", 1'000'000}}, 1));
  feed({.price = 50'000, .size = 19.99});
  auto other = trade({.price = 50'000, .size = 40});
  other.symbol = "ETHUSDT";
  engine->on_trade(other);
  EXPECT_TRUE(events.messages().empty());
  feed({.price = 50'000, .size = 20});
  EXPECT_EQ(events.messages(), std::vector<std::string>{"BTCUSDT whale BUY $1000000 @ 50000 (binance:perp)"});
  auto& e = events.got.at(0);
  // Comparing dumps checks that the payload has exactly these five keys; nlohmann objects keep
  // their keys sorted, so the order of writing does not matter.
  EXPECT_EQ(e.dump(), json({{"id", "w"}, {"kind", "whale"}, {"msg", e["msg"]}, {"symbol", "BTCUSDT"},
                            {"ts", clock.now_ms()}})
                          .dump());
}

// fire() returns false both for a disabled rule and for an id that no rule has, and neither emits
// anything.
TEST_F(EngineTest, DisabledOrUnknownRulesDoNotFire) {
  AlertDef off = rule("off", "whale", {{"notional", 1}}, 1);
  off.enabled = false;
  engine->save(off);
  feed({.price = 100});
  EXPECT_FALSE(engine->fire("off", "m"));
  EXPECT_FALSE(engine->fire("nobody", "m"));
  EXPECT_TRUE(events.messages().empty());
}

// Saving an existing id replaces the rule at its position and keeps the fired_count and last_fired
// it was given; a new id is appended at the end.
TEST_F(EngineTest, SaveReplacesInPlaceAppendsAndDeleteRemovesAllWithTheId) {
  engine->save(rule("a", "whale", {{"notional", 1}}));
  engine->save(rule("b", "whale", {{"notional", 2}}));
  AlertDef again = rule("a", "price_above", {{"price", 5}});
  again.fired_count = 9;
  again.last_fired = 123;
  engine->save(again);
  auto list = engine->list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "a");
  EXPECT_EQ(list[0].kind, "price_above");
  EXPECT_EQ(list[0].fired_count, 9);
  EXPECT_EQ(list[0].last_fired, 123);
  EXPECT_EQ(list[1].id, "b");

  const std::string stored_before = tmp.kv("alerts");
  engine->remove("nobody");
  EXPECT_EQ(tmp.kv("alerts"), stored_before);
  // The exact stored form: ten keys per rule in this order, with defaults once false, note "" and
  // counters at 0.
  EXPECT_EQ(stored_before,
            R"([{"id":"a","symbol":"BTCUSDT","kind":"price_above","enabled":true,"once":false,"cooldown_s":60,)"
            R"("params":{"price":5},"note":"","last_fired":123,"fired_count":9},)"
            R"({"id":"b","symbol":"BTCUSDT","kind":"whale","enabled":true,"once":false,"cooldown_s":60,)"
            R"("params":{"notional":2},"note":"","last_fired":0,"fired_count":0}])");

  // Two stored rules may share an id (written by hand or by an older page): both go.
  tmp.db->kv_set("alerts", "[" + json(to_json(rule("x", "whale", {}))).dump() + "," +
                               json(to_json(rule("y", "whale", {}))).dump() + "," +
                               json(to_json(rule("x", "bar_delta", {}))).dump() + "]");
  // restart() reads the hand-written list; remove() must then drop both "x" entries, and the
  // second restart shows that the removal was stored.
  restart();
  engine->remove("x");
  ASSERT_EQ(engine->list().size(), 1u);
  EXPECT_EQ(engine->list()[0].id, "y");
  restart();
  EXPECT_EQ(engine->list().size(), 1u);
}

// bad lacks once, params and the other keys, so it cannot be read: it is counted by
// unreadable_rules and left out of list(). alert_symbols reads the database directly and still
// gives only the readable symbols.
TEST_F(EngineTest, StoredListWithOneMalformedElementKeepsTheRest) {
  const std::string good1 = json(to_json(rule("g1", "whale", {{"notional", 5}}, 60, "ETHUSDT"))).dump();
  const std::string good2 = json(to_json(rule("g2", "whale", {{"notional", 5}}, 60, "BTCUSDT"))).dump();
  const std::string bad = R"({"id":"bad","symbol":"SOLUSDT","kind":"whale","enabled":true,"cooldown_s":1})";
  tmp.db->kv_set("alerts", "[" + good1 + "," + bad + "," + good2 + "]");
  restart();
  ASSERT_EQ(engine->list().size(), 2u);
  EXPECT_EQ(engine->unreadable_rules(), 1u);
  EXPECT_EQ(alert_symbols(*tmp.db), (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));

  // Writing the list back keeps the element it could not read.
  engine->save(rule("g3", "whale", {{"notional", 5}}));
  // The raw unreadable element is written back next to the readable ones, so saving g3 does not
  // lose it.
  auto text = tmp.kv("alerts");
  EXPECT_NE(text.find(R"("id":"bad")"), std::string::npos) << text;
  restart();
  EXPECT_EQ(engine->list().size(), 3u);
  EXPECT_EQ(engine->unreadable_rules(), 1u);
  // Deleting its id is how it goes away.
  engine->remove("bad");
  restart();
  EXPECT_EQ(engine->unreadable_rules(), 0u);

  // A value that is not JSON, or a log that is not an array, loads as empty instead of failing.
  tmp.db->kv_set("alerts", "not json");
  tmp.db->kv_set("alertlog", "{}");
  restart();
  EXPECT_TRUE(engine->list().empty());
  EXPECT_EQ(engine->log(), json::array());
  EXPECT_TRUE(alert_symbols(*tmp.db).empty());
}

// Only enabled rules count, and the ETHUSDT duplicate appears once, in sorted order.
TEST_F(EngineTest, AlertSymbolsOfEnabledRulesSortedOnce) {
  AlertDef off = rule("4", "whale", {}, 60, "SOLUSDT");
  off.enabled = false;
  for (const auto& d : {rule("1", "whale", {}, 60, "ETHUSDT"), rule("2", "whale", {}, 60, "BTCUSDT"),
                        rule("3", "whale", {}, 60, "ETHUSDT"), off})
    engine->save(d);
  EXPECT_EQ(alert_symbols(*tmp.db), (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));
}

TEST_F(EngineTest, LogKeepsThe300NewestAndClears) {
  engine->save(rule("w", "whale", {{"notional", 1}}, 1));
  // 301 firings, 1 s apart, against a cap of 300: the oldest is dropped. The log is newest first,
  // so log[299] is 299 s older than log[0].
  for (int i = 0; i < 301; ++i) {
    clock.advance(1000);
    feed({.price = 100});
  }
  json log = engine->log();
  ASSERT_EQ(log.size(), 300u);
  EXPECT_EQ(log[0]["ts"], clock.now_ms());
  EXPECT_EQ(log[299]["ts"], clock.now_ms() - 299'000);
  restart();
  EXPECT_EQ(engine->log(), log);  // stored whole

  engine->clear_log();
  EXPECT_EQ(engine->log(), json::array());
  EXPECT_EQ(tmp.kv("alertlog"), "[]");
  restart();
  EXPECT_EQ(engine->log(), json::array());
}

// With a background runner installed, a firing updates memory at once, but its database writes and
// its emit wait for a queued job. Firings made while a job is pending join that job instead of
// queuing another.
TEST_F(EngineTest, FiringsWriteAndEmitOffTheFiringThreadOnce) {
  std::vector<std::function<void()>> jobs;
  engine->set_background([&](std::function<void()> job) { jobs.push_back(std::move(job)); });
  engine->save(rule("w", "whale", {{"notional", 1}}, 1));
  const std::string rules_before = tmp.kv("alerts");
  for (int i = 0; i < 3; ++i) {
    clock.advance(1000);
    // Sizes 1, 2 and 3 at price 100 give notionals of $100, $200 and $300, so the order of the
    // emitted messages shows the firing order.
    feed({.price = 100, .size = double(i + 1)});
  }
  ASSERT_EQ(jobs.size(), 1u);  // one drain for the burst
  EXPECT_EQ(tmp.kv("alerts"), rules_before);
  EXPECT_EQ(tmp.kv("alertlog"), "<absent>");
  EXPECT_TRUE(events.messages().empty());
  EXPECT_EQ(engine->log().size(), 3u);  // memory is current at once

  jobs[0]();
  EXPECT_EQ(events.messages(), (std::vector<std::string>{"BTCUSDT whale BUY $100 @ 100 (binance:perp)",
                                                         "BTCUSDT whale BUY $200 @ 100 (binance:perp)",
                                                         "BTCUSDT whale BUY $300 @ 100 (binance:perp)"}));
  EXPECT_EQ(json::parse(tmp.kv("alertlog")).size(), 3u);
  EXPECT_EQ(json::parse(tmp.kv("alerts"))[0]["fired_count"], 3);

  // The next firing starts a new drain.
  clock.advance(1000);
  // The first job has run, so this firing queues a second one.
  feed({.price = 100});
  ASSERT_EQ(jobs.size(), 2u);
  jobs[1]();
  EXPECT_EQ(json::parse(tmp.kv("alertlog")).size(), 4u);
}

// With no background runner set, the writes happen during the firing itself, and a null emitter
// does not stop them.
TEST_F(EngineTest, FiringWithoutEmitterStillStores) {
  engine->set_emit(nullptr);
  engine->save(rule("w", "whale", {{"notional", 1}}, 1));
  feed({.price = 100});
  EXPECT_EQ(json::parse(tmp.kv("alertlog")).size(), 1u);
  EXPECT_EQ(json::parse(tmp.kv("alerts"))[0]["fired_count"], 1);
}

// Window 60 needs history covering 30 minutes. At minute 29 the answer is nullopt. A trade in
// minute 30, even at its last millisecond, gives (100, 102). A trade stamped earlier in that same
// minute but fed later replaces that minute's price. A symbol never traded also gives nullopt.
TEST_F(EngineTest, PriceChangeNeedsHalfTheWindow) {
  feed({.price = 100, .ts = kStart});
  feed({.price = 101, .ts = kStart + 29 * 60'000});
  EXPECT_FALSE(engine->price_change("BTCUSDT", 60));
  feed({.price = 102, .ts = kStart + 30 * 60'000 + 59'999});
  EXPECT_EQ(engine->price_change("BTCUSDT", 60), std::make_pair(100.0, 102.0));
  feed({.price = 103, .ts = kStart + 30 * 60'000});  // same minute: replaces its price
  EXPECT_EQ(engine->price_change("BTCUSDT", 60), std::make_pair(100.0, 103.0));
  EXPECT_FALSE(engine->price_change("ETHUSDT", 60));
}

// Several venues' streams interleave at every minute boundary: a slower venue's trades of the
// minute just ended still arrive after the faster venue's first trades of the new one. Those late
// trades must not cost history entries, or a day's window is never half covered.
TEST_F(EngineTest, LateTradesOfTheEndedMinuteKeepTheHistoryOneEntryAMinute) {
  // In each minute m, on-time trades at open+1..open+4 alternate with three Okx trades stamped 5
  // ms before the open, so in minute m−1, at price 100+m−0.5. Minute 0's last arrival is therefore
  // 100.5, fed during minute 1.
  constexpr int64_t kMinutes = 800;
  for (int64_t m = 0; m < kMinutes; ++m) {
    const int64_t open = kStart + m * 60'000;
    const double price = 100 + double(m);
    feed({.price = price, .ts = open + 1});
    for (int i = 0; i < 3; ++i) {
      feed({.price = price - 0.5, .ts = open - 5, .ex = ExchangeId::Okx});  // late, of the minute before
      feed({.price = price, .ts = open + 2 + i});
    }
  }
  // A 24-hour window needs 720 minutes of history; 800 were seen live. The first minute's price is
  // the last one that arrived for it: the late trade of minute 0 seen during minute 1.
  auto change = engine->price_change("BTCUSDT", 1440);
  ASSERT_TRUE(change);
  EXPECT_EQ(*change, std::make_pair(100.5, 100.0 + double(kMinutes - 1)));

  // A late trade is not the latest price either.
  feed({.price = 1, .ts = kStart + (kMinutes - 1) * 60'000 - 5, .ex = ExchangeId::Okx});
  EXPECT_EQ(engine->price_change("BTCUSDT", 60)->second, 100.0 + double(kMinutes - 1));
}

// alerts_list gives each rule the same ten keys as the stored form; delete and clear_log answer
// JSON null on success.
TEST_F(EngineTest, SaveCommandChecksAndUpperCases) {
  AlertDef d = rule("c", "price_above", {{"price", 100}}, 60, "btcusdt");
  auto saved = alert_save(*engine, d);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->symbol, "BTCUSDT");
  EXPECT_EQ(stored("c").symbol, "BTCUSDT");

  d.id = "bad";
  d.symbol = "bad symbol";
  auto refused = alert_save(*engine, d);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid symbol");
  EXPECT_EQ(engine->list().size(), 1u);

  auto listed = alerts_list(*engine);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0]["symbol"], "BTCUSDT");
  EXPECT_EQ((*listed)[0].size(), 10u);
  EXPECT_EQ(alert_delete(*engine, "c"), json(nullptr));
  EXPECT_EQ(*alerts_list(*engine), json::array());
  EXPECT_EQ(alert_clear_log(*engine), json(nullptr));
  EXPECT_EQ(*alert_log(*engine), json::array());
}

// A rule is stored with its id or not at all, and a store that fails is never answered as a save.
TEST(AlertCommands, ARuleWithoutAnIdIsRefusedAndAFailedStoreIsAnError) {
  // While disk.fill(true) is set, database writes fail with "database or disk is full". The engine
  // here is built without a clock argument.
  fakes::FullDisk disk;
  TempDb tmp;
  {
    Engine engine(tmp.db);
    auto no_id = alert_save(engine, rule("", "price_above", {{"price", 100}}));
    ASSERT_FALSE(no_id);
    EXPECT_EQ(no_id.error().message, "an alert needs an id");
    EXPECT_TRUE(engine.list().empty());
    ASSERT_TRUE(alert_save(engine, rule("kept", "price_above", {{"price", 100}})));

    disk.fill(true);
    // "applied but not saved": the in-memory list changes, but the call still answers an error
    // because the write failed.
    auto lost = alert_save(engine, rule("lost", "price_above", {{"price", 200}}));
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message, "alert applied but not saved: database or disk is full");
    auto removed = alert_delete(engine, "kept");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().message.starts_with("alert removed but not saved: ")) << removed.error().message;
    EXPECT_FALSE(alert_clear_log(engine));
    disk.fill(false);
  }
  // The engine in the block above was destroyed first; only the save made before the disk filled
  // reached the database, and the failed delete of "kept" did not.
  Engine restarted(tmp.db);
  const auto rules = restarted.list();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].id, "kept");
}

}  // namespace
}  // namespace tw::alerts
