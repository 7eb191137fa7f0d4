/*
 * Checks the order-flow signal engine against hand-built bars whose rows, prices and volumes make
 * each expected result traceable. Most tests warm an Engine on three identical quiet bars and then
 * feed one more bar. detect_bar runs on a const engine and only reports signals. push_closed
 * stores signals and later bars can change their status. detect_range runs the same detection over
 * a whole list of bars plus context bars. Separate tests pin the signal id hash, make's
 * row-to-price edges, the strength curve, the JSON key order, the incomplete-bar filter and how
 * the constructor raises unusable arguments.
 */
#include "aggregate/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace tw::aggregate {
namespace {

// Bar length in milliseconds, the value that bar_ms() returns. Bar index i starts at i * kBar, so
// the first analysed bar, index 3, is at 180000.
constexpr int64_t kBar = 60'000;
using Rows = std::map<int64_t, RowVol>;

// Open, high, low and close. Any field left unset stays empty in the bar, as in the drop test,
// which passes {}.
struct Px {
  std::optional<double> o, h, l, c;
};

// Sums delta as ask minus bid and volume as bid plus ask over the rows. For example, flat(100,
// 104, 10, 11) gives delta 5 and vol 105. All volume also counts as venue_vol. fallback sets
// fallback_frac, which the bottom-absorption near miss sets to 0.6.
SigBar bar(int64_t index, Px px, Rows rows, double fallback = 0) {
  SigBar b;
  b.t = index * kBar;
  b.open = px.o;
  b.high = px.h;
  b.low = px.l;
  b.close = px.c;
  b.rows = std::move(rows);
  for (const auto& [r, v] : b.rows) {
    b.delta += v.ask - v.bid;
    b.vol += v.bid + v.ask;
  }
  b.venue_vol = b.vol;
  b.fallback_frac = fallback;
  return b;
}

// Rows lo..hi all with the same (bid, ask).
Rows flat(int64_t lo, int64_t hi, double bid, double ask) {
  Rows r;
  for (int64_t i = lo; i <= hi; ++i) r[i] = {bid, ask};
  return r;
}

// Takes the rows by value and overwrites or adds the listed rows, so a shared base such as quiet
// is never altered between cases.
Rows with(Rows r, std::initializer_list<std::pair<const int64_t, RowVol>> changes) {
  for (const auto& [row, v] : changes) r[row] = v;
  return r;
}

// With min_warmup 3, the three warm bars finish the warm-up, so bar index 3 is the first one
// analysed.
SignalConfig test_config() {
  SignalConfig cfg;
  cfg.min_warmup = 3;
  cfg.swing_lookback = 3;  // one earlier bar in the last three makes a swing comparable
  return cfg;
}

// Three quiet bars: rows 100..104 with bid 10 and ask 11, so the median row volume is 21 and the
// mean absolute delta 5; highs 104, lows 100.
std::vector<SigBar> warm_bars() {
  std::vector<SigBar> v;
  for (int i = 0; i < 3; ++i) v.push_back(bar(i, {102, 104, 100, 102}, flat(100, 104, 10, 11)));
  return v;
}

// The arguments after cfg are read back by tick(), group() and bar_ms() in
// UnusableTickGroupAndLengthAreRaised: tick 1.0, group 1 and kBar.
Engine warmed(const SignalConfig& cfg = test_config()) {
  Engine e(cfg, 1.0, 1, kBar);
  for (const SigBar& b : warm_bars()) e.push_closed(b);
  return e;
}

// Returns the first signal of that kind and side, or nullptr. Callers that dereference the result
// directly rely on the bar having been built to fire.
const Signal* find(const std::vector<Signal>& sigs, SignalKind kind, Side side) {
  for (const Signal& s : sigs)
    if (s.kind == kind && s.side == side) return &s;
  return nullptr;
}

// Holds one rule: a bar that must produce the signal on rows row_lo..row_hi, and a bar that
// differs by one value and must not produce it.
struct RuleCase {
  std::string name;
  SignalKind kind;
  Side side;
  int64_t row_lo, row_hi;
  SigBar fires;
  SigBar near_miss;
};

TEST(SignalRules, EachKindFiresAndItsNearMissDoesNot) {
  // Ten rows each trading 4 form the background, so a single heavy row stands out in the
  // absorption cases.
  const Rows quiet = flat(100, 109, 2, 2);
  // Each near miss changes one number. The third stacked row's ask of 14 falls under 3 x 5. The
  // top absorption closes at 107 instead of 105. The bottom absorption gets fallback 0.6. The
  // divergence near miss has four rows of -1, giving delta -4, which is under the mean of 5; the
  // firing bar's five rows of -2 give -10. The exhaustion row's ask is 4, not 1. The auction row's
  // ask is 5, not 6. The POC bar closes at 103, in the upper half of 100..104. The naked POC row
  // trades 20, not 25.
  const RuleCase cases[] = {
      {"stacked imbalance: three rows of ask >= 3 x the bid below", SignalKind::stacked_imbalance, Side::bull, 101, 103,
       bar(3, {100, 104, 100, 104}, with(flat(100, 104, 5, 5), {{101, {5, 15}}, {102, {5, 15}}, {103, {5, 15}}})),
       bar(3, {100, 104, 100, 104}, with(flat(100, 104, 5, 5), {{101, {5, 15}}, {102, {5, 15}}, {103, {5, 14}}}))},
      {"absorption at the top, close rejected two rows down", SignalKind::absorption, Side::bear, 108, 108,
       bar(3, {103, 109, 100, 105}, with(quiet, {{108, {2, 90}}})),
       bar(3, {103, 109, 100, 107}, with(quiet, {{108, {2, 90}}}))},
      {"absorption at the bottom; untrusted candle misses", SignalKind::absorption, Side::bull, 101, 101,
       bar(3, {103, 109, 100, 104}, with(quiet, {{101, {90, 2}}})),
       bar(3, {103, 109, 100, 104}, with(quiet, {{101, {90, 2}}}), 0.6)},
      {"delta divergence: up bar, negative delta at least the mean", SignalKind::delta_divergence, Side::bull, 100, 100,
       bar(3, {101, 104, 100, 103}, flat(100, 104, 12, 10)),
       bar(3, {101, 104, 100, 103}, flat(100, 103, 11, 10))},
      {"exhaustion: new high on almost no buying", SignalKind::exhaustion, Side::bear, 106, 106,
       bar(3, {102, 106, 100, 103}, with(flat(100, 106, 5, 5), {{106, {5, 1}}})),
       bar(3, {102, 106, 100, 103}, with(flat(100, 106, 5, 5), {{106, {5, 4}}}))},
      {"unfinished auction: both sides trading at the high", SignalKind::unfinished_auction, Side::bear, 104, 104,
       bar(3, {102, 104, 100, 102}, with(flat(100, 104, 1, 1), {{104, {6, 6}}})),
       bar(3, {102, 104, 100, 102}, with(flat(100, 104, 1, 1), {{104, {6, 5}}}))},
      {"trapped POC: volume at the top, close in the lower half", SignalKind::trapped_poc, Side::bear, 104, 104,
       bar(3, {103, 104, 100, 101}, with(flat(100, 104, 1, 1), {{104, {15, 15}}})),
       bar(3, {104, 104, 100, 103}, with(flat(100, 104, 1, 1), {{104, {15, 15}}}))},
      {"naked POC: as heavy as the recent top POCs", SignalKind::naked_poc, Side::bear, 102, 102,
       bar(3, {102, 104, 100, 101}, with(flat(100, 104, 2, 2), {{102, {15, 10}}})),
       bar(3, {102, 104, 100, 101}, with(flat(100, 104, 2, 2), {{102, {10, 10}}}))},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh warmed engine, so no case depends on another case's bars.
    const Engine e = warmed();
    // Asserting the warm-up statistics first separates a change in how history is summarised from
    // a change in a rule.
    ASSERT_DOUBLE_EQ(e.median_row_vol(), 21);
    ASSERT_DOUBLE_EQ(e.mean_abs_delta(), 5);
    const auto sigs = e.detect_bar(c.fires, false);
    const Signal* s = find(sigs, c.kind, c.side);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->row_lo, c.row_lo);
    EXPECT_EQ(s->row_hi, c.row_hi);
    EXPECT_EQ(s->bar_t, 3 * kBar);
    // The id is expected to be derived only from kind, side, bar time and row span.
    EXPECT_EQ(s->id, signal_id(c.kind, c.side, 3 * kBar, c.row_lo, c.row_hi));
    EXPECT_EQ(find(e.detect_bar(c.near_miss, false), c.kind, c.side), nullptr);
  }
}

// A threshold of 0 (the page lets the trader set the exhaustion and unfinished-auction fractions
// to 0) still needs the row to have traded, and prices a volume of 0 as the capped ratio instead
// of 0 / 0.
TEST(SignalRules, ZeroThresholdsStillNeedTradedVolume) {
  struct Case {
    std::string name;
    SignalConfig cfg;
    SignalKind kind;
    Side side;
    SigBar bar;
    std::optional<uint8_t> strength;  // none: no signal of that kind and side
  };
  // Each config zeroes one threshold, showing what still allows or blocks the signal at zero.
  SignalConfig ua = test_config(), exhaust = test_config(), absorb = test_config();
  ua.ua_min_frac = 0;
  exhaust.exhaust_frac = 0;
  absorb.absorb_mult = 0;
  // The blocking cases: a high row whose bid is 0; a bar whose high of 105 has no row at all; a
  // top row 108 with bid 5 and ask 0.
  const Case cases[] = {
      {"unfinished auction with both sides at the high", ua, SignalKind::unfinished_auction, Side::bear,
       bar(3, {102, 104, 100, 102}, with(flat(100, 104, 1, 1), {{104, {6, 6}}})), 55},
      {"no unfinished auction where only buyers traded the high", ua, SignalKind::unfinished_auction, Side::bear,
       bar(3, {102, 104, 100, 102}, with(flat(100, 104, 1, 1), {{104, {0, 6}}})), std::nullopt},
      {"no unfinished auction at a high row the masked venues never traded", ua, SignalKind::unfinished_auction,
       Side::bear, bar(3, {102, 105, 100, 102}, flat(100, 104, 1, 1)), std::nullopt},
      {"exhaustion on no buying at all at a new high", exhaust, SignalKind::exhaustion, Side::bear,
       bar(3, {102, 106, 100, 103}, with(flat(100, 106, 5, 5), {{106, {5, 0}}})), 75},
      {"no absorption on a top row without asks", absorb, SignalKind::absorption, Side::bear,
       bar(3, {103, 109, 100, 105}, with(flat(100, 105, 2, 2), {{108, {5, 0}}})), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Engine e = warmed(c.cfg);
    const auto sigs = e.detect_bar(c.bar, false);
    const Signal* s = find(sigs, c.kind, c.side);
    // A strength in the case means the signal must appear, and none means it must not.
    EXPECT_EQ(s != nullptr, c.strength.has_value());
    if (!s || !c.strength) continue;
    EXPECT_EQ(s->strength, *c.strength);
    EXPECT_FALSE(std::isnan(s->ratio));
  }
}

// Stacked imbalances and unfinished auctions are expected as levels, and exhaustion as a strong
// non-level signal. Passing true to detect_bar is expected to mark the result provisional.
TEST(SignalRules, KindsThatAreLevels) {
  const Engine e = warmed();
  const auto stacked = e.detect_bar(bar(3, {100, 104, 100, 104}, with(flat(100, 104, 5, 5), {{101, {5, 15}}, {102, {5, 15}}, {103, {5, 15}}})), false);
  EXPECT_TRUE(find(stacked, SignalKind::stacked_imbalance, Side::bull)->is_level);
  const auto ua = e.detect_bar(bar(3, {102, 104, 100, 102}, with(flat(100, 104, 1, 1), {{104, {6, 6}}})), true);
  const Signal* u = find(ua, SignalKind::unfinished_auction, Side::bear);
  EXPECT_TRUE(u->is_level);
  EXPECT_TRUE(u->provisional);
  const auto ex = e.detect_bar(bar(3, {102, 106, 100, 103}, with(flat(100, 106, 5, 5), {{106, {5, 1}}})), false);
  const Signal* x = find(ex, SignalKind::exhaustion, Side::bear);
  EXPECT_FALSE(x->is_level);
  EXPECT_TRUE(x->strong);
}

// Moving the low to 99 puts it under the low of 100 on every warm bar inside the lookback. row_lo
// follows that low, and strength rises by exactly 10.
TEST(SignalRules, DivergenceOnANewSwingLowIsStrongAndTenPointsStronger) {
  const Engine e = warmed();
  const Signal plain = *find(e.detect_bar(bar(3, {101, 104, 100, 103}, flat(100, 104, 12, 10)), false),
                             SignalKind::delta_divergence, Side::bull);
  EXPECT_FALSE(plain.strong);
  const Signal strong = *find(e.detect_bar(bar(3, {101, 104, 99, 103}, flat(99, 103, 12, 10)), false),
                              SignalKind::delta_divergence, Side::bull);
  EXPECT_TRUE(strong.strong);
  EXPECT_EQ(strong.row_lo, 99);
  EXPECT_EQ(strong.strength, plain.strength + 10);
}

TEST(SignalRules, ConfluenceBoostsNearbySignalsOfOtherKinds) {
  // A stacked buy imbalance on rows 100..102 and a bull divergence on the low row 100.
  const Engine e = warmed();
  // Row deltas are 11.5, 11, 8, -39 and -2, summing to -10.5. An up bar from 101 to 103 with delta
  // at least the mean of 5 in size therefore gives the bull divergence.
  const SigBar b = bar(3, {101, 104, 100, 103},
                       with(flat(100, 104, 12, 10), {{100, {0.5, 12}}, {101, {1, 12}}, {102, {4, 12}}, {103, {40, 1}}}));
  const auto sigs = e.detect_bar(b, false);
  const Signal* stacked = find(sigs, SignalKind::stacked_imbalance, Side::bull);
  const Signal* div = find(sigs, SignalKind::delta_divergence, Side::bull);
  ASSERT_NE(stacked, nullptr);
  ASSERT_NE(div, nullptr);
  const double ratio = stacked->ratio;
  // The stacked strength is its own base-45 strength capped at 85, plus a boost of 15 for the
  // nearby divergence, so the total stays at or under 100.
  EXPECT_EQ(stacked->strength, std::min(85, static_cast<int>(strength_of(45, ratio))) + 15);
}

TEST(Engine, NoSignalsDuringTheWarmUp) {
  SignalConfig cfg;  // min_warmup 10
  Engine e(cfg, 1.0, 1, kBar);
  const Rows strong = with(flat(100, 104, 5, 5), {{101, {5, 15}}, {102, {5, 15}}, {103, {5, 15}}});
  // Ten bars that would each fire a stacked imbalance are counted by seen(), yet none produces a
  // signal.
  for (int i = 0; i < 10; ++i) e.push_closed(bar(i, {100, 104, 100, 104}, strong));
  EXPECT_TRUE(e.signals().empty());
  EXPECT_EQ(e.seen(), 10u);
  // The eleventh bar is the first one analysed once min_warmup is 10.
  e.push_closed(bar(10, {100, 104, 100, 104}, strong));
  EXPECT_NE(find(e.signals(), SignalKind::stacked_imbalance, Side::bull), nullptr);
}

TEST(Engine, BarsWithoutRowsAreNotAnalysedNorCounted) {
  Engine e = warmed();
  // A bar with no rows changes neither the count nor the signals, even with a wide range from 90
  // to 110.
  e.push_closed(bar(3, {100, 110, 90, 100}, {}));
  EXPECT_EQ(e.seen(), 3u);
  EXPECT_TRUE(e.signals().empty());
}

TEST(Engine, AbsorptionIsConfirmedOnlyByTheNextClose) {
  const Rows quiet = flat(100, 109, 2, 2);
  const SigBar absorb = bar(3, {103, 109, 100, 104}, with(quiet, {{101, {90, 2}}}));
  // With later 1, the confirming close comes on the very next bar. With later 2, a bar closing at
  // 101 comes first, and the close above arrives one bar too late.
  for (int later : {1, 2}) {
    Engine e = warmed();
    e.push_closed(absorb);
    const Signal* s = find(e.signals(), SignalKind::absorption, Side::bull);
    ASSERT_NE(s, nullptr);
    const uint8_t before = s->strength;
    if (later == 2) e.push_closed(bar(4, {101, 102, 100, 101}, flat(100, 102, 2, 2)));  // close not beyond
    // price_hi of row 101 is ((101 + 1) x 1 - 0.5) x 1 = 101.5 with tick 1 and group 1, and close
    // 106 is above it.
    e.push_closed(bar(3 + later, {104, 106, 103, 106}, flat(103, 106, 2, 2)));  // close above price_hi 101.5
    s = find(e.signals(), SignalKind::absorption, Side::bull);
    EXPECT_EQ(s->confirmed, later == 1) << later;
    // Confirmation adds 20 to the strength after capping it at 80. An unconfirmed signal keeps its
    // strength.
    EXPECT_EQ(s->strength, later == 1 ? std::min<int>(before, 80) + 20 : before) << later;
  }
}

TEST(Engine, StackedLevelIsTestedThenBrokenThenLeftAlone) {
  Engine e = warmed();
  // A bear stacked imbalance on rows 101..103 (bid >= 3 x the ask above).
  e.push_closed(bar(3, {104, 104, 100, 100}, with(flat(100, 104, 5, 5), {{101, {15, 5}}, {102, {15, 5}}, {103, {15, 5}}})));
  auto level = [&] { return *find(e.signals(), SignalKind::stacked_imbalance, Side::bear); };
  ASSERT_EQ(level().row_lo, 101);
  // The high edge of row 103 is ((103 + 1) x 1 - 0.5) x 1 = 103.5.
  ASSERT_DOUBLE_EQ(level().price_hi, 103.5);
  e.push_closed(bar(4, {99, 101, 98, 100}, flat(98, 101, 3, 3)));  // high row reaches 101, close inside
  EXPECT_EQ(level().status, SigStatus::tested);
  EXPECT_EQ(level().tests, 1u);
  e.push_closed(bar(5, {100, 105, 100, 104}, flat(100, 105, 3, 3)));  // close above 103.5
  EXPECT_EQ(level().status, SigStatus::broken);
  EXPECT_EQ(level().end_t, 5 * kBar);
  // Once broken, the level is frozen: this bar trades back through rows 101..103, yet it adds no
  // test and leaves end_t at bar 5.
  e.push_closed(bar(6, {104, 104, 99, 100}, flat(99, 104, 3, 3)));
  EXPECT_EQ(level().status, SigStatus::broken);
  EXPECT_EQ(level().tests, 1u);
  EXPECT_EQ(level().end_t, 5 * kBar);
}

TEST(Engine, UnfinishedAuctionAndNakedPocResolve) {
  Engine e = warmed();
  // The bar carries both an auction at the high row 104 and a heavy row 102 that becomes the naked
  // POC.
  e.push_closed(bar(3, {102, 104, 100, 101}, with(flat(100, 104, 2, 2), {{104, {6, 6}}, {102, {15, 10}}})));
  ASSERT_NE(find(e.signals(), SignalKind::unfinished_auction, Side::bear), nullptr);
  ASSERT_NE(find(e.signals(), SignalKind::naked_poc, Side::bear), nullptr);
  e.push_closed(bar(4, {101, 103, 101, 102}, flat(101, 103, 2, 2)));  // trades through row 102 only
  EXPECT_EQ(find(e.signals(), SignalKind::naked_poc, Side::bear)->status, SigStatus::resolved);
  EXPECT_EQ(find(e.signals(), SignalKind::unfinished_auction, Side::bear)->status, SigStatus::active);
  // Bar 4 only reached 103. This bar trades to 105, past row 104, and that is what resolves the
  // auction at bar 5's time.
  e.push_closed(bar(5, {103, 105, 103, 105}, flat(103, 105, 2, 2)));  // above the old high
  EXPECT_EQ(find(e.signals(), SignalKind::unfinished_auction, Side::bear)->status, SigStatus::resolved);
  EXPECT_EQ(find(e.signals(), SignalKind::unfinished_auction, Side::bear)->end_t, 5 * kBar);
}

TEST(Engine, DetectBarLeavesTheEngineAlone) {
  const Engine e = warmed();
  const SigBar b = bar(3, {100, 104, 100, 104}, with(flat(100, 104, 5, 5), {{101, {5, 15}}, {102, {5, 15}}, {103, {5, 15}}}));
  // Running the same bar twice with provisional set gives equal counts. The engine's count and
  // stored signals stay untouched.
  const auto first = e.detect_bar(b, true);
  const auto second = e.detect_bar(b, true);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_EQ(e.seen(), 3u);
  EXPECT_TRUE(e.signals().empty());
}

TEST(Feed, ContextBarsOnlyFeedTheSwings) {
  // Exhaustion needs a new swing high; a context bar with a higher high takes it away.
  const SigBar test = bar(4, {102, 106, 100, 103}, with(flat(100, 106, 5, 5), {{106, {5, 1}}}));
  // Without context, the test bar's high of 106 beats the warm highs of 104. Index 4 leaves index
  // 3 free for the context bar.
  std::vector<SigBar> bars = warm_bars();
  bars.push_back(test);
  const auto plain = detect_range(bars, {}, test_config(), 1, kBar, 1.0);
  EXPECT_NE(find(plain, SignalKind::exhaustion, Side::bear), nullptr);
  // The context bar's high of 110 lies within the lookback of 3 before the test bar, so 106 is no
  // longer a swing high.
  const std::vector<SigBar> context = {bar(3, {104, 110, 100, 104}, flat(100, 110, 50, 50))};
  const auto with_context = detect_range(bars, context, test_config(), 1, kBar, 1.0);
  EXPECT_EQ(find(with_context, SignalKind::exhaustion, Side::bear), nullptr);
}

TEST(Signals, IdsAreStableAndPinned) {
  // Pinned independently: CPython's SipHash-1-3 with PYTHONHASHSEED=0 over struct.pack("<5q", 0, 0, 1000, 10, 12).
  EXPECT_EQ(signal_id(SignalKind::stacked_imbalance, Side::bull, 1000, 10, 12), 0xa30d0514351a81ccULL);
  // Changing only the side must change the id.
  EXPECT_NE(signal_id(SignalKind::stacked_imbalance, Side::bear, 1000, 10, 12), 0xa30d0514351a81ccULL);
}

TEST(Signals, MakePricesTheRowEdgesAndStrengthFollowsTheRatio) {
  const Signal s = Engine::make(2, SignalKind::stacked_imbalance, Side::bull, 0, 10, 12, 0.5, 7, 2);
  EXPECT_DOUBLE_EQ(s.price_lo, 9.75);   // (10 x 2 - 0.5) x 0.5
  EXPECT_DOUBLE_EQ(s.price_hi, 12.75);  // ((12 + 1) x 2 - 0.5) x 0.5
  EXPECT_TRUE(s.is_level);
  EXPECT_EQ(s.status, SigStatus::active);
  struct Case {
    int base;
    double ratio;
    int strength;
  } cases[] = {{45, 1, 45}, {45, 0.5, 45}, {45, 2.55, 60}, {50, 100, 80}, {20, std::nan(""), 0},
               {35, std::numeric_limits<double>::infinity(), 65}};
  for (const Case& c : cases) EXPECT_EQ(strength_of(c.base, c.ratio), c.strength) << c.base << " " << c.ratio;
}

TEST(Signals, JsonFormKeepsTheFieldOrder) {
  Signal s = Engine::make(1, SignalKind::absorption, Side::bear, 60'000, 5, 5, 1, 3, 1.5);
  s.venue_top = VenueTop{2, 0.75};
  // end_t is expected to be null while unset. venue_top is expected as a two-element array.
  const nlohmann::ordered_json j = s;
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "side", "bar_t", "row_lo", "row_hi", "price_lo", "price_hi",
                                            "is_level", "status", "tests", "end_t", "strength", "confirmed",
                                            "provisional", "strong", "vol", "ratio", "venue_top"}));
  EXPECT_EQ(j["kind"], "absorption");
  EXPECT_EQ(j["side"], "bear");
  EXPECT_EQ(j["status"], "active");
  EXPECT_TRUE(j["end_t"].is_null());
  EXPECT_EQ(j["venue_top"].dump(), "[2,0.75]");
  EXPECT_EQ(j["id"].get<uint64_t>(), s.id);
}

TEST(DropIncompleteBars, SetsAsideBarsMissingTheOtherVenues) {
  std::vector<SigBar> bars;
  for (int i = 0; i < 12; ++i) {
    SigBar b = bar(i, {}, flat(1, 1, 1, 1));
    b.venue_vol = 10;
    b.lead_vol = 5;  // other venues: half
    bars.push_back(b);
  }
  // Each other bar's other-venue share is (10 - 5) / 10 = 0.5. Here it is (10 - 9.5) / 10 = 0.05,
  // which is under 0.125.
  bars[4].lead_vol = 9.5;  // other share 0.05 < a quarter of 0.5
  EXPECT_DOUBLE_EQ(*normal_other_share(bars), 0.5);
  const auto [kept, dropped] = drop_incomplete_bars(bars, 0xFFFF);
  EXPECT_EQ(kept.size(), 11u);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].t, 4 * kBar);
  // Masks 0 and 1 keep all twelve bars, while 0xFFFF drops bar 4.
  for (uint32_t mask : {0u, 1u}) EXPECT_EQ(drop_incomplete_bars(bars, mask).first.size(), 12u);
  // Fewer than ten bars with other venues: no normal share, nothing dropped.
  const std::vector<SigBar> few(bars.begin(), bars.begin() + 9);
  EXPECT_FALSE(normal_other_share(few));
  EXPECT_EQ(drop_incomplete_bars(few, 0xFFFF).first.size(), 9u);
}

TEST(Engine, UnusableTickGroupAndLengthAreRaised) {
  // A tick of 0, a group of 0 and a length of -5 are expected to come back as 0.01, 1 and 1.
  const Engine e(SignalConfig{}, 0, 0, -5);
  EXPECT_DOUBLE_EQ(e.tick(), 0.01);
  EXPECT_EQ(e.group(), 1);
  EXPECT_EQ(e.bar_ms(), 1);
}

}  // namespace
}  // namespace tw::aggregate
