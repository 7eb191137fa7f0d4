/*
 * Tests the one-minute-bar simulator in four ways: a table of scenarios, focused checks of fees,
 * slippage, times and order refusals, JSON order parsing, and a seeded property test. Every trade
 * is placed at time T with a market price of 100, and bar i opens i minutes later. The `run`
 * driver queues each scenario's orders at the open of the bar they precede, then feeds the bars
 * one at a time or passes them all to `finish`. Results are compared by status, close reason, fill
 * kinds and prices, and exact log texts.
 */
#include "bt/sim/sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

namespace tw::bt::sim {
namespace {

constexpr int64_t kMin = 60'000;
// Bar 0 opens exactly at placement, so a market entry fills at T; the check that `first_fill_ms`
// equals T relies on this.
constexpr int64_t T = 10 * kMin;  // placement

Candle bar(int i, double o, double h, double l, double c) {
  Candle b;
  b.open_time = T + i * kMin;
  b.o = o;
  b.h = h;
  b.l = l;
  b.c = c;
  b.volume = 1;
  return b;
}

// A quiet bar from 99 to 101 around 100: it fills a market entry at 100 but touches neither a stop
// at 95 nor a target at 105.
Candle flat(int i) { return bar(i, 100, 101, 99, 100); }

// Keeps the default fees and only zeroes the slippage. `sl_first` decides whether the stop or the
// targets are checked first in a bar that touches both, and also whether targets can be taken in
// the bar where the entry fills.
SimConfig no_slippage(bool sl_first = true) {
  SimConfig cfg;
  cfg.slippage = 0;
  cfg.sl_first = sl_first;
  return cfg;
}

// The expected fills show the sizing: 2000 USDT at 100 is 20 coins, and 20 × (100 − 95) makes a
// full stop lose 100 USD. In `split_long`, 5 × 15 + 5 × 5 comes to the same 100.
Plan market_long(double sl, std::vector<TpSpec> tps = {}) {
  Plan p;
  p.entry1 = {std::nullopt, 100};
  p.sl = sl;
  p.tps = std::move(tps);
  return p;
}

// Entry 1 at the market (50 %), entry 2 a limit at 90 (50 %), the stop at 85: 5 coins each.
Plan split_long() {
  Plan p = market_long(85);
  p.entry1.pct = 50;
  p.entry2 = EntrySpec{90, 50};
  return p;
}

// The market long with its first entry turned into a limit at `price`.
Plan limit_long(double price, double sl) {
  Plan p = market_long(sl);
  p.entry1.price = price;
  return p;
}

// Only the log texts; the times are dropped so scenarios can be compared by wording alone.
std::vector<std::string> texts(const SimState& s) {
  std::vector<std::string> out;
  for (const auto& e : s.log) out.push_back(e.text);
  return out;
}

// Only each fill's kind and price; quantity, fee and PnL are checked in the other tests.
std::vector<std::pair<FillKind, double>> fills_of(const SimState& s) {
  std::vector<std::pair<FillKind, double>> out;
  for (const auto& f : s.fills) out.emplace_back(f.kind, f.price);
  return out;
}

// An order that is queued just before the bar with index `before_bar` is processed.
struct Queued {
  size_t before_bar;
  Order order;
};

// With `finish` set, all orders are queued before the single `finish` call, because `run` never
// calls `advance` in that case.
struct Scenario {
  const char* what;
  Plan plan;
  SimConfig cfg;
  std::vector<Candle> bars;
  std::vector<FundingEvent> funding;
  std::vector<Queued> orders;
  bool finish = false;
  Status status;
  std::optional<std::string> reason;
  std::vector<std::pair<FillKind, double>> fills;
  std::vector<std::string> log;
};

// A failed `create` is reported with the scenario name, but `*made` is still used, so a bad plan
// does not stop the run here.
SimState run(const Scenario& sc) {
  auto made = SimState::create(sc.plan, sc.cfg, T, 100);
  EXPECT_TRUE(made) << sc.what << ": " << made.error();
  SimState s = *made;
  for (size_t i = 0; i < sc.bars.size(); ++i) {
    for (const auto& q : sc.orders) {
      if (q.before_bar == i) {
        // The order is timed at the open of the bar it precedes; its effect must appear in that
        // bar.
        EXPECT_TRUE(s.queue(q.order, sc.bars[i].open_time)) << sc.what;
      }
    }
    // Each call gets a one-bar span; `advance` resumes from `next_ms`, so the whole table is
    // driven bar by bar.
    if (!sc.finish) s.advance(std::span(sc.bars).subspan(i, 1), sc.funding, false);
  }
  if (sc.finish) s.finish(sc.bars, sc.funding);
  return s;
}

TEST(TradeSimulator, Scenarios) {
  using K = FillKind;
  const Order close_half{OrderType::Close, 0.5, 0};
  const Order close_all{OrderType::Close, 1.0, 0};
  const Order cancel{OrderType::CancelPending, 0, 0};
  // Targets at 105 and 110 with half each, and the stop moves to break-even after TP1. In that
  // scenario, after TP1 the second bar's low of 99 exits the other 10 coins at the entry price of
  // 100.
  Plan be = market_long(95, {{105, 50}, {110, 50}});
  be.be_after_tp1 = true;
  // An expiry of 0 minutes: the limit at 90 is dropped before the first bar's low of 89 can fill
  // it, while the market half still fills.
  Plan expiring = split_long();
  expiring.expire_minutes = 0;
  // Worked numbers: funding is 2000 USD notional × 0.0001 = 0.2; a long pays a positive rate. The
  // settlement at T+30 s falls in the fill minute and is skipped. With targets first, TP1 takes 10
  // coins at 110 (1100 USDT) and the stop takes the other 10 at 95 (950). A bar that opens at 90,
  // below the stop at 95, exits at 90. A target of 99.99999999 % leaves about 2e-9 coins, which
  // counts as flat.
  const std::vector<Scenario> scenarios = {
      {"funding in the fill minute is never charged", market_long(95), no_slippage(), {flat(0), flat(1)},
       {{T + 30'000, 0.0001}, {T + 90'000, 0.0001}}, {}, false, Status::Open, std::nullopt, {{K::Entry1, 100}},
       {"Plan placed", "Entry 1 filled 2000.00 USDT @ {p:100}", "Funding -0.2000 USD (rate 0.0100%)"}},
      {"zero funding has a plus sign", market_long(95), no_slippage(), {flat(0), flat(1)}, {{T + 90'000, 0}}, {}, false,
       Status::Open, std::nullopt, {{K::Entry1, 100}},
       {"Plan placed", "Entry 1 filled 2000.00 USDT @ {p:100}", "Funding +0.0000 USD (rate 0.0000%)"}},
      {"a marketable limit fills at the first open", limit_long(102, 97), no_slippage(), {flat(0)}, {}, {}, false,
       Status::Open, std::nullopt, {{K::Entry1, 100}}, {"Plan placed", "Entry 1 filled 2000.00 USDT @ {p:100}"}},
      {"the same limit later fills at its price", limit_long(102, 97), no_slippage(),
       {bar(0, 104, 105, 103, 104), bar(1, 100, 101, 99, 100)}, {}, {}, false, Status::Open, std::nullopt,
       {{K::Entry1, 102}}, {"Plan placed", "Entry 1 filled 2040.00 USDT @ {p:102}"}},
      {"stop first: no target in the entry's bar", market_long(95, {{110, 100}}), no_slippage(true),
       {bar(0, 100, 111, 99, 105)}, {}, {}, false, Status::Open, std::nullopt, {{K::Entry1, 100}},
       {"Plan placed", "Entry 1 filled 2000.00 USDT @ {p:100}"}},
      {"targets first: the target in the entry's bar", market_long(95, {{110, 100}}), no_slippage(false),
       {bar(0, 100, 111, 99, 105)}, {}, {}, false, Status::Closed, "all targets hit", {{K::Entry1, 100}, {K::Tp1, 110}},
       {"Plan placed", "Entry 1 filled 2000.00 USDT @ {p:100}", "TP1 closed 2200.00 USDT @ {p:110}",
        "Trade closed: all targets hit"}},
      {"stop and target in one bar, stop first", market_long(95, {{110, 50}, {120, 50}}), no_slippage(true),
       {flat(0), bar(1, 100, 111, 94, 100)}, {}, {}, false, Status::Closed, "stop loss", {{K::Entry1, 100}, {K::Sl, 95}},
       {"Plan placed", "Entry 1 filled 2000.00 USDT @ {p:100}", "SL closed 1900.00 USDT @ {p:95}", "Trade closed: stop loss"}},
      {"stop and target in one bar, targets first", market_long(95, {{110, 50}, {120, 50}}), no_slippage(false),
       {flat(0), bar(1, 100, 111, 94, 100)}, {}, {}, false, Status::Closed, "stop loss",
       {{K::Entry1, 100}, {K::Tp1, 110}, {K::Sl, 95}},
       {"Plan placed", "Entry 1 filled 2000.00 USDT @ {p:100}", "TP1 closed 1100.00 USDT @ {p:110}",
        "SL closed 950.00 USDT @ {p:95}", "Trade closed: stop loss"}},
      {"a gap through the stop exits at the open", market_long(95), no_slippage(), {flat(0), bar(1, 90, 91, 89, 90)}, {},
       {}, false, Status::Closed, "stop loss", {{K::Entry1, 100}, {K::Sl, 90}},
       {"Plan placed", "Entry 1 filled 2000.00 USDT @ {p:100}", "SL closed 1800.00 USDT @ {p:90}", "Trade closed: stop loss"}},
      {"50/50 targets in one bar", market_long(95, {{105, 50}, {110, 50}}), no_slippage(),
       {flat(0), bar(1, 100, 111, 99, 110)}, {}, {}, false, Status::Closed, "all targets hit",
       {{K::Entry1, 100}, {K::Tp1, 105}, {K::Tp2, 110}},
       {"Plan placed", "Entry 1 filled 2000.00 USDT @ {p:100}", "TP1 closed 1050.00 USDT @ {p:105}",
        "TP2 closed 1100.00 USDT @ {p:110}", "Trade closed: all targets hit"}},
      {"break-even after TP1", be, no_slippage(), {flat(0), bar(1, 100, 106, 100.5, 105), bar(2, 101, 102, 99, 100)}, {},
       {}, false, Status::Closed, "stop loss", {{K::Entry1, 100}, {K::Tp1, 105}, {K::Breakeven, 100}},
       {"Plan placed", "Entry 1 filled 2000.00 USDT @ {p:100}", "TP1 closed 1050.00 USDT @ {p:105}",
        "SL moved to breakeven {p:100}", "Breakeven closed 1000.00 USDT @ {p:100}", "Trade closed: stop loss"}},
      {"close half, then the rest", market_long(95), no_slippage(), {flat(0), bar(1, 102, 103, 101, 102)}, {},
       {{1, close_half}, {1, close_all}}, false, Status::Closed, "manual close",
       {{K::Entry1, 100}, {K::Manual, 102}, {K::Manual, 102}},
       {"Plan placed", "Entry 1 filled 2000.00 USDT @ {p:100}", "Manual close 50% requested", "Manual close 100% requested",
        "Manual closed 1020.00 USDT @ {p:102}", "Manual closed 1020.00 USDT @ {p:102}", "Trade closed: manual close"}},
      {"close all drops a later cancel", split_long(), no_slippage(), {flat(0), flat(1)}, {}, {{1, close_all}, {1, cancel}},
       false, Status::Closed, "manual close", {{K::Entry1, 100}, {K::Manual, 100}},
       {"Plan placed", "Entry 1 filled 500.00 USDT @ {p:100}", "Manual close 100% requested",
        "Cancel unfilled entries requested", "Manual closed 500.00 USDT @ {p:100}", "Trade closed: manual close"}},
      {"a close before any fill", limit_long(90, 85), no_slippage(), {flat(0), flat(1)}, {}, {{1, close_all}}, false,
       Status::Closed, "cancelled before fill", {},
       {"Plan placed", "Manual close 100% requested", "Trade closed: cancelled before fill"}},
      {"expiry 0: limits go at once, the market entry fills", expiring, no_slippage(), {bar(0, 100, 101, 89, 100)}, {}, {},
       false, Status::Open, std::nullopt, {{K::Entry1, 100}},
       {"Plan placed", "Unfilled limit entries expired", "Entry 1 filled 500.00 USDT @ {p:100}"}},
      {"dust left by a target counts as flat", market_long(95, {{105, 99.99999999}, {110, 0.00000001}}), no_slippage(),
       {flat(0), bar(1, 100, 106, 99, 105)}, {}, {}, false, Status::Closed, "all targets hit",
       {{K::Entry1, 100}, {K::Tp1, 105}},
       {"Plan placed", "Entry 1 filled 2000.00 USDT @ {p:100}", "TP1 closed 2100.00 USDT @ {p:105}",
        "Trade closed: all targets hit"}},
      {"finish while pending: never filled", limit_long(90, 85), no_slippage(), {flat(0), flat(1)}, {}, {}, true,
       Status::Closed, "never filled", {}, {"Plan placed", "Trade closed: never filled"}},
      {"finish while open: the horizon", market_long(95), no_slippage(), {flat(0), bar(1, 100, 101, 99, 101)}, {}, {}, true,
       Status::Closed, "horizon reached", {{K::Entry1, 100}, {K::Horizon, 101}},
       {"Plan placed", "Entry 1 filled 2000.00 USDT @ {p:100}", "Horizon closed 2020.00 USDT @ {p:101}",
        "Trade closed: horizon reached"}},
  };
  for (const auto& sc : scenarios) {
    const SimState s = run(sc);
    EXPECT_EQ(s.status, sc.status) << sc.what;
    EXPECT_EQ(s.close_reason, sc.reason) << sc.what;
    EXPECT_EQ(fills_of(s), sc.fills) << sc.what;
    EXPECT_EQ(texts(s), sc.log) << sc.what;
    // A closed trade must not keep unfilled entries.
    if (s.status == Status::Closed) {
      EXPECT_TRUE(s.pending.empty()) << sc.what;
    }
  }
}

TEST(TradeSimulator, FeesSlippageAndTimes) {
  // Default costs: the expected values below imply 0.0002 slippage, a 0.0006 taker fee and a
  // 0.0002 maker fee.
  SimConfig cfg;  // default fees and slippage
  auto s = *SimState::create(market_long(95), cfg, T, 100);
  s.advance(std::vector{flat(0), bar(1, 96, 97, 90, 91)}, {}, false);
  ASSERT_EQ(s.fills.size(), 2u);
  EXPECT_DOUBLE_EQ(s.fills[0].price, 100 * 1.0002);
  // The quantity stays 20 coins even though the price slipped: the fee is 0.0006 of 20 × 100.02.
  EXPECT_DOUBLE_EQ(s.fills[0].fee, 20 * 100 * 1.0002 * 0.0006);
  // The bar opens at 96 above the stop and falls to 90, so the stop fills at 95 less slippage
  // rather than at the low.
  EXPECT_DOUBLE_EQ(s.fills[1].price, 95 * (1 - 0.0002));
  EXPECT_EQ(s.first_fill_ms, T);
  EXPECT_EQ(s.closed_ms, T + kMin);
  // `next_ms` points one minute past the last processed bar, which is where a later call resumes.
  EXPECT_EQ(s.next_ms, T + 2 * kMin);
  // A touched limit pays the maker fee; a first-bar marketable one the taker fee without slippage.
  auto touched = *SimState::create(limit_long(99, 95), cfg, T, 100);
  touched.advance(std::vector{flat(0)}, {}, false);
  // A limit at 99 touched inside the bar fills at its price with the maker fee and no slippage.
  EXPECT_DOUBLE_EQ(touched.fills.at(0).fee, touched.fills[0].qty * 99 * 0.0002);
  auto marketable = *SimState::create(limit_long(102, 95), cfg, T, 100);
  marketable.advance(std::vector{flat(0)}, {}, false);
  // A limit at 102 above the first open fills at the open of 100, as a taker but without slippage.
  EXPECT_DOUBLE_EQ(marketable.fills.at(0).price, 100);
  EXPECT_DOUBLE_EQ(marketable.fills[0].fee, marketable.fills[0].qty * 100 * 0.0006);
  // A short receives a positive rate.
  Plan short_plan = market_long(105);
  short_plan.side = Side::Short;
  auto sh = *SimState::create(short_plan, no_slippage(), T, 100);
  sh.advance(std::vector{flat(0), flat(1)}, std::vector<FundingEvent>{{T + 90'000, 0.0001}}, false);
  // The short holds 20 coins at 100 and receives 20 × 100 × 0.0001 = 0.2, kept as a positive
  // `funding`.
  EXPECT_DOUBLE_EQ(sh.funding, 0.2);
  EXPECT_EQ(sh.log.back().text, "Funding +0.2000 USD (rate 0.0100%)");
}

TEST(TradeSimulator, QueueRefusalsLeaveTheStateUnchanged) {
  auto s = *SimState::create(market_long(95), no_slippage(), T, 100);
  // NaN fails too, since every comparison with it is false.
  for (double frac : {0.0, -0.5, 1.5, double(NAN)})
    EXPECT_EQ(s.queue({OrderType::Close, frac, 0}, T).error(), "Close fraction must be in (0, 1]") << frac;
  for (double price : {0.0, -1.0, double(INFINITY)})
    EXPECT_EQ(s.queue({OrderType::MoveSl, 0, price}, T).error(), "Invalid stop price") << price;
  // Refused orders leave no log line: only "Plan placed" remains.
  EXPECT_EQ(s.log.size(), 1u);
  EXPECT_TRUE(s.queued.empty());
  // An accepted move is only logged as requested; it takes effect in the next processed bar.
  ASSERT_TRUE(s.queue({OrderType::MoveSl, 0, 97.5}, T));
  EXPECT_EQ(s.log.back().text, "SL move to {p:97.5} requested");
  s.advance(std::vector{flat(0)}, {}, false);
  EXPECT_EQ(s.sl, 97.5);
  // Index 2 comes after "Plan placed" and the entry fill at index 1 in the same bar.
  EXPECT_EQ(s.log[2].text, "SL moved to {p:97.5}");
  // `finish` with one more bar closes the still-open trade, so the queue afterwards sees a closed
  // trade.
  s.finish(std::vector{flat(1)}, {});
  const auto before = s.log.size();
  EXPECT_EQ(s.queue({OrderType::CancelPending, 0, 0}, T).error(), "Trade is already closed");
  EXPECT_EQ(s.log.size(), before);
  // An expiry far beyond the calendar cannot overflow.
  Plan forever = limit_long(90, 85);
  // The largest minute count must not overflow when it is added to the placement time; the limit
  // stays pending after a bar.
  forever.expire_minutes = INT64_MAX;
  auto f = *SimState::create(forever, no_slippage(), T, 100);
  f.advance(std::vector{flat(0)}, {}, false);
  EXPECT_EQ(f.status, Status::Pending);
  EXPECT_EQ(f.pending.size(), 1u);
}

TEST(TradeSimulator, OrdersReadFromJson) {
  EXPECT_EQ(read_order(nlohmann::json::parse(R"({"type":"close","frac":0.25})"))->frac, 0.25);
  EXPECT_EQ(read_order(nlohmann::json::parse(R"({"type":"move_sl","price":3})"))->type, OrderType::MoveSl);
  EXPECT_EQ(read_order(nlohmann::json::parse(R"({"type":"cancel_pending"})"))->type, OrderType::CancelPending);
  // An unknown type is refused, and the error lists the accepted variants.
  EXPECT_EQ(read_order(nlohmann::json::parse(R"({"type":"flip"})")).error(),
            "unknown variant `flip`, expected one of `close`, `move_sl`, `cancel_pending`");
  EXPECT_EQ(read_order(nlohmann::json::parse(R"({"type":"close"})")).error(), "missing field `frac`");
}

// Seeded random trades over random bars.
struct Random {
  std::mt19937_64 rng;
  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
  // A fair coin taken from the lowest bit of one draw.
  bool coin() { return (rng() & 1) != 0; }

  // A random walk: each bar opens within 0.5 % of the previous close and closes within 2 % of its
  // open. The wicks reach up to 1 % beyond the body, so h ≥ max(o, c) and l ≤ min(o, c) always
  // hold.
  std::vector<Candle> walk(int n, double start) {
    std::vector<Candle> out;
    double price = start;
    for (int i = 0; i < n; ++i) {
      const double o = price * uniform(0.995, 1.005);
      const double c = o * uniform(0.98, 1.02);
      out.push_back(bar(i, o, std::max(o, c) * uniform(1, 1.01), std::min(o, c) * uniform(0.99, 1), c));
      price = c;
    }
    return out;
  }
  // A long with its stop 1–5 % below the price. Entry 1 is a market entry or a limit within 1 %;
  // half the time the plan is split 60/40, with entry 2 halfway down to the stop. There are 0–3
  // targets, each 0.5–3 % above the one before, starting above price × (1 + risk), with equal
  // shares that sum to 100.
  Plan plan(double price) {
    Plan p;
    const double risk = uniform(0.01, 0.05);
    p.sl = price * (1 - risk);
    p.entry1 = {coin() ? std::optional<double>() : std::optional<double>(price * uniform(0.99, 1.01)), 100};
    if (coin()) {
      p.entry1.pct = 60;
      p.entry2 = EntrySpec{price * (1 - risk / 2), 40};
    }
    // With n = 0 the loop never runs, so there are no targets and no division by zero.
    const int n = static_cast<int>(rng() % 4);
    double at = price * (1 + risk);
    for (int i = 0; i < n; ++i) {
      at *= uniform(1.005, 1.03);
      p.tps.push_back({at, 100.0 / n});
    }
    p.be_after_tp1 = coin();
    return p;
  }
  std::vector<FundingEvent> funding(int n) {
    std::vector<FundingEvent> out;
    // Settlements every 37 minutes from 5 minutes before placement, so some fall before any bar
    // and must be ignored.
    for (int64_t t = T - 5 * kMin; t < T + n * kMin; t += 37 * kMin) out.push_back({t, uniform(-0.001, 0.001)});
    return out;
  }
};

std::string describe(const SimState& s) {
  std::ostringstream out;
  // Seventeen significant digits let doubles round-trip, so equal strings mean equal values for
  // every printed field.
  out.precision(17);
  out << static_cast<int>(s.status) << " " << s.pos_qty << " " << s.realized_pnl << " " << s.fees << " " << s.funding << " "
      << s.next_ms << " " << s.sl << " " << s.close_reason.value_or("-") << "\n";
  for (const auto& f : s.fills) out << f.time_ms << " " << f.price << " " << f.qty << " " << f.fee << " " << f.pnl << "\n";
  for (const auto& e : s.log) out << e.time_ms << " " << e.text << "\n";
  return out.str();
}

// Realized PnL in units of the risk the plan was sized to.
double r_of(const SimState& s) { return s.realized_pnl / s.risk_usd; }

// Reflects every price about `axis` and turns the long into a short. About 200, the market price
// 100 becomes 300, which matches the price given to `create` for the mirror.
Plan mirrored(Plan p, double axis) {
  p.side = Side::Short;
  auto flip = [axis](double v) { return 2 * axis - v; };
  p.sl = flip(p.sl);
  if (p.entry1.price) p.entry1.price = flip(*p.entry1.price);
  if (p.entry2) p.entry2->price = flip(*p.entry2->price);
  for (auto& tp : p.tps) tp.price = flip(tp.price);
  return p;
}

TEST(TradeSimulator, SeededProperties) {
  // A fixed seed, so every run sees the same 300 trades.
  Random r{std::mt19937_64(20240601)};
  int stopped_at_plan = 0;
  for (int round = 0; round < 300; ++round) {
    const auto bars = r.walk(120, 100);
    const auto funding = r.funding(120);
    const Plan plan = r.plan(100);
    SimConfig cfg;
    cfg.sl_first = r.coin();
    auto made = SimState::create(plan, cfg, T, 100);
    ASSERT_TRUE(made) << made.error();
    SimState once = *made;
    // `finish` must always end in Closed, whatever the bars.
    once.finish(bars, funding);

    // Sums and balances.
    double pnl = 0, fees = 0, in = 0, out = 0;
    for (const auto& f : once.fills) {
      pnl += f.pnl;
      fees += f.fee;
      (f.kind == FillKind::Entry1 || f.kind == FillKind::Entry2 ? in : out) += f.qty;
    }
    EXPECT_NEAR(pnl, once.realized_pnl, 1e-9);
    EXPECT_NEAR(fees, once.fees, 1e-9);
    // The tolerance scales with the planned quantity, plus a floor for tiny sizes.
    EXPECT_NEAR(in - out, once.pos_qty, 1e-9 * once.planned_qty + 1e-12);
    EXPECT_EQ(once.status, Status::Closed);

    // Paused at every event and resumed equals one run; bars fed again change nothing.
    SimState paused = *made;
    // `advance` returns true after each eventful bar; every call skips bars before `next_ms`. The
    // guard caps the loop at 1000 calls.
    for (int guard = 0; guard < 1000 && paused.advance(bars, funding, true); ++guard) {
    }
    const std::string after_advance = describe(paused);
    // Feeding all the bars again after a pause-driven run must change nothing.
    paused.advance(bars, funding, false);
    EXPECT_EQ(describe(paused), after_advance);
    SimState unpaused = *made;
    unpaused.advance(bars, funding, false);
    EXPECT_EQ(after_advance, describe(unpaused));

    // Prices times k: the same R.
    const double k = r.uniform(0.01, 500);
    Plan scaled = plan;
    scaled.sl *= k;
    if (scaled.entry1.price) *scaled.entry1.price *= k;
    if (scaled.entry2) *scaled.entry2->price *= k;
    for (auto& tp : scaled.tps) tp.price *= k;
    auto scaled_bars = bars;
    for (auto& b : scaled_bars) {
      b.o *= k;
      b.h *= k;
      b.l *= k;
      b.c *= k;
    }
    SimState big = *SimState::create(scaled, cfg, T, 100 * k);
    big.finish(scaled_bars, funding);
    EXPECT_NEAR(r_of(big), r_of(once), 1e-9);
    EXPECT_NEAR(big.funding, once.funding, 1e-9);

    // Without costs: a full stop at the planned price is -1R, and the mirrored short has the same R.
    SimConfig free = cfg;
    free.maker_fee = free.taker_fee = free.slippage = 0;
    SimState plain = *SimState::create(plan, free, T, 100);
    plain.finish(bars, funding);
    // Entries filled at their planned prices (a market entry at the market price) and one stop exit.
    bool as_planned = plain.fills.size() == (plan.entry2 ? 3u : 2u);
    for (size_t i = 0; as_planned && i + 1 < plain.fills.size(); ++i) {
      const auto& spec = i == 0 ? plan.entry1 : *plan.entry2;
      // A market entry is compared with the market price of 100, which is only exact because
      // slippage is zero.
      as_planned = plain.fills[i].price == spec.price.value_or(100);
    }
    // When every entry fills at its planned price and the stop fills at the planned stop, the loss
    // equals the sized risk: −1R.
    const bool full_stop =
        as_planned && plain.fills.back().kind == FillKind::Sl && plain.fills.back().price == plan.sl;
    if (full_stop) {
      ++stopped_at_plan;
      EXPECT_NEAR(r_of(plain), -1, 1e-9);
    }
    auto mirror_bars = bars;
    for (auto& b : mirror_bars) {
      const double h = b.h;
      // Mirroring about 200 maps each price p to 400 − p, so high and low swap places.
      b.o = 400 - b.o;
      b.h = 400 - b.l;
      b.l = 400 - h;
      b.c = 400 - b.c;
    }
    SimState mirror = *SimState::create(mirrored(plan, 200), free, T, 300);
    // Both sides run without funding, because the same rate is paid by a long and received by a
    // short, which would make their R differ.
    mirror.finish(mirror_bars, {});
    SimState plain_no_funding = *SimState::create(plan, free, T, 100);
    plain_no_funding.finish(bars, {});
    EXPECT_NEAR(r_of(mirror), r_of(plain_no_funding), 1e-9);
  }
  // At least six exact stops are required, so the −1R check is not vacuous.
  EXPECT_GT(stopped_at_plan, 5);
}

}  // namespace
}  // namespace tw::bt::sim
