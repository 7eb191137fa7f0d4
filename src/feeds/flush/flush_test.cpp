/*
 * Tests the flush detector through on_second, seed, unfilled and its public state fields, setting
 * coins' bars, RSI and cool-downs directly instead of replaying real seconds. A Scene builds
 * filler coins that only make up the median and small caps that carry price records and so can
 * signal; its eval presets last_min and last_sec so that the next call is the first second of
 * minute m + 1 and evaluates exactly minute m. The cases cover the median and its threshold, the
 * start, signal and end sequence, the volume and cool-down filters, trigger choice, the gap reset,
 * bar trimming, the limits parser, kline parsing, seeding, the hourly RSI advance and the fixed
 * rule.
 */
#include "feeds/flush/flush.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/json.h"

namespace tw::feeds::flush {
namespace {

using nlohmann::json;

// 2026-12-15 12:00 UTC as a minute number; the evaluations below complete minutes around it.
constexpr int64_t kNoonMin = 1'797'336'000'000 / 60'000;
// The minute most tests evaluate; bars reaching back to kM - 61 are placed relative to it.
constexpr int64_t kM = kNoonMin + 30;

// Indices up to 8999 keep four digits, e.g. F1000USDT for i = 0, so the names also sort in index
// order.
std::string filler(int i) { return "F" + std::to_string(1000 + i) + "USDT"; }

// A detector with `n` coins whose 60-minute change at minute m is close_now / 100 - 1; they are not
// among the price records of a call (they only make the median), so they never signal.
struct Scene {
  // Default Limits instead of limits::L(), so no test depends on TARNWICK_FLUSH_TEST.
  Flush f{Limits{}};
  std::vector<PriceRec> recs;

  void fillers(int n, double close_now, int64_t m) {
    for (int i = 0; i < n; ++i) {
      // operator[] reuses an existing coin, so a second call only rewrites its bars and keeps RSI,
      // cool-down and seeding.
      Coin& c = f.coins[filler(i)];
      // These two bars alone give the hourly change: close_now 95 against 100 is -5 %, the median
      // when every filler is alike.
      c.bars = {{m - 61, 100, 100, 100}, {m, close_now, close_now, close_now}};
    }
  }
  // A small cap: bars from minute `from` to m at 100, an RSI far below 55, and a price record.
  Coin& small_cap(const std::string& symbol, double volume, int64_t m, int64_t from) {
    Coin& c = f.coins[symbol];
    // Clearing first lets a symbol be rebuilt from scratch even if the map already holds it.
    c.bars.clear();
    for (int64_t x = from; x <= m; ++x) c.bars.push_back({x, 100, 100, 100});
    // Zero average gain keeps the RSI at 0 unless the provisional close rises above 100; a close
    // of 104 gives 100 - 100 / (4/13 + 1), about 23.5, still under 55.
    c.rsi = Rsi{0, 1, 100, 0};
    // The record's price stays 100 even where a test raises the last bar; the signal's price field
    // (104 below) follows the bar's close.
    recs.push_back({symbol, 100, volume});
    return c;
  }
  // Evaluates minute m (the call is the first of minute m + 1).
  std::vector<json> eval(int64_t m, int64_t ms_into_next = 0) {
    // With last_sec at the final second of minute m, the call is a one-second step into a new
    // minute: no gap reset, and minute m is the one evaluated.
    f.last_min = m;
    f.last_sec = (m + 1) * 60 - 1;
    return f.on_second((m + 1) * 60'000 + ms_into_next, recs);
  }
};

std::vector<std::string> types(const std::vector<json>& events) {
  std::vector<std::string> out;
  // Adds ":symbol" when the event has one, so a whole event list compares as one vector of labels.
  for (const json& e : events) out.push_back(e["type"].get<std::string>() + (e.contains("symbol") ? ":" + e["symbol"].get<std::string>() : ""));
  return out;
}

TEST(FlushMedian, NeedsAHundredCoins) {
  Scene s;
  s.fillers(99, 95, kM);
  EXPECT_TRUE(s.eval(kM).empty());
  // counted records the changes gathered even when there are too few for a median.
  EXPECT_EQ(s.f.counted, 99u);
  EXPECT_EQ(s.f.state(0)["warming_up"], true);
  EXPECT_EQ(s.f.state(0)["market_pct"], nullptr);

  // Filler 99 is new and reaches kMinCoins; the first 99 get the same bars again.
  s.fillers(100, 95, kM);
  auto events = s.eval(kM);
  ASSERT_EQ(types(events), (std::vector<std::string>{"start"}));
  EXPECT_NEAR(*s.f.market, -5, 1e-9);
  EXPECT_EQ(events[0]["coins"], 100);
  EXPECT_EQ(s.f.state(0)["warming_up"], false);
}

TEST(FlushMedian, MedianOfAnEvenCountIsTheMeanOfTheMiddleTwo) {
  Scene s;
  s.fillers(100, 100, kM);
  for (int i = 0; i < 50; ++i) s.f.coins[filler(i)].bars.back().close = 90;  // -10 % for half, 0 % for the rest
  s.f.coins[filler(0)].bars.back().close = std::nan("");                       // sorts lowest, never breaks the sort
  s.eval(kM);
  // Sorted, the middle pair holds -10 and 0, whose mean is -5; the NaN stays among the low half.
  EXPECT_NEAR(*s.f.market, -5, 1e-9);
}

TEST(FlushMedian, TheThresholdStartsAndAnythingAboveEnds) {
  struct Case {
    double close;  // every coin's close against 100 an hour earlier
    bool running_before;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {97, false, {"start"}},    // -3.0 (the product rounds a hair below): at the threshold
      {97.01, false, {}},        // -2.99: nothing
      {97.01, true, {"end"}},    // -2.99 ends a running flush
      {97, true, {}},            // -3.0 keeps it running
  };
  for (const Case& c : cases) {
    Scene s;
    s.fillers(100, c.close, kM);
    if (c.running_before) {
      // A flush already running since five minutes earlier, with depth and signals set, so an end
      // has something to report.
      s.f.running = (kM - 5) * 60'000;
      s.f.depth = -4;
      s.f.signals = 2;
    }
    EXPECT_EQ(types(s.eval(kM)), c.want) << c.close << (c.running_before ? " running" : "");
  }
  // Equality itself counts: a threshold exactly at the computed median starts.
  Scene s;
  s.fillers(100, 97.5, kM);
  const double median = (97.5 / 100 - 1) * 100;
  // Assigning a new Flush drops every coin, so the fillers are added again under the new limits.
  s.f = Flush(Limits{median, 55});
  s.fillers(100, 97.5, kM);
  EXPECT_EQ(types(s.eval(kM)), (std::vector<std::string>{"start"}));
}

TEST(FlushRun, StartAndSignalsInOneMinuteThenOnlyTheEnd) {
  Scene s;
  // Twenty records with far larger volume make up the most-traded share that is skipped, so
  // SIGUSDT is outside it; having no bars, they cannot signal themselves.
  for (int i = 0; i < 20; ++i) s.recs.push_back({"BIG" + std::to_string(i) + "USDT", 100, 1e10});  // the most traded
  s.fillers(100, 95, kM);
  Coin& sig = s.small_cap("SIGUSDT", 5e6, kM, kM - 9);
  // The 5-minute low of 100 against a close of 104 is a 4 % rise, enough for the (5, 3) trigger.
  sig.bars.back() = {kM, 100, 104, 104};  // 4 % above the 5-minute low
  auto start = s.eval(kM);
  ASSERT_EQ(types(start), (std::vector<std::string>{"start", "signal:SIGUSDT"}));
  const int64_t ts = (kM + 1) * 60'000;
  EXPECT_EQ(start[1]["trigger"], "pump");
  EXPECT_EQ(start[1]["window_min"], 5);
  EXPECT_NEAR(start[1]["move_pct"].get<double>(), 4, 1e-9);
  EXPECT_EQ(start[1]["price"], 104.0);
  EXPECT_NEAR(start[1]["stop"].get<double>(), 104 * 0.94, 1e-9);
  EXPECT_EQ(start[1]["exit_at"], ts + 3'600'000);
  EXPECT_EQ(start[1]["volume_usd"], 5e6);
  EXPECT_NEAR(start[1]["rsi"].get<double>(), 100 - 100 / ((4.0 / 14) / (13.0 / 14) + 1), 1e-9) << "the close as a provisional hour";
  EXPECT_NEAR(start[1]["market_pct"].get<double>(), -5, 1e-9);
  EXPECT_EQ(s.f.signals, 1u);
  // The cool-down is the signal's ts plus kHoldMs, the same instant as exit_at.
  EXPECT_EQ(sig.cooldown_until, ts + 3'600'000);

  // The next minute deepens the flush; then the market recovers: the end comes alone, even for a coin
  // that could signal again.
  s.fillers(100, 94, kM + 1);
  sig.bars = {{kM - 5, 100, 100, 100}, {kM + 1, 100, 104, 104}};
  EXPECT_TRUE(s.eval(kM + 1).empty()) << "the cool-down holds the coin back";
  EXPECT_NEAR(s.f.depth, -6, 1e-9);
  s.fillers(100, 100, kM + 2);
  // Clearing the cool-down shows that the end event comes alone even when the coin would pump
  // again.
  sig.cooldown_until = 0;
  sig.bars = {{kM - 5, 100, 100, 100}, {kM + 2, 100, 104, 104}};
  auto end = s.eval(kM + 2);
  ASSERT_EQ(types(end), (std::vector<std::string>{"end"}));
  // minutes is (ts + 120,000 - ts) / 60,000 = 2; depth_pct is copied from the event itself because
  // it is a computed double, checked with tolerance below.
  EXPECT_EQ(end[0], (json{{"id", "fe-" + std::to_string(ts + 120'000)}, {"ts", ts + 120'000}, {"type", "end"}, {"started", ts},
                          {"minutes", 2}, {"depth_pct", end[0]["depth_pct"]}, {"signals", 1}}));
  EXPECT_NEAR(end[0]["depth_pct"].get<double>(), -6, 1e-9);
  // last_flush keeps the summary of the finished run: start, end, depth and signal count.
  EXPECT_EQ(s.f.last_flush, (json{{"start", ts}, {"end", ts + 120'000}, {"depth_pct", end[0]["depth_pct"]}, {"signals", 1}}));
  EXPECT_FALSE(s.f.running);
}

TEST(FlushRun, TooFewCoinsEndsSilentlyAndKeepsTheLastFlush) {
  Scene s;
  s.f.last_flush = json{{"start", 1}, {"end", 2}, {"depth_pct", -4}, {"signals", 0}};
  s.fillers(100, 95, kM);
  ASSERT_EQ(types(s.eval(kM)), (std::vector<std::string>{"start"}));
  s.fillers(100, 95, kM + 1);
  // One filler without bars leaves 99 changes, so the median is withheld: the flush stops and
  // market clears without an end event or a new last_flush.
  s.f.coins[filler(0)].bars.clear();
  EXPECT_TRUE(s.eval(kM + 1).empty());
  EXPECT_FALSE(s.f.running);
  EXPECT_FALSE(s.f.market);
  EXPECT_EQ(s.f.last_flush, (json{{"start", 1}, {"end", 2}, {"depth_pct", -4}, {"signals", 0}}));
}

// Signals among `recs` while the fillers hold a flush; each candidate pumps 4 % in 5 minutes.
std::vector<std::string> signalling(const std::vector<std::pair<std::string, double>>& coins) {
  Scene s;
  s.fillers(100, 95, kM);
  // Each candidate gets ten flat bars and a last bar lifting the close to 104 from a low of 100.
  for (const auto& [symbol, volume] : coins) s.small_cap(symbol, volume, kM, kM - 9).bars.back() = {kM, 100, 104, 104};
  std::vector<std::string> out;
  for (const json& e : s.eval(kM))
    if (e["type"] == "signal") out.push_back(e["symbol"]);
  return out;
}

TEST(FlushSignals, TheMostTradedAndTheSmallestAreSkipped) {
  std::vector<std::pair<std::string, double>> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back({"C" + std::to_string(100 + i) + "USDT", 1e7 * (50 - i)});
  auto got = signalling(fifty);
  // Volumes fall from C100 to C149; ceil(50 x 0.08) = 4 skips C100 to C103, so C104 is the first
  // signal.
  ASSERT_EQ(got.size(), 46u) << "ceil(50 x 8 %) = 4 skipped";
  EXPECT_EQ(got.front(), "C104USDT");

  // With a single record, ceil(1 x 0.08) = 1 skips that very coin.
  EXPECT_TRUE(signalling({{"ONLYUSDT", 5e6}}).empty()) << "one coin is its own bar";
  std::vector<std::pair<std::string, double>> ten = {{"BIGUSDT", 1e9}, {"TIEUSDT", 1e9}, {"MINUSDT", 2e6}, {"LOWUSDT", 1'999'999}};
  for (int i = 0; i < 6; ++i) ten.push_back({"P" + std::to_string(i) + "USDT", 1e6});
  // Ten records skip one 1e9 coin; TIEUSDT equals the skipped volume and is excluded, LOWUSDT and
  // the P coins are under kMinVolumeUsd, leaving MINUSDT.
  EXPECT_EQ(signalling(ten), (std::vector<std::string>{"MINUSDT"})) << "2,000,000 qualifies; a tie with the bar does not";
}

TEST(FlushSignals, CooldownEndsAtTheHour) {
  for (const int64_t after : {-1, 0}) {
    Scene s;
    s.recs.push_back({"BIGUSDT", 1e10, 1e10});
    s.fillers(100, 95, kM);
    Coin& c = s.small_cap("SIGUSDT", 5e6, kM, kM - 9);
    c.bars.back() = {kM, 100, 104, 104};
    const int64_t ts = (kM + 1) * 60'000;
    // after = -1 leaves the cool-down one ms past ts; after = 0 puts it exactly at ts, which
    // already lets the coin through.
    c.cooldown_until = ts - after;  // a signal an hour before (ts - 3,600,000) sets ts; one ms later ts + 1
    // Two events mean the start plus one signal.
    const bool fired = types(s.eval(kM)).size() == 2;
    EXPECT_EQ(fired, after == 0) << after;
  }
}

TEST(FlushSignals, TriggerChoice) {
  struct Case {
    const char* what;
    std::vector<Bar> bars;  // before the bar of minute m, which closes at `close`
    double close;
    std::string trigger;
    int64_t window;
    double move;
  };
  // A window of w minutes is usable only when the oldest bar is at or before m - (w - 1): m - 9
  // allows 5 minutes, m - 14 the 15-minute pair, m - 59 the hour. A rise is close over the
  // window's low, a fall close over its high, the larger magnitude deciding and a tie counting as
  // a pump.
  const Case cases[] = {
      {"(15, 8) beats (5, 3)", {{kM - 20, 100, 100, 100}, {kM - 12, 92, 100, 100}, {kM - 3, 97, 100, 100}}, 100, "pump", 15, (100.0 / 92 - 1) * 100},
      {"(15, 5) both sides: the larger move up", {{kM - 20, 100, 100, 100}, {kM - 10, 94, 100, 100}, {kM - 8, 100, 106.5, 100}}, 100, "pump", 15, (100.0 / 94 - 1) * 100},
      {"(15, 5) both sides: the larger move down", {{kM - 20, 100, 100, 100}, {kM - 10, 94, 100, 100}, {kM - 8, 100, 107, 100}}, 100, "dump", 15, (100.0 / 107 - 1) * 100},
      {"a tie goes up", {{kM - 20, 96, 96, 96}, {kM - 10, 64, 96, 96}, {kM - 8, 96, 192, 96}}, 96, "pump", 15, 50},
      {"oldest bar at m - 9: the 5-minute trigger only", {{kM - 9, 100, 100, 100}, {kM - 7, 80, 100, 100}, {kM - 3, 96, 100, 100}}, 100, "pump", 5, (100.0 / 96 - 1) * 100},
      {"oldest bar at m - 14: the 15-minute ones too", {{kM - 14, 100, 100, 100}, {kM - 7, 80, 100, 100}, {kM - 3, 96, 100, 100}}, 100, "pump", 15, 25},
      {"oldest bar at m - 59: the hour too", {{kM - 59, 100, 100, 100}, {kM - 40, 50, 100, 100}, {kM - 3, 100, 100, 100}}, 100, "pump", 60, 100},
  };
  for (const Case& c : cases) {
    Scene s;
    s.recs.push_back({"BIGUSDT", 1e10, 1e10});
    s.fillers(100, 95, kM);
    Coin& coin = s.small_cap("SIGUSDT", 5e6, kM, kM);
    coin.bars.assign(c.bars.begin(), c.bars.end());
    coin.bars.push_back({kM, c.close, c.close, c.close});
    // last_close equals the close, so the provisional RSI sees no change and stays at 0.
    coin.rsi = Rsi{0, 1, c.close, 0};
    auto events = s.eval(kM);
    ASSERT_EQ(events.size(), 2u) << c.what;
    EXPECT_EQ(events[1]["trigger"], c.trigger) << c.what;
    EXPECT_EQ(events[1]["window_min"], c.window) << c.what;
    EXPECT_NEAR(events[1]["move_pct"].get<double>(), c.move, 1e-9) << c.what;
  }
}

TEST(FlushSignals, UnreadableLowNeverMakesAnInfiniteMove) {
  Scene s;
  s.recs.push_back({"BIGUSDT", 1e10, 1e10});
  s.fillers(100, 95, kM);
  Coin& c = s.small_cap("SIGUSDT", 5e6, kM, kM - 9);
  // bars[3] is minute kM - 6, inside the 15- and 60-minute windows; the coin then gives no signal
  // at all.
  c.bars[3].low = 0;  // a kline whose low did not parse
  auto events = s.eval(kM);
  EXPECT_EQ(types(events), (std::vector<std::string>{"start"}));
}

TEST(FlushSignals, RsiAtTheMaximumQualifies) {
  struct Case {
    double gain, loss;
    bool fires;
  };
  // (11 x 13 / 14) / (9 x 13 / 14) gives exactly 55; 5501 / 4499 about 55.01; no loss is 100.
  for (const Case& c : {Case{11, 9, true}, Case{5501, 4499, false}, Case{1, 0, false}}) {
    Scene s;
    s.recs.push_back({"BIGUSDT", 1e10, 1e10});
    s.fillers(100, 95, kM);
    Coin& coin = s.small_cap("SIGUSDT", 5e6, kM, kM - 9);
    coin.bars.back() = {kM, 100, 104, 104};
    // With no change, both averages are scaled by 13/14, so the RSI is 100 - 100 / (gain / loss +
    // 1): 11/9 gives 55.
    coin.rsi = Rsi{c.gain, c.loss, 104, 0};  // the provisional close equals the last: no change
    auto events = s.eval(kM);
    EXPECT_EQ(events.size() == 2, c.fires) << c.gain << "/" << c.loss;
    if (c.fires) {
      EXPECT_EQ(events[1]["rsi"], 55.0);
    }
  }
  // No loss at all is read as 100, not as a division by zero.
  EXPECT_EQ((Rsi{1, 0, 0, 0}).value(), 100);
}

TEST(FlushIds, NameTheEndOfTheMinute) {
  // The minute ending 2026-12-15 12:01:00.000 UTC.
  const int64_t ts = 1'797'336'060'000;
  const int64_t m = ts / 60'000 - 1;
  Scene s;
  s.recs.push_back({"BIGUSDT", 1e10, 1e10});
  s.fillers(100, 95, m);
  s.small_cap("XYZUSDT", 5e6, m, m - 9).bars.back() = {m, 100, 104, 104};
  // Calling 400 ms into the next minute shows that ids and ts use the minute's end, not the call's
  // time.
  auto events = s.eval(m, 400);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["id"], "fs-1797336060000");
  EXPECT_EQ(events[0]["ts"], ts);
  EXPECT_EQ(events[1]["id"], "fg-1797336060000-XYZUSDT");
  // The serialised event begins with "coins", which sorts before "id".
  EXPECT_EQ(events[0].dump().substr(0, 15), R"({"coins":100,"i)") << "keys in ascending order";
}

TEST(FlushSecond, AGapOfMoreThan90sResetsEveryCoin) {
  for (const int64_t gap : {90'000, 91'000}) {
    Flush f{Limits{}};
    const int64_t t0 = kM * 60'000 + 10'000;
    // The first call creates AUSDT and its bar; the fields set below are what a reset must clear.
    f.on_second(t0, {{"AUSDT", 1, 1e7}});
    Coin& c = f.coins["AUSDT"];
    c.rsi = Rsi{1, 1, 1, 0};
    c.seeded = true;
    c.retry_at = 5;
    c.cooldown_until = 7;
    f.market = -1;
    f.running = 3;
    f.counted = 120;
    auto events = f.on_second(t0 + gap, {});
    EXPECT_TRUE(events.empty());
    const bool reset = gap > 90'000;
    // At exactly 90 s nothing resets; at 91 s bars, RSI, seeding and retry times go, as do
    // running, market and counted.
    EXPECT_EQ(c.bars.empty(), reset) << gap;
    EXPECT_EQ(c.rsi.has_value(), !reset) << gap;
    EXPECT_EQ(c.seeded, !reset) << gap;
    EXPECT_EQ(c.retry_at, reset ? 0 : 5) << gap;
    EXPECT_EQ(c.cooldown_until, 7) << "the cool-down stays";
    if (reset) {
      EXPECT_FALSE(f.running);
      EXPECT_FALSE(f.market);
      EXPECT_EQ(f.counted, 0u);
    }
    // last_min follows the latest call whether or not the gap reset.
    EXPECT_EQ(f.last_min, (t0 + gap) / 60'000);
  }
}

TEST(FlushSecond, BarsOfTheMinuteAndOnlyTheLast76) {
  Flush f{Limits{}};
  const int64_t t0 = kM * 60'000;
  f.on_second(t0 + 1'000, {{"AUSDT", 10, 1}});
  f.on_second(t0 + 2'000, {{"AUSDT", 12, 1}});
  f.on_second(t0 + 3'000, {{"AUSDT", 9, 1}, {"BUSDT", 0, 1}});
  ASSERT_EQ(f.coins["AUSDT"].bars.size(), 1u);
  const Bar b = f.coins["AUSDT"].bars[0];
  // One bar per minute: low 9 and high 12 over the three prices, close the last one, 9.
  EXPECT_EQ((std::tuple{b.minute, b.low, b.high, b.close}), (std::tuple{kM, 9.0, 12.0, 9.0}));
  EXPECT_FALSE(f.coins.contains("BUSDT")) << "no price, no coin";
  Coin& a = f.coins["AUSDT"];
  a.bars.clear();
  for (int64_t x = kM - 80; x <= kM; ++x) a.bars.push_back({x, 1, 1, 1});
  f.on_second(t0 + 4'000, {{"AUSDT", 9, 1}});
  // The next call trims bars before cur_min - 75, keeping kM - 75 through kM, 76 bars.
  EXPECT_EQ(a.bars.front().minute, kM - 75);
}

TEST(FlushLimits, FromTheVariable) {
  struct Case {
    std::optional<std::string_view> text;
    double drop, rsi;
  };
  const Case cases[] = {
      {" -2 , 60 ", -2, 60}, {"-1.5,70", -1.5, 70}, {"abc,60", -3, 55}, {"-2", -3, 55}, {std::nullopt, -3, 55},
      {"nan,55", -3, 55},    {"-2,inf", -3, 55},    {"-2,60,1", -3, 55}, {",60", -3, 55},
  };
  for (const Case& c : cases) {
    const Limits l = limits::from_text(c.text);
    EXPECT_EQ((std::pair{l.drop_pct, l.rsi_max}), (std::pair{c.drop, c.rsi})) << (c.text ? *c.text : "absent");
  }
  Flush f(Limits{-2, 60});
  EXPECT_EQ(f.state(0)["threshold_pct"], -2.0);
  // threshold_pct shows the limits in force, while the rule keeps its fixed -3.
  EXPECT_EQ(f.state(0)["rule"]["market_drop_pct"], -3.0) << "the rule is fixed";
}

TEST(FlushKlines, RowReader) {
  // Element 0 is the open time, 2 to 4 high, low and close. The float, four-element, zero-close,
  // out-of-range and text open-time rows and the object are dropped; "high?" reads as 0 and the
  // number-valued low and close are kept.
  const json answer = json::parse(R"([
    [1712738400000, "1", "2.5", "0.5", "1.5", "9"],
    [1712738400000.0, "1", "2", "1", "1.5"],
    [1712738400000, "1", "2", "1"],
    [1712739300000, "1", "2", "1", "0"],
    [1712740200000, "1", "high?", 1.25, 2],
    [18446744073709551615, "1", "2", "1", "1"],
    ["1712741100000", "1", "2", "1", "1"],
    {"not": "a row"}
  ])");
  const auto rows = kline_rows(answer);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ((std::tuple{rows[0].open_ms, rows[0].high, rows[0].low, rows[0].close}), (std::tuple{int64_t{1712738400000}, 2.5, 0.5, 1.5}));
  EXPECT_EQ((std::tuple{rows[1].open_ms, rows[1].high, rows[1].low, rows[1].close}), (std::tuple{int64_t{1712740200000}, 0.0, 1.25, 2.0}));
  EXPECT_TRUE(kline_rows(json::object()).empty());
}

// 15-minute rows opening every quarter hour from `first` to `last` (ms), closing at 100 + i.
std::vector<KlineRow> quarters(int64_t first, int64_t last) {
  std::vector<KlineRow> out;
  // Closes rise by 1 per row, so every hourly change is a gain.
  for (int64_t t = first; t <= last; t += 900'000) out.push_back({t, 101, 99, 100.0 + static_cast<double>(out.size())});
  return out;
}

TEST(FlushSeed, BarsFromTheKlinesBackTo75Minutes) {
  const int64_t noon = kNoonMin * 60'000;
  // cur_min is kNoonMin + 7, so bars go back to minute -68 relative to noon.
  const int64_t now = noon + 7 * 60'000 + 30'000;  // 12:07:30
  const auto rows = quarters(noon - 24 * 3'600'000, noon);  // the last opens 12:00 and is still open
  auto minutes = [&](const Coin& c) {
    std::vector<int64_t> out;
    for (const Bar& b : c.bars) out.push_back(b.minute - kNoonMin);
    return out;
  };
  Flush f{Limits{}};
  f.seed("AUSDT", rows, now);
  // Each closed kline becomes a bar at its last minute (open + 14); the row that ends at -76 is
  // older than -68 and dropped.
  EXPECT_EQ(minutes(f.coins["AUSDT"]), (std::vector<int64_t>{-61, -46, -31, -16, -1, 6}))
      << "10:59, 11:14, 11:29, 11:44, 11:59 and the open kline at cur_min - 1";
  EXPECT_TRUE(f.coins["AUSDT"].seeded);

  Coin& b = f.coins["BUSDT"];
  b.bars = {{kNoonMin + 5, 1, 1, 1}, {kNoonMin + 6, 1, 1, 1}, {kNoonMin + 7, 1, 1, 1}};
  f.seed("BUSDT", rows, now);
  // Coarse bars go only in front of the first live bar, so the open kline at minute 6 is not added
  // ahead of BUSDT's bars at 5 to 7.
  EXPECT_EQ(minutes(b), (std::vector<int64_t>{-61, -46, -31, -16, -1, 5, 6, 7}));

  // The hourly closes (rows ending on the hour, not after now) feed the RSI, stamped with the last end.
  const Rsi& rsi = *f.coins["AUSDT"].rsi;
  EXPECT_EQ(rsi.ts, noon);
  // The row opening at noon ends after now and is left out, so the last hourly close is the row
  // before it.
  EXPECT_EQ(rsi.last_close, 100.0 + static_cast<double>(rows.size()) - 2);
  EXPECT_EQ(rsi.avg_loss, 0);
  EXPECT_EQ(rsi.value(), 100);

  f.seed("CUSDT", quarters(noon - 3 * 3'600'000, noon), now);
  // Three hours of rows end on the hour only three times, short of the more than 14 closes an RSI
  // needs.
  EXPECT_FALSE(f.coins["CUSDT"].rsi) << "three hourly closes are too few";
}

TEST(FlushSeed, RsiFromClosesAndTheHourlyAdvance) {
  std::vector<double> closes;
  for (int i = 0; i < 15; ++i) closes.push_back(i % 2 ? 11 : 10);
  // Fourteen closes are too few; fifteen alternating 10 and 11 give average gain and loss of 0.5
  // and a last close of 10.
  EXPECT_FALSE(Rsi::from_closes(std::vector<double>(closes.begin(), closes.end() - 1), 0));
  auto rsi = Rsi::from_closes(closes, 42);
  ASSERT_TRUE(rsi);
  EXPECT_EQ((std::tuple{rsi->avg_gain, rsi->avg_loss, rsi->last_close, rsi->ts}), (std::tuple{0.5, 0.5, 10.0, int64_t{42}}));
  closes.push_back(12);
  auto later = Rsi::from_closes(closes, 43);
  // One Wilder step: the new gain of 2 enters as (0.5 x 13 + 2) / 14, the loss only decays.
  EXPECT_DOUBLE_EQ(later->avg_gain, (0.5 * 13 + 2) / 14);
  EXPECT_DOUBLE_EQ(later->avg_loss, 0.5 * 13 / 14);

  // At the last minute of an hour the bar's close advances a coin whose RSI ends an hour earlier;
  // a coin without that bar loses its RSI and is seeded again.
  const int64_t m = kNoonMin - 1;
  Flush f{Limits{}};
  // Both coins' RSI ends an hour before the end of minute m, the last minute before noon, so each
  // is due to advance.
  f.coins["AUSDT"] = Coin{Rsi{0.5, 0.5, 10, (m + 1) * 60'000 - 3'600'000}, {{m, 12, 12, 12}}, 0, 0, true};
  f.coins["BUSDT"] = Coin{Rsi{0.5, 0.5, 10, (m + 1) * 60'000 - 3'600'000}, {{m - 1, 12, 12, 12}}, 0, 0, true};
  f.last_min = m;
  f.last_sec = (m + 1) * 60 - 1;
  f.on_second((m + 1) * 60'000, {});
  ASSERT_TRUE(f.coins["AUSDT"].rsi);
  EXPECT_DOUBLE_EQ(f.coins["AUSDT"].rsi->avg_gain, (0.5 * 13 + 2) / 14);
  EXPECT_EQ(f.coins["AUSDT"].rsi->ts, (m + 1) * 60'000);
  // BUSDT has no bar at m, so it loses its RSI and its seeded flag instead of advancing.
  EXPECT_FALSE(f.coins["BUSDT"].rsi);
  EXPECT_FALSE(f.coins["BUSDT"].seeded);
}

TEST(FlushSeed, UnfilledByVolumeAndRetryLater) {
  Flush f{Limits{}};
  const std::vector<PriceRec> recs = {{"AUSDT", 1, 5}, {"BUSDT", 1, 9}, {"CUSDT", 1, 7}, {"DUSDT", 1, 9}, {"EUSDT", 1, 1}};
  // Seeding with no rows still marks CUSDT seeded, so it is never listed as unfilled.
  f.seed("CUSDT", {}, 0);
  f.retry_later("EUSDT", 1'000);
  EXPECT_EQ(f.coins["EUSDT"].retry_at, 61'000);
  // EUSDT waits until retry_at 61,000; the rest come by volume, 9, 9 then 5.
  EXPECT_EQ(f.unfilled(recs, 60'999, 8), (std::vector<std::string>{"BUSDT", "DUSDT", "AUSDT"}));
  EXPECT_EQ(f.unfilled(recs, 61'000, 2), (std::vector<std::string>{"BUSDT", "DUSDT"}));
  EXPECT_EQ(f.unfilled(recs, 61'000, 8).back(), "EUSDT");
  const json st = f.state(5);
  // Two coins exist, C and E, and only C is seeded; with no flush yet, the run fields are null.
  EXPECT_EQ((std::tuple{st["ready"], st["total"], st["active"], st["since"], st["signals_now"], st["last_flush"]}),
            (std::tuple{json(1), json(2), json(false), json(nullptr), json(nullptr), json(nullptr)}));
}

TEST(FlushRule, TheFixedRule) {
  const json r = rule();
  // The rule text is pinned by length, by equality with kRuleText and by its opening words.
  EXPECT_EQ(r["text"].get<std::string>().size(), 406u);
  EXPECT_EQ(r["text"], std::string(kRuleText));
  EXPECT_TRUE(r["text"].get<std::string>().starts_with("Flush: the median Binance USDT perpetual is down 3%"));
  EXPECT_EQ(r["triggers"], json::parse(R"([{"move_pct":3.0,"window_min":5},{"move_pct":5.0,"window_min":15},
                                           {"move_pct":8.0,"window_min":15},{"move_pct":10.0,"window_min":60}])"));
  EXPECT_EQ((std::tuple{r["cooldown_min"], r["hold_min"], r["stop_pct"], r["skip_most_traded_share"], r["min_volume_usd"]}),
            (std::tuple{json(60), json(60), json(6.0), json(0.08), json(2000000.0)}));
}

}  // namespace
}  // namespace tw::feeds::flush
