// The journal of decided replay sessions in the trainer database: a pass ("no_trade") is one row of
// `sessions`; a finished trade is one row of `sessions` and one of `trades`, written together. Rows
// are only ever added; ids grow and are never reused. Also the journal's two CSV exports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bt/store/conn.h"

namespace tw::bt::store {

// A session as written, in the column order of `sessions`.
struct SessionRow {
  int64_t created_ms = 0;
  std::string mode;
  std::string symbol;
  std::string source;
  int64_t start_ms = 0;
  std::optional<int64_t> plan_cursor_ms;
  std::string plan_tf;
  bool blind = false;
  double price_scale = 1.0;
  int64_t time_offset_s = 0;
  std::string decision;
  int64_t decision_bars = 0;
  std::optional<std::string> context_json;
};

// A trade, in the column order of `trades` without note, plan_json and events_json.
struct TradeRow {
  int64_t id = 0;          // ignored when writing
  int64_t session_id = 0;  // ignored when writing
  int64_t created_ms = 0;
  std::string mode, symbol, side, tf, tag;
  bool entry1_filled = false, entry2_planned = false, entry2_filled = false;
  bool tp_planned[3] = {false, false, false};
  bool tp_hit[3] = {false, false, false};
  double net_r = 0, net_usd = 0, pct_account = 0, gross_usd = 0, fees_usd = 0, funding_usd = 0;
  std::optional<double> mfe_r, mae_r;
  std::string close_reason;
  std::optional<int64_t> closed_ms;
  bool stopped = false, sl_then_tp1 = false;
  std::optional<double> r_without_entry2;
  int64_t decision_bars = 0;
};

// One pass as the statistics read it.
struct NoTradeRow {
  std::string mode;
  double best_r = 0;
  // The counterfactual long or short trade had the outcome "all targets hit".
  bool all_targets_hit = false;
};

// One pass as stored, its counterfactual result not yet read. Reading the result needs no
// database, so a caller that holds the database lock can leave it to after the lock.
struct StoredPass {
  std::string mode;
  std::string no_trade_json;
};

// One statement; `no_trade_json` is the counterfactual result of a pass. Returns the session id.
Result<int64_t> insert_session(db::Conn& conn, const SessionRow& session, const std::optional<std::string>& no_trade_json);
// The session and its trade in one transaction: both rows or neither. Returns the trade id.
Result<int64_t> insert_trade(db::Conn& conn, const SessionRow& session, const TradeRow& trade,
                             std::string_view plan_json, std::string_view events_json);
// Every trade, by creation time, ties by id. Fails as a whole on a bad row.
Result<std::vector<TradeRow>> list_trades(db::Conn& conn);
// The same trades in the same order with only the fields the statistics count (created_ms, mode,
// side, tf, tag, entry2_planned, entry2_filled, the take-profit flags, net_r, stopped, sl_then_tp1,
// r_without_entry2, decision_bars); the others keep their defaults. Reading a third of the columns
// less is what keeps the statistics' hold on the database short. Fails as a whole on a bad value
// in one of those columns.
Result<std::vector<TradeRow>> list_counted_trades(db::Conn& conn);
// Every pass in id order; one without a readable counterfactual result is left out.
Result<std::vector<NoTradeRow>> list_no_trades(db::Conn& conn);
// The same passes in two steps: the stored rows (those without a mode or a text result left out),
// then each one read; nothing when its result does not read as one.
Result<std::vector<StoredPass>> list_stored_passes(db::Conn& conn);
std::optional<NoTradeRow> read_pass(const StoredPass& pass);

// The CSV exports: a header line, then one line per record; fields joined by ",", every line ended
// by "\n", no byte-order mark.
std::string trades_csv(const std::vector<TradeRow>& trades);
Result<std::string> sessions_csv(db::Conn& conn);

// One CSV field: a text holding a line feed, a carriage return, a double quote or a comma goes
// inside double quotes with inner quotes doubled; any other text stays as it is.
std::string q(std::string_view text);
// "%Y-%m-%dT%H:%M:%SZ" of the UTC time, milliseconds dropped (rounded down); empty outside the
// calendar's range.
std::string iso(int64_t ms);

}  // namespace tw::bt::store
