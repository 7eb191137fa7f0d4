/*
 * Tests the detection core on small hand-built candle lists, exchange kline rows and recorded
 * candles. The move tests check start, end and peak, tie handling, zero prices and sort order.
 * Other tests cover the quiet-window generator's bounds and repeatability, the pattern table's
 * counts, lift, small flag and order, and the feature labels. The bars helper spaces candles one
 * minute apart, so move times read as minute indexes.
 */
#include "analyzer/detect.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fakes/fake_server.h"
#include "json/json.h"

namespace tw::analyzer::detect {
namespace {

using nlohmann::json;

constexpr int64_t kMin = 60'000;

// Bars one minute apart from (low, high) pairs; open and close in between.
std::vector<Bar> bars(std::initializer_list<std::pair<double, double>> lows_highs) {
  std::vector<Bar> out;
  for (auto [low, high] : lows_highs) {
    Bar b;
    b.t = static_cast<int64_t>(out.size()) * kMin;
    b.low = low;
    b.high = high;
    b.open = b.close = (low + high) / 2;
    out.push_back(b);
  }
  return out;
}

TEST(ParseKline, ReadsOnlyUsableRows) {
  // Indices 7, 9 and 10 hold the quote, taker-buy and taker-buy quote volumes the parser reads;
  // indices 6, 8 and 11 are skipped.
  const json full = json::parse(R"([1700000000000,"100.5","101","99.75","100","12.5",1700000059999,"1250.0",9,"6.25","625.5","0"])");
  auto bar = parse_kline(full);
  ASSERT_TRUE(bar);
  EXPECT_EQ(*bar, (Bar{1700000000000, 100.5, 101, 99.75, 100, 12.5, 1250, 6.25, 625.5}));

  const json as_numbers = json::parse(R"([1700000000000,100.5,101,99.75,100,12.5,1700000059999,1250.0,9,6.25,625.5])");
  EXPECT_EQ(parse_kline(as_numbers), bar);

  struct Case {
    const char* row;
    bool gives_bar;
  };
  // Rejected, in order: a float time, a text time, a time too large for int64, only five columns,
  // nan, inf and infinity texts, a leading space, a null volume, and an object. The last, plain
  // row is accepted.
  for (const Case& c : std::initializer_list<Case>{
           {R"([1.7e12,"1","2","0.5","1.5","10"])", false},
           {R"(["1700000000000","1","2","0.5","1.5","10"])", false},
           {R"([18446744073709551615,"1","2","0.5","1.5","10"])", false},
           {R"([1700000000000,"1","2","0.5","1.5"])", false},
           {R"([1700000000000,"nan","2","0.5","1.5","10"])", false},
           {R"([1700000000000,"1","inf","0.5","1.5","10"])", false},
           {R"([1700000000000,"1","2","infinity","1.5","10"])", false},
           {R"([1700000000000,"1","2","0.5"," 1.5","10"])", false},
           {R"([1700000000000,"1","2","0.5","1.5",null])", false},
           {R"({"t":1700000000000})", false},
           {R"([1700000000000,"1","2","0.5","1.5","10"])", true},
       }) {
    EXPECT_EQ(parse_kline(json::parse(c.row)).has_value(), c.gives_bar) << c.row;
  }
}

TEST(ParseKline, OptionalVolumesReadAsZero) {
  auto six = parse_kline(json::parse(R"([1,"1","2","0.5","1.5","10"])"));
  ASSERT_TRUE(six);
  EXPECT_EQ(six->quote_volume, 0);
  EXPECT_EQ(six->taker_buy_volume, 0);
  EXPECT_EQ(six->taker_buy_quote_volume, 0);

  // Ten columns: index 7 gives quote 15, index 9 gives taker buy 4, and the absent index 10 reads
  // as 0.
  auto ten = parse_kline(json::parse(R"([1,"1","2","0.5","1.5","10",2,"15",3,"4"])"));
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->quote_volume, 15);
  EXPECT_EQ(ten->taker_buy_volume, 4);
  EXPECT_EQ(ten->taker_buy_quote_volume, 0);

  auto letters = parse_kline(json::parse(R"([1,"1","2","0.5","1.5","10",2,"15",3,"abc","nan"])"));
  ASSERT_TRUE(letters);
  EXPECT_EQ(letters->taker_buy_volume, 0);
  EXPECT_EQ(letters->taker_buy_quote_volume, 0);
}

TEST(ParseKline, ReadsTheRecordedFuturesCandles) {
  // Every recorded row must parse, and the second row's values are checked in full.
  const json rows = json::parse(fakes::fixture("binance/rest_ohlcv_usdm.json"));
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) EXPECT_TRUE(parse_kline(row)) << row.dump();
  auto second = parse_kline(rows[1]);
  EXPECT_EQ(*second, (Bar{1712738520000, 71471.00, 71471.00, 70459.40, 70459.40, 0.120, 8518.17600, 0.061, 4359.72600}));
}

// From bar 0 (low 100) no high reaches 105. From bar 1 (low 99), bar 3's high 104 passes 103.95,
// so the move starts at bar 1, ends at bar 3 and peaks at bar 4's 104.5, giving (104.5 / 99 - 1) x
// 100.
TEST(FindMoves, FiveBarExample) {
  auto list = bars({{100, 101}, {99, 100}, {101, 102}, {102, 104}, {103, 104.5}});
  auto moves = find_moves(list, 15, 5);
  ASSERT_EQ(moves.size(), 1u);
  const Move& m = moves[0];
  EXPECT_EQ(m.dir, Dir::up);
  EXPECT_EQ(m.start, 1 * kMin);
  EXPECT_EQ(m.end, 3 * kMin);
  EXPECT_EQ(m.peak, 4 * kMin);
  EXPECT_EQ(m.from, 99);
  EXPECT_EQ(m.to, 104.5);
  EXPECT_NEAR(m.pct, 5.5556, 1e-4);
}

TEST(FindMoves, EqualExtremesPickTheEarlierBar) {
  // From bar 0 the trigger is bar 3; bars 1 and 2 share the lowest low.
  auto up = one_side(bars({{99.5, 100}, {99, 100}, {99, 100}, {100, 104.5}, {100, 104.5}}), 15, Dir::up, 5);
  ASSERT_EQ(up.size(), 1u);
  // Bar 2's equal low of 99 does not replace bar 1 as the start, and bar 4's equal high does not
  // replace bar 3 as the peak.
  EXPECT_EQ(up[0].start, 1 * kMin);
  EXPECT_EQ(up[0].end, 3 * kMin);
  EXPECT_EQ(up[0].peak, 3 * kMin);

  // Down: bar 0's high 100.5 triggers at bar 3's low 95. Bars 1 and 2 share the high 101, so the
  // start is bar 1 and pct is (95 / 101 - 1) x 100.
  auto down = one_side(bars({{100, 100.5}, {100, 101}, {100, 101}, {95, 100}}), 15, Dir::down, 5);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].start, 1 * kMin);
  EXPECT_EQ(down[0].to, 95);
  EXPECT_NEAR(down[0].pct, -5.9406, 1e-4);
}

TEST(FindMoves, TheWindowCountsBars) {
  auto list = bars({{100, 100}, {100, 104}, {100, 106}});
  // With one bar of look-ahead, bar 0 (whose high must reach 105) sees only bar 1's 104, so the
  // move starts at bar 1; two bars let bar 0 reach bar 2's 106.
  auto narrow = one_side(list, 1, Dir::up, 5);
  ASSERT_EQ(narrow.size(), 1u);
  EXPECT_EQ(narrow[0].start, 1 * kMin);
  EXPECT_EQ(narrow[0].end, 2 * kMin);
  EXPECT_EQ(narrow[0].peak, 2 * kMin);
  auto wide = one_side(list, 2, Dir::up, 5);
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].start, 0);
}

TEST(FindMoves, ZeroPricesStartNoMove) {
  // Bar 0's zero low is skipped, and bar 1 has no bar after it.
  EXPECT_TRUE(one_side(bars({{0, 50}, {50, 60}}), 15, Dir::up, 5).empty());
  // A broken candle with a low of 0 after the first bar would otherwise give an infinite move.
  for (const Move& m : find_moves(bars({{10, 11}, {0, 11}, {5, 12}}), 15, 5)) {
    EXPECT_NE(m.dir, Dir::up);
    EXPECT_TRUE(std::isfinite(m.pct));
  }
  EXPECT_TRUE(find_moves({}, 15, 5).empty());
}

TEST(FindMoves, SortedByStartUpFirst) {
  // Bar 1 is both the up move's low and the down move's high.
  auto same = find_moves(bars({{100, 100}, {94, 106}}), 15, 5);
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0].dir, Dir::up);
  EXPECT_EQ(same[1].dir, Dir::down);
  EXPECT_EQ(same[0].start, same[1].start);

  // A down move from bar 0, then an up move from its low at bar 1.
  auto crossed = find_moves(bars({{100, 100}, {94, 95}, {94, 100}}), 15, 5);
  ASSERT_EQ(crossed.size(), 2u);
  // Bar 0 has no up trigger, since no high reaches 105, so the down move sorts first by its
  // earlier start.
  EXPECT_EQ(crossed[0].dir, Dir::down);
  EXPECT_EQ(crossed[0].start, 0);
  EXPECT_EQ(crossed[1].dir, Dir::up);
  EXPECT_EQ(crossed[1].start, 1 * kMin);
}

TEST(PickQuiet, TooShortOrNothingAsked) {
  // One millisecond short of two hours.
  EXPECT_TRUE(pick_quiet(7, 3, 0, 7'199'999, 0, {}).empty());
  EXPECT_TRUE(pick_quiet(7, 0, 0, 86'400'000, 0, {}).empty());
}

TEST(PickQuiet, TwoHoursHoldAtMostTwoWindows) {
  for (uint64_t seed = 1; seed < 200; ++seed) {
    // A window needs 30 minutes before t, and picks must be an hour apart. So t lies in [30, 119]
    // minutes and at most two fit, such as 30 and 90.
    auto picked = pick_quiet(seed, 5, 0, 7'200'000, 0, {});
    ASSERT_LE(picked.size(), 2u) << seed;
    for (int64_t t : picked) {
      EXPECT_GE(t, 30 * kMin) << seed;
      EXPECT_LE(t, 119 * kMin) << seed;
      EXPECT_EQ(t % kMin, 0) << seed;
    }
    if (picked.size() == 2) {
      EXPECT_GE(std::abs(picked[0] - picked[1]), 60 * kMin) << seed;
    }
  }
}

TEST(PickQuiet, BusyIntervalsThatOnlyTouchLeaveRoom) {
  // Busy until minute 60 and from minute 90: only the window [60, 90] of t = 90 min touches both.
  const std::vector<std::pair<int64_t, int64_t>> busy = {{0, 60 * kMin}, {90 * kMin, 120 * kMin}};
  size_t found = 0;
  for (uint64_t seed = 1; seed < 100; ++seed) {
    // Only t = 90 min fits with after 0: the window of every other minute overlaps one of the two
    // busy intervals.
    for (int64_t t : pick_quiet(seed, 1, 0, 120 * kMin, 0, busy)) {
      EXPECT_EQ(t, 90 * kMin);
      ++found;
    }
  }
  EXPECT_GT(found, 0u);
  // A busy interval covering the whole day, with a millisecond spare at each end, leaves no room.
  EXPECT_TRUE(pick_quiet(3, 3, 0, 86'400'000, 0, {{-1, 86'400'001}}).empty());
}

TEST(PickQuiet, SeededAndRepeatable) {
  const int64_t from = 1'700'000'000'000;
  const std::vector<std::pair<int64_t, int64_t>> busy = {{from + 36'000'000, from + 40'000'000}};
  // Computed once with a separate transcription of the generator.
  const std::vector<int64_t> want = {1700042900000, 1700011400000, 1700068340000, 1700054540000, 1700033060000};
  EXPECT_EQ(pick_quiet(42, 5, from, from + 86'400'000, 900'000, busy), want);
  // Seeds 0 and 1 both become state 1, so they draw alike.
  EXPECT_EQ(pick_quiet(0, 4, from, from + 86'400'000, 0, {}), pick_quiet(1, 4, from, from + 86'400'000, 0, {}));
}

Flags flags(std::initializer_list<std::pair<const std::string, bool>> f) { return Flags(f); }

// `hits` windows with the key true and `present - hits` with it false.
void add(std::vector<Flags>& out, const std::string& key, int hits, int present) {
  for (int i = 0; i < present; ++i) out.push_back(flags({{key, i < hits}}));
}
void add(std::vector<std::pair<Flags, Dir>>& out, Dir dir, const std::string& key, int hits, int present) {
  for (int i = 0; i < present; ++i) out.emplace_back(flags({{key, i < hits}}), dir);
}

TEST(Patterns, CountsSharesAndLift) {
  std::vector<std::pair<Flags, Dir>> moves;
  std::vector<Flags> controls;
  add(moves, Dir::up, "oi_up", 1, 4);
  add(moves, Dir::down, "oi_up", 3, 6);
  add(controls, "oi_up", 2, 20);
  // Pooled moves give 4 hits of 10 = 40% and the controls 2 of 20 = 10%, so lift is 40 / 10 = 4.
  // Ten moves and twenty controls are not small.
  auto rows = patterns(moves, controls);
  ASSERT_EQ(rows.size(), 1u);
  const Pattern& r = rows[0];
  EXPECT_EQ(r.up, (Count{1, 4}));
  EXPECT_EQ(r.down, (Count{3, 6}));
  EXPECT_EQ(r.base, (Count{2, 20}));
  EXPECT_EQ(r.up_pct, 25);
  EXPECT_EQ(r.down_pct, 50);
  EXPECT_EQ(r.base_pct, 10);
  EXPECT_EQ(r.lift, 4);
  EXPECT_FALSE(r.small);
  EXPECT_EQ(r.json(), json::parse(R"({"key":"oi_up","label":"Open interest up \u22652%","up":[1,4],"down":[3,6],
      "base":[2,20],"up_pct":25.0,"down_pct":50.0,"base_pct":10.0,"lift":4.0,"small":false})"));
  EXPECT_TRUE(patterns({}, {}).empty());
}

TEST(Patterns, SmallSamples) {
  struct Case {
    int moves, controls;
    bool small;
  };
  // A row is small when moves or controls fall under ten; exactly ten on both sides is enough.
  for (const Case& c : {Case{10, 10, false}, Case{20, 9, true}, Case{9, 40, true}}) {
    std::vector<std::pair<Flags, Dir>> moves;
    std::vector<Flags> controls;
    add(moves, Dir::up, "k", 1, c.moves);
    add(controls, "k", 1, c.controls);
    auto rows = patterns(moves, controls);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].small, c.small) << c.moves << "/" << c.controls;
  }
}

TEST(Patterns, AbsentFalseAndOneSidedKeys) {
  std::vector<std::pair<Flags, Dir>> moves;
  std::vector<Flags> controls;
  add(moves, Dir::up, "never", 0, 12);  // present, never true: no row
  add(controls, "only_controls", 2, 12);
  auto rows = patterns(moves, controls);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, "only_controls");
  // Moves never measured this key, so up and down are {0, 0} and their shares are null. There is
  // no lift, and zero moves make the row small.
  EXPECT_EQ(rows[0].up, (Count{0, 0}));
  EXPECT_EQ(rows[0].down, (Count{0, 0}));
  EXPECT_FALSE(rows[0].up_pct);
  EXPECT_FALSE(rows[0].lift);
  EXPECT_TRUE(rows[0].small);
  EXPECT_EQ(rows[0].json()["up_pct"], nullptr);
}

TEST(Patterns, WithoutControlsRowsGoByKey) {
  std::vector<std::pair<Flags, Dir>> moves;
  add(moves, Dir::up, "vol_spike", 5, 20);
  add(moves, Dir::down, "fp:absorption:bull", 1, 20);
  add(moves, Dir::up, "oi_up", 9, 20);
  // With no controls there is no lift and every row is small, so only the key orders them, and 'f'
  // sorts before 'o' and 'v'.
  auto rows = patterns(moves, {});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].key, "fp:absorption:bull");
  EXPECT_EQ(rows[1].key, "oi_up");
  EXPECT_EQ(rows[2].key, "vol_spike");
  for (const auto& r : rows) {
    EXPECT_EQ(r.base, (Count{0, 0}));
    EXPECT_FALSE(r.base_pct);
    EXPECT_FALSE(r.lift);
    EXPECT_TRUE(r.small);
  }
}

TEST(Patterns, TableOrder) {
  std::vector<std::pair<Flags, Dir>> moves;
  std::vector<Flags> controls;
  // Trusted rows: lift 2 twice (by key), lift 4, and one never true in the controls (no lift).
  for (const char* key : {"oi_up", "fp:exhaustion:bear"}) {
    add(moves, Dir::up, key, 4, 10);
    add(controls, key, 2, 10);
  }
  // Lift 80% / 20% = 4, so this row comes first among the trusted rows.
  add(moves, Dir::up, "rsi_high", 8, 10);
  add(controls, "rsi_high", 2, 10);
  // Never true in the controls: a base share of 0 gives no lift, so this row follows the rows that
  // have one.
  add(moves, Dir::up, "ls_low", 8, 10);
  add(controls, "ls_low", 0, 10);
  // A small row with a lift still comes after every trusted one.
  add(moves, Dir::down, "taker_buy", 9, 9);
  // Lift 100% / 10% = 10, yet only nine moves make the row small, so it ends the table.
  add(controls, "taker_buy", 1, 10);
  std::vector<std::string> order;
  for (const auto& r : patterns(moves, controls)) order.push_back(r.key);
  EXPECT_EQ(order, (std::vector<std::string>{"rsi_high", "fp:exhaustion:bear", "oi_up", "ls_low", "taker_buy"}));
}

TEST(Label, Texts) {
  struct Case {
    const char* key;
    const char* label;
  };
  // Literals are split wherever a digit follows a byte escape, since a hex escape would otherwise
  // take in the digits after it.
  for (const Case& c : std::initializer_list<Case>{
           {"funding_low", "Funding \xe2\x89\xa4 \xe2\x88\x92" "0.05%"},
           {"funding_high", "Funding \xe2\x89\xa5 +0.05%"},
           {"vol_spike", "A minute with \xe2\x89\xa5" "5\xc3\x97 normal volume"},
           {"oi_down", "Open interest down \xe2\x89\xa5" "2%"},
           {"rsi_low", "1h RSI \xe2\x89\xa4 30"},
           {"top_ls_high", "Top traders' positions L/S \xe2\x89\xa5" "2.5"},
           {"prior_move", "Another big move in the 3 days before"},
           {"fp:absorption:bull", "Footprint: Absorption (bullish)"},
           {"fp:delta_divergence:bear", "Footprint: delta_divergence (bearish)"},
           {"fp:stacked_imbalance:bull:extra", "Footprint: Stacked imbalance (bullish)"},
           {"fp:exhaustion", "Footprint: Exhaustion ()"},
           {"fp:", "Footprint:  ()"},
           {"onchain:", "Onchain: "},
           {"onchain:to_cold", "Onchain: to cold"},
           {"something_else", "something_else"},
       }) {
    EXPECT_EQ(label(c.key), c.label) << c.key;
  }
}

}  // namespace
}  // namespace tw::analyzer::detect
