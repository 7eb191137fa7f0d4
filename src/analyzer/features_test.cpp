/*
 * Tests window() and the RSI, volatility and cumulative-delta helpers against hand-built coin
 * data. Most tests start from full_data and ctx_at, then change one input to pin down a shape, a
 * flag threshold or an edge. full_data is a flat price of 100 with every series present. ctx_at
 * turns the footprint off and sets the clock to the data end. A closing golden test builds a coin
 * whose every series moves and stores an on-chain alert in a temporary database. It then compares
 * a control window and a move window, flags included, with saved JSON files.
 */
#include "analyzer/features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "fakes/fake_server.h"
#include "fakes/temp_dir.h"
#include "store/db.h"

namespace tw::analyzer {
namespace {

using nlohmann::json;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
// 1'700'006'400'000 divided by 3'600'000 is exactly 472'224, so a window built on it starts on an
// hour, and so also on a ten-minute and a five-minute boundary.
constexpr int64_t kStart = 1'700'006'400'000;  // a whole hour
constexpr int64_t kDay = 86'400'000;

detect::Bar bar(int64_t t, double close, double quote = 1000, double taker_quote = 500) {
  // Every test bar opens at its close and spans one price unit, half above and half below. With
  // the default volumes half the quote volume is taker buying, so each bar's delta is zero.
  return {t, close, close + 0.5, close - 0.5, close, 10, quote, 5, taker_quote};
}

std::vector<detect::Bar> hours_of(const std::vector<double>& closes, int64_t end) {
  std::vector<detect::Bar> out;
  // The i-th close is placed at end less (count − i) hours, so the last hour opens an hour before
  // end and is closed exactly at end.
  for (size_t i = 0; i < closes.size(); ++i) out.push_back(bar(end - static_cast<int64_t>(closes.size() - i) * kHour, closes[i]));
  return out;
}

// A day and a half of minutes before `start` and an hour after it, with every series present.
CoinData full_data(int64_t start) {
  CoinData d;
  // Flat minutes run from 36 hours before to one hour after start. Spot is a copy of them, so perp
  // and spot flows agree.
  for (int64_t t = start - 36 * kHour; t < start + kHour; t += kMin) d.m1.push_back(bar(t, 100));
  d.h1 = hours_of(std::vector<double>(30, 100), start);
  d.spot_m1 = d.m1;
  d.spot_symbol = "BTCUSDT";
  // Statistics every five minutes from two hours before to one hour after start, so each
  // ten-minute market snapshot of the window finds a value at its own time.
  for (int64_t t = start - 2 * kHour; t <= start + kHour; t += 5 * kMin) {
    d.oi.push_back({t, 1e8, 1000.0});
    d.glsr.push_back({t, 1.0, std::nullopt});
    d.ttpr.push_back({t, 1.0, std::nullopt});
    d.ttar.push_back({t, 1.0, std::nullopt});
    d.taker.push_back({t, 1.0, std::nullopt});
  }
  d.funding.push_back({start - 4 * kHour, 0.0001});
  for (int64_t t = start - kHour; t < start + kHour; t += kMin) {
    // Mark at 100.1 over an index of 100 gives the 0.1 % basis that ControlWindowShape expects.
    d.mark.push_back({t, 100.1});
    d.index.push_back({t, 100});
  }
  return d;
}

WindowCtx ctx_at(int64_t data_end) {
  WindowCtx c;
  // With the footprint off and no database, market caps or unlocks set, a window carries neither
  // footprint nor context flags unless a test adds them.
  c.footprint = false;
  c.data_end = data_end;
  c.now_ms = data_end;
  return c;
}

TEST(Features, ControlWindowShape) {
  const int64_t start = kStart;
  // A control window on the hour, with data running an hour past it.
  auto m = window(ctx_at(start + kHour), {"BTCUSDT", 0.1}, full_data(start), start, std::nullopt);
  const json& w = m.object;
  EXPECT_EQ(w["t0"], start - 30 * kMin);
  EXPECT_EQ(w["t1"], start);
  // Six five-minute candles cover the 30 minutes, the last opening five minutes before start. Four
  // market snapshots end at start itself.
  EXPECT_EQ(w["price"].size(), 6u);
  EXPECT_EQ(w["price"][5]["t"], start - 5 * kMin);
  ASSERT_EQ(w["market"].size(), 4u);
  EXPECT_EQ(w["market"][3]["t"], start);
  // Open interest is flat, so its change is 0. The dump check pins oi_usd as a float, not an
  // integer.
  EXPECT_EQ(w["market"][0]["oi_change_pct"], 0.0);
  EXPECT_EQ(w["market"][0]["basis_pct"], 0.1);
  EXPECT_EQ(w["market"][0]["oi_usd"].dump(), "100000000.0");
  // One cumulative-delta value per minute of the 30-minute window.
  EXPECT_EQ(w["cvd"]["perp"].size(), 30u);
  EXPECT_EQ(w["footprint"], (json{{"status", "off"}}));
  EXPECT_FALSE(w.contains("dir"));
  // No market caps are set, so the cap at start is null.
  EXPECT_EQ(w["at_start"]["mcap_now"], nullptr);
  EXPECT_EQ(m.flags.size(), 18u);  // every market flag; no footprint or context ones
}

TEST(Features, ChartedEndOfAMove) {
  const int64_t data_end = kStart + 5 * kHour;
  // Each call builds a ten-minute move ending at `end` and measures it against a data end five
  // hours after kStart.
  const auto t1_of = [&](int64_t end) {
    detect::Move mv{end - 10 * kMin, end, end, 100, 106, 6, detect::Dir::up};
    return window(ctx_at(data_end), {"BTCUSDT", 0.1}, full_data(mv.start), mv.start, mv).object["t1"].get<int64_t>();
  };
  // Expected t1 values: 31 minutes past the move's end while that is still before data_end (end 40
  // minutes early); data_end when 31 minutes would pass it (end 5 minutes early); one minute past
  // the end when the move ends at data_end itself.
  EXPECT_EQ(t1_of(data_end - 40 * kMin), data_end - 40 * kMin + 31 * kMin);
  EXPECT_EQ(t1_of(data_end - 5 * kMin), data_end);
  EXPECT_EQ(t1_of(data_end), data_end + kMin);
}

TEST(Features, MoveFields) {
  // A start 500 ms past the hour: the id takes the start in whole seconds, which the 500 ms does
  // not change.
  const int64_t start = kStart + 500;
  detect::Move mv{start, start + 90'000, start + 120'000, 99, 105, 6.060606, detect::Dir::down};
  auto w = window(ctx_at(kStart + 2 * kHour), {"BTCUSDT", 0.1}, full_data(kStart), start, mv).object;
  EXPECT_EQ(w["id"], "BTCUSDT-" + std::to_string(kStart / 1000));
  EXPECT_EQ(w["minutes"], 1);
  EXPECT_EQ(w["dir"], "down");
  // 6.060606 is rounded to two decimals, and the from price of 99 keeps its float form in the
  // dump.
  EXPECT_EQ(w["pct"], 6.06);
  EXPECT_EQ(w["from"].dump(), "99.0");
}

TEST(Features, FlagEdges) {
  const int64_t start = kStart;
  const int64_t t0 = start - 30 * kMin;
  CoinData d = full_data(start);
  // Open interest rises 2 % from t0 to start, the long/short ratio is 0.8, one taker ratio of 1.3
  // falls inside the window, and funding is 0.0005. Each value is enough to set its flag.
  d.oi = {{t0, 100e6, std::nullopt}, {start, 102e6, std::nullopt}};
  d.glsr = {{start, 0.8, std::nullopt}};
  d.taker = {{t0 + 5 * kMin, 1.3, std::nullopt}};
  d.funding = {{start, 0.0005}};
  auto f = window(ctx_at(start), {"BTCUSDT", 0.1}, d, start, std::nullopt).flags;
  EXPECT_TRUE(f.at("oi_up"));
  EXPECT_TRUE(f.at("ls_low"));
  EXPECT_TRUE(f.at("taker_buy"));
  EXPECT_TRUE(f.at("funding_high"));

  // Funding of 0.00049 sets neither funding flag, while 0.0005 above set funding_high. With no
  // open interest at t0 no change can be taken, so oi_up is absent rather than false and the
  // change is null.
  d.funding = {{start, 0.00049}};
  d.oi = {{start, 102e6, std::nullopt}};  // none at t0
  auto m = window(ctx_at(start), {"BTCUSDT", 0.1}, d, start, std::nullopt);
  EXPECT_FALSE(m.flags.at("funding_high"));
  EXPECT_FALSE(m.flags.at("funding_low"));
  EXPECT_FALSE(m.flags.contains("oi_up"));
  EXPECT_EQ(m.object["at_start"]["oi_change_pct"], nullptr);

  // Net flow shares: taker-buy quote of 53 % and 47.5 % / 47.55 % of the volume.
  const auto shares = [&](double perp_buy, double spot_buy) {
    CoinData s = full_data(start);
    // Taker buying is rewritten as a fixed share of quote volume on every perp and spot minute.
    for (auto& b : s.m1) b.taker_buy_quote_volume = b.quote_volume * perp_buy;
    for (auto& b : *s.spot_m1) b.taker_buy_quote_volume = b.quote_volume * spot_buy;
    return window(ctx_at(start), {"BTCUSDT", 0.1}, s, start, std::nullopt).flags;
  };
  // A perp share of 53 % against spot at 47.5 %, a gap of 5.5 points, sets the divergence. Spot at
  // 47.55 %, a gap of 5.45 points, does not.
  EXPECT_TRUE(shares(0.53, 0.475).at("cvd_divergence"));
  EXPECT_FALSE(shares(0.53, 0.4755).at("cvd_divergence"));
}

TEST(Features, RsiAndVolatility) {
  const int64_t t = kStart;
  // The one minute closed just before t gives the current price used as the last RSI value.
  std::vector<detect::Bar> minutes = {bar(t - kMin, 102.75)};
  const std::vector<double> closes = {100.0, 105.5, 100.0, 110.0, 104.5, 99.0,  109.0, 103.5, 98.0,  108.0,
                                      102.5, 97.0,  107.0, 101.5, 107.0, 106.0, 100.5, 106.0, 105.0, 99.5,
                                      105.0, 104.0, 98.5,  104.0, 103.0, 108.5, 103.0, 102.0, 107.5, 102.0};
  // Computed once with a separate script.
  EXPECT_NEAR(*rsi_1h(hours_of(closes, t), minutes, t), 50.08217978088702, 1e-9);
  EXPECT_NEAR(*rv_1h(hours_of(closes, t), t), 531.0851466233598, 1e-9);

  // 14 hourly closes plus the current price make the 15 values needed; 13 make only 14.
  EXPECT_TRUE(rsi_1h(hours_of(std::vector<double>(14, 100), t), minutes, t));
  EXPECT_FALSE(rsi_1h(hours_of(std::vector<double>(13, 100), t), minutes, t));
  // Twenty closes equal to the current price give no gain and no loss, and the result is 100.
  EXPECT_EQ(rsi_1h(hours_of(std::vector<double>(20, 102.75), t), minutes, t), 100.0);
  // Without a minute closed at t there is no current price, so there is no RSI.
  EXPECT_FALSE(rsi_1h(hours_of(closes, t), {}, t));

  // A close of 0 drops both returns that touch it: 8 closes give 7 returns, less 2.
  EXPECT_FALSE(rv_1h(hours_of({100, 101, 102, 0, 103, 104, 105, 106}, t), t));
  EXPECT_TRUE(rv_1h(hours_of({100, 101, 102, 0, 103, 104, 105, 106, 107}, t), t));
}

TEST(Features, CumulativeDelta) {
  // A bar's delta is its taker buy less the rest of its quote volume: 70 − 30 = 40 and 20 − 80 =
  // −60. Minute 1 has no bar and repeats 40. Minute 2 brings the sum to −20, which carries into
  // minute 3. The bar 30 seconds in, off the minute grid, adds nothing.
  std::vector<detect::Bar> bars = {bar(kStart, 1, 100, 70), bar(kStart + 2 * kMin, 1, 100, 20), bar(kStart + 30'000, 1, 100, 100)};
  EXPECT_EQ(detect::cum_cvd(bars, kStart, kStart + 4 * kMin), (std::vector<double>{40, 40, -20, -20}));
}

TEST(Features, FootprintBlock) {
  const int64_t start = kStart;
  const int64_t t0 = start - 30 * kMin;
  WindowCtx ctx = ctx_at(start + kHour);
  ctx.footprint = true;
  CoinData d = full_data(start);
  // A truncated segment over the hour before start whose trades reach 30 seconds short of start.
  // Its three signals lie one inside the window, one a minute before t0 and one without a time.
  FpSeg seg;
  seg.status = "truncated";
  seg.from = start - kHour;
  seg.to = start;
  seg.covered_to = start - 30'000;
  seg.trades = 5000;
  seg.group = 2;
  seg.signals = {json{{"t", t0 + kMin}, {"kind", "absorption"}, {"side", "bull"}}, json{{"t", t0 - kMin}, {"kind", "exhaustion"}, {"side", "bear"}},
                 json{{"kind", "exhaustion"}, {"side", "bull"}}};
  d.fp = {seg};
  auto m = window(ctx, {"BTCUSDT", 0.1}, d, start, std::nullopt);
  const json& fp = m.object["footprint"];
  EXPECT_EQ(fp["status"], "ok");  // covered to within a minute of the end
  // Only the signal inside the window is kept; the one before t0 and the untimed one are dropped.
  EXPECT_EQ(fp["signals"].size(), 1u);
  EXPECT_EQ(fp["covered_to"], start - 30'000);
  EXPECT_TRUE(m.flags.at("fp:absorption:bull"));
  EXPECT_FALSE(m.flags.at("fp:exhaustion:bear"));
  // Footprint data add six flags to the eighteen market ones. exhaustion:bear is false because its
  // only signal lies before t0.
  EXPECT_EQ(m.flags.size(), 18u + 6u);

  // With trades covered only to ten minutes before start the block stays truncated, and no
  // footprint flag is set.
  d.fp[0].covered_to = start - 10 * kMin;
  m = window(ctx, {"BTCUSDT", 0.1}, d, start, std::nullopt);
  EXPECT_EQ(m.object["footprint"]["status"], "truncated");
  EXPECT_FALSE(m.flags.contains("fp:absorption:bull"));

  // At one millisecond past 47 hours after t0 the window's trades are beyond the horizon, so the
  // block is too_old although a segment exists.
  ctx.now_ms = t0 + 169'200'000 + 1;
  EXPECT_EQ(window(ctx, {"BTCUSDT", 0.1}, d, start, std::nullopt).object["footprint"]["status"], "too_old");
  ctx.now_ms = start;
  // No segments at all, with the clock back inside the horizon.
  d.fp.clear();
  EXPECT_EQ(window(ctx, {"BTCUSDT", 0.1}, d, start, std::nullopt).object["footprint"]["note"],
            "no trades fetched for this window");
}

}  // namespace
}  // namespace tw::analyzer

namespace tw::analyzer {
namespace {

// A coin whose every series moves: prices drifting up, volumes and taker shares swinging, a spot
// market, statistics every five minutes, funding, mark above index, a footprint segment, a stored
// alert and an unlock.
struct Golden {
  fakes::TempDir dir{"tw_analyzer_golden_"};
  // The database file lives in the temporary directory for as long as the fixture does.
  std::shared_ptr<store::Db> db = *store::Db::open(dir.file());
  CoinData data;
  WindowCtx ctx;

  explicit Golden(int64_t start) {
    for (int64_t t = start - 25 * kHour, i = 0; t < start + 2 * kHour; t += kMin, ++i) {
      // Closes climb 0.05 a minute in a 90-minute sawtooth with a drift of 0.001 a minute. Quote
      // volume cycles through 400 values, and the taker-buy share steps from 40 % to 60 %.
      const double c = 100 + static_cast<double>(i % 90) * 0.05 + static_cast<double>(i) * 0.001;
      const double quote = 1000 + static_cast<double>((i * 37) % 400);
      data.m1.push_back({t, c - 0.1, c + 0.2, c - 0.3, c, quote / c, quote, 0, quote * (0.4 + static_cast<double>(i % 5) * 0.05)});
    }
    for (int64_t t = start - 40 * kHour, i = 0; t < start + 2 * kHour; t += kHour, ++i)
      data.h1.push_back({t, 0, 0, 0, 100 + static_cast<double>((i * 13) % 9) * 0.7, 0, 0, 0, 0});
    data.spot_m1 = std::vector<detect::Bar>{};
    for (const auto& b : data.m1) {
      detect::Bar s = b;
      // Spot copies the perp minutes with a fixed 45 % taker-buy share, below every perp share.
      s.taker_buy_quote_volume = b.quote_volume * 0.45;
      data.spot_m1->push_back(s);
    }
    // The coin is 1000PEPEUSDT, while spot trades as PEPEUSDT.
    data.spot_symbol = "PEPEUSDT";
    for (int64_t t = start - 3 * kHour, i = 0; t <= start + 2 * kHour; t += 5 * kMin, ++i) {
      data.oi.push_back({t, 2.5e7 + static_cast<double>(i) * 12345.678, 1e6});
      data.glsr.push_back({t, 1.5 + static_cast<double>(i % 7) * 0.01234, std::nullopt});
      data.ttar.push_back({t, 1.1 + static_cast<double>(i % 3) * 0.1, std::nullopt});
      data.ttpr.push_back({t, 0.9 + static_cast<double>(i % 4) * 0.05, std::nullopt});
      data.taker.push_back({t, 0.8 + static_cast<double>(i % 6) * 0.1, std::nullopt});
    }
    // The second funding rate falls 1 ms after t0, just inside the window.
    data.funding = {{start - 8 * kHour, 0.0001}, {start - 30 * kMin + 1, -0.00025}};
    for (int64_t t = start - kHour, i = 0; t < start + 2 * kHour; t += kMin, ++i) {
      data.mark.push_back({t, 100.05 + static_cast<double>(i) * 0.001});
      data.index.push_back({t, 100 + static_cast<double>(i) * 0.001});
    }
    FpSeg seg;
    seg.status = "ok";
    seg.from = start - kHour;
    seg.to = start + kHour;
    seg.covered_to = start + kHour;
    seg.trades = 1234;
    seg.group = 5;
    seg.signals = {json{{"hi", 100.6}, {"kind", "absorption"}, {"lo", 100.5}, {"side", "bull"}, {"strength", 55}, {"strong", false},
                        {"t", start - 10 * kMin}}};
    data.fp = {seg};
    // A move two days earlier, for the prior-move test.
    data.earlier_moves = {{start - 2 * kDay, start - 2 * kDay + 10 * kMin, start - 2 * kDay + 12 * kMin, 90, 96, 6.6667, detect::Dir::up}};
    // An on-chain alert an hour before start, stored under the coin's symbol, for the window's
    // context to read through ctx.db.
    db->put_feed(start - kHour, "onchain", "1000PEPEUSDT",
                 json{{"ts", start - kHour}, {"kind", "to_hot"}, {"severity", "high"}, {"usd", 2500000.0}}.dump());
    ctx.footprint = true;
    // Market caps are keyed by the base asset PEPE, not by the symbol; the golden test checks that
    // the cap is still found.
    ctx.mcaps = {{"PEPE", 4.2e9}};
    ctx.data_end = start + 2 * kHour;
    ctx.now_ms = start + 2 * kHour;
    // One unlock a day after start; unlocks_ready marks the snapshot as filled.
    ctx.unlocks = {{"items", json::array({{{"symbol", "1000PEPEUSDT"}, {"ts", start + kDay}, {"name", "Pepe"}, {"usd", 1500000.0},
                                           {"pct_circ", 1.25}, {"tokens", 3e12}, {"coin", "PEPE"}, {"insider_pct", 40.0}}})}};
    ctx.unlocks_ready = true;
    ctx.db = db.get();
  }
};

std::string golden(const std::string& name) {
  // The saved windows sit in an analyzer folder beside the fakes' fixtures directory. A missing
  // file reads as empty text, which json::parse rejects.
  std::ifstream in(fakes::fixtures_dir() + "/../analyzer/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

json with_features(const Measured& m) {
  json out = m.object;
  // The flags are put beside the object, so one file holds both.
  out["features"] = m.flags;
  return out;
}

TEST(FeaturesGolden, ControlAndMoveWindows) {
  // Seven minutes past the hour, so the window's edges fall off the ten-minute grid.
  const int64_t start = kStart + 7 * kMin;
  Golden g(start);
  const Coin coin{"1000PEPEUSDT", 0.0000001};
  auto control = with_features(window(g.ctx, coin, g.data, start, std::nullopt));
  detect::Move mv{start, start + 6 * kMin, start + 8 * kMin, 100.2, 106.4, 6.187624, detect::Dir::up};
  // The move is also passed as the run's only move, for the prior-move test.
  auto moved = with_features(window(g.ctx, coin, g.data, start, mv, {mv}));
  // Setting TW_PRINT_GOLDEN prints both windows in the form of the saved files.
  if (std::getenv("TW_PRINT_GOLDEN")) std::cout << control.dump(2) << "\n-----\n" << moved.dump(2) << "\n";
  EXPECT_EQ(control, json::parse(golden("window_control.json")));
  EXPECT_EQ(moved, json::parse(golden("window_move.json")));
  EXPECT_EQ(control["price"].size(), 6u);
  EXPECT_EQ(control["market"].size(), 4u);
  EXPECT_EQ(control["cvd"]["perp"].size(), 30u);
  EXPECT_EQ(control["at_start"]["mcap_now"], 4.2e9);
}

}  // namespace
}  // namespace tw::analyzer
