// Reads of the stored trades, tick candles, replay and pruning.
#include <map>
#include <string>

#include "base/bar_time.h"
#include "store/db.h"
#include "store/db_impl.h"
#include "store/trade_row.h"

namespace tw::store {

using detail::bind_text;
using detail::col_f64;
using detail::col_i64;
using detail::guarded;

namespace {

constexpr types::SourceId kBinanceSpot = 1;  // spot volume of tick candles always comes from here

// Reads one stored trade row of columns ts,src,px,sz,side,id; nothing when a column does not
// hold the expected type.
std::optional<types::NormalizedTrade> read_trade(SQLite::Statement& row, std::string symbol) {
  // Columns must come in the order ts, src, px, sz, side, id. The symbol is supplied by the
  // caller.
  auto ts = col_i64(row.getColumn(0));
  auto src = col_i64(row.getColumn(1));
  auto px = col_f64(row.getColumn(2));
  auto sz = col_f64(row.getColumn(3));
  auto side = col_i64(row.getColumn(4));
  auto id = col_i64(row.getColumn(5));
  if (!ts || !src || !px || !sz || !side || !id) return std::nullopt;
  return detail::trade_from_row(*ts, *src, *px, *sz, *side, *id, std::move(symbol));
}

// Steps every row; unlike the lenient list reads, a failure or an unreadable row is an error.
template <class F>
void strict_rows(SQLite::Statement& q, F&& row) {
  while (q.executeStep()) row(q);
}

// Thrown on a mistyped row. The callers' catch turns its text into the error value.
struct BadRow : std::exception {
  const char* what() const noexcept override { return "unreadable trade row"; }
};

}  // namespace

Result<std::vector<types::NormalizedTrade>> Db::big_trades(std::string_view sym, int64_t from, int64_t to,
                                                           uint32_t venue_mask, int64_t limit, double min_notional) {
  // The lock and try are taken here rather than through guarded, so a failure reaches the caller
  // as an error instead of an empty list.
  std::lock_guard lock(impl_->mutex);
  try {
    // A threshold at or above kBigTradeNotional reads the bigtrades table, otherwise the full
    // trades table. px*sz>=? filters in both cases.
    const char* table = min_notional >= kBigTradeNotional ? "bigtrades" : "trades";
    // The mask is part of the query, so the limit counts only the selected sources' rows: a spot-only
    // chart is not left with the few spot rows among the first `limit` rows of every venue.
    SQLite::Statement q(*impl_->conn, std::string("SELECT ts,src,px,sz,side,id FROM ") + table +
                                          " WHERE sym=? AND ts>=? AND ts<? AND px*sz>=? AND ((?>>(src&31))&1)=1"
                                          " ORDER BY ts LIMIT ?");
    bind_text(q, 1, sym);
    q.bind(2, from);
    q.bind(3, to);
    q.bind(4, min_notional);
    // A source is selected when bit (src & 31) of the mask is set. Mask 10 (0b1010) picks sources
    // 1 and 3, and a src of 33 would test bit 1.
    q.bind(5, static_cast<int64_t>(venue_mask));
    q.bind(6, limit);
    std::vector<types::NormalizedTrade> out;
    strict_rows(q, [&](SQLite::Statement& row) {
      auto trade = read_trade(row, std::string(sym));
      if (!trade) throw BadRow();
      out.push_back(std::move(*trade));
    });
    return out;
  } catch (const std::exception& e) {
    return fail(detail::error_text(e));
  }
}

bool Db::has_trades(std::string_view sym) {
  return guarded(*impl_, false, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT 1 FROM trades WHERE sym=? LIMIT 1");
    bind_text(q, 1, sym);
    return q.executeStep();
  });
}

namespace {
// The one stored trade a query of columns id, ts found, if any.
std::optional<LastTrade> one_trade(SQLite::Statement& q) {
  // Only the first row is read. A mistyped row gives nothing, the same as no row.
  if (!q.executeStep()) return std::nullopt;
  auto id = detail::col_i64(q.getColumn(0));
  auto t = detail::col_i64(q.getColumn(1));
  if (!id || !t) return std::nullopt;
  return LastTrade{*id, *t};
}
}  // namespace

std::optional<LastTrade> Db::first_trade_from(std::string_view sym, types::SourceId src, int64_t ts) {
  return guarded(*impl_, std::optional<LastTrade>{}, [&](SQLite::Database& db) -> std::optional<LastTrade> {
    // Earliest trade at or after ts.
    SQLite::Statement q(db, "SELECT id, ts FROM trades WHERE sym=? AND src=? AND ts>=? ORDER BY ts LIMIT 1");
    bind_text(q, 1, sym);
    q.bind(2, static_cast<int64_t>(src));
    q.bind(3, ts);
    return one_trade(q);
  });
}

std::optional<LastTrade> Db::last_trade_before(std::string_view sym, types::SourceId src, int64_t ts) {
  return guarded(*impl_, std::optional<LastTrade>{}, [&](SQLite::Database& db) -> std::optional<LastTrade> {
    // Latest trade strictly before ts.
    SQLite::Statement q(db, "SELECT id, ts FROM trades WHERE sym=? AND src=? AND ts<? ORDER BY ts DESC LIMIT 1");
    bind_text(q, 1, sym);
    q.bind(2, static_cast<int64_t>(src));
    q.bind(3, ts);
    return one_trade(q);
  });
}

bool Db::other_sources_traded(std::string_view sym, types::SourceId src, int64_t after, int64_t before) {
  return guarded(*impl_, false, [&](SQLite::Database& db) {
    // Both bounds are exclusive, and only sources other than `src` count.
    SQLite::Statement q(db, "SELECT 1 FROM trades WHERE sym=? AND ts>? AND ts<? AND src!=? LIMIT 1");
    bind_text(q, 1, sym);
    q.bind(2, after);
    q.bind(3, before);
    q.bind(4, static_cast<int64_t>(src));
    return q.executeStep();
  });
}

std::vector<TradeGap> Db::trade_gaps(std::string_view sym, types::SourceId src, int64_t from, int64_t min_gap) {
  return guarded(*impl_, std::vector<TradeGap>{}, [&](SQLite::Database& db) {
    SQLite::Statement q(db,
                        "SELECT prev, ts FROM (SELECT ts, LAG(ts) OVER (ORDER BY ts) AS prev FROM trades "
                        "WHERE sym=? AND src=? AND ts>=?) WHERE ts-prev > ? ORDER BY ts");
    // LAG gives each trade the previous ts of the same symbol and source from `from` on. The first
    // row's prev is NULL, so ts-prev is NULL and is filtered out. With trades at 1000, 1500 and
    // 5000 and min_gap 2000, the one gap returned is {1500, 5000}.
    bind_text(q, 1, sym);
    q.bind(2, static_cast<int64_t>(src));
    q.bind(3, from);
    q.bind(4, min_gap);
    // Like the other lookups, a failure half-way gives nothing rather than a partial list.
    std::vector<TradeGap> out;
    strict_rows(q, [&](SQLite::Statement& row) {
      auto prev = col_i64(row.getColumn(0));
      auto ts = col_i64(row.getColumn(1));
      if (prev && ts) out.push_back(TradeGap{*prev, *ts});
    });
    return out;
  });
}

Result<std::vector<Candle>> Db::tick_candles(std::string_view sym, types::SourceId src, int64_t period_ms, int64_t from,
                                             int64_t to) {
  // A zero or negative period is refused before the lock is taken or bar_start is called.
  if (period_ms <= 0) return fail("invalid period: " + std::to_string(period_ms));
  std::lock_guard lock(impl_->mutex);
  try {
    std::vector<Candle> candles;
    {
      SQLite::Statement q(*impl_->conn, "SELECT ts,px,sz,side FROM trades WHERE sym=? AND src=? AND ts>=? AND ts<? ORDER BY ts");
      bind_text(q, 1, sym);
      q.bind(2, static_cast<int64_t>(src));
      q.bind(3, from);
      q.bind(4, to);
      strict_rows(q, [&](SQLite::Statement& row) {
        auto ts = col_i64(row.getColumn(0));
        auto px = col_f64(row.getColumn(1));
        auto sz = col_f64(row.getColumn(2));
        auto side = col_i64(row.getColumn(3));
        if (!ts || !px || !sz || !side) throw BadRow();
        const int64_t t = base::bar_start(*ts, period_ms);
        // A side of 1 counts as taker buy; any other value adds 0.
        const double taker_buy = *side == 1 ? *sz : 0.0;
        // Rows come in ts order, so each trade either extends the last candle, when it falls in
        // the same bar, or starts a new one.
        if (!candles.empty() && candles.back().t == t) {
          Candle& c = candles.back();
          c.h = std::max(c.h, *px);
          c.l = std::min(c.l, *px);
          c.c = *px;
          c.v += *sz;
          c.tb += taker_buy;
        } else {
          // The first trade of a bar sets open, high, low and close. sv and stb start at 0 and are
          // filled from the spot sums below.
          candles.push_back(Candle{t, *px, *px, *px, *px, *sz, taker_buy, 0, 0});
        }
      });
    }
    std::map<int64_t, std::pair<double, double>> spot;  // bar start -> (volume, taker-buy volume)
    {
      // The same window, but always from kBinanceSpot whatever `src` is. When src is kBinanceSpot,
      // sv and stb equal v and tb.
      SQLite::Statement q(*impl_->conn, "SELECT ts,sz,side FROM trades WHERE sym=? AND src=? AND ts>=? AND ts<? ORDER BY ts");
      bind_text(q, 1, sym);
      q.bind(2, static_cast<int64_t>(kBinanceSpot));
      q.bind(3, from);
      q.bind(4, to);
      strict_rows(q, [&](SQLite::Statement& row) {
        auto ts = col_i64(row.getColumn(0));
        auto sz = col_f64(row.getColumn(1));
        auto side = col_i64(row.getColumn(2));
        if (!ts || !sz || !side) throw BadRow();
        auto& sums = spot[base::bar_start(*ts, period_ms)];
        sums.first += *sz;
        if (*side == 1) sums.second += *sz;
      });
    }
    // Only bars where `src` traded have a candle. Spot sums for other bars are dropped, and bars
    // without spot trades keep sv and stb at 0.
    for (auto& c : candles) {
      if (auto it = spot.find(c.t); it != spot.end()) {
        c.sv = it->second.first;
        c.stb = it->second.second;
      }
    }
    return candles;
  } catch (const std::exception& e) {
    return fail(detail::error_text(e));
  }
}

Result<uint64_t> Db::replay_symbol(std::string_view sym, int64_t from, size_t batch_size,
                                   const TradeBatchConsumer& consume) {
  // A connection of its own: a long replay must not hold the shared mutex.
  auto conn = detail::open_connection(impl_->path, impl_->options.busy_timeout_ms);
  if (!conn) return std::unexpected(conn.error());
  // A batch size of 0 is treated as 1.
  const size_t per_batch = batch_size == 0 ? 1 : batch_size;
  try {
    SQLite::Statement q(**conn, "SELECT ts,src,px,sz,side,id FROM trades WHERE sym=? AND ts>=? ORDER BY ts");
    bind_text(q, 1, sym);
    q.bind(2, from);
    uint64_t count = 0;
    std::vector<types::NormalizedTrade> batch;
    batch.reserve(per_batch);
    strict_rows(q, [&](SQLite::Statement& row) {
      // The symbol is left empty in replayed trades.
      auto trade = read_trade(row, std::string());
      if (!trade) throw BadRow();
      batch.push_back(std::move(*trade));
      ++count;
      if (batch.size() >= per_batch) {
        consume(std::move(batch));
        // The moved-from vector is replaced with a fresh one before it is reused.
        batch = {};
        batch.reserve(per_batch);
      }
    });
    // Hands over the remainder: 2,500 trades with batch size 1,000 give calls of 1,000, 1,000 and
    // 500.
    if (!batch.empty()) consume(std::move(batch));
    return count;
  } catch (const std::exception& e) {
    return fail(detail::error_text(e));
  }
}

Result<void> Db::prune(int64_t trade_cutoff, int64_t series_cutoff, int64_t funding_cutoff) {
  // The second member indexes `cutoffs`: 0 for trades, 1 for series, 2 for funding.
  static constexpr std::pair<const char*, int> kSteps[] = {
      {"DELETE FROM trades WHERE ts<?", 0},      {"DELETE FROM bigtrades WHERE ts<?", 0},
      {"DELETE FROM oi WHERE ts<?", 1},          {"DELETE FROM positioning WHERE ts<?", 1},
      {"DELETE FROM funding WHERE ts<?", 2},
  };
  const int64_t cutoffs[] = {trade_cutoff, series_cutoff, funding_cutoff};
  std::lock_guard lock(impl_->mutex);
  // The deletes run one by one outside any explicit transaction. A failure stops the loop, and the
  // deletes already done are kept.
  for (const auto& [sql, which] : kSteps) {
    try {
      SQLite::Statement q(*impl_->conn, sql);
      q.bind(1, cutoffs[which]);
      q.exec();
    } catch (const std::exception& e) {
      return fail(detail::error_text(e));
    }
  }
  return {};
}

}  // namespace tw::store
