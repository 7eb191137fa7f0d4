/*
 * Tests the scan rules and flow: judge's thresholds case by case, ranked's order, the filtering of
 * exchange information and the building of market rows. Whole scans run on a MapFetch whose
 * answers are set per path, with a virtual clock so that hold-back sleeps end only when the test
 * advances it. The last tests drive a JobSink directly to check its event throttling, that it
 * ignores a finished job, and the limit on shown results.
 */
#include "control/scan.h"

#include "control/job_sink.h"
#include "control/test_fetch.h"
#include "net/runtime.h"
#include "net/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tw::control::scan {
namespace {

using nlohmann::json;

// Every trait in trait order, so badges come out as funding, divergence, spike.
const std::vector<ScanTrait> kAll = {ScanTrait::funding, ScanTrait::divergence, ScanTrait::volume_median};

// One "badge/cls" string per match; an empty vector means judge returned nothing.
std::vector<std::string> badges(const std::optional<ScanItem>& item) {
  std::vector<std::string> out;
  if (item)
    for (const auto& m : item->matched) out.push_back(m.badge + "/" + m.cls);
  return out;
}

TEST(Judge, AppliesEachTraitsThreshold) {
  // The fields in order are funding_rate, spot_volume_usd, price, change_pct_24h and volume_usd;
  // funding 0.0001 sits below the 0.001 bound.
  const TickerRow calm{0.0001, 0.8e6, 10, 1, 1e6};  // 1.8e6 traded in 24 hours
  struct Case {
    std::optional<double> g, t, m;
    std::optional<double> funding;
    std::vector<std::string> want;
  };
  // The cases sit on each bound: 0.8 fails the strict g < 0.8, and a NaN ratio never matches.
  // Funding of ±0.001 matches but 0.00099 does not. A median of 1e6 gives ratio 1.8, a spike, and
  // 1.8e6 / 1.79 gives 1.79, no spike. A median of 0 is passed over.
  const std::vector<Case> cases = {
      {0.79, 1.21, {}, 0.0001, {"SHORT SQUEEZE/up"}},
      {0.8, 1.21, {}, 0.0001, {}},
      {1.21, 0.79, {}, 0.0001, {"LONG SQUEEZE/down"}},
      {std::nan(""), 1.5, {}, 0.0001, {}},
      {{}, {}, {}, 0.001, {"HIGH FUNDING/warn"}},
      {{}, {}, {}, -0.001, {"LOW FUNDING/warn"}},
      {{}, {}, {}, 0.00099, {}},
      {{}, {}, 1e6, 0.0001, {"VOLUME SPIKE/info"}},  // a ratio of exactly 1.8
      {{}, {}, 1.8e6 / 1.79, 0.0001, {}},
      {{}, {}, 0, 0.0001, {}},
      {0.5, 1.5, 1e6, 0.002, {"HIGH FUNDING/warn", "SHORT SQUEEZE/up", "VOLUME SPIKE/info"}},
  };
  for (const Case& c : cases) {
    TickerRow row = calm;
    row.funding_rate = c.funding;
    auto item = judge("ABCUSDT", &row, kAll, c.g, c.t, c.m);
    EXPECT_EQ(badges(item), c.want) << (c.g ? *c.g : -1) << " " << (c.t ? *c.t : -1) << " " << (c.m ? *c.m : -1);
  }
  TickerRow row = calm;
  // With the calm funding and a zero median, neither requested trait matches, so there is no item.
  auto zero_median = judge("ABCUSDT", &row, {ScanTrait::volume_median, ScanTrait::funding}, {}, {}, 0);
  EXPECT_FALSE(zero_median);
  row.funding_rate = 0.002;
  // Score 3 + 2 + 1 = 6 and spread |1.5 - 0.5| = 1.0.
  auto all = judge("ABCUSDT", &row, kAll, 0.5, 1.5, 1e6);
  EXPECT_EQ(all->score(), 6);
  EXPECT_EQ(all->divergence_spread, 1.0);
  EXPECT_EQ(judge("ABCUSDT", &row, {ScanTrait::funding}, {}, {}, {})->score(), 3);
  // Without divergence asked for, the ratios are null and the spread 0; without a row, no prices.
  auto bare = judge("USDT", nullptr, {ScanTrait::divergence}, 0.5, 1.5, {});
  // "USDT" is exactly 4 characters long, so its ticker is empty.
  const json j = bare->to_json();
  EXPECT_TRUE(j["price"].is_null() && j["volume_usd"].is_null() && j["funding_rate"].is_null());
  EXPECT_EQ(j["ticker"], "");
  // The keys of each matched object come out sorted.
  EXPECT_EQ(j["matched"], json::array({{{"badge", "SHORT SQUEEZE"}, {"cls", "up"}, {"type", "divergence"}}}));
  auto funding_only = judge("ABCUSDT", &row, {ScanTrait::funding}, {}, {}, {})->to_json();
  EXPECT_TRUE(funding_only["global_ratio"].is_null());
  // The spread is a plain double, so without divergence it is 0, not null.
  EXPECT_EQ(funding_only["divergence_spread"], 0.0);
  EXPECT_EQ(judge("ABCUSDC", &row, {ScanTrait::funding}, {}, {}, {})->ticker(), "ABCUSDC");
}

// Fills only what ranked reads: matched traits with empty badges, funding, spread and volume
// ratio.
ScanItem item(std::string symbol, std::vector<ScanTrait> traits, std::optional<double> funding = {}, double spread = 0,
              std::optional<double> ratio = {}) {
  ScanItem i;
  i.symbol = std::move(symbol);
  for (auto t : traits) i.matched.push_back({"", "", t});
  i.funding_rate = funding;
  i.divergence_spread = spread;
  i.volume_median_ratio = ratio;
  return i;
}

TEST(Ranked, ByTraitCountScoreThenStrengthWithTiesInSymbolOrder) {
  // Expected: BBB (two traits, score 4), AAA (two traits, score 3), then DDD (strength 2). CCC and
  // EEE follow (strength 1.5, index 2 before 5), then FFF and GGG (strength 0, index 6 before 7).
  std::vector<std::pair<size_t, ScanItem>> pairs = {
      {5, item("EEE", {ScanTrait::funding}, -0.0015)},
      {0, item("AAA", {ScanTrait::divergence, ScanTrait::volume_median})},
      {3, item("DDD", {ScanTrait::funding}, 0.002)},
      {1, item("BBB", {ScanTrait::funding, ScanTrait::volume_median})},
      {7, item("GGG", {ScanTrait::volume_median}, {}, std::nan(""))},  // a NaN spread counts as 0
      {6, item("FFF", {ScanTrait::volume_median})},
      {2, item("CCC", {ScanTrait::funding}, -0.0015)},
  };
  std::vector<std::string> order;
  for (const auto& i : ranked(pairs)) order.push_back(i.symbol);
  EXPECT_EQ(order, (std::vector<std::string>{"BBB", "AAA", "DDD", "CCC", "EEE", "FFF", "GGG"}));
}

// Appends three entries that a plain scan rejects: a traditional perpetual, a non-trading one and
// a USDC-quoted one.
json info(std::vector<std::string> symbols) {
  json s = json::array();
  for (const auto& sym : symbols)
    s.push_back({{"symbol", sym}, {"status", "TRADING"}, {"contractType", "PERPETUAL"}, {"quoteAsset", "USDT"}});
  s.push_back({{"symbol", "XAUUSDT"}, {"status", "TRADING"}, {"contractType", "TRADIFI_PERPETUAL"}, {"quoteAsset", "USDT"}});
  s.push_back({{"symbol", "OLDUSDT"}, {"status", "SETTLING"}, {"contractType", "PERPETUAL"}, {"quoteAsset", "USDT"}});
  s.push_back({{"symbol", "BTCUSDC"}, {"status", "TRADING"}, {"contractType", "PERPETUAL"}, {"quoteAsset", "USDC"}});
  return {{"symbols", s}};
}

TEST(PerpSymbols, KeepsTradingUsdtPerpetualsWithPlainNames) {
  // Names holding a slash, dots, an ampersand or an equals sign fail valid_symbol; the rest come
  // out sorted.
  auto got = perp_symbols_of(info({"ZZZUSDT", "AAAUSDT", "bad/../USDT", "A&B=1USDT"}), false);
  EXPECT_EQ(*got, (std::vector<std::string>{"AAAUSDT", "ZZZUSDT"}));
  // With traditional perpetuals allowed, XAUUSDT joins AAAUSDT.
  EXPECT_EQ(perp_symbols_of(info({"AAAUSDT"}), true)->size(), 2u);
  // Neither an empty symbol list nor an answer that is not an object gives a list.
  EXPECT_FALSE(perp_symbols_of(json{{"symbols", json::array()}}, false));
  EXPECT_FALSE(perp_symbols_of(json::array(), false));
}

TEST(RowsOf, ReadTheThreeListsAndTakeNaNAsZero) {
  // Only AUSDT keeps a row: BUSDT's price "x" reads as NaN, and 5 is not a string symbol. The
  // unreadable funding becomes 0, and CUSDT's spot volume finds no row.
  Rows rows = rows_of(json::array({{{"symbol", "AUSDT"}, {"lastPrice", "2"}, {"priceChangePercent", "1"}, {"quoteVolume", "9"}},
                                   {{"symbol", "BUSDT"}, {"lastPrice", "x"}},
                                   {{"symbol", 5}, {"lastPrice", "1"}}}),
                      json::array({{{"symbol", "AUSDT"}, {"lastFundingRate", "oops"}}}),
                      json::array({{{"symbol", "AUSDT"}, {"quoteVolume", "3"}}, {{"symbol", "CUSDT"}, {"quoteVolume", "3"}}}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows["AUSDT"].price, 2);
  EXPECT_EQ(rows["AUSDT"].funding_rate, 0);
  EXPECT_EQ(rows["AUSDT"].spot_volume_usd, 3);
  // Without futures tickers no row exists, whatever the other lists hold.
  EXPECT_TRUE(rows_of(std::nullopt, json::object(), std::nullopt).empty());
}

// A sink that records what it heard.
struct Recorder final : ScanSink {
  // Serializes calls that arrive from different workers.
  std::mutex m;
  std::vector<std::string> heard;
  std::vector<std::pair<size_t, ScanItem>> items;
  uint64_t total = 0, done = 0;
  void started(uint64_t t) override {
    std::lock_guard l(m);
    total = t;
    heard.push_back("started");
  }
  void checked(uint64_t d, uint64_t, size_t i, std::optional<ScanItem> item) override {
    std::lock_guard l(m);
    // The max keeps the highest count, whatever order the calls arrive in.
    done = std::max(done, d);
    // Kept with their list index, the pairs that ranked takes.
    if (item) items.emplace_back(i, std::move(*item));
  }
  void waiting(bool on) override {
    std::lock_guard l(m);
    heard.push_back(on ? "waiting" : "going");
  }
  void from_cache() override {}
};

struct ScanRun : ::testing::Test {
  net::Runtime rt;
  std::shared_ptr<testing::MapFetch> fetch = std::make_shared<testing::MapFetch>();
  std::shared_ptr<Recorder> sink = std::make_shared<Recorder>();
  base::VirtualClock clock;

  // Runs a scan to its end with an empty context, the test origins as bases and the virtual clock
  // in deps.
  Result<void> run(ScanOpts opts) {
    ScanDeps deps;
    deps.bases = analysis::Bases::of(testing::kTestOrigins);
    deps.clock = &clock;
    return rt.block_on(run_scan_ex(std::move(opts), fetch, sink, {}, deps));
  }
};

TEST_F(ScanRun, AMarketListThatDidNotLoadEndsTheScanInError) {
  // Only the symbol list answers, so the futures tickers, needed by every trait, fail first.
  fetch->on("/fapi/v1/exchangeInfo", info({"AAAUSDT", "BBBUSDT"}));
  ScanOpts opts;
  opts.traits = {ScanTrait::divergence};
  auto failed = run(opts);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Can't reach Binance: the futures 24-hour tickers did not load (no answer)");
  EXPECT_EQ(sink->total, 0u);  // nothing was checked, nor said to be
  EXPECT_EQ(fetch->count("/futures/data/"), 0u);
  // The funding rates matter only to a funding scan; the spot list only to the volume median.
  fetch->on("/fapi/v1/ticker/24hr", json::array({{{"symbol", "AAAUSDT"}, {"lastPrice", "1"}, {"quoteVolume", "1e9"}}}));
  // Divergence needs none of the other three lists, so their absence passes; the unanswered ratio
  // requests leave every symbol unmatched.
  EXPECT_TRUE(run(opts));
  opts.traits = {ScanTrait::funding};
  EXPECT_EQ(run(opts).error().message, "Can't reach Binance: the funding rates did not load (no answer)");
  // An object answer fails the array check and gives "not a list".
  fetch->on("/fapi/v1/premiumIndex", json::object());
  EXPECT_EQ(run(opts).error().message, "Can't reach Binance: the funding rates did not load (not a list)");
  opts.traits = {ScanTrait::volume_median};
  // premiumIndex is still an object here but is not needed, so the missing spot list is the first
  // needed failure.
  EXPECT_EQ(run(opts).error().message, "Can't reach Binance: the spot 24-hour tickers did not load (no answer)");
  fetch->on("/fapi/v1/exchangeInfo", json::object());
  // An object without symbols gives no list, which ends the scan before any market list is asked
  // for.
  EXPECT_EQ(run(opts).error().message, kNoSymbolListError);
}

TEST(RowsOf, FundingIsPerEightHoursWhateverTheInterval) {
  const json tickers = json::array({{{"symbol", "AUSDT"}, {"lastPrice", "1"}}, {{"symbol", "BUSDT"}, {"lastPrice", "1"}}});
  // For AUSDT, 0.0006 × 8 / 4 = 0.0012; BUSDT has no interval entry.
  const json premium = json::array({{{"symbol", "AUSDT"}, {"lastFundingRate", "0.0006"}}, {{"symbol", "BUSDT"}, {"lastFundingRate", "0.0006"}}});
  const json intervals = json::array({{{"symbol", "AUSDT"}, {"fundingIntervalHours", 4}}});
  Rows rows = rows_of(tickers, premium, std::nullopt, intervals);
  EXPECT_DOUBLE_EQ(*rows["AUSDT"].funding_rate, 0.0012);  // settles every 4 hours: twice per 8
  EXPECT_DOUBLE_EQ(*rows["BUSDT"].funding_rate, 0.0006);  // not listed: every 8 hours
  // The doubled rate crosses the funding threshold that the raw one does not.
  EXPECT_EQ(badges(judge("AUSDT", &rows["AUSDT"], {ScanTrait::funding}, {}, {}, {})), std::vector<std::string>{"HIGH FUNDING/warn"});
  // 0.0006 stays below the 0.001 bound.
  EXPECT_FALSE(judge("BUSDT", &rows["BUSDT"], {ScanTrait::funding}, {}, {}, {}));
}

TEST_F(ScanRun, ASqueezeDirectionChecksDivergenceAndKeepsOnlyItsSide) {
  // CCCUSDT has no ticker row. Only BBBUSDT has positioning answers: global 0.7 below 0.8 and top
  // account 1.4 above 1.2, a short squeeze.
  fetch->on("/fapi/v1/exchangeInfo", info({"AAAUSDT", "BBBUSDT", "CCCUSDT"}));
  fetch->on("/fapi/v1/premiumIndex", json::array({{{"symbol", "AAAUSDT"}, {"lastFundingRate", "0.002"}},
                                                  {{"symbol", "BBBUSDT"}, {"lastFundingRate", "0.002"}}}));
  fetch->on("/fapi/v1/ticker/24hr", json::array({{{"symbol", "AAAUSDT"}, {"lastPrice", "1"}, {"quoteVolume", "1"}},
                                                 {{"symbol", "BBBUSDT"}, {"lastPrice", "1"}, {"quoteVolume", "1"}}}));
  fetch->on("/fapi/v1/fundingInfo", json::array());
  fetch->on("/futures/data/globalLongShortAccountRatio", json::array({{{"longShortRatio", "0.7"}}}), "symbol=BBBUSDT");
  fetch->on("/futures/data/topLongShortAccountRatio", json::array({{{"longShortRatio", "1.4"}}}), "symbol=BBBUSDT");
  fetch->low_checks = 2;  // the budget is low at first
  ScanOpts opts;
  opts.traits = {ScanTrait::funding};
  // A floor of 0 keeps CCCUSDT despite its missing row.
  opts.min_volume_usd = 0;
  opts.direction = Direction::short_squeeze;
  // The squeeze direction adds divergence after funding.
  EXPECT_EQ(opts.params()["traits"], json({"funding", "divergence"}));
  auto job = std::make_shared<jobs::Job>("s_1", jobs::JobKind::scan, opts.params(), std::nullopt, clock, 200);
  std::vector<json> events;
  std::mutex em;
  auto emit = [&](std::string_view, const json& p) {
    std::lock_guard l(em);
    events.push_back(p);
  };
  auto job_sink = std::make_shared<jobs::JobSink>(job, emit, opts.direction);
  ScanDeps deps;
  deps.bases = analysis::Bases::of(testing::kTestOrigins);
  deps.clock = &clock;
  // Spawned rather than blocked on, so the test can advance the clock while the scan is held back.
  auto task = rt.spawn([](ScanOpts o, std::shared_ptr<testing::MapFetch> f, std::shared_ptr<jobs::JobSink> s, ScanDeps d) -> net::Task<void> {
    auto ok = co_await run_scan_ex(std::move(o), f, s, {}, d);
    (void)ok;
  }(opts, fetch, job_sink, deps));
  // Waits until the scan sleeps on the virtual clock, then advances by the default 500 ms
  // hold-back step to end that sleep.
  ASSERT_TRUE(net::testing::eventually([&] { return clock.pending() > 0; }));
  clock.advance(500);
  ASSERT_TRUE(net::testing::eventually([&] { return task.done(); }));
  auto snap = job->snapshot();
  // AAAUSDT matches HIGH FUNDING too, yet only BBBUSDT, the item on the short-squeeze side, is
  // expected in the results.
  ASSERT_EQ(snap["results"].size(), 1u) << snap;
  EXPECT_EQ(snap["results"][0]["symbol"], "BBBUSDT");
  // All three symbols count as done, although only one is shown.
  EXPECT_EQ(snap["progress"]["done"], 3);
  EXPECT_EQ(snap["progress"]["total"], 3);
  // The top traders' account ratio stood in for the missing position ratio.
  EXPECT_EQ(fetch->count("topLongShortAccountRatio"), 3u);
  std::lock_guard l(em);
  ASSERT_GE(events.size(), 3u);
  // The first event reports the hold-back, and the next no longer carries waiting.
  EXPECT_EQ(events[0]["progress"]["waiting"], true);
  EXPECT_FALSE(events[1]["progress"].contains("waiting"));
}

TEST(JobSinkTest, ThrottlesProgressOnlyEventsAndIgnoresAFinalJob) {
  base::VirtualClock clock;
  auto job = std::make_shared<jobs::Job>("s_1", jobs::JobKind::scan, json::object(), std::nullopt, clock, 200);
  int events = 0;
  jobs::JobSink sink(job, [&](std::string_view, const json&) { ++events; }, Direction::any);
  // The first from_cache, 200 ms in, sends an event; the second, 100 ms later, is expected not to,
  // while both count as cached.
  clock.advance(200);
  sink.from_cache();
  clock.advance(100);
  sink.from_cache();
  EXPECT_EQ(events, 1);
  EXPECT_EQ(job->progress()["cached"], 2);
  sink.waiting(true);
  // Each waiting change sends an event despite the throttle, taking the count from 1 to 3.
  sink.waiting(false);
  EXPECT_EQ(events, 3);
  // Once the job is finished as cancelled, checked changes neither the snapshot nor the event
  // count.
  ASSERT_TRUE(job->finish({}, jobs::JobState::cancelled, std::nullopt));
  const auto before = job->snapshot();
  sink.checked(1, 5, 0, judge("AAAUSDT", nullptr, {ScanTrait::divergence}, 0.5, 1.5, {}));
  EXPECT_EQ(job->snapshot(), before);
  EXPECT_EQ(events, 3);
}

TEST(Limit, ShowsTheBestRankedItems) {
  base::VirtualClock clock;
  auto job = std::make_shared<jobs::Job>("s_1", jobs::JobKind::scan, json::object(), size_t{5}, clock, 200);
  jobs::JobSink sink(job, {}, Direction::any);
  for (size_t i = 0; i < 12; ++i) {
    // Funding runs from 0.001 to 0.012, so every item matches HIGH FUNDING with strength 1 to 12,
    // and S11 ranks first.
    TickerRow row{0.001 * static_cast<double>(i + 1), {}, 1, 1, 1};
    sink.checked(i + 1, 12, i, judge("S" + std::to_string(i), &row, {ScanTrait::funding}, {}, {}, {}));
  }
  auto snap = job->snapshot();
  ASSERT_EQ(snap["results"].size(), 5u);
  EXPECT_EQ(snap["results"][0]["symbol"], "S11");
  // All 12 items are kept, while only the first 5 ranked are shown.
  EXPECT_EQ(job->with_inner([](const jobs::Inner& in) { return in.items.size(); }), 12u);
  // The version ends at 12, one per checked call here.
  EXPECT_EQ(snap["version"], 12);
}

}  // namespace
}  // namespace tw::control::scan
