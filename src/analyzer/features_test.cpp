#include "analyzer/features.h"

#include <gtest/gtest.h>

namespace tw::analyzer {
namespace {

using nlohmann::json;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kStart = 1'700'006'400'000;  // a whole hour

detect::Bar bar(int64_t t, double close, double quote = 1000, double taker_quote = 500) {
  return {t, close, close + 0.5, close - 0.5, close, 10, quote, 5, taker_quote};
}

std::vector<detect::Bar> hours_of(const std::vector<double>& closes, int64_t end) {
  std::vector<detect::Bar> out;
  for (size_t i = 0; i < closes.size(); ++i) out.push_back(bar(end - static_cast<int64_t>(closes.size() - i) * kHour, closes[i]));
  return out;
}

// A day and a half of minutes before `start` and an hour after it, with every series present.
CoinData full_data(int64_t start) {
  CoinData d;
  for (int64_t t = start - 36 * kHour; t < start + kHour; t += kMin) d.m1.push_back(bar(t, 100));
  d.h1 = hours_of(std::vector<double>(30, 100), start);
  d.spot_m1 = d.m1;
  d.spot_symbol = "BTCUSDT";
  for (int64_t t = start - 2 * kHour; t <= start + kHour; t += 5 * kMin) {
    d.oi.push_back({t, 1e8, 1000.0});
    d.glsr.push_back({t, 1.0, std::nullopt});
    d.ttpr.push_back({t, 1.0, std::nullopt});
    d.ttar.push_back({t, 1.0, std::nullopt});
    d.taker.push_back({t, 1.0, std::nullopt});
  }
  d.funding.push_back({start - 4 * kHour, 0.0001});
  for (int64_t t = start - kHour; t < start + kHour; t += kMin) {
    d.mark.push_back({t, 100.1});
    d.index.push_back({t, 100});
  }
  return d;
}

WindowCtx ctx_at(int64_t data_end) {
  WindowCtx c;
  c.footprint = false;
  c.data_end = data_end;
  c.now_ms = data_end;
  return c;
}

TEST(Features, ControlWindowShape) {
  const int64_t start = kStart;
  auto m = measure_window(ctx_at(start + kHour), {"BTCUSDT", 0.1}, full_data(start), start, std::nullopt);
  const json& w = m.object;
  EXPECT_EQ(w["t0"], start - 30 * kMin);
  EXPECT_EQ(w["t1"], start);
  EXPECT_EQ(w["price"].size(), 6u);
  EXPECT_EQ(w["price"][5]["t"], start - 5 * kMin);
  ASSERT_EQ(w["market"].size(), 4u);
  EXPECT_EQ(w["market"][3]["t"], start);
  EXPECT_EQ(w["market"][0]["oi_change_pct"], 0.0);
  EXPECT_EQ(w["market"][0]["basis_pct"], 0.1);
  EXPECT_EQ(w["market"][0]["oi_usd"].dump(), "100000000.0");
  EXPECT_EQ(w["cvd"]["perp"].size(), 30u);
  EXPECT_EQ(w["footprint"], (json{{"status", "off"}}));
  EXPECT_FALSE(w.contains("dir"));
  EXPECT_EQ(w["at_start"]["mcap_now"], nullptr);
  EXPECT_EQ(m.flags.size(), 18u);  // every market flag; no footprint or context ones
}

TEST(Features, ChartedEndOfAMove) {
  const int64_t data_end = kStart + 5 * kHour;
  const auto t1_of = [&](int64_t end) {
    detect::Move mv{end - 10 * kMin, end, end, 100, 106, 6, detect::Dir::up};
    return measure_window(ctx_at(data_end), {"BTCUSDT", 0.1}, full_data(mv.start), mv.start, mv).object["t1"].get<int64_t>();
  };
  EXPECT_EQ(t1_of(data_end - 40 * kMin), data_end - 40 * kMin + 31 * kMin);
  EXPECT_EQ(t1_of(data_end - 5 * kMin), data_end);
  EXPECT_EQ(t1_of(data_end), data_end + kMin);
}

TEST(Features, MoveFields) {
  const int64_t start = kStart + 500;
  detect::Move mv{start, start + 90'000, start + 120'000, 99, 105, 6.060606, detect::Dir::down};
  auto w = measure_window(ctx_at(kStart + 2 * kHour), {"BTCUSDT", 0.1}, full_data(kStart), start, mv).object;
  EXPECT_EQ(w["id"], "BTCUSDT-" + std::to_string(kStart / 1000));
  EXPECT_EQ(w["minutes"], 1);
  EXPECT_EQ(w["dir"], "down");
  EXPECT_EQ(w["pct"], 6.06);
  EXPECT_EQ(w["from"].dump(), "99.0");
}

TEST(Features, FlagEdges) {
  const int64_t start = kStart;
  const int64_t t0 = start - 30 * kMin;
  CoinData d = full_data(start);
  d.oi = {{t0, 100e6, std::nullopt}, {start, 102e6, std::nullopt}};
  d.glsr = {{start, 0.8, std::nullopt}};
  d.taker = {{t0 + 5 * kMin, 1.3, std::nullopt}};
  d.funding = {{start, 0.0005}};
  auto f = measure_window(ctx_at(start), {"BTCUSDT", 0.1}, d, start, std::nullopt).flags;
  EXPECT_TRUE(f.at("oi_up"));
  EXPECT_TRUE(f.at("ls_low"));
  EXPECT_TRUE(f.at("taker_buy"));
  EXPECT_TRUE(f.at("funding_high"));

  d.funding = {{start, 0.00049}};
  d.oi = {{start, 102e6, std::nullopt}};  // none at t0
  auto m = measure_window(ctx_at(start), {"BTCUSDT", 0.1}, d, start, std::nullopt);
  EXPECT_FALSE(m.flags.at("funding_high"));
  EXPECT_FALSE(m.flags.at("funding_low"));
  EXPECT_FALSE(m.flags.contains("oi_up"));
  EXPECT_EQ(m.object["at_start"]["oi_change_pct"], nullptr);

  // Net flow shares: taker-buy quote of 53 % and 47.5 % / 47.55 % of the volume.
  const auto shares = [&](double perp_buy, double spot_buy) {
    CoinData s = full_data(start);
    for (auto& b : s.m1) b.taker_buy_quote_volume = b.quote_volume * perp_buy;
    for (auto& b : *s.spot_m1) b.taker_buy_quote_volume = b.quote_volume * spot_buy;
    return measure_window(ctx_at(start), {"BTCUSDT", 0.1}, s, start, std::nullopt).flags;
  };
  EXPECT_TRUE(shares(0.53, 0.475).at("cvd_divergence"));
  EXPECT_FALSE(shares(0.53, 0.4755).at("cvd_divergence"));
}

TEST(Features, RsiAndVolatility) {
  const int64_t t = kStart;
  std::vector<detect::Bar> minutes = {bar(t - kMin, 102.75)};
  const std::vector<double> closes = {100.0, 105.5, 100.0, 110.0, 104.5, 99.0,  109.0, 103.5, 98.0,  108.0,
                                      102.5, 97.0,  107.0, 101.5, 107.0, 106.0, 100.5, 106.0, 105.0, 99.5,
                                      105.0, 104.0, 98.5,  104.0, 103.0, 108.5, 103.0, 102.0, 107.5, 102.0};
  // Computed once with a separate script.
  EXPECT_NEAR(*rsi_1h(hours_of(closes, t), minutes, t), 50.08217978088702, 1e-9);
  EXPECT_NEAR(*rv_1h(hours_of(closes, t), t), 531.0851466233598, 1e-9);

  EXPECT_TRUE(rsi_1h(hours_of(std::vector<double>(14, 100), t), minutes, t));
  EXPECT_FALSE(rsi_1h(hours_of(std::vector<double>(13, 100), t), minutes, t));
  EXPECT_EQ(rsi_1h(hours_of(std::vector<double>(20, 102.75), t), minutes, t), 100.0);
  EXPECT_FALSE(rsi_1h(hours_of(closes, t), {}, t));

  // A close of 0 drops both returns that touch it: 8 closes give 7 returns, less 2.
  EXPECT_FALSE(rv_1h(hours_of({100, 101, 102, 0, 103, 104, 105, 106}, t), t));
  EXPECT_TRUE(rv_1h(hours_of({100, 101, 102, 0, 103, 104, 105, 106, 107}, t), t));
}

TEST(Features, CumulativeDelta) {
  std::vector<detect::Bar> bars = {bar(kStart, 1, 100, 70), bar(kStart + 2 * kMin, 1, 100, 20), bar(kStart + 30'000, 1, 100, 100)};
  EXPECT_EQ(detect::cum_cvd(bars, kStart, kStart + 4 * kMin), (std::vector<double>{40, 40, -20, -20}));
}

TEST(Features, FootprintBlock) {
  const int64_t start = kStart;
  const int64_t t0 = start - 30 * kMin;
  WindowCtx ctx = ctx_at(start + kHour);
  ctx.footprint = true;
  CoinData d = full_data(start);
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
  auto m = measure_window(ctx, {"BTCUSDT", 0.1}, d, start, std::nullopt);
  const json& fp = m.object["footprint"];
  EXPECT_EQ(fp["status"], "ok");  // covered to within a minute of the end
  EXPECT_EQ(fp["signals"].size(), 1u);
  EXPECT_EQ(fp["covered_to"], start - 30'000);
  EXPECT_TRUE(m.flags.at("fp:absorption:bull"));
  EXPECT_FALSE(m.flags.at("fp:exhaustion:bear"));
  EXPECT_EQ(m.flags.size(), 18u + 6u);

  d.fp[0].covered_to = start - 10 * kMin;
  m = measure_window(ctx, {"BTCUSDT", 0.1}, d, start, std::nullopt);
  EXPECT_EQ(m.object["footprint"]["status"], "truncated");
  EXPECT_FALSE(m.flags.contains("fp:absorption:bull"));

  ctx.now_ms = t0 + 169'200'000 + 1;
  EXPECT_EQ(measure_window(ctx, {"BTCUSDT", 0.1}, d, start, std::nullopt).object["footprint"]["status"], "too_old");
  ctx.now_ms = start;
  d.fp.clear();
  EXPECT_EQ(measure_window(ctx, {"BTCUSDT", 0.1}, d, start, std::nullopt).object["footprint"]["note"],
            "no trades fetched for this window");
}

}  // namespace
}  // namespace tw::analyzer
