/*
 * Tests span building, row grouping and bar building directly. It then runs footprint_segments
 * against a scripted exchange on a virtual clock, covering a budget running out, page limits
 * shared by merged windows, each status and cancellation. The scripted answers are built from the
 * request's fromId or startTime parameter.
 */
#include "analyzer/footprint.h"

#include <gtest/gtest.h>

#include "analyzer/test_support.h"
#include "feeds/test_support.h"

namespace tw::analyzer {
namespace {

using nlohmann::json;
using namespace testing;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;

Window control(int64_t start) { return {start, std::nullopt}; }
Window move(int64_t start, int64_t end) {
  detect::Move m;
  m.start = start;
  m.end = end;
  // Only start, end and peak are set; trade_segments reads only end.
  m.peak = end;
  return {start, m};
}

TEST(TradeSegments, CutOffAndMerging) {
  const int64_t now = 1'700'000'000'000;
  const int64_t cutoff = now - kTradeHorizonMs;
  // A start 46 h 30 min back puts the pre-window's start exactly on the cut-off, so the window is
  // kept and its span clipped to begin there. One minute older and it is dropped.
  EXPECT_EQ(trade_segments({control(now - 46 * kHour - 30 * kMin)}, cutoff),
            (std::vector<Span>{{cutoff, now - 46 * kHour - 30 * kMin, 1}}));
  EXPECT_TRUE(trade_segments({control(now - 46 * kHour - 31 * kMin)}, cutoff).empty());

  const int64_t s = now - 10 * kHour;
  // Two moves 20 minutes apart share one segment; a control window hours later has its own.
  auto segs = trade_segments({move(s + 20 * kMin, s + 24 * kMin), control(s + 5 * kHour), move(s, s + 5 * kMin)}, cutoff);
  // The move at s spans s − 1 h to s + 11 min, and the move at s + 20 min spans s − 40 min to s +
  // 30 min. They overlap, so they form one span of two windows even though they were passed out of
  // order.
  EXPECT_EQ(segs, (std::vector<Span>{{s - kHour, s + 30 * kMin, 2}, {s + 4 * kHour, s + 5 * kHour, 1}}));
  // A span that starts exactly at the end of the one before joins it.
  segs = trade_segments({control(s), control(s + kHour)}, cutoff);
  // The spans s − 1 h to s and s to s + 1 h touch, so they merge.
  EXPECT_EQ(segs, (std::vector<Span>{{s - kHour, s + kHour, 2}}));
}

TEST(AutoGroup, OneTwoFiveSeries) {
  const auto candles = [](std::initializer_list<double> ranges) {
    std::vector<detect::Bar> out;
    for (double r : ranges) out.push_back({0, 100, 100 + r, 100, 100, 1, 0, 0, 0});
    return out;
  };
  // 25 / (0.5 × 25) = 2, exactly a step. 26 gives 2.08, which rounds up to 5. 12 gives 0.96, not
  // above 1, so 1.
  EXPECT_EQ(auto_group(candles({25}), 0.5), 2);
  EXPECT_EQ(auto_group(candles({26}), 0.5), 5);
  EXPECT_EQ(auto_group(candles({12}), 0.5), 1);
  EXPECT_EQ(auto_group({}, 0.5), 1);
  EXPECT_EQ(auto_group(candles({25}), 0), 1);
  EXPECT_EQ(auto_group(candles({25, 3000, 25}), 0.5), 2);      // the median, not the mean
  // 130 / 12.5 = 10.4, which moves up the series to 20. 1e12 gives 8e10, beyond 5e9, so 1.
  EXPECT_EQ(auto_group(candles({1, 130}), 0.5), 20);           // the upper middle of an even count
  EXPECT_EQ(auto_group(candles({1e12}), 0.5), 1);              // beyond the series
}

TEST(SigBars, RowsSidesAndMinutes) {
  // A minute-aligned time. At tick 0.5 in groups of 5, 101.25 and 99.75 fall in row 40 and 99.6 in
  // row 39. RowVol holds bid, then ask.
  const int64_t t = 1'700'000'040'000;
  std::vector<Trade> trades = {{t + 1, 101.25, 2, false}, {t + 2, 99.75, 1, true}, {t + 3, 99.6, 0.5, true},
                               {t + kMin + 5, 100, 4, false}};
  auto bars = sig_bars(0.5, trades, 5);
  ASSERT_EQ(bars.size(), 2u);
  const auto& b = bars[0];
  EXPECT_EQ(b.t, t);
  EXPECT_EQ(b.open, 101.25);
  EXPECT_EQ(b.high, 101.25);
  EXPECT_EQ(b.low, 99.6);
  EXPECT_EQ(b.close, 99.6);
  ASSERT_EQ(b.rows.size(), 2u);
  EXPECT_EQ(b.rows.at(40), (aggregate::RowVol{1, 2}));
  EXPECT_EQ(b.rows.at(39), (aggregate::RowVol{0.5, 0}));
  // 2 bought less 1.5 sold gives a delta of 0.5.
  EXPECT_EQ(b.delta, 0.5);
  EXPECT_EQ(b.vol, 3.5);
  EXPECT_EQ(bars[1].t, t + kMin);
  EXPECT_EQ(bars[1].rows.at(40), (aggregate::RowVol{0, 4}));
  EXPECT_TRUE(sig_bars(0.5, {}, 5).empty());
}

class Segments : public ::testing::Test {
 protected:
  base::VirtualClock clock{1'700'000'000'000};
  std::shared_ptr<feeds::testing::TestHost> host = std::make_shared<feeds::testing::TestHost>(clock);
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Script> script = std::make_shared<Script>(clock);
  const int64_t now = 1'700'000'000'000;

  Result<std::vector<FpSeg>> run(Net& net, std::vector<Window> windows, uint64_t pages = 8) {
    std::vector<detect::Bar> candles;
    // Flat candles with a range of one unit at tick 0.1 give x = 0.4, so each segment's group is
    // 1.
    for (int64_t t = now - 12 * kHour; t < now; t += kMin) candles.push_back({t, 100, 100.5, 99.5, 100, 1, 0, 0, 0});
    return host->runtime().block_on(
        footprint_segments(net, "BTCUSDT", 0.1, std::move(windows), candles, pages, aggregate::SignalConfig{}));
  }
};

TEST_F(Segments, TheBudgetTruncatesThenSkips) {
  // The run's budget here is five requests.
  Net net(host, cancel, 5, scripted_wire(script));
  const int64_t first = now - 10 * kHour;
  // Every page is full: a busy hour before the first window.
  script->answer_with([&](const std::string& url) -> Result<json> {
    // Each page holds 1000 trades from fromId on, 500 ms apart, starting an hour before the first
    // window. 5000 trades then reach only 41 min 40 s in.
    const uint64_t id = param(url, "fromId").empty() ? 1 : static_cast<uint64_t>(param_i64(url, "fromId"));
    json rows = json::array();
    for (uint64_t i = 0; i < 1000; ++i) {
      const int64_t t = first - kHour + static_cast<int64_t>(id + i) * 500;
      rows.push_back({{"a", id + i}, {"p", i % 2 ? "100.1" : "99.9"}, {"q", "1"}, {"T", t}, {"m", i % 3 == 0}});
    }
    return rows;
  });
  // The budget ends the first span after five of its eight allowed pages, so the second window is
  // skipped without a request.
  auto segs = run(net, {control(first), control(now - 5 * kHour)});
  ASSERT_TRUE(segs);
  ASSERT_EQ(segs->size(), 2u);
  const FpSeg& a = (*segs)[0];
  EXPECT_EQ(a.status, "truncated");
  EXPECT_EQ(a.trades, 5000u);
  // The last trade read has id 5000.
  EXPECT_EQ(a.covered_to, first - kHour + 5000 * 500);
  EXPECT_EQ(a.from, first - kHour);
  EXPECT_EQ(a.to, first);
  EXPECT_GE(a.group, 1);
  EXPECT_TRUE(a.note.empty());
  const FpSeg& b = (*segs)[1];
  EXPECT_EQ(b.status, "skipped");
  EXPECT_EQ(b.note, "the run's trade budget was used up");
  EXPECT_EQ(b.covered_to, b.from);
  EXPECT_EQ(b.group, 0);
  EXPECT_EQ(script->urls().size(), 5u);
}

TEST_F(Segments, MergedWindowsShareTheirPageLimits) {
  // A budget of 0 still lets the runs below fetch pages.
  Net net(host, cancel, 0, scripted_wire(script));
  const int64_t s = now - 10 * kHour;
  script->answer_with([&](const std::string& url) -> Result<json> {
    const int64_t id = param(url, "fromId").empty() ? 1 : param_i64(url, "fromId");
    json rows = json::array();
    // The trades are 1 ms apart, so ten pages cover 10 seconds and the span never completes.
    for (int64_t i = 0; i < 1000; ++i) rows.push_back({{"a", id + i}, {"p", "100"}, {"q", "1"}, {"T", s - kHour + id + i}, {"m", false}});
    return rows;
  });
  // The two moves merge into one span that ends six minutes past the later move's end, at s + 31
  // min.
  auto segs = run(net, {move(s, s + 5 * kMin), move(s + 20 * kMin, s + 25 * kMin)}, 5);
  ASSERT_TRUE(segs);
  ASSERT_EQ(segs->size(), 1u);
  EXPECT_EQ((*segs)[0].status, "truncated");
  EXPECT_EQ(script->urls().size(), 10u);  // two windows: twice the five pages
  EXPECT_EQ((*segs)[0].to, s + 31 * kMin);
}

TEST_F(Segments, StatusesOfEachOutcome) {
  Net net(host, cancel, 0, scripted_wire(script));
  const int64_t w1 = now - 10 * kHour, w2 = now - 7 * kHour, w3 = now - 4 * kHour;
  script->answer_with([&](const std::string& url) -> Result<json> {
    const int64_t start = param_i64(url, "startTime");
    if (start >= w1 - kHour && start < w1) return json::array();          // nothing traded
    if (start >= w2 - kHour && start < w2) return fail("HTTP 400 nope");  // the download fails
    // The follow-up page of the third window holds a trade at w3, the span's exclusive end. The
    // count of 1 and covered_to of w3 show that this trade is not counted and the download ends
    // complete.
    if (!param(url, "fromId").empty()) return json::array({{{"a", 9}, {"p", "100"}, {"q", "1"}, {"T", w3}, {"m", false}}});
    return json::array({{{"a", 8}, {"p", "100"}, {"q", "1"}, {"T", start + 10}, {"m", false}}});
  });
  // The window 50 hours back lies beyond the horizon and gets no span.
  auto segs = run(net, {control(w1), control(w2), control(w3), control(now - 50 * kHour)});
  ASSERT_TRUE(segs);
  ASSERT_EQ(segs->size(), 3u);  // the window older than 47 hours gets none
  EXPECT_EQ((*segs)[0].status, "no_trades");
  EXPECT_EQ((*segs)[1].status, "error");
  EXPECT_EQ((*segs)[1].note, "HTTP 400 nope");
  EXPECT_EQ((*segs)[2].status, "ok");
  EXPECT_EQ((*segs)[2].covered_to, w3);
  EXPECT_EQ((*segs)[2].trades, 1u);

  // A page limit reached before any trade: "error" with no note.
  script->answer_with([&](const std::string& url) -> Result<json> {
    json rows = json::array();
    // The rows carry no time, so five full pages yield no trade and the limit stops the download
    // incomplete.
    for (int i = 0; i < 1000; ++i) rows.push_back({{"a", param_i64(url, "fromId") + i}, {"p", "1"}, {"q", "1"}, {"m", false}});
    return rows;
  });
  auto limited = run(net, {control(w1)}, 5);
  ASSERT_TRUE(limited);
  EXPECT_EQ((*limited)[0].status, "error");
  EXPECT_TRUE((*limited)[0].note.empty());

  // A set cancel flag makes the whole call fail with "cancelled".
  cancel->store(true);
  EXPECT_EQ(run(net, {control(w1)}).error().message, "cancelled");
}

}  // namespace
}  // namespace tw::analyzer
