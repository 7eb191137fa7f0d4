/*
 * Writes and reads the journal tables with prepared statements. insert_session writes one sessions
 * row. insert_trade writes a sessions row and then its trades row in one transaction, linking them
 * through the new session id. list_trades and list_counted_trades read trades in id order into a
 * vector reserved from a count, then stable-sort it by creation time. list_no_trades reads the
 * stored passes and then decodes each counterfactual result, keeping only those that read.
 */
#include "bt/store/journal.h"

#include "bt/sim/counterfactual.h"
#include "json/json.h"

#include <algorithm>
#include <sqlite3.h>

namespace tw::bt::store {

namespace {

// Binds SQL NULL when the optional is empty and the value otherwise; there is one overload per
// stored type.
void bind_opt(SQLite::Statement& q, int index, const std::optional<int64_t>& v) {
  if (v) q.bind(index, *v);
  else q.bind(index);
}
void bind_opt(SQLite::Statement& q, int index, const std::optional<double>& v) {
  if (v) q.bind(index, *v);
  else q.bind(index);
}
void bind_opt(SQLite::Statement& q, int index, const std::optional<std::string>& v) {
  if (v) q.bind(index, *v);
  else q.bind(index);
}
// Flags are stored as 0 or 1; read_flag treats any nonzero integer as true.
void bind_flag(SQLite::Statement& q, int index, bool v) { q.bind(index, v ? 1 : 0); }

bool read_flag(const SQLite::Column& c) { return db::col_i64(c) != 0; }

// For reserving the list: growing it row by row would move every trade read so far each time.
size_t trade_count(db::Conn& conn) {
  // The count is only a capacity hint. If it differs from the rows then read, the vector just
  // regrows or keeps spare room.
  auto q = conn.prepared("SELECT COUNT(*) FROM trades");
  return q->executeStep() ? static_cast<size_t>(db::col_i64(q->getColumn(0))) : 0;
}

// The trades are read in id order, which the table gives without a sort, and put in time order
// here: the database's sorter would copy every row once more. Stable, so trades of one time keep
// their id order; rows mostly come in time order already.
void put_in_time_order(std::vector<TradeRow>& trades) {
  const auto by_time = [](const TradeRow& a, const TradeRow& b) { return a.created_ms < b.created_ms; };
  // Example: created_ms 5, 3, 3 for ids 1, 2, 3 sorts to ids 2, 3, 1, with the tie keeping id
  // order.
  if (!std::is_sorted(trades.begin(), trades.end(), by_time)) std::stable_sort(trades.begin(), trades.end(), by_time);
}

// Binds the columns in the INSERT's order. Absent plan_cursor_ms, no_trade_json and context_json
// become NULL. Returns the new row id and leaves transactions to its callers.
int64_t session_row(db::Conn& conn, const SessionRow& s, const std::optional<std::string>& no_trade_json) {
  auto q = conn.prepared(
      "INSERT INTO sessions(created_ms,mode,symbol,source,start_ms,plan_cursor_ms,plan_tf,blind,price_scale,"
      "time_offset_s,decision,decision_bars,no_trade_json,context_json) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)");
  q->bind(1, s.created_ms);
  q->bind(2, s.mode);
  q->bind(3, s.symbol);
  q->bind(4, s.source);
  q->bind(5, s.start_ms);
  bind_opt(*q, 6, s.plan_cursor_ms);
  q->bind(7, s.plan_tf);
  bind_flag(*q, 8, s.blind);
  q->bind(9, s.price_scale);
  q->bind(10, s.time_offset_s);
  q->bind(11, s.decision);
  q->bind(12, s.decision_bars);
  bind_opt(*q, 13, no_trade_json);
  bind_opt(*q, 14, s.context_json);
  q->exec();
  // The id of this connection's latest insert, which is the statement just executed.
  return conn.raw().getLastInsertRowid();
}

}  // namespace

Result<int64_t> insert_session(db::Conn& conn, const SessionRow& session, const std::optional<std::string>& no_trade_json) {
  return db::guarded([&]() -> Result<int64_t> { return session_row(conn, session, no_trade_json); });
}

Result<int64_t> insert_trade(db::Conn& conn, const SessionRow& session, const TradeRow& t, std::string_view plan_json,
                             std::string_view events_json) {
  // The session goes in first because the trade row needs its id. A failure in either insert
  // leaves neither row.
  return db::in_transaction(conn, "BEGIN DEFERRED", [&]() -> Result<int64_t> {
    const int64_t session_id = session_row(conn, session, std::nullopt);
    auto q = conn.prepared(
        "INSERT INTO trades(session_id,created_ms,mode,symbol,side,tf,tag,note,plan_json,entry1_filled,entry2_planned,"
        "entry2_filled,tp1_planned,tp1_hit,tp2_planned,tp2_hit,tp3_planned,tp3_hit,net_r,net_usd,pct_account,gross_usd,"
        "fees_usd,funding_usd,mfe_r,mae_r,close_reason,closed_ms,stopped,sl_then_tp1,r_without_entry2,decision_bars,"
        "events_json) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,?24,"
        "?25,?26,?27,?28,?29,?30,?31,?32,?33)");
    q->bind(1, session_id);
    q->bind(2, t.created_ms);
    q->bind(3, t.mode);
    q->bind(4, t.symbol);
    q->bind(5, t.side);
    q->bind(6, t.tf);
    q->bind(7, t.tag);
    // note is always written as empty text; TradeRow carries no note.
    q->bind(8, std::string());
    db::bind_text(*q, 9, plan_json);
    bind_flag(*q, 10, t.entry1_filled);
    bind_flag(*q, 11, t.entry2_planned);
    bind_flag(*q, 12, t.entry2_filled);
    // Targets 1 to 3 take parameters 13/14, 15/16 and 17/18, planned next to hit, as in the column
    // list.
    for (int i = 0; i < 3; ++i) {
      bind_flag(*q, 13 + 2 * i, t.tp_planned[i]);
      bind_flag(*q, 14 + 2 * i, t.tp_hit[i]);
    }
    q->bind(19, t.net_r);
    q->bind(20, t.net_usd);
    q->bind(21, t.pct_account);
    q->bind(22, t.gross_usd);
    q->bind(23, t.fees_usd);
    q->bind(24, t.funding_usd);
    bind_opt(*q, 25, t.mfe_r);
    bind_opt(*q, 26, t.mae_r);
    q->bind(27, t.close_reason);
    bind_opt(*q, 28, t.closed_ms);
    bind_flag(*q, 29, t.stopped);
    bind_flag(*q, 30, t.sl_then_tp1);
    bind_opt(*q, 31, t.r_without_entry2);
    q->bind(32, t.decision_bars);
    db::bind_text(*q, 33, events_json);
    q->exec();
    // Returns the trade's row id, not the session's.
    return conn.raw().getLastInsertRowid();
  });
}

Result<std::vector<TradeRow>> list_trades(db::Conn& conn) {
  return db::guarded([&]() -> Result<std::vector<TradeRow>> {
    auto q = conn.prepared(
        "SELECT id,session_id,created_ms,mode,symbol,side,tf,tag,entry1_filled,entry2_planned,entry2_filled,"
        "tp1_planned,tp1_hit,tp2_planned,tp2_hit,tp3_planned,tp3_hit,net_r,net_usd,pct_account,gross_usd,fees_usd,"
        "funding_usd,mfe_r,mae_r,close_reason,closed_ms,stopped,sl_then_tp1,r_without_entry2,decision_bars "
        "FROM trades ORDER BY id");
    std::vector<TradeRow> out;
    out.reserve(trade_count(conn));
    while (q->executeStep()) {
      auto col = [&](int i) { return q->getColumn(i); };
      TradeRow t;
      t.id = db::col_i64(col(0));
      t.session_id = db::col_i64(col(1));
      t.created_ms = db::col_i64(col(2));
      t.mode = db::col_text(col(3));
      t.symbol = db::col_text(col(4));
      t.side = db::col_text(col(5));
      t.tf = db::col_text(col(6));
      t.tag = db::col_text(col(7));
      t.entry1_filled = read_flag(col(8));
      t.entry2_planned = read_flag(col(9));
      t.entry2_filled = read_flag(col(10));
      // Columns 11 to 16 alternate planned and hit for the three targets, so net_r starts at 17.
      for (int i = 0; i < 3; ++i) {
        t.tp_planned[i] = read_flag(col(11 + 2 * i));
        t.tp_hit[i] = read_flag(col(12 + 2 * i));
      }
      t.net_r = db::col_f64(col(17));
      t.net_usd = db::col_f64(col(18));
      t.pct_account = db::col_f64(col(19));
      t.gross_usd = db::col_f64(col(20));
      t.fees_usd = db::col_f64(col(21));
      t.funding_usd = db::col_f64(col(22));
      t.mfe_r = db::col_opt_f64(col(23));
      t.mae_r = db::col_opt_f64(col(24));
      t.close_reason = db::col_text(col(25));
      t.closed_ms = db::col_opt_i64(col(26));
      t.stopped = read_flag(col(27));
      t.sl_then_tp1 = read_flag(col(28));
      t.r_without_entry2 = db::col_opt_f64(col(29));
      t.decision_bars = db::col_i64(col(30));
      out.push_back(std::move(t));
    }
    // Sorted only after all rows are read; see put_in_time_order for the tie rule.
    put_in_time_order(out);
    return out;
  });
}

Result<std::vector<TradeRow>> list_counted_trades(db::Conn& conn) {
  return db::guarded([&]() -> Result<std::vector<TradeRow>> {
    // 18 columns are read; every other TradeRow field keeps its default, e.g. id 0 and an empty
    // symbol.
    auto q = conn.prepared(
        "SELECT created_ms,mode,side,tf,tag,entry2_planned,entry2_filled,tp1_planned,tp1_hit,tp2_planned,tp2_hit,"
        "tp3_planned,tp3_hit,net_r,stopped,sl_then_tp1,r_without_entry2,decision_bars FROM trades ORDER BY id");
    std::vector<TradeRow> out;
    out.reserve(trade_count(conn));
    while (q->executeStep()) {
      auto col = [&](int i) { return q->getColumn(i); };
      TradeRow t;
      t.created_ms = db::col_i64(col(0));
      t.mode = db::col_text(col(1));
      t.side = db::col_text(col(2));
      t.tf = db::col_text(col(3));
      t.tag = db::col_text(col(4));
      t.entry2_planned = read_flag(col(5));
      t.entry2_filled = read_flag(col(6));
      for (int i = 0; i < 3; ++i) {
        t.tp_planned[i] = read_flag(col(7 + 2 * i));
        t.tp_hit[i] = read_flag(col(8 + 2 * i));
      }
      t.net_r = db::col_f64(col(13));
      t.stopped = read_flag(col(14));
      t.sl_then_tp1 = read_flag(col(15));
      t.r_without_entry2 = db::col_opt_f64(col(16));
      t.decision_bars = db::col_i64(col(17));
      out.push_back(std::move(t));
    }
    put_in_time_order(out);
    return out;
  });
}

// Returns nothing when the stored text does not read as a counterfactual result; otherwise it
// builds the row from the pass's mode and the result's best_r.
std::optional<NoTradeRow> read_pass(const StoredPass& pass) {
  // The strict reader the review shares, so both count the same passes.
  auto result = counterfactual::read_no_trade(pass.no_trade_json);
  if (!result) return std::nullopt;
  // Only this exact outcome text on either side counts as a hit; any other outcome on both sides
  // gives false.
  const bool hit = result->long_trade.outcome == "all targets hit" || result->short_trade.outcome == "all targets hit";
  return NoTradeRow{pass.mode, result->best_r, hit};
}

Result<std::vector<StoredPass>> list_stored_passes(db::Conn& conn) {
  return db::guarded([&]() -> Result<std::vector<StoredPass>> {
    // Only sessions decided as no_trade are read; the sessions of trades are excluded.
    auto q = conn.prepared("SELECT mode, no_trade_json FROM sessions WHERE decision='no_trade' ORDER BY id");
    std::vector<StoredPass> out;
    while (q->executeStep()) {
      const auto& mode_col = q->getColumn(0);
      const auto& json_col = q->getColumn(1);
      // A row with a NULL mode, a NULL result or a non-text result is skipped instead of failing
      // the whole list.
      if (mode_col.isNull() || json_col.isNull() || json_col.getType() != SQLITE_TEXT) continue;
      out.push_back({mode_col.getString(), json_col.getString()});
    }
    return out;
  });
}

Result<std::vector<NoTradeRow>> list_no_trades(db::Conn& conn) {
  auto stored = list_stored_passes(conn);
  // A read error is passed on unchanged. A pass that fails to decode drops only itself.
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::vector<NoTradeRow> out;
  for (const auto& pass : *stored)
    if (auto row = read_pass(pass)) out.push_back(std::move(*row));
  return out;
}

}  // namespace tw::bt::store
