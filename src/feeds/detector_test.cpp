/*
 * Exercises the market detector through its public calls: number reading from the wire helpers,
 * ticker and mark updates, the board, lenient stream and snapshot reading, and the per-second
 * rules. Rule tests go through Rig. Rig posts one ticker for a single symbol each second at a
 * fixed 24-hour volume, runs on_second at that time and then moves the clock on by 1,000 ms, so
 * every sample lands in its own second. Thresholds come from a default LiveRules unless a test
 * sets a field.
 */
#include "feeds/detector.h"

#include "feeds/wire.h"
#include "json/json.h"

#include <gtest/gtest.h>

namespace tw::feeds::market {
namespace {

constexpr int64_t kT0 = 1'700'000'000'000;
constexpr const char* kSym = "AAAUSDT";

// num gives a finite number from a JSON number or a plain decimal string, and 0 for everything
// else: NaN, infinities, hex floats, overflowing exponents, trailing junk, null, booleans and
// arrays all read as 0.
TEST(WireNumbers, OnlyFiniteDecimalsCount) {
  struct Case {
    nlohmann::json value;
    double want;
  };
  const Case cases[] = {
      {"2.5", 2.5}, {1.5, 1.5}, {"-3", -3}, {"nan", 0}, {"NaN", 0}, {"inf", 0}, {"-infinity", 0}, {"0x1p3", 0},
      {"1e999", 0}, {"", 0},    {"1.5x", 0}, {nullptr, 0}, {true, 0}, {nlohmann::json::array(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(num(c.value), c.want) << c.value.dump();
  EXPECT_EQ(num(nlohmann::json(std::numeric_limits<double>::infinity())), 0);
  EXPECT_EQ(int_of(nlohmann::json("1710328245391")), 1'710'328'245'391);
  // int_of truncates a JSON floating number (12.9 gives 12) but reads 0 from a decimal string that
  // is not an integer.
  EXPECT_EQ(int_of(nlohmann::json(12.9)), 12);
  EXPECT_EQ(int_of(nlohmann::json("12.9")), 0);
}

TEST(Detector, TickerAndMarkUpdates) {
  Detector d;
  d.on_ticker("ZEROUSDT", kT0, 0, 1, 1);
  d.on_ticker("NEGUSDT", kT0, -1, 1, 1);
  EXPECT_TRUE(d.ticks.empty()) << "a price of 0 or less makes no tick";

  // A mark update for an unknown symbol creates a tick with price 0; is_live keeps such a tick off
  // the board until a ticker sets a price.
  d.on_mark("BTCUSDT", kT0 + 3'600'000, kT0, 0.0001);
  const Tick& t = d.ticks.at("BTCUSDT");
  EXPECT_EQ(t.price, 0);
  EXPECT_EQ(t.ts, kT0) << "a mark update stamps a new tick";
  EXPECT_EQ(t.next_funding_ms, kT0 + 3'600'000);
  d.on_ticker("BTCUSDT", kT0 + 5, 65000, 1.5, 2e9);
  EXPECT_EQ(d.ticks.at("BTCUSDT").ts, kT0 + 5);
  d.on_mark("BTCUSDT", kT0 + 7'200'000, kT0 + 9, -0.0002);
  EXPECT_EQ(d.ticks.at("BTCUSDT").ts, kT0 + 5) << "later mark updates keep the ticker's time";
  EXPECT_EQ(d.ticks.at("BTCUSDT").funding, -0.0002);
  EXPECT_EQ(d.ticks.at("BTCUSDT").price, 65000);
}

// Liveness is strict: 599,999 ms old is live, exactly kStaleMs old is not, and a mark-only tick
// has no price. Rows come in symbol order from the ordered map. ETHUSDT has no funding_hours
// entry, so its row shows kDefaultFundingHours, and its next funding time is 0 because no mark
// update arrived.
TEST(Detector, BoardListsLiveTicksBySymbol) {
  Detector d;
  const int64_t now = kT0 + 1'000'000;
  d.on_ticker("ETHUSDT", now - 599'999, 3000, -1.25, 5e8);
  d.on_ticker("STALEUSDT", now - 600'000, 1, 0, 1);
  d.on_mark("MARKONLYUSDT", now + 3'600'000, now, 0.0001);
  d.on_ticker("BTCUSDT", now, 65000, 2.5, 2e9);
  d.on_mark("BTCUSDT", now + 3'600'000, now, 0.0001);
  d.funding_hours["BTCUSDT"] = 4;
  d.tradfi.insert("ETHUSDT");
  const nlohmann::json want = {
      {"rows",
       {{"BTCUSDT", 65000.0, 2.5, 2e9, 0.0001, now + 3'600'000, 4.0, false},
        {"ETHUSDT", 3000.0, -1.25, 5e8, 0.0, 0, 8.0, true}}},
      {"ts", now},
  };
  EXPECT_EQ(d.board(now), want);
}

// Only AUSDT survives the stream. Unreadable prices read as 0 and make no tick; elements without a
// symbol or of another event type are skipped, and non-objects are ignored. The tick's time is
// now_ms, not any time carried in the message.
TEST(Detector, StreamAndSnapshotElementsAreReadLeniently) {
  Detector d;
  const nlohmann::json data = nlohmann::json::parse(R"([
    {"e":"24hrTicker","s":"AUSDT","c":"1.5","P":"-2","q":"1000"},
    {"e":"24hrTicker","s":"NANUSDT","c":"nan","P":"1","q":"1"},
    {"e":"24hrTicker","s":"HEXUSDT","c":"0x1p3","P":"1","q":"1"},
    {"e":"24hrTicker","s":"","c":"1"},
    {"e":"24hrTicker","c":"1"},
    {"e":"markPriceUpdate","s":"AUSDT","r":"0.0005","T":1700000360000},
    {"e":"kline","s":"KUSDT","c":"1"},
    5, null
  ])");
  apply_stream_data(d, data, kT0);
  ASSERT_EQ(d.ticks.size(), 1u);
  const Tick& a = d.ticks.at("AUSDT");
  EXPECT_EQ(a.price, 1.5);
  EXPECT_EQ(a.change_24h_pct, -2);
  EXPECT_EQ(a.quote_volume_24h, 1000);
  EXPECT_EQ(a.funding, 0.0005);
  EXPECT_EQ(a.next_funding_ms, 1'700'000'360'000);
  EXPECT_EQ(a.ts, kT0);

  // Snapshot times: a close time in the past is kept, even as a string; one after now_ms is
  // brought down to now_ms; a missing one becomes now_ms; and a mark with time 0 also gets now_ms.
  // A non-string symbol makes no tick, so five ticks exist afterwards.
  const nlohmann::json tickers = nlohmann::json::parse(R"([
    {"symbol":"PASTUSDT","lastPrice":"2","closeTime":"1699999990000"},
    {"symbol":"FUTUREUSDT","lastPrice":"2","closeTime":1800000000000},
    {"symbol":"NOTIMEUSDT","lastPrice":"2"},
    {"symbol":7,"lastPrice":"2"}
  ])");
  const nlohmann::json marks = nlohmann::json::parse(R"([{"symbol":"MUSDT","lastFundingRate":"0.0001","time":0}])");
  apply_snapshot(d, tickers, marks, kT0);
  EXPECT_EQ(d.ticks.at("PASTUSDT").ts, 1'699'999'990'000);
  EXPECT_EQ(d.ticks.at("FUTUREUSDT").ts, kT0);
  EXPECT_EQ(d.ticks.at("NOTIMEUSDT").ts, kT0);
  EXPECT_EQ(d.ticks.at("MUSDT").ts, kT0);
  EXPECT_EQ(d.ticks.size(), 5u);
  apply_snapshot(d, nlohmann::json(), nlohmann::json::object(), kT0);  // failed requests change nothing
  EXPECT_EQ(d.ticks.size(), 5u);
}

// One symbol driven second by second.
struct Rig {
  // The detector under test; a 24-hour volume of 1e8 keeps the symbol above the size filter, and
  // since it is held constant it never trips the volume rule.
  Detector d;
  LiveRules rules;
  int64_t now = kT0;
  double qv = 1e8;

  std::vector<LiveEv> second(double price) {
    d.on_ticker(kSym, now, price, 0, qv);
    auto ev = d.on_second(now, rules);
    now += 1000;
    return ev;
  }
  std::vector<LiveEv> hold(double price, int seconds) {
    std::vector<LiveEv> all;
    for (int i = 0; i < seconds; ++i)
      for (auto& e : second(price)) all.push_back(std::move(e));
    return all;
  }
};

std::vector<std::string> described(const std::vector<LiveEv>& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) out.push_back(e.kind + " " + e.window + " " + (e.value > 0 ? "+" : "-"));
  return out;
}

TEST(Detector, OneMinutePriceMoveFiresAtItsThreshold) {
  struct Case {
    double price;
    std::vector<std::string> events;
  };
  // Against 100 sixty seconds earlier, 103 is +3 % and fires while 102.99 stays below; 97 and
  // 97.01 mirror this downward, so the default one-minute threshold is met at exactly 3 %.
  const Case cases[] = {{103, {"price 1m +"}}, {102.99, {}}, {97, {"price 1m -"}}, {97.01, {}}};
  for (const Case& c : cases) {
    Rig r;
    // Sixty seconds give samples for seconds 0..59 only; the 61st second is the first with a
    // sample a full minute back.
    EXPECT_TRUE(r.hold(100, 60).empty()) << "no event without a minute of history";
    auto got = r.second(c.price);
    EXPECT_EQ(described(got), c.events) << c.price;
    if (!got.empty()) {
      EXPECT_EQ(got[0].symbol, kSym);
      EXPECT_EQ(got[0].ts, r.now - 1000);
      EXPECT_EQ(got[0].price, c.price);
      EXPECT_EQ(got[0].extra, 0);
    }
  }
}

TEST(Detector, OppositeDirectionsHaveTheirOwnCooldowns) {
  Rig r;
  r.hold(100, 60);
  EXPECT_EQ(described(r.second(97)), std::vector<std::string>{"price 1m -"});
  EXPECT_EQ(described(r.second(103)), std::vector<std::string>{"price 1m +"});
  EXPECT_TRUE(r.second(97).empty()) << "the falling key is cooling down";
}

TEST(Detector, FiveMinuteMoveDefersToTheOneMinuteMoveInItsDirection) {
  {  // +6 % over five minutes while the last minute is +3.4 %: only the one-minute event
    Rig r;
    // Worked numbers: 106 / 102.5 is +3.41 % over the minute and 106 / 100 is +6 % over five
    // minutes. Both rise, so the five-minute event is dropped.
    r.hold(100, 240);
    EXPECT_TRUE(r.hold(102.5, 60).empty());
    EXPECT_EQ(described(r.second(106)), std::vector<std::string>{"price 1m +"});
  }
  {  // a slow climb to 109.5, then 106: -3.2 % over one minute, +6 % over five: both
    Rig r;
    for (int s = 0; s <= 240; ++s) ASSERT_TRUE(r.second(100 + 9.5 * s / 240).empty()) << s;
    EXPECT_TRUE(r.hold(109.5, 59).empty());
    EXPECT_EQ(described(r.second(106)), (std::vector<std::string>{"price 1m -", "price 5m +"}));
  }
  {  // a rising one-minute event 60 s ago holds the five-minute event back for its cool-down
    Rig r;
    r.hold(100, 240);
    EXPECT_EQ(described(r.hold(110, 60)), std::vector<std::string>{"price 1m +"});
    // 106 against 110 a minute ago is -3.6 %, a falling event. The +6 % five-minute rise is
    // withheld because the rising one-minute key fired 60 s earlier.
    EXPECT_EQ(described(r.second(106)), std::vector<std::string>{"price 1m -"});
  }
}

// The 24-hour volume rises by `rise` in the last second after a flat minute. The expected extra of
// 1,000,000 equals the 900,000 rise plus the 100,000 an average minute contributes (144,000,000 /
// 1,440), and the value 10 is that total over the average minute. A rise 1 lower falls just short
// of the multiple.
TEST(Detector, VolumeBurstAgainstTheAverageMinute) {
  struct Case {
    double rise;
    bool fires;
  };
  for (const Case c : {Case{900'000, true}, Case{899'999, false}}) {
    Rig r;
    r.qv = 144'000'000 - c.rise;
    r.hold(100, 60);
    r.qv = 144'000'000;
    auto got = r.second(100);
    ASSERT_EQ(got.size(), c.fires ? 1u : 0u) << c.rise;
    if (!c.fires) continue;
    EXPECT_EQ(got[0].kind, "volume");
    EXPECT_EQ(got[0].window, "1m");
    EXPECT_DOUBLE_EQ(got[0].value, 10);
    EXPECT_DOUBLE_EQ(got[0].extra, 1'000'000);
  }
}

// Funding is reported in percent (0.003 gives 0.3) and fires only on crossing the threshold after
// being seen inside it. The first reading beyond it only marks the symbol as seen. 0.0023 lies
// below 0.8 × 0.003 = 0.0024 and re-arms; 0.0025 does not, so the second 0.003 is silent. extra
// carries the funding interval in hours.
TEST(Detector, FundingFiresOncePerExcursionAndNotWhenFirstSeenBeyond) {
  Rig r;
  r.rules.cooldown_min = 0;
  auto at = [&](double rate) {
    r.d.on_mark(kSym, kT0 + 3'600'000, r.now, rate);
    return r.second(100);
  };
  EXPECT_TRUE(at(0.004).empty()) << "beyond the threshold when first seen";
  EXPECT_TRUE(at(0.004).empty());
  EXPECT_TRUE(at(0.0023).empty()) << "re-armed below 0.8 x";
  auto fired = at(0.003);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].kind, "funding");
  EXPECT_EQ(fired[0].window, "");
  EXPECT_NEAR(fired[0].value, 0.3, 1e-12);
  EXPECT_EQ(fired[0].extra, 8) << "an unknown interval counts as 8 h";
  EXPECT_TRUE(at(0.0025).empty());
  EXPECT_TRUE(at(0.003).empty()) << "hovering between 0.8 x and 1 x does not re-arm";
  r.d.funding_hours[kSym] = 4;
  EXPECT_TRUE(at(-0.001).empty());
  auto negative = at(-0.0031);
  ASSERT_EQ(negative.size(), 1u);
  EXPECT_LT(negative[0].value, 0);
  EXPECT_EQ(negative[0].extra, 4);
}

// With a 10-minute cool-down (600,000 ms), the same key is held back 599,999 ms after the first
// event while the opposite direction is not, and it fires again at 600,000 ms because the
// held-back attempt left the stored time at kT0.
TEST(Detector, CooldownHoldsAKeyForItsMinutes) {
  Detector d;
  std::vector<LiveEv> out;
  auto ev = [](int64_t ts) { return LiveEv{ts, kSym, "price", "1m", 3, 100, 0}; };
  d.fire(out, "price1m", 1, ev(kT0), 10);
  d.fire(out, "price1m", 1, ev(kT0 + 599'999), 10);
  d.fire(out, "price1m", -1, ev(kT0 + 599'999), 10);
  d.fire(out, "price1m", 1, ev(kT0 + 600'000), 10);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].ts, kT0 + 599'999);
  EXPECT_EQ(out[2].ts, kT0 + 600'000) << "the held-back event did not refresh the stored time";
  // 1e300 minutes is more milliseconds than int64_t holds; the key must still be held back.
  d.fire(out, "price1m", 1, ev(kT0 + 700'000), 1e300);  // saturates, no overflow
  EXPECT_EQ(out.size(), 3u);
}

TEST(Detector, StaleOrFilteredSymbols) {
  Rig r;
  r.second(100);
  ASSERT_TRUE(r.d.samples.contains(kSym));
  // second() left now 1,000 ms after the tick, so this makes the tick 599,000 ms old.
  r.now += 598'000;  // the tick is 599,000 ms old
  EXPECT_TRUE(r.d.on_second(r.now, r.rules).empty());
  EXPECT_TRUE(r.d.samples.contains(kSym));
  r.now += 1'000;  // 600,000 ms old
  r.d.on_second(r.now, r.rules);
  EXPECT_FALSE(r.d.samples.contains(kSym)) << "a stale symbol loses its history";

  Rig small;
  // A symbol under the volume floor still gets its samples (61 after 61 seconds) but raises no
  // event, even on a 10 % jump.
  small.qv = 1'000'000;  // below min_vol24_usd
  small.hold(100, 60);
  EXPECT_TRUE(small.second(110).empty());
  EXPECT_EQ(small.d.samples.at(kSym).size(), 61u);
  Rig tradfi;
  tradfi.d.tradfi.insert(kSym);
  tradfi.hold(100, 60);
  EXPECT_TRUE(tradfi.second(110).empty());
  tradfi.rules.include_tradfi = true;
  EXPECT_EQ(tradfi.second(110).size(), 1u);
}

// After 400 seconds only the last 331 seconds of samples remain, because both ends of the
// kSampleSpanS span are inclusive.
TEST(Detector, SamplesCoverTheLast330Seconds) {
  Rig r;
  r.hold(100, 400);
  const auto& q = r.d.samples.at(kSym);
  EXPECT_EQ(q.size(), 331u);
  EXPECT_EQ(q.back().sec - q.front().sec, 330);
  r.now -= 1000;
  r.d.on_second(r.now, r.rules);  // the same second again adds nothing
  EXPECT_EQ(r.d.samples.at(kSym).size(), 331u);
}

// Keys come out in ascending order, and a NaN value is written as null instead of failing the
// dump.
TEST(Detector, EventJsonHasSortedKeysAndNullForNonFinite) {
  LiveEv ev{kT0, kSym, "volume", "1m", std::numeric_limits<double>::quiet_NaN(), 2.5, 7};
  EXPECT_EQ(ev_json(ev).dump(),
            R"({"extra":7.0,"kind":"volume","price":2.5,"symbol":"AAAUSDT","ts":1700000000000,"value":null,"window":"1m"})");
}

}  // namespace
}  // namespace tw::feeds::market
