/*
 * Tests the analyzer's run module at two levels: the pure helpers that pick the coin universe,
 * read quote volumes, draw control windows and group each coin's windows, and whole runs against
 * the history fake. Whole runs go through the process-wide slot. `run_with` starts one with hooks
 * that send every request through a scripted wire into `answer`, drives the virtual clock until
 * the status leaves "running" and no task is left, and returns that status. Tests then read the
 * saved record back from a temporary folder, and may set `override_` first to fail or cancel
 * chosen requests.
 */
#include "analyzer/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "analyzer/export.h"
#include "analyzer/plan.h"
#include "analyzer/runs.h"
#include "analyzer/test_support.h"
#include "fakes/binance_history_fake.h"
#include "fakes/temp_dir.h"
#include "fakes/test_clients.h"
#include "feeds/test_support.h"

namespace tw::analyzer {
namespace {

using nlohmann::json;
using namespace testing;

// Times are Unix milliseconds, as in the fake's candles and the stored record.
constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kNow = 1'764'999'960'000;  // on a whole minute

// One element of the recorded exchangeInfo under another symbol and tick size.
json contract(const std::string& symbol, json tick = "0.0001") {
  // Starts from the fixture's first contract, so only the symbol and price tick differ from a
  // recorded listing; a numeric `tick` stays a JSON number.
  json info = json::parse(fakes::fixture("binance/docs_rest_usdm_exchangeInfo.json"));
  json s = info.at("symbols").at(0);
  s["symbol"] = symbol;
  for (auto& f : s["filters"])
    if (f["filterType"] == "PRICE_FILTER") f["tickSize"] = tick;
  return s;
}

TEST(Universe, TradingUsdtPerpetualsWithATextTick) {
  json odd_status = contract("DDDUSDT");
  odd_status["status"] = "SETTLING";
  json quarterly = contract("EEEUSDT");
  quarterly["contractType"] = "CURRENT_QUARTER";
  json later_filter = contract("FFFUSDT", 0.5);
  later_filter["filters"].push_back({{"filterType", "PRICE_FILTER"}, {"tickSize", "0.1"}});
  // Besides the two good contracts, each entry breaks one rule and is dropped: a numeric tick, a
  // non-trading status, a quarterly contract, a numeric first price filter that a later text one
  // does not rescue, two symbols of the wrong form, a tick that is not a number, and an element
  // that is not an object.
  const json info = {{"symbols", json::array({contract("BBBUSDT", "0.01"), contract("AAAUSDT"), contract("NUMUSDT", 0.01),
                                              odd_status, quarterly, later_filter, contract("../X"), contract("lowUSDT"),
                                              contract("GGGUSDT", "x"), 7})}};
  const auto coins = universe(info);
  // Survivors keep their input order, BBBUSDT before AAAUSDT, and the text tick is read as a
  // number.
  ASSERT_EQ(coins.size(), 2u);
  EXPECT_EQ(coins[0].symbol, "BBBUSDT");
  EXPECT_EQ(coins[0].tick, 0.01);
  EXPECT_EQ(coins[1].symbol, "AAAUSDT");
  // Input without a `symbols` array gives no coins rather than an error.
  EXPECT_TRUE(universe(json::array()).empty());
  EXPECT_TRUE(universe(json{{"symbols", "x"}}).empty());

  // For a repeated symbol the later volume wins (A gives 7, not 5.5); a numeric volume or a
  // non-text symbol drops the entry.
  const auto volumes = quote_volumes(json::array({{{"symbol", "A"}, {"quoteVolume", "5.5"}},
                                                  {{"symbol", "A"}, {"quoteVolume", "7"}},
                                                  {{"symbol", "B"}, {"quoteVolume", 9}},
                                                  {{"symbol", 3}, {"quoteVolume", "1"}}}));
  EXPECT_EQ(volumes, (std::map<std::string, double>{{"A", 7}}));
}

// Builds `per_coin` ten-minute moves for each of `coins` coins C0USDT, C1USDT, and so on: move i
// of coin c starts at from + 2 h + i·10 h + c min, so coins of one round sit a minute apart and
// rounds ten hours apart.
std::vector<CoinMove> spread_moves(size_t coins, size_t per_coin, int64_t from) {
  std::vector<CoinMove> out;
  for (size_t i = 0; i < per_coin; ++i)
    for (size_t c = 0; c < coins; ++c) {
      detect::Move m;
      m.start = from + 2 * kHour + static_cast<int64_t>(i) * 10 * kHour + static_cast<int64_t>(c) * kMin;
      m.end = m.start + 10 * kMin;
      out.push_back({{"C" + std::to_string(c) + "USDT", 0.1}, m});
    }
  std::stable_sort(out.begin(), out.end(), [](const CoinMove& a, const CoinMove& b) { return a.second.start < b.second.start; });
  return out;
}

TEST(ControlWindows, SeededByTheRunIdAndCappedAtForty) {
  const int64_t to = kNow;
  const int64_t from = to - 3 * kDay;
  const auto moves = spread_moves(10, 5, from);
  // Fifty moves (ten coins, five each, the last about 42 h after `from`) give more candidates than
  // the cap of forty; 15 is the window length in minutes, as the bounds below assume.
  const auto a = control_windows("m1765000000", moves, from, to, 15);
  EXPECT_EQ(a.size(), 40u);
  // The same run id gives the same windows and another id other windows, so a run's controls can
  // be drawn again from its id.
  EXPECT_EQ(control_windows("m1765000000", moves, from, to, 15), a);
  EXPECT_NE(control_windows("m1765000001", moves, from, to, 15), a);
  for (const auto& c : a) {
    // Each window, with its 30 minutes of lead-in, starts at least an hour after `from` and ends
    // by `to`.
    EXPECT_GE(c.start - 30 * kMin, from + kHour);
    EXPECT_LE(c.start + 15 * kMin, to);
    for (const auto& [coin, m] : moves)
      if (coin.symbol == c.symbol) {
        // On its own coin a window with its lead-in may not meet any move widened by 45 minutes on
        // each side: a move at 02:00–02:10 after `from` bars the span 01:15–02:55.
        EXPECT_FALSE(c.start - 30 * kMin < m.end + 45 * kMin && m.start - 45 * kMin < c.start + 15 * kMin);
      }
  }
  // One move: one window at most, of that coin.
  const auto one = control_windows("m1", spread_moves(1, 1, from), from, to, 15);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].symbol, "C0USDT");
  EXPECT_TRUE(control_windows("m1", {}, from, to, 15).empty());
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
}

TEST(GroupWindows, FewestWindowsFirstAndOnlyUniverseCoins) {
  // From kNow − 1 d, C0USDT's moves start 22 h and 12 h before kNow, C1USDT's a minute after each.
  const auto moves = spread_moves(2, 2, kNow - kDay);  // C0 and C1, two moves each
  const std::vector<ControlWindow> controls = {{"C1USDT", kNow - 3 * kHour}, {"ZZZUSDT", kNow - 2 * kHour}};
  // ZZZUSDT is not in the given universe, so its control is dropped, leaving C0USDT two windows
  // and C1USDT three.
  const auto groups = group_windows(moves, controls, {{"C0USDT", 0.1}, {"C1USDT", 0.1}});
  ASSERT_EQ(groups.size(), 2u);
  // The group with fewer windows comes first, so C0USDT leads.
  EXPECT_EQ(groups[0].coin.symbol, "C0USDT");
  ASSERT_EQ(groups[1].windows.size(), 3u);
  EXPECT_TRUE(groups[1].windows[0].move);
  // C1USDT's control, later than both its moves, is its last window, marked as no move and keeping
  // its start.
  EXPECT_FALSE(groups[1].windows[2].move);
  EXPECT_EQ(groups[1].windows[2].start, kNow - 3 * kHour);
}

// A whole run against the history fake on loopback. The run's requests go straight to the fake (not
// through the shared gateway, whose budget follows the wall clock), so the virtual clock fixes every
// time in the record.
class WholeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string sym : {"AAAUSDT", "BBBUSDT", "CCCUSDT"}) {
      fake.set_minutes("fapi", sym, kNow - 6 * kDay, kNow);
      fake.set_minutes("spot", sym, kNow - 6 * kDay, kNow);
      fake.set_funding(sym, kNow - 6 * kDay, kNow);
      // A flat price cycling through 100.00–100.30 in steps of 0.05, repeating every seven
      // minutes; only paths set later move.
      fake.set_price_path(sym, [](int64_t m) { return 100.0 + static_cast<double>((m / kMin) % 7) * 0.05; });
    }
    // BBBUSDT rises 6 % in ten minutes three hours ago, and stays there.
    fake.set_price_path("BBBUSDT", [](int64_t m) {
      const int64_t rise = kNow - 3 * kHour;
      if (m < rise) return 100.0 + static_cast<double>((m / kMin) % 7) * 0.05;
      // From kNow − 3 h the price climbs 0.6 per minute and is capped at +6 after ten minutes, at
      // 106.
      return 100.0 + std::min<double>(6, static_cast<double>(m - rise) / kMin * 0.6);
    });
    fake.server().route("GET", "/fapi/v1/exchangeInfo",
                        fakes::HttpReply::json(json{{"symbols", json::array({contract("CCCUSDT"), contract("BBBUSDT"),
                                                                             contract("AAAUSDT"), contract("NUMUSDT", 0.1)})}}
                                                   .dump()));
    // CCCUSDT has no ticker entry, so the floors used below keep at most AAAUSDT (1000.5) and
    // BBBUSDT (2000).
    fake.server().route("GET", "/fapi/v1/ticker/24hr",
                        fakes::HttpReply::json(json::array({{{"symbol", "AAAUSDT"}, {"quoteVolume", "1000.5"}},
                                                            {{"symbol", "BBBUSDT"}, {"quoteVolume", "2000"}}})
                                                   .dump()));
    script->answer_with([this](const std::string& url) { return answer(url); });
  }

  // The fake's answer, unless a test's `override_` answers first.
  Result<json> answer(const std::string& url) {
    if (override_) {
      auto own = override_(url);
      if (own) return *own;
    }
    const size_t slash = url.find('/', url.find("://") + 3);
    auto got = fakes::test_clients::http_call(fake.server(), boost::beast::http::verb::get, url.substr(slash));
    if (got.error) return fail("http: " + got.error.message());
    const int status = static_cast<int>(got.res.result_int());
    // Error statuses become failures in the same `HTTP <status> <body>` form the overrides use, so
    // the run sees a scripted failure just as a served one.
    if (status >= 400) return fail("HTTP " + std::to_string(status) + " " + got.res.body());
    // Parses without throwing; a body that is not JSON becomes a failure.
    json body = json::parse(got.res.body(), nullptr, false);
    if (body.is_discarded()) return fail("bad json");
    return body;
  }

  // Starts a run and waits for its end; the live status at the end.
  json run_with(json params) {
    RunHooks hooks;
    hooks.wire = [this](std::shared_ptr<feeds::Host>) { return scripted_wire(script); };
    hooks.folder = folder.path();
    // A fixed, empty calendar snapshot keeps the record independent of any real calendar.
    hooks.unlocks = [] { return json{{"updated", 1}, {"items", json::array()}}; };
    auto p = Params::from_json(params);
    EXPECT_TRUE(p);
    // Uses the process-wide slot; a later `run_with` in the same test starts only after this one
    // ended, since both waits below finish first.
    auto started = start(host, *p, run_body(hooks));
    EXPECT_TRUE(started) << started.error().message;
    const bool ended = drive(clock, [] { return status().value("state", "") != "running"; });
    EXPECT_TRUE(ended);
    // Requests a cancel cut short end on their own; none may outlive the host.
    const bool settled = drive(clock, [this] { return host->runtime().tasks_running() == 0; });
    EXPECT_TRUE(settled);
    return status();
  }

  // The record stored as `latest` in the temp folder; absent when nothing was saved.
  std::optional<json> saved() { return get_run(folder.path(), "latest"); }

  static std::string golden(const std::string& name, const std::string& got) {
    const std::string path = fakes::fixtures_dir() + "/../../golden/" + name;
    // With TW_UPDATE_GOLDEN set the file is first overwritten with `got`, so the comparison passes
    // and the new output becomes the reference.
    if (std::getenv("TW_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << got;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::stringstream want;
    want << in.rdbuf();
    return want.str();
  }

  fakes::BinanceHistoryFake fake;
  // Starts 30 s past the whole minute kNow, so the record shows `started` = kNow + 30 000 while
  // `to` = kNow.
  base::VirtualClock clock{kNow + 30'000};
  std::shared_ptr<feeds::testing::TestHost> host = std::make_shared<feeds::testing::TestHost>(clock);
  std::shared_ptr<Script> script = std::make_shared<Script>(clock);
  // Set by a test before `run_with`; a value answers the request in place of the fake, nullopt
  // passes it on.
  std::function<std::optional<Result<json>>(const std::string&)> override_;
  fakes::TempDir folder{"tw_analyzer_run_"};
};

TEST_F(WholeRun, ThreeCoinsOneMove) {
  // 0.25 days is six hours, so the run covers kNow − 6 h to kNow and sees BBBUSDT's rise halfway
  // through.
  const json live = run_with({{"days", 0.25}});
  EXPECT_EQ(live["state"], "done") << live.dump();
  EXPECT_EQ(live["phase"], "done");
  EXPECT_TRUE(script->urls("/fapi/v1/ticker/24hr").empty());  // no volume floor, no ticker
  auto run = saved();
  ASSERT_TRUE(run);
  std::vector<std::string> keys;
  for (const auto& [k, v] : run->items()) keys.push_back(k);
  // Object keys come out sorted, so this is the record's whole top-level key set.
  EXPECT_EQ(keys, (std::vector<std::string>{"moves", "notes", "patterns", "run_id", "summary"}));
  const json& s = (*run)["summary"];
  EXPECT_EQ(s["coins"], 3);  // the numeric tick leaves NUMUSDT out
  EXPECT_EQ(s["moves"], 1);
  EXPECT_EQ(s["up"], 1);
  EXPECT_EQ(s["down"], 0);
  EXPECT_EQ(s["baseline"], 1);
  EXPECT_EQ(s["footprint_ok"], 1);
  EXPECT_EQ(s["from"], kNow - 6 * kHour);
  EXPECT_EQ(s["to"], kNow);
  EXPECT_EQ(s["coins_failed"], json::array());
  EXPECT_EQ(s["started"], kNow + 30'000);
  EXPECT_EQ((*run)["notes"], json(run_notes()));
  const json& move = (*run)["moves"].at(0);
  EXPECT_EQ(move["symbol"], "BBBUSDT");
  EXPECT_EQ(move["dir"], "up");
  EXPECT_TRUE(move["features"].is_object());
  EXPECT_FALSE((*run)["patterns"].empty());

  // Both exports are compared byte for byte with stored golden files, so any change in layout or
  // number formatting fails here.
  const std::string csv = export_csv(*run);
  EXPECT_EQ(csv, golden("analyzer_run.csv", csv));
  const std::string js = export_json(*run);
  EXPECT_EQ(js, golden("analyzer_run.json", js));
}

TEST_F(WholeRun, AVolumeFloorAboveEveryCoinLeavesAnEmptyRun) {
  // 5000 is above both listed volumes (2000 and 1000.5), so no coin remains and no candle is
  // fetched.
  const json live = run_with({{"days", 0.25}, {"min_volume", 5000}});
  EXPECT_EQ(live["state"], "done");
  auto run = saved();
  ASSERT_TRUE(run);
  EXPECT_EQ((*run)["summary"]["coins"], 0);
  EXPECT_EQ((*run)["moves"], json::array());
  EXPECT_EQ((*run)["patterns"], json::array());
  EXPECT_EQ((*run)["notes"], json(run_notes()));
  EXPECT_EQ(script->urls("/fapi/v1/ticker/24hr").size(), 1u);
  EXPECT_TRUE(script->urls("/fapi/v1/klines").empty());

  // A floor between the two listed volumes keeps BBBUSDT alone.
  run_with({{"days", 0.25}, {"min_volume", 1500}, {"footprint", false}});
  EXPECT_EQ(saved().value()["summary"]["coins"], 1);
}

TEST_F(WholeRun, ACancelDuringTheScanSavesNothing) {
  override_ = [](const std::string& url) -> std::optional<Result<json>> {
    // Cancels on the first one-minute candle request, then still passes that request on to the
    // fake.
    if (path_of(url) == "/fapi/v1/klines") cancel();
    return std::nullopt;
  };
  const json live = run_with({{"days", 0.25}});
  EXPECT_EQ(live["state"], "cancelled");
  EXPECT_EQ(live["phase"], "scan");
  EXPECT_FALSE(saved());
  // Not even a partial record may be written.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(WholeRun, FailingCoinsAreRetriedOnceThenListed) {
  // AAAUSDT's scan fails once; CCCUSDT, which also moves, never loads its data (its candles from a
  // day before the look-back fail).
  fake.set_price_path("CCCUSDT", [](int64_t m) {
    // CCCUSDT falls one per minute from kNow − 2 h, capped at −7 (93): a second move inside the
    // look-back.
    const int64_t fall = kNow - 2 * kHour;
    if (m < fall) return 100.0;
    return 100.0 - std::min<double>(7, static_cast<double>(m - fall) / kMin);
  });
  // Shared so the override's copy and the test read one count.
  auto aaa_scans = std::make_shared<std::atomic<int>>(0);
  override_ = [aaa_scans](const std::string& url) -> std::optional<Result<json>> {
    // Only one-minute candle requests are touched; other intervals and endpoints reach the fake.
    if (path_of(url) != "/fapi/v1/klines" || param(url, "interval") != "1m") return std::nullopt;
    // Fails only AAAUSDT's first request starting at the look-back's start, kNow − 6 h; a count of
    // 2 shows it was asked exactly once more.
    if (param(url, "symbol") == "AAAUSDT" && param_i64(url, "startTime") == kNow - 6 * kHour && aaa_scans->fetch_add(1) == 0)
      return Result<json>(fail("HTTP 400 {\"code\":-1003}"));
    // Every CCCUSDT minute request starting before the look-back fails, so its data cannot load
    // even on a retry.
    if (param(url, "symbol") == "CCCUSDT" && param_i64(url, "startTime") < kNow - 6 * kHour)
      return Result<json>(fail("HTTP 400 {\"code\":-1121}"));
    return std::nullopt;
  };
  const auto emitted_before = host->emitted().size();
  const json live = run_with({{"days", 0.25}, {"footprint", false}});
  EXPECT_EQ(live["state"], "done") << live.dump();
  // The scan found both moves, but only BBBUSDT's reaches the record because CCCUSDT failed.
  EXPECT_EQ(live["moves_found"], 2);
  EXPECT_EQ(aaa_scans->load(), 2);
  auto run = saved();
  ASSERT_TRUE(run);
  const json& s = (*run)["summary"];
  EXPECT_EQ(s["coins"], 3);
  EXPECT_EQ(s["coins_failed"], json::array({"CCCUSDT"}));
  EXPECT_EQ(s["moves"], 1);
  for (const auto& m : (*run)["moves"]) EXPECT_NE(m["symbol"], "CCCUSDT");

  // The scan's retry sends no "coin scanned" change but names the coin tried again; "moves found"
  // follows it; the failed coin's retry shows as "(again)".
  std::vector<json> events;
  const auto all = host->emitted();
  for (size_t i = emitted_before; i < all.size(); ++i) events.push_back(all[i].payload);
  // Three "coin scanned" changes, the coin tried again, then "moves found" with it counted.
  std::vector<json> scan;
  for (const auto& e : events)
    if (e["phase"] == "scan" && e["state"] == "running" && e["done"].get<int>() > 0) scan.push_back(e);
  ASSERT_EQ(scan.size(), 5u);
  // The retry keeps done = 3: AAAUSDT's failed first try already counted as scanned.
  EXPECT_EQ(scan[2]["done"], 3);
  EXPECT_EQ(scan[3]["current"], "AAAUSDT (again)");
  EXPECT_EQ(scan[3]["done"], 3);
  EXPECT_EQ(scan[4]["moves_found"], 2);
  const bool again = std::any_of(events.begin(), events.end(), [](const json& e) { return e["current"] == "CCCUSDT (again)"; });
  EXPECT_TRUE(again);
  // The final event shows every step done.
  EXPECT_EQ(events.back()["done"], events.back()["total"]);
}

}  // namespace
}  // namespace tw::analyzer
