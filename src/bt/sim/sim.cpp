/*
 * Replays a placed plan bar by bar over one-minute candles. SimState::create validates and sizes
 * the plan into pending entries, and queue accepts manual orders between calls. advance applies to
 * each new bar, in this order, funding, queued orders, expiry, entry fills, exits and the
 * breakeven move. Position, fees and realized PnL change only through fill_entry and fill_exit.
 * next_ms and last_funding_ms record how far the replay has got, so advance can be called again
 * with overlapping bars and funding without counting anything twice; finish closes whatever is
 * still open when the data ends.
 */
#include "bt/sim/sim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/num.h"

namespace tw::bt::sim {

namespace {

// Bar length in milliseconds: each candle covers one minute from its open time.
constexpr int64_t kMinute = 60'000;
// Expiry counts at most this many minutes (about 19 years), so the deadline cannot overflow.
constexpr int64_t kMaxExpireMinutes = 10'000'000;

std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// A zero is written without a sign of its own ("+0.0000", "0.0000").
double unsigned_zero(double v) { return v == 0 ? 0.0 : v; }

// An amount of -1.5 with a rate of 0.0001 gives "Funding -1.5000 USD (rate 0.0100%)".
std::string funding_line(double amount, double rate) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "Funding %+.4f USD (rate %.4f%%)", unsigned_zero(amount), unsigned_zero(rate * 100));
  return buf;
}

bool is_limit(const PendingEntry& e) { return e.price.has_value(); }

}  // namespace

// A value outside the three cases falls back to pending.
const char* json_name(Status status) {
  switch (status) {
    case Status::Pending: return "pending";
    case Status::Open: return "open";
    case Status::Closed: return "closed";
  }
  return "pending";
}

const char* text_of(Status status) {
  switch (status) {
    case Status::Pending: return "Pending";
    case Status::Open: return "Open";
    case Status::Closed: return "Closed";
  }
  return "Pending";
}

// Indexed by the enumerator's value, so the names follow FillKind's declaration order; text_of
// below relies on the same order.
const char* json_name(FillKind kind) {
  static constexpr const char* names[] = {"entry1", "entry2", "tp1", "tp2", "tp3", "sl", "breakeven", "manual", "horizon"};
  return names[static_cast<int>(kind)];
}

const char* text_of(FillKind kind) {
  static constexpr const char* names[] = {"Entry 1", "Entry 2", "TP1", "TP2", "TP3", "SL", "Breakeven", "Manual", "Horizon"};
  return names[static_cast<int>(kind)];
}

// Log texts carry prices as a `{p:…}` token holding base::shortest_decimal's form of the price.
std::string price_token(double price) { return "{p:" + base::shortest_decimal(price) + "}"; }

// The `type` key selects the variant, and only that variant's field is read; an unknown type is
// refused with the list of accepted ones.
base::Read<Order> read_order(const nlohmann::json& value) {
  base::Fields f(value, "internally tagged enum Order");
  if (!f.ok()) return std::unexpected(f.refusal());
  auto type = f.get<std::string>("type");
  if (!type) return std::unexpected(type.error());
  Order order;
  if (*type == "close") {
    auto frac = f.get<double>("frac");
    if (!frac) return std::unexpected(frac.error());
    order.type = OrderType::Close;
    order.frac = *frac;
  } else if (*type == "move_sl") {
    auto price = f.get<double>("price");
    if (!price) return std::unexpected(price.error());
    order.type = OrderType::MoveSl;
    order.price = *price;
  } else if (*type == "cancel_pending") {
    order.type = OrderType::CancelPending;
  } else {
    return std::unexpected("unknown variant `" + *type + "`, expected one of `close`, `move_sl`, `cancel_pending`");
  }
  return order;
}

// A plan that fails validate is refused with its message, and no state is built. Entry 1 goes into
// pending first, so on a bar where both entries can fill it fills first.
std::expected<SimState, std::string> SimState::create(Plan plan, SimConfig cfg, int64_t placed_ms, double market_price) {
  if (auto broken = validate(plan, market_price)) return std::unexpected(*broken);
  const Sizing size = size_position(plan, cfg, market_price);
  SimState s;
  s.pending.push_back({plan.entry1.price, size.entry1_qty, FillKind::Entry1});
  if (plan.entry2) s.pending.push_back({plan.entry2->price, size.entry2_qty, FillKind::Entry2});
  s.sl = plan.sl;
  s.plan = std::move(plan);
  s.cfg = cfg;
  s.placed_ms = placed_ms;
  s.planned_qty = size.position_qty;
  s.placed_price = market_price;
  s.risk_usd = size.risk_usd;
  // The bar that opens at placed_ms is the first one advance processes.
  s.next_ms = placed_ms;
  // Set one millisecond before placement, so a funding event exactly at placed_ms still counts;
  // sat_sub keeps the minimum value from wrapping.
  s.last_funding_ms = base::sat_sub(placed_ms, 1);
  s.log.push_back({placed_ms, "Plan placed"});
  return s;
}

void SimState::note(int64_t time_ms, std::string text) { log.push_back({time_ms, std::move(text)}); }

// Clearing pending and setting Closed makes any later advance return at once.
void SimState::close(int64_t time_ms, const std::string& reason) {
  status = Status::Closed;
  closed_ms = time_ms;
  close_reason = reason;
  pending.clear();
  note(time_ms, "Trade closed: " + reason);
}

void SimState::fill_entry(const PendingEntry& entry, int64_t t, double price, bool taker) {
  const double notional = entry.qty * price;
  const double fee = notional * (taker ? cfg.taker_fee : cfg.maker_fee);
  // Volume-weighted average: with nothing held it is just the fill price. For example, 12.5 coins
  // at 100 and then 12.5 at 98 give 99.
  avg_entry = (notional + pos_qty * avg_entry) / (pos_qty + entry.qty);
  pos_qty += entry.qty;
  fees += fee;
  status = Status::Open;
  if (!first_fill_ms) first_fill_ms = t;
  fills.push_back({t, price, entry.qty, fee, 0, entry.kind});
  note(t, std::string(text_of(entry.kind)) + " filled " + two_decimals(notional) + " USDT @ " + price_token(price));
}

// Quantity is capped at what is held, so an exit asking for more sells only the rest.
void SimState::fill_exit(int64_t time_ms, FillKind kind, bool taker, double price, double qty) {
  qty = std::min(qty, pos_qty);
  // dir makes a short gain when the price falls below its average entry.
  const double pnl = qty * dir() * (price - avg_entry);
  realized_pnl += pnl;
  const double notional = price * qty;
  const double fee = notional * (taker ? cfg.taker_fee : cfg.maker_fee);
  fees += fee;
  pos_qty -= qty;
  fills.push_back({time_ms, price, qty, fee, pnl, kind});
  note(time_ms, std::string(text_of(kind)) + " closed " + two_decimals(notional) + " USDT @ " + price_token(price));
  // A residue below a billionth of the planned size counts as flat, so repeated fractional closes
  // do not leave a dust position that keeps the trade open.
  if (pos_qty <= planned_qty * 1e-9) pos_qty = 0;
}

// Targets are taken nearest first, and the loop stops at the first one the bar did not reach,
// since validate keeps them in order. Each hit closes its share of what is still open among the
// unhit targets: with 30/30/40 and 20 coins, TP1 closes 6, TP2 closes 14*30/70 = 6 and TP3 closes
// the last 8.
void SimState::check_tps(const Candle& bar) {
  static constexpr FillKind kinds[] = {FillKind::Tp1, FillKind::Tp2, FillKind::Tp3};
  for (size_t i = 0; i < plan.tps.size() && i < 3; ++i) {
    if (tp_hit[i] || pos_qty <= 0) continue;
    const double price = plan.tps[i].price;
    const bool reached = plan.side == Side::Long ? bar.h >= price : bar.l <= price;
    if (!reached) break;
    double open_share = 0;
    for (size_t j = 0; j < plan.tps.size() && j < 3; ++j)
      if (!tp_hit[j]) open_share += plan.tps[j].pct;
    // Target exits are maker fills at the exact target price.
    fill_exit(bar.open_time, kinds[i], false, price, pos_qty * plan.tps[i].pct / open_share);
    tp_hit[i] = true;
    // The breakeven move waits until the end of the bar, so this bar's stop check still uses the
    // old stop.
    if (i == 0 && plan.be_after_tp1) be_pending = true;
  }
  if (pos_qty <= 0) close(bar.open_time, "all targets hit");
}

// A bar that gaps past the stop fills at its open, the worse of open and stop for the position,
// and slippage then moves the price further against it. The whole holding exits as a taker fill.
void SimState::stop_check(const Candle& bar) {
  const bool stopped = plan.side == Side::Long ? bar.l <= sl : bar.h >= sl;
  if (!stopped) return;
  const double reference = plan.side == Side::Long ? std::min(bar.o, sl) : std::max(bar.o, sl);
  // A stop sitting on the average entry, as after the breakeven move, labels the exit Breakeven.
  const FillKind kind = std::fabs(sl - avg_entry) < 1e-12 ? FillKind::Breakeven : FillKind::Sl;
  fill_exit(bar.open_time, kind, true, reference * (1 - dir() * cfg.slippage), pos_qty);
  close(bar.open_time, "stop loss");
}

// Returns true only when pause is set and a bar produced something other than funding notes;
// because next_ms is already past that bar, the next call resumes after it.
bool SimState::advance(std::span<const Candle> bars, std::span<const FundingEvent> funding_rates, bool pause) {
  for (const Candle& bar : bars) {
    if (status == Status::Closed) return false;
    const int64_t t = bar.open_time;
    // Bars already processed are skipped by open time, so overlapping spans can be passed again.
    if (t < next_ms) continue;
    const size_t log_before = log.size();
    const size_t fills_before = fills.size();
    const Status status_before = status;
    const uint64_t funding_before = funding_events;
    // Saturating, so a bar near the int64 limit cannot wrap.
    const int64_t bar_end = base::sat_add(t, kMinute);

    // Funding settled before this bar's end; charged only on an open position.
    // The rates come in ascending time: start after the last one passed.
    auto first = std::upper_bound(funding_rates.begin(), funding_rates.end(), last_funding_ms,
                                  [](int64_t passed, const FundingEvent& f) { return passed < f.time_ms; });
    for (auto it = first; it != funding_rates.end() && it->time_ms < bar_end; ++it) {
      const FundingEvent& f = *it;
      if (pos_qty > 0) {
        // Charged at the bar's open, and a long pays a positive rate: 2 coins long at 100 with a
        // rate of 0.0001 pay 0.02.
        const double amount = -dir() * pos_qty * bar.o * f.rate;
        funding += amount;
        note(f.time_ms, funding_line(amount, f.rate));
        ++funding_events;
      }
      // Advanced even with no position, so a passed event is never charged on a later call.
      last_funding_ms = f.time_ms;
    }

    // Manual orders, in queue order, until one closes the trade.
    std::vector<QueuedOrder> orders;
    // Swapping empties the queue first, so each order runs once, and orders after one that closes
    // the trade are dropped.
    orders.swap(queued);
    for (const auto& q : orders) {
      if (status == Status::Closed) break;
      switch (q.order.type) {
        case OrderType::Close:
          // A close with nothing filled ends the whole trade, pending entries included.
          if (pos_qty <= 0) {
            close(t, "cancelled before fill");
          } else {
            // A market exit at the open with slippage against the position. A fraction just below
            // 1 still closes the trade, and fill_exit snaps the dust to zero.
            fill_exit(t, FillKind::Manual, true, bar.o * (1 - dir() * cfg.slippage), q.order.frac * pos_qty);
            if (q.order.frac >= 0.999999) close(t, "manual close");
          }
          break;
        case OrderType::MoveSl:
          sl = q.order.price;
          note(t, "SL moved to " + price_token(sl));
          break;
        case OrderType::CancelPending:
          pending.clear();
          note(t, "Unfilled entries cancelled");
          if (pos_qty == 0) close(t, "cancelled before fill");
          break;
      }
    }
    // next_ms moves past this bar so a later call does not replay it.
    if (status == Status::Closed) {
      next_ms = bar_end;
      return false;
    }

    // Unfilled limit entries expire; market entries stay.
    if (plan.expire_minutes) {
      // Clamped to [0, kMaxExpireMinutes], so minutes * kMinute fits in int64 and a negative
      // expiry acts as zero.
      const int64_t minutes = std::clamp<int64_t>(*plan.expire_minutes, 0, kMaxExpireMinutes);
      const bool has_limit = std::any_of(pending.begin(), pending.end(), is_limit);
      // Expiry acts only while a limit entry is still pending, so it is noted once: the limits are
      // gone afterwards.
      if (t >= base::sat_add(placed_ms, minutes * kMinute) && has_limit) {
        std::erase_if(pending, is_limit);
        note(t, "Unfilled limit entries expired");
        // With part of the position already filled, the trade goes on without its limits.
        if (pos_qty == 0 && pending.empty()) {
          close(t, "entry expired");
          next_ms = bar_end;
          return false;
        }
      }
    }

    // Entries: each fills or stays pending, in its order.
    bool entry_filled = false;
    // erase_if removes each entry that fills, in pending order; the predicate performs the fill
    // itself.
    std::erase_if(pending, [&](const PendingEntry& entry) {
      if (!entry.price) {
        // Market entries fill at the open as taker, moved against the trader by slippage.
        fill_entry(entry, t, bar.o * (1 + dir() * cfg.slippage), true);
        return entry_filled = true;
      }
      const double p = *entry.price;
      const bool marketable = plan.side == Side::Long ? p >= bar.o : p <= bar.o;
      const bool touched = plan.side == Side::Long ? bar.l <= p : bar.h >= p;
      // On the placement bar, a limit already at or through the open (a long limit at or above it)
      // fills at the open as a taker, like a market order.
      if (t == placed_ms && marketable) {
        fill_entry(entry, t, bar.o, true);
        return entry_filled = true;
      }
      // Otherwise a touched limit fills at its own price as maker: with a long limit at 98, a bar
      // low of 97.5 fills at 98.
      if (touched) {
        fill_entry(entry, t, p, false);
        return entry_filled = true;
      }
      return false;
    });

    // Exits.
    if (pos_qty > 0) {
      // Within one bar the order of stop and target is unknown. sl_first takes the stop first and,
      // on a bar where an entry has just filled, skips the targets altogether.
      if (cfg.sl_first) {
        stop_check(bar);
        if (status != Status::Closed && !entry_filled) check_tps(bar);
      } else {
        check_tps(bar);
        if (status != Status::Closed) stop_check(bar);
      }
    }

    // Applied after the exits, so the new stop acts from the next bar.
    if (be_pending && status != Status::Closed) {
      sl = avg_entry;
      be_pending = false;
      note(t, "SL moved to breakeven " + price_token(avg_entry));
    }
    next_ms = bar_end;

    // Funding adds one log line per charge. A log that grew beyond the funding count, a new fill
    // or a status change counts as an event.
    const bool happened = log.size() - log_before > funding_events - funding_before || fills.size() != fills_before ||
                          status != status_before;
    if (pause && happened) return true;
  }
  return false;
}

// Runs every remaining bar without pausing; with no bars at all it leaves the state as it is.
void SimState::finish(std::span<const Candle> bars, std::span<const FundingEvent> funding_rates) {
  advance(bars, funding_rates, false);
  if (bars.empty() || status == Status::Closed) return;
  const Candle& last = bars.back();
  // The close is timed at the end of the last bar.
  const int64_t c = base::sat_add(last.open_time, kMinute);
  if (pos_qty <= 0) {
    close(c, "never filled");
    return;
  }
  // An open position exits at the last close as a taker, with slippage.
  fill_exit(c, FillKind::Horizon, true, last.c * (1 - dir() * cfg.slippage), pos_qty);
  close(c, "horizon reached");
}

// Checks the order and logs it at its request time; it takes effect at the open of the next bar
// that advance processes.
std::expected<void, std::string> SimState::queue(const Order& order, int64_t time_ms) {
  if (status == Status::Closed) return std::unexpected("Trade is already closed");
  switch (order.type) {
    case OrderType::Close: {
      // The negated test also refuses a NaN fraction; 1 means the whole position.
      if (!(order.frac > 0 && order.frac <= 1)) return std::unexpected("Close fraction must be in (0, 1]");
      char buf[64];
      std::snprintf(buf, sizeof buf, "Manual close %.0f%% requested", order.frac * 100);
      note(time_ms, buf);
      break;
    }
    case OrderType::MoveSl:
      if (!(order.price > 0) || !std::isfinite(order.price)) return std::unexpected("Invalid stop price");
      note(time_ms, "SL move to " + price_token(order.price) + " requested");
      break;
    case OrderType::CancelPending:
      note(time_ms, "Cancel unfilled entries requested");
      break;
  }
  queued.push_back({order, time_ms});
  return {};
}

}  // namespace tw::bt::sim
