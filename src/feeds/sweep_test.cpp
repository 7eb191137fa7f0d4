/*
 * Tests the detector's positioning rules, the symbol ranking, last_two and symbol_url directly,
 * then the sweep task end to end through SweepRig. The rig runs sweep_with on a virtual clock with
 * a scripted Routed. That Routed records every URL and priority, answers open-interest requests
 * from its oi map, and can report a low budget after a set number of requests. drive moves the
 * clock only while the task sleeps, so sleeping_until can check pass timings exactly.
 */
#include "feeds/sweep.h"

#include "feeds/binance_url.h"
#include "feeds/market.h"
#include "feeds/test_support.h"
#include "json/json.h"
#include "net/sleep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace tw::feeds::market {
namespace {

using testing::eventually;
using testing::Logs;
using testing::TestHost;

// A fixed epoch-millisecond time; every tick and reading in these tests is set relative to it.
constexpr int64_t kNow = 1'700'000'000'000;

// One tick at price 10 with the given 24h volume; the tests read that 10 back as the event price.
Detector with_tick(std::string_view symbol, double volume, int64_t ts = kNow) {
  Detector d;
  d.on_ticker(symbol, ts, 10, 0, volume);
  return d;
}

// Walks one symbol through the long/short hysteresis with default rules; the step table relies on
// the thresholds and cool-down traced in the comment below.
TEST(OnPositioning, LongShortFiresOnceAnExtremeComesBackAfterARearm) {
  Detector d = with_tick("AUSDT", 1e8);
  const LiveRules rules;
  struct Step {
    double ratio;
    int64_t at_min;
    bool fired;   // in ls_fired afterwards
    int events;   // "ls" events of this reading
    int direction;
  };
  // 3.6 first seen: marked without an event; 3.2 (above 0.9 x 3.5 = 3.15) stays; 3.1 re-arms; 3.5
  // fires high. 1.0 is neutral; 0.4 fires low (after the cool-down of the high key, which is another
  // key anyway); 0.44 is not above 1.1 x 0.4, so it stays fired; 0.45 re-arms; 0.3 fires again once
  // the ten-minute cool-down of the low key has passed.
  const Step steps[] = {{3.6, 0, true, 0, 0},  {3.2, 1, true, 0, 0},  {3.1, 2, false, 0, 0}, {3.5, 3, true, 1, 1},
                        {1.0, 4, false, 0, 0}, {0.4, 5, true, 1, -1}, {0.44, 6, true, 0, 0}, {0.45, 7, false, 0, 0},
                        {0.3, 16, true, 1, -1}};
  for (const Step& s : steps) {
    const int64_t now = kNow + s.at_min * 60'000;
    // The tick's time moves with each reading, so it stays live across the sixteen minutes of
    // steps.
    d.ticks["AUSDT"].ts = now;
    auto events = d.on_positioning("AUSDT", std::nullopt, 0, s.ratio, now, rules);
    SCOPED_TRACE(s.ratio);
    // Checked before the event count, so the set's state is still reported when the count
    // assertion ends the step.
    EXPECT_EQ(d.ls_fired.contains("AUSDT"), s.fired);
    ASSERT_EQ(events.size(), static_cast<size_t>(s.events));
    if (s.events) {
      const LiveEv& e = events[0];
      EXPECT_EQ(e.kind, "ls");
      EXPECT_EQ(e.value, s.ratio) << "the ratio itself, not a percent";
      EXPECT_EQ(e.window, "");
      EXPECT_EQ(e.extra, 0);
      EXPECT_EQ(e.ts, now);
      EXPECT_EQ(e.price, 10);
      // last_fired holds the time under the direction's key, which later cool-downs are measured
      // from.
      EXPECT_EQ(d.last_fired("AUSDT", "ls", s.direction), now);
    }
  }
}

// With default rules the threshold is 5%: 4.99 stays below it, 5.0 fires, and the open interest of
// 105 comes back as extra.
TEST(OnPositioning, OpenInterestFiresAtTheThresholdWithTheValueAsExtra) {
  Detector d = with_tick("AUSDT", 1e8);
  const LiveRules rules;
  auto at = [&](std::optional<double> change, int64_t now) { return d.on_positioning("AUSDT", change, 105, std::nullopt, now, rules); };
  EXPECT_TRUE(at(4.99, kNow).empty());
  EXPECT_TRUE(at(std::nullopt, kNow).empty());
  auto up = at(5.0, kNow);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ((std::tuple{up[0].kind, up[0].window, up[0].value, up[0].extra, up[0].price}),
            (std::tuple{std::string("oi"), std::string("5m"), 5.0, 105.0, 10.0}));
  EXPECT_TRUE(at(6.0, kNow + 60'000).empty()) << "cool-down of the rising key";
  EXPECT_EQ(at(-7.0, kNow + 60'000).size(), 1u) << "a fall is another key";
  EXPECT_TRUE(d.ls_seen.empty()) << "no ratio, no long/short state";
}

// Each case marks the symbol seen with a neutral 1.0, then sends a 9% change and a 4.0 ratio. A
// usable symbol gives an oi event and an ls event. An unusable one returns before ls_seen is
// touched, so the set stays empty.
TEST(OnPositioning, UnusableSymbolsYieldNothingAndTouchNoSet) {
  struct Case {
    const char* what;
    double volume;
    int64_t ts;
    bool tradfi;
    bool include_tradfi;
    bool usable;
  };
  // Volumes straddle a 2,000,000 minimum and ages straddle the 600,000 ms staleness limit.
  const Case cases[] = {
      {"usable", 2e6, kNow, false, false, true},
      {"599,999 ms old is live", 2e6, kNow - 599'999, false, false, true},
      {"600,000 ms old is stale", 2e6, kNow - 600'000, false, false, false},
      {"below min_vol24_usd", 1.99e6, kNow, false, false, false},
      {"traditional", 2e6, kNow, true, false, false},
      {"traditional included", 2e6, kNow, true, true, true},
  };
  for (const Case& c : cases) {
    Detector d = with_tick("AUSDT", c.volume, c.ts);
    if (c.tradfi) d.tradfi.insert("AUSDT");
    LiveRules rules;
    rules.include_tradfi = c.include_tradfi;
    // This neutral first reading is needed because a symbol's first ratio reading can never fire.
    d.on_positioning("AUSDT", std::nullopt, 0, 1.0, kNow, rules);  // seen
    auto events = d.on_positioning("AUSDT", 9.0, 1, 4.0, kNow, rules);
    EXPECT_EQ(events.size(), c.usable ? 2u : 0u) << c.what;
    EXPECT_EQ(d.ls_seen.contains("AUSDT"), c.usable) << c.what;
    if (c.usable) {
      EXPECT_EQ(events[0].kind, "oi") << "open interest first";
    }
  }
  Detector none;
  // A symbol with no tick returns at the map lookup.
  EXPECT_TRUE(none.on_positioning("AUSDT", 9.0, 1, 4.0, kNow, LiveRules{}).empty()) << "no tick";
}

TEST(TopSymbols, LiveUsdtCryptoPerpetualsByVolume) {
  Detector d;
  d.on_ticker("AUSDT", kNow, 1, 0, 5e6);
  d.on_ticker("BUSDT", kNow, 1, 0, 9e6);
  d.on_ticker("CUSDT", kNow, 1, 0, 5e6);       // ties with AUSDT: after it, in map order
  d.on_ticker("DUSDC", kNow, 1, 0, 1e9);       // not USDT
  d.on_ticker("EUSDT", kNow - 600'000, 1, 0, 1e9);  // stale
  d.on_ticker("FUSDT", kNow, 1, 0, 1e9);
  d.tradfi.insert("FUSDT");                    // traditional, whatever include_tradfi says
  d.on_mark("GUSDT", 0, kNow, 0);              // price 0
  d.on_ticker("HUSDT", kNow, 1, 0, std::nan(""));  // a volume that is not a number sorts last
  // E (stale), F (tradfi), D (not USDT) and G (price 0) are dropped, and the NaN volume of H ranks
  // last.
  EXPECT_EQ(d.top_symbols(10, kNow), (std::vector<std::string>{"BUSDT", "AUSDT", "CUSDT", "HUSDT"}));
  // n cuts the list after ranking, so the two highest volumes remain.
  EXPECT_EQ(d.top_symbols(2, kNow), (std::vector<std::string>{"BUSDT", "AUSDT"}));
  EXPECT_TRUE(d.top_symbols(0, kNow).empty());
}

TEST(LastTwo, ReadsTextsAndNumbersOfTheLastTwoRows) {
  using P = std::optional<std::pair<double, double>>;
  const auto row = [](nlohmann::json v) { return nlohmann::json{{"sumOpenInterestValue", v}}; };
  struct Case {
    nlohmann::json answer;
    P want;
  };
  // Only the last two rows count, so the leading 1 is ignored. A previous of 0 is still returned,
  // and the sweep rejects it. One row, a non-array answer, unreadable or NaN text, null, or a
  // missing member all give nothing.
  const Case cases[] = {
      {{row("1"), row("100"), row("105.0")}, P{{100, 105}}},
      {{row(100), row(104.99)}, P{{100, 104.99}}},
      {{row("0"), row("5")}, P{{0, 5}}},
      {{row("100")}, P{}},
      {nlohmann::json::array(), P{}},
      {{row("100"), row("abc")}, P{}},
      {{row("100"), row("nan")}, P{}},
      {{row(nullptr), row("5")}, P{}},
      {{row("100"), nlohmann::json{{"other", "5"}}}, P{}},
      {nlohmann::json{{"code", -1}}, P{}},
  };
  for (const Case& c : cases) EXPECT_EQ(last_two(c.answer, "sumOpenInterestValue"), c.want) << c.answer.dump();
}

TEST(SymbolUrl, OnlyPlainSymbolsAndEncodedValues) {
  EXPECT_EQ(symbol_url("https://fapi.binance.com", "/futures/data/openInterestHist", "BTCUSDT", {{"period", "5m"}, {"limit", "2"}}),
            "https://fapi.binance.com/futures/data/openInterestHist?symbol=BTCUSDT&period=5m&limit=2");
  EXPECT_EQ(symbol_url("http://127.0.0.1:5000/", "/fapi/v1/klines", "1000PEPEUSDT", {{"interval", "15m"}}),
            "http://127.0.0.1:5000/fapi/v1/klines?symbol=1000PEPEUSDT&interval=15m");
  // Rejected: an empty symbol, lower case, separators, a space, path parts, and a 33-character
  // symbol.
  for (const char* bad : {"", "btcusdt", "BTC&limit=1000", "BTC USDT", "BTC/../USDT", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"})
    EXPECT_EQ(symbol_url("https://fapi.binance.com", "/fapi/v1/klines", bad, {}), std::nullopt) << bad;
  // Parameter values are percent-encoded: & becomes %26 while = is kept.
  EXPECT_EQ(symbol_url("https://x", "/p", "A", {{"k", "a&b=c"}}), "https://x/p?symbol=A&k=a%26b=c");
}

// The sweep task on a virtual clock with a routed fetch that logs what it was asked and answers from
// a script; time moves only while the task sleeps.
struct SweepRig {
  struct Call {
    std::string url;
    reliability::Prio prio;
  };

  // The minimum gap is the smaller of every_ms and 30 s, so the short intervals some tests use
  // still apply as given.
  explicit SweepRig(int64_t every_ms = 300'000) {
    Logs::get().clear();
    MarketConfig c;
    c.fapi_base = "https://fapi.test";
    c.sweep_every_ms = every_ms;
    c.sweep_min_gap_ms = std::min<int64_t>(every_ms, 30'000);
    market = std::make_shared<Market>(LiveRules{}, c);
    // The call is logged under the mutex because the task runs on the host's runtime, not on the
    // test's thread. The optional on_fetch hook may then delay, and answer gives the scripted
    // reply.
    routed.fetch = [this](std::string url, reliability::Prio prio) -> boost::asio::awaitable<Result<nlohmann::json>> {
      {
        std::lock_guard lock(mutex);
        calls.push_back({url, prio});
      }
      if (on_fetch) co_await on_fetch(url);
      co_return answer(url);
    };
    // Reports low once the call count reaches low_after; -1 turns this off.
    routed.scan_budget_low = [this]() -> std::optional<std::string> {
      if (low_after >= 0 && static_cast<int64_t>(calls_now().size()) >= low_after) return "weight";
      return std::nullopt;
    };
    routed.futures_data_used = [this] { return futures_used.load(); };
  }
  // Stops the task before the members go, because the routed closures capture this.
  ~SweepRig() { testing::stop(task, host); }

  void add_ticks(int n) {
    market->with_detector([&](Detector& d) {
      // Symbols S1000USDT, S1001USDT and so on, with volumes falling by one, so the ranking
      // follows the numbering.
      for (int i = 0; i < n; ++i) d.on_ticker("S" + std::to_string(1000 + i) + "USDT", clk.now_ms(), 1, 0, 1e9 - i);
    });
  }
  void set_rules(auto&& change) {
    LiveRules r;
    change(r);
    market->set_rules(r);
  }
  void start() {
    // The steady time that sleeping_until measures its offsets from.
    start_steady = clk.steady_ms();
    task = host->runtime().spawn(sweep_with(host, market, routed));
  }
  std::vector<Call> calls_now() const {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& c : calls_now()) out.push_back(c.url);
    return out;
  }
  // Moves time on in 250 ms steps whenever the task sleeps, until `done` holds.
  bool drive(const std::function<bool()>& done, int steps = 5'000) {
    for (int i = 0; i < steps; ++i) {
      // Advancing time only makes sense once the task has met `done` or parked a sleep on the
      // clock; if neither happens, the drive fails.
      if (!eventually([&] { return done() || clk.pending() >= 1; })) return false;
      if (done()) return true;
      clk.advance(250);
    }
    return done();
  }
  // True while the task sleeps until `steady` (ms after the start).
  bool sleeping_until(int64_t after_start_ms) const { return clk.pending_at(start_steady + after_start_ms) == 1; }

  Result<nlohmann::json> answer(const std::string& url) const {
    if (url.find("openInterestHist") != std::string::npos) {
      // Takes the symbol between "symbol=" and the first &, which matches the shape oi_url builds.
      // An unscripted symbol fails with HTTP 500, so it yields no reading.
      auto it = oi.find(url.substr(url.find("symbol=") + 7, url.find('&') - url.find("symbol=") - 7));
      if (it == oi.end()) return fail("HTTP 500");
      return it->second;
    }
    // Every ratio request gets 1.2, which is between the default thresholds, so the sweep tests
    // only ever see oi events.
    return nlohmann::json::parse(R"([{"longShortRatio":"1.2"}])");
  }

  base::VirtualClock clk;
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>(clk);
  std::shared_ptr<Market> market;
  Routed routed;
  mutable std::mutex mutex;
  std::vector<Call> calls;
  std::map<std::string, nlohmann::json> oi;
  std::function<boost::asio::awaitable<void>(const std::string&)> on_fetch;
  int64_t low_after = -1;  // scan budget low once this many requests went out
  std::atomic<size_t> futures_used{0};
  int64_t start_steady = 0;
  net::ScopedTask task;
};

std::string oi_url(const std::string& s) {
  return "https://fapi.test/futures/data/openInterestHist?symbol=" + s + "&period=5m&limit=2";
}
std::string ls_url(const std::string& s) {
  return "https://fapi.test/futures/data/globalLongShortAccountRatio?symbol=" + s + "&period=5m&limit=1";
}

TEST(Sweep, FirstPassAfter20sBothRequestsThenOpenInterestOnly) {
  SweepRig r;
  r.add_ticks(3);
  // Three ticks but a sweep_top of 2, so only the two highest are asked; default rules ask both
  // endpoints on pass 0.
  r.set_rules([](LiveRules& x) { x.sweep_top = 2; });
  r.start();
  ASSERT_TRUE(eventually([&] { return r.sleeping_until(20'000); }));
  // One millisecond short of the first-pass delay. The real-time sleep gives the task a chance to
  // send a request if it woke too early.
  r.clk.advance(19'999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(r.calls_now().empty()) << "nothing before 20 s";
  r.clk.advance(1);
  ASSERT_TRUE(r.drive([&] { return r.calls_now().size() >= 4; }));
  EXPECT_EQ(r.urls(), (std::vector<std::string>{oi_url("S1000USDT"), ls_url("S1000USDT"), oi_url("S1001USDT"), ls_url("S1001USDT")}));
  for (const auto& c : r.calls_now()) EXPECT_EQ(c.prio, reliability::Prio::scan);
  // Two symbols of 250 ms: the next pass starts five minutes after this one did.
  ASSERT_TRUE(r.drive([&] { return r.sleeping_until(20'000 + 300'000); }));
  r.market->with_detector([&](Detector& d) {  // keep the ticks live
    // Pushed 300 s ahead because virtual time has moved five minutes, and stale ticks would be
    // dropped from the ranking.
    for (auto& [s, t] : d.ticks) t.ts = r.clk.now_ms() + 300'000;
  });
  ASSERT_TRUE(r.drive([&] { return r.calls_now().size() >= 6; }));
  const auto urls = r.urls();
  EXPECT_EQ((std::vector<std::string>(urls.begin() + 4, urls.end())),
            (std::vector<std::string>{oi_url("S1000USDT"), oi_url("S1001USDT")}))
      << "an odd pass asks for open interest only";
}

TEST(Sweep, NoRequestsWithoutSymbolsOrRules) {
  struct Case {
    const char* what;
    std::function<void(LiveRules&)> change;
    size_t requests;  // of passes 0 and 1
  };
  // With ls_high 0 and ls_low -1, ratios are off, since a bound counts only when it is positive.
  const Case cases[] = {
      {"sweep_top 0", [](LiveRules& x) { x.sweep_top = 0; }, 0},
      {"oi off: only the even pass asks for ratios", [](LiveRules& x) { x.oi_5m_pct = 0; }, 1},
      {"ratios off: open interest in both", [](LiveRules& x) { x.ls_high = 0; x.ls_low = -1; }, 2},
  };
  for (const Case& c : cases) {
    SweepRig r(5'000);  // passes 5 s apart: the timing is another test's
    r.add_ticks(1);
    r.set_rules([&](LiveRules& x) {
      c.change(x);
      // A minimum of 0, so on_positioning's volume check cannot interfere with the request counts.
      x.min_vol24_usd = 0;
    });
    r.start();
    // A tick time far in the future keeps the symbol live for the whole test.
    r.market->with_detector([&](Detector& d) { d.ticks.begin()->second.ts = r.clk.now_ms() + 10'000'000; });
    // Passes 0 and 1 start at 20 s and at 25 s (25.25 s after a symbol); the third at 30 s or later.
    ASSERT_TRUE(r.drive([&] { return r.clk.steady_ms() - r.start_steady >= 28'000 && r.clk.pending() >= 1; })) << c.what;
    EXPECT_EQ(r.calls_now().size(), c.requests) << c.what;
  }
}

TEST(Sweep, AtMost250SymbolsAPass) {
  SweepRig r;
  r.add_ticks(300);
  // Ratios are off, so each symbol makes one request. 300 ticks with a sweep_top of 1,000
  // therefore give the first 250 URLs.
  r.set_rules([](LiveRules& x) {
    x.sweep_top = 1'000;
    x.ls_high = 0;
    x.ls_low = 0;
  });
  r.start();
  ASSERT_TRUE(r.drive([&] { return r.sleeping_until(20'000 + 300'000); }));
  const auto urls = r.urls();
  ASSERT_EQ(urls.size(), 250u);
  EXPECT_EQ(urls.front(), oi_url("S1000USDT"));
  EXPECT_EQ(urls.back(), oi_url("S1249USDT"));
}

TEST(Sweep, LowBudgetEndsThePassWithOneLineAndTheNextStartsFromTheTop) {
  SweepRig r;
  // Pass 0 asks two symbols and stops with one log line. Pass 1 is stopped by 401 futures-data
  // requests before any request. Pass 2, at exactly 400, asks all four from the top.
  r.add_ticks(4);
  r.set_rules([](LiveRules& x) { x.ls_high = 0, x.ls_low = 0; });
  r.low_after = 2;  // the scan budget runs low once two symbols were asked
  r.start();
  ASSERT_TRUE(r.drive([&] { return r.sleeping_until(20'000 + 300'000); }));
  EXPECT_EQ(r.urls(), (std::vector<std::string>{oi_url("S1000USDT"), oi_url("S1001USDT")}));
  EXPECT_EQ(Logs::get().matching("OI sweep paused"),
            (std::vector<std::string>{"INFO tarnwick::feeds::market overview feed: OI sweep paused (rate budget in use)"}));

  r.low_after = -1;
  r.futures_used = 401;  // more than 400 futures-data requests hold it back too
  r.market->with_detector([&](Detector& d) {
    for (auto& [s, t] : d.ticks) t.ts = r.clk.now_ms() + 300'000;
  });
  ASSERT_TRUE(r.drive([&] { return r.sleeping_until(20'000 + 600'000); }));
  EXPECT_EQ(r.calls_now().size(), 2u);
  EXPECT_EQ(Logs::get().matching("OI sweep paused").size(), 2u);

  // 400 equals the cap, which is allowed because the check is strictly greater.
  r.futures_used = 400;
  r.market->with_detector([&](Detector& d) {
    for (auto& [s, t] : d.ticks) t.ts = r.clk.now_ms() + 300'000;
  });
  ASSERT_TRUE(r.drive([&] { return r.calls_now().size() >= 6; }));
  const auto urls = r.urls();
  EXPECT_EQ((std::vector<std::string>(urls.begin() + 2, urls.end())),
            (std::vector<std::string>{oi_url("S1000USDT"), oi_url("S1001USDT"), oi_url("S1002USDT"), oi_url("S1003USDT")}));
}

TEST(Sweep, ALongPassIsFollowedBy30s) {
  SweepRig r;
  r.add_ticks(1);
  r.market->with_detector([&](Detector& d) { d.ticks.begin()->second.ts = r.clk.now_ms() + 10'000'000; });
  // Two slow requests of 145 s and the 250 ms pace: a pass of 290.25 s.
  r.on_fetch = [&](const std::string&) -> boost::asio::awaitable<void> { co_await net::sleep_for(r.clk, 145'000); };
  r.start();
  ASSERT_TRUE(r.drive([&] { return r.sleeping_until(20'000 + 290'250 + 30'000); }, 10'000));
  EXPECT_EQ(r.calls_now().size(), 2u);
}

TEST(Sweep, OpenInterestChangeIsPublishedAsALiveEvent) {
  SweepRig r;
  r.add_ticks(3);
  r.set_rules([](LiveRules& x) { x.ls_high = 0, x.ls_low = 0; });
  auto rows = [](nlohmann::json a, nlohmann::json b) {
    return nlohmann::json{{{"sumOpenInterestValue", a}}, {{"sumOpenInterestValue", b}}};
  };
  // 100 to 105 gives +5% with 105 as extra; a previous of 0 and a single row give nothing, so
  // exactly one event goes out.
  r.oi["S1000USDT"] = rows("100", "105.0");
  r.oi["S1001USDT"] = rows(0, 50);              // a previous value of 0 gives no change
  r.oi["S1002USDT"] = nlohmann::json{{{"sumOpenInterestValue", "100"}}};  // one row gives none
  r.start();
  ASSERT_TRUE(r.drive([&] { return r.sleeping_until(20'000 + 300'000); }));
  const auto emitted = r.host->emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "feed");
  EXPECT_EQ(emitted[0].payload["kind"], "live");
  const nlohmann::json& ev = emitted[0].payload["ev"];
  EXPECT_EQ((std::tuple{ev["kind"], ev["symbol"], ev["window"], ev["extra"]}),
            (std::tuple{nlohmann::json("oi"), nlohmann::json("S1000USDT"), nlohmann::json("5m"), nlohmann::json(105.0)}));
  EXPECT_NEAR(ev["value"].get<double>(), 5.0, 1e-9);
  // publish also stores the event, which is read back from the symbol's live feed.
  EXPECT_EQ(r.host->db().get_feed_sym("live", "S1000USDT", 10).size(), 1u);
}

}  // namespace
}  // namespace tw::feeds::market
