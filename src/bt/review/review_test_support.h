// What the review and export tests share: journal rows seeded through the journal's own inserts,
// described by a small record whose defaults make an ordinary finished long trade.
#pragma once

#include <optional>
#include <string>

#include "bt/sim/counterfactual.h"
#include "bt/store/journal.h"
#include "json/json.h"

namespace tw::bt::review::testing {

inline constexpr int64_t kT0 = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC
inline constexpr int64_t kHourMs = 3'600'000;

// Each field feeds the session row, the trade row or both. Tests set only what they check with
// designated initializers and keep the defaults for the rest.
struct Seed {
  std::string mode = "majors", symbol = "BTCUSDT", side = "long", tf = "1h", tag;
  bool blind = false;
  int64_t plan_ms = kT0;
  bool cursor_null = false;  // the session has no plan cursor; plan_ms is its start then
  double net_r = 1, fees_usd = 0, funding_usd = 0;
  std::optional<double> mfe_r, r_without_entry2;
  std::string close_reason = "tp1";
  std::optional<int64_t> closed_ms;  // none: the decision plus an hour
  bool no_close = false;
  int64_t decision_bars = 5;
  bool entry2_planned = false, entry2_filled = false;
  bool tp_hit[3] = {false, false, false};
  bool stopped = false, sl_then_tp1 = false;
  std::string plan = R"({"entry1":{"price":100,"pct":100},"sl":95,"tps":[{"price":110,"pct":100}]})";
  std::string events = "[]";
  std::optional<std::string> context;
};

// Builds one session row and one trade row from the same Seed and stores them together through
// store::insert_trade. Returns the new trade id. On failure it throws runtime_error with the
// store's message, so a test stops at the seeding call and not at a later assertion.
inline int64_t seed_trade(db::Conn& conn, const Seed& x) {
  store::SessionRow s;
  s.created_ms = x.plan_ms;
  s.mode = x.mode;
  s.symbol = x.symbol;
  s.source = "binance";
  // With a cursor, the session starts five hours before the plan: plan_ms = kT0 gives start_ms =
  // kT0 - 18'000'000. Without a cursor, the start is the plan time itself.
  s.start_ms = x.cursor_null ? x.plan_ms : x.plan_ms - 5 * kHourMs;
  if (!x.cursor_null) s.plan_cursor_ms = x.plan_ms;
  s.plan_tf = x.tf;
  s.blind = x.blind;
  s.decision = x.side;
  s.decision_bars = x.decision_bars;
  s.context_json = x.context;
  store::TradeRow t;
  t.created_ms = x.plan_ms;
  t.mode = x.mode;
  t.symbol = x.symbol;
  t.side = x.side;
  t.tf = x.tf;
  t.tag = x.tag;
  // Entry 1 is always filled. Only the second entry is left to the Seed.
  t.entry1_filled = true;
  t.entry2_planned = x.entry2_planned;
  t.entry2_filled = x.entry2_filled;
  for (int i = 0; i < 3; ++i) t.tp_hit[i] = x.tp_hit[i];
  t.net_r = x.net_r;
  // The money figures are derived from net_r alone, at 10 USD per R: net_r 2 gives net_usd and
  // gross_usd of 20 and pct_account of 2.
  t.net_usd = x.net_r * 10;
  t.pct_account = x.net_r;
  t.gross_usd = x.net_r * 10;
  t.fees_usd = x.fees_usd;
  t.funding_usd = x.funding_usd;
  t.mfe_r = x.mfe_r;
  t.close_reason = x.close_reason;
  // no_close leaves closed_ms unset. Otherwise an explicit closed_ms wins, and without one the
  // close falls one hour after the plan.
  if (!x.no_close) t.closed_ms = x.closed_ms ? *x.closed_ms : x.plan_ms + kHourMs;
  t.stopped = x.stopped;
  t.sl_then_tp1 = x.sl_then_tp1;
  t.r_without_entry2 = x.r_without_entry2;
  t.decision_bars = x.decision_bars;
  auto id = store::insert_trade(conn, s, t, x.plan, x.events);
  if (!id) throw std::runtime_error(id.error().message);
  return *id;
}

// A pass whose stored result says `long_outcome` / `short_outcome`; `stored` replaces the text.
inline int64_t seed_pass(db::Conn& conn, int64_t plan_ms, double best_r, const std::string& long_outcome,
                         const std::string& short_outcome = "stop loss",
                         std::optional<std::optional<std::string>> stored = std::nullopt,
                         const std::string& decision = "no_trade") {
  // Builds a result with the long side at best_r and the short side fixed at -1 R. `outcome`
  // strings are stored as given, which lets tests drive what read_pass reports.
  counterfactual::NoTradeResult r;
  r.atr = 2;
  r.long_trade.side = sim::Side::Long;
  r.long_trade.outcome = long_outcome;
  r.long_trade.r = best_r;
  r.short_trade.side = sim::Side::Short;
  r.short_trade.outcome = short_outcome;
  r.short_trade.r = -1;
  r.best_r = best_r;
  store::SessionRow s;
  s.created_ms = plan_ms;
  s.mode = "majors";
  s.symbol = "ETHUSDT";
  s.source = "binance";
  // Unlike seed_trade, this session starts one hour before the plan and always has a plan cursor.
  s.start_ms = plan_ms - kHourMs;
  s.plan_cursor_ms = plan_ms;
  s.plan_tf = "4h";
  s.decision = decision;
  s.decision_bars = 7;
  // The nested optional has three cases. No `stored` stores the serialized result. `stored`
  // holding nullopt stores no result at all. `stored` holding a string stores exactly that text,
  // for example a malformed one.
  auto id = store::insert_session(conn, s, stored ? *stored : std::optional<std::string>(counterfactual::to_json(r).dump()));
  if (!id) throw std::runtime_error(id.error().message);
  return *id;
}

}  // namespace tw::bt::review::testing
