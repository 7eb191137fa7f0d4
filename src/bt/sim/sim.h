// The one-minute-bar trade simulator: the simulated trade of one replay session, made from a valid
// plan when the trader places it and driven forward one one-minute bar at a time. Entries fill as
// limit or market orders, funding is charged, the stop and the targets are taken, the stop moves to
// break-even after TP1 on request, and manual orders take effect at the next bar's open. Every event
// is logged with its time; every price inside a log text is the token "{p:" + shortest decimal + "}",
// which the trade view turns into a display price.
//
// Pure: no input or output of its own. Callers feed it the bars and funding rates they read, and
// may pass the same bars again: bars before `next_ms` are never processed twice.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bt/sim/candle.h"
#include "bt/sim/plan.h"

namespace tw::bt::sim {

enum class Status { Pending, Open, Closed };

enum class FillKind { Entry1, Entry2, Tp1, Tp2, Tp3, Sl, Breakeven, Manual, Horizon };

const char* json_name(Status status);  // "pending", "open", "closed"
const char* text_of(Status status);    // "Pending", "Open", "Closed"
const char* json_name(FillKind kind);  // "entry1", ..., "horizon"
const char* text_of(FillKind kind);    // "Entry1", ..., "Horizon"

struct LogEvent {
  int64_t time_ms = 0;
  std::string text;
  friend bool operator==(const LogEvent&, const LogEvent&) = default;
};

enum class OrderType { Close, MoveSl, CancelPending };

// A manual order: close a fraction of the open position, move the stop, or drop unfilled entries.
struct Order {
  OrderType type = OrderType::Close;
  double frac = 0;   // Close
  double price = 0;  // MoveSl
};

// {"type": "close", "frac"} | {"type": "move_sl", "price"} | {"type": "cancel_pending"}.
base::Read<Order> read_order(const nlohmann::json& value);

struct Fill {
  int64_t time_ms = 0;
  double price = 0;
  double qty = 0;  // coin units
  double fee = 0;  // USD
  double pnl = 0;  // USD; 0 for entries
  FillKind kind = FillKind::Entry1;
  friend bool operator==(const Fill&, const Fill&) = default;
};

struct PendingEntry {
  std::optional<double> price;  // none: market
  double qty = 0;
  FillKind kind = FillKind::Entry1;
};

struct QueuedOrder {
  Order order;
  int64_t time_ms = 0;
};

// A funding settlement: its time and its rate as a fraction.
struct FundingEvent {
  int64_t time_ms = 0;
  double rate = 0;
};

struct SimState {
  Plan plan;
  std::optional<int64_t> first_fill_ms;
  std::optional<int64_t> closed_ms;
  std::vector<Fill> fills;
  std::vector<LogEvent> log;
  std::vector<PendingEntry> pending;
  std::vector<QueuedOrder> queued;
  std::optional<std::string> close_reason;
  SimConfig cfg;
  int64_t placed_ms = 0;
  double planned_qty = 0;
  double placed_price = 0;
  double risk_usd = 0;
  double pos_qty = 0;
  double avg_entry = 0;
  double sl = 0;
  double realized_pnl = 0;
  double fees = 0;
  double funding = 0;
  int64_t next_ms = 0;
  int64_t last_funding_ms = 0;
  uint64_t funding_events = 0;
  std::array<bool, 3> tp_hit{false, false, false};
  bool be_pending = false;
  Status status = Status::Pending;

  // Validates the plan at the market price, sizes it and logs "Plan placed" at `placed_ms`; the
  // validation message when the plan breaks a rule. The caller chose the slippage for the session.
  static std::expected<SimState, std::string> create(Plan plan, SimConfig cfg, int64_t placed_ms, double market_price);

  // Processes the bars (ascending) from `next_ms` on. With `pause`, answers true right after the
  // first bar in which something other than funding happened; false when the bars ran out or the
  // trade is closed.
  bool advance(std::span<const Candle> bars, std::span<const FundingEvent> funding, bool pause);
  // advance over every bar, then closes what is still open at the end of the last bar.
  void finish(std::span<const Candle> bars, std::span<const FundingEvent> funding);
  // Accepts a manual order for the next processed bar, logging the request at `time_ms`.
  std::expected<void, std::string> queue(const Order& order, int64_t time_ms);

 private:
  double dir() const { return direction(plan.side); }
  void note(int64_t time_ms, std::string text);
  void fill_entry(const PendingEntry& entry, int64_t t, double price, bool taker);
  void check_tps(const Candle& bar);
  void stop_check(const Candle& bar);
  void fill_exit(int64_t time_ms, FillKind kind, bool taker, double price, double qty);
  void close(int64_t time_ms, const std::string& reason);
};

// The token a price is written as inside a log text.
std::string price_token(double price);

}  // namespace tw::bt::sim

namespace tw::base {

template <>
struct ArgType<bt::sim::Order> {
  static Read<bt::sim::Order> read(const nlohmann::json& v) { return bt::sim::read_order(v); }
};

}  // namespace tw::base
