// Market series: open interest, funding, positioning, liquidations, candles and their ranges.
#include <algorithm>
#include <string>

#include "base/num.h"
#include "store/db.h"
#include "store/db_impl.h"
#include "store/oi_clean.h"

namespace tw::store {

using detail::bind_text;
using detail::col_f64;
using detail::col_i64;
using detail::each_row;
using detail::guarded;
using detail::guarded_write;

namespace {

// get_oi_opt starts its read this far before `from` so deglitch also sees earlier samples; for
// from = 400,000,000 the read starts at 140,800,000.
constexpr int64_t kOiCleanContextMs = 259'200'000;  // three days before `from`

// Five placeholders filled by bind_oi in column order. OR REPLACE lets a row that conflicts with a
// stored one overwrite it, so the latest write wins.
constexpr const char* kInsertOi = "INSERT OR REPLACE INTO oi VALUES(?,?,?,?,?)";

// Both values must be strictly positive; zero, negative and NaN all fail because each comparison
// is false. put_oi and put_oi_many drop such points without an error, and get_oi_raw filters them
// out again when it reads.
bool storable(const types::OiPoint& p) { return p.usd > 0 && p.base > 0; }

// The exchange enum is stored as its integer value and decoded by exchange_of when read.
void bind_oi(SQLite::Statement& q, const types::OiPoint& p) {
  q.bind(1, p.ts);
  q.bind(2, static_cast<int64_t>(p.exchange));
  q.bind(3, p.symbol);
  q.bind(4, p.usd);
  q.bind(5, p.base);
}

// All eight funding columns. index is not bound, so it is not stored.
void bind_funding(SQLite::Statement& q, const types::FundingPoint& p) {
  q.bind(1, p.ts);
  q.bind(2, static_cast<int64_t>(p.exchange));
  q.bind(3, p.symbol);
  q.bind(4, p.rate);
  q.bind(5, p.next_ts);
  if (p.predicted) {
    q.bind(6, *p.predicted);
  } else {
    // A bind without a value binds NULL, so an absent prediction is stored as NULL and get_funding
    // reads it back as nothing.
    q.bind(6);
  }
  q.bind(7, p.interval_h);
  // Example: a stored 258 (0x102) has low byte 2 and reads as exchange value 2, while -1 has low
  // byte 255, which is above 7, and reads as Binance.
  q.bind(8, p.mark);
}

// Exchange columns are read through their low 8 bits; values naming no venue read as Binance.
types::ExchangeId exchange_of(int64_t ex) {
  const auto low = static_cast<uint8_t>(static_cast<uint64_t>(ex) & 0xff);
  return low <= 7 ? static_cast<types::ExchangeId>(low) : types::ExchangeId::Binance;
}

// Runs `rows` for each item inside one transaction; a single row's failure is skipped, a failed
// BEGIN or COMMIT stores nothing.
template <class Range, class F>
void in_transaction(SQLite::Database& db, const char* begin, const Range& items, F&& row) {
  // Only SQLite::Exception is caught per row. Any other exception thrown by `row` leaves the loop
  // before COMMIT and reaches the caller.
  db.exec(begin);
  for (const auto& item : items) {
    try {
      row(item);
    } catch (const SQLite::Exception&) {
    }
  }
  // COMMIT runs even when every row failed, keeping whichever rows did succeed.
  db.exec("COMMIT");
}

}  // namespace

void Db::put_oi(const types::OiPoint& point) {
  // A point that fails storable is dropped here, before the lock or the database is touched.
  if (!storable(point)) return;
  guarded_write(*impl_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, kInsertOi);
    bind_oi(q, point);
    q.exec();
  });
}

void Db::put_oi_many(std::span<const types::OiPoint> points) {
  guarded_write(*impl_, [&](SQLite::Database& db) {
    // One prepared statement is reused for every point of the batch.
    SQLite::Statement q(db, kInsertOi);
    in_transaction(db, "BEGIN DEFERRED", points, [&](const types::OiPoint& p) {
      if (!storable(p)) return;
      // The previous iteration left the statement executed, so it must be reset before rebinding.
      // tryReset reports a code and does not throw.
      q.tryReset();
      bind_oi(q, p);
      q.exec();
    });
  });
}

std::vector<types::OiPoint> Db::get_oi_raw(std::string_view sym, int64_t from) {
  return guarded(*impl_, std::vector<types::OiPoint>{}, [&](SQLite::Database& db) {
    // The positivity filter is repeated so that rows written outside storable, for example by
    // another connection, never come back.
    SQLite::Statement q(db, "SELECT ts,ex,usd,base FROM oi WHERE sym=? AND ts>=? AND usd>0 AND base>0 ORDER BY ts");
    bind_text(q, 1, sym);
    q.bind(2, from);
    std::vector<types::OiPoint> out;
    each_row(q, [&](SQLite::Statement& row) {
      auto ts = col_i64(row.getColumn(0));
      auto ex = col_i64(row.getColumn(1));
      auto usd = col_f64(row.getColumn(2));
      auto base = col_f64(row.getColumn(3));
      // A row with any NULL or mistyped column is skipped. The symbol comes from the argument, not
      // from the row.
      if (!ts || !ex || !usd || !base) return;
      out.push_back(types::OiPoint{*ts, exchange_of(*ex), std::string(sym), *usd, *base});
    });
    return out;
  });
}

std::vector<types::OiPoint> Db::get_oi_opt(std::string_view sym, int64_t from, bool clean) {
  if (!clean) return get_oi_raw(sym, from);
  // The read starts kOiCleanContextMs earlier, via base::sat_sub, so deglitch works on the context
  // and the window together.
  const int64_t context_from = base::sat_sub(from, kOiCleanContextMs);
  auto points = get_oi_raw(sym, context_from);
  deglitch(points);
  // Trimming happens after cleaning: the context shapes the result but is not returned.
  std::erase_if(points, [&](const types::OiPoint& p) { return p.ts < from; });
  return points;
}

void Db::put_funding(const types::FundingPoint& point) {
  guarded_write(*impl_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "INSERT OR REPLACE INTO funding VALUES(?,?,?,?,?,?,?,?)");
    bind_funding(q, point);
    q.exec();
  });
}

void Db::put_funding_many(std::span<const types::FundingPoint> points) {
  guarded_write(*impl_, [&](SQLite::Database& db) {
    // OR IGNORE, unlike put_funding's OR REPLACE, means a batch never overwrites a row already
    // stored under the same key.
    SQLite::Statement q(db, "INSERT OR IGNORE INTO funding VALUES(?,?,?,?,?,?,?,?)");
    in_transaction(db, "BEGIN DEFERRED", points, [&](const types::FundingPoint& p) {
      q.tryReset();
      bind_funding(q, p);
      q.exec();
    });
  });
}

std::vector<types::FundingPoint> Db::get_funding(std::string_view sym, int64_t from) {
  return guarded(*impl_, std::vector<types::FundingPoint>{}, [&](SQLite::Database& db) {
    SQLite::Statement q(db,
                        "SELECT ts,ex,rate,next_ts,pred,interval_h,mark FROM funding WHERE sym=? AND ts>=? ORDER BY ts");
    bind_text(q, 1, sym);
    q.bind(2, from);
    std::vector<types::FundingPoint> out;
    each_row(q, [&](SQLite::Statement& row) {
      auto ts = col_i64(row.getColumn(0));
      auto ex = col_i64(row.getColumn(1));
      auto rate = col_f64(row.getColumn(2));
      auto next_ts = col_i64(row.getColumn(3));
      auto interval_h = col_f64(row.getColumn(5));
      auto mark = col_f64(row.getColumn(6));
      // pred is not part of this required check. A NULL there keeps the row and only makes
      // `predicted` empty.
      if (!ts || !ex || !rate || !next_ts || !interval_h || !mark) return;
      types::FundingPoint p;
      p.ts = *ts;
      p.exchange = exchange_of(*ex);
      p.symbol = std::string(sym);
      p.rate = *rate;
      p.next_ts = *next_ts;
      p.predicted = col_f64(row.getColumn(4));
      p.interval_h = *interval_h;
      p.mark = *mark;
      out.push_back(std::move(p));
    });
    return out;
  });
}

void Db::put_positioning(std::string_view sym, const Positioning& sample) {
  guarded_write(*impl_, [&](SQLite::Database& db) {
    // OR REPLACE keeps one row per key, so a second sample with the same key replaces the first.
    SQLite::Statement q(db, "INSERT OR REPLACE INTO positioning VALUES(?,?,?,?,?,?)");
    q.bind(1, sample.ts);
    bind_text(q, 2, sym);
    q.bind(3, sample.gls);
    q.bind(4, sample.tpl);
    q.bind(5, sample.tal);
    q.bind(6, sample.taker);
    q.exec();
  });
}

void Db::put_liq(int64_t ts, std::string_view sym, bool sell, double px, double qty) {
  guarded_write(*impl_, [&](SQLite::Database& db) {
    // ex is always written as 0, and usd is fixed at write time as px*qty (100 * 2 = 200). A plain
    // INSERT stores duplicates twice.
    SQLite::Statement q(db, "INSERT INTO liqs(ts,sym,side,px,qty,usd,ex) VALUES(?,?,?,?,?,?,0)");
    q.bind(1, ts);
    bind_text(q, 2, sym);
    // A sell is stored as 1, anything else as 0. get_liqs reads any nonzero value as a sell.
    q.bind(3, int64_t{sell ? 1 : 0});
    q.bind(4, px);
    q.bind(5, qty);
    q.bind(6, px * qty);
    q.exec();
  });
}

std::vector<Liquidation> Db::get_liqs(std::string_view sym, int64_t from) {
  return guarded(*impl_, std::vector<Liquidation>{}, [&](SQLite::Database& db) {
    // The newest rows of the range, oldest first: past the cap a chart loses its oldest markers, never
    // the ones of the last hours.
    SQLite::Statement q(db,
                        "SELECT ts,side,px,qty,usd FROM (SELECT ts,side,px,qty,usd FROM liqs WHERE sym=? AND ts>=? "
                        "ORDER BY ts DESC LIMIT 20000) ORDER BY ts");
    bind_text(q, 1, sym);
    q.bind(2, from);
    std::vector<Liquidation> out;
    each_row(q, [&](SQLite::Statement& row) {
      auto ts = col_i64(row.getColumn(0));
      auto side = col_i64(row.getColumn(1));
      auto px = col_f64(row.getColumn(2));
      auto qty = col_f64(row.getColumn(3));
      auto usd = col_f64(row.getColumn(4));
      // Mistyped rows are dropped after the LIMIT has applied, so fewer than 20,000 rows can come
      // back even when more are stored.
      if (!ts || !side || !px || !qty || !usd) return;
      out.push_back(Liquidation{*ts, *side != 0, *px, *qty, *usd});
    });
    return out;
  });
}

void Db::prune_liqs(int64_t cutoff) {
  guarded_write(*impl_, [&](SQLite::Database& db) {
    // Strictly less than: a row at exactly `cutoff` stays.
    SQLite::Statement q(db, "DELETE FROM liqs WHERE ts<?");
    q.bind(1, cutoff);
    q.exec();
  });
}

void Db::put_candles(std::string_view sym, std::string_view ivl, std::span<const Candle> candles) {
  guarded_write(*impl_, [&](SQLite::Database& db) {
    // Nine columns: sym, ivl, t, o, h, l, c, v, tb. The Candle's sv and stb are not stored.
    SQLite::Statement q(db, "INSERT OR REPLACE INTO candles VALUES(?,?,?,?,?,?,?,?,?)");
    // Copied once, so every row of the batch binds the same strings.
    const std::string s(sym);
    const std::string i(ivl);
    in_transaction(db, "BEGIN DEFERRED", candles, [&](const Candle& c) {
      q.tryReset();
      q.bind(1, s);
      q.bind(2, i);
      q.bind(3, c.t);
      q.bind(4, c.o);
      q.bind(5, c.h);
      q.bind(6, c.l);
      q.bind(7, c.c);
      q.bind(8, c.v);
      q.bind(9, c.tb);
      q.exec();
    });
  });
}

std::vector<Candle> Db::get_candles(std::string_view sym, std::string_view ivl, int64_t from, int64_t to) {
  return guarded(*impl_, std::vector<Candle>{}, [&](SQLite::Database& db) {
    // Half-open [from, to): with from 60,000 and to 120,000, only the 60,000 candle is returned.
    SQLite::Statement q(db, "SELECT t,o,h,l,c,v,tb FROM candles WHERE sym=? AND ivl=? AND t>=? AND t<? ORDER BY t");
    bind_text(q, 1, sym);
    bind_text(q, 2, ivl);
    q.bind(3, from);
    q.bind(4, to);
    std::vector<Candle> out;
    each_row(q, [&](SQLite::Statement& row) {
      auto t = col_i64(row.getColumn(0));
      auto o = col_f64(row.getColumn(1));
      auto h = col_f64(row.getColumn(2));
      auto l = col_f64(row.getColumn(3));
      auto c = col_f64(row.getColumn(4));
      auto v = col_f64(row.getColumn(5));
      // tb is optional and read on the next line; a missing value in any other column skips the
      // row. sv and stb keep their defaults.
      if (!t || !o || !h || !l || !c || !v) return;
      Candle candle{*t, *o, *h, *l, *c, *v};
      candle.tb = col_f64(row.getColumn(6)).value_or(0);  // files from before the column read 0
      out.push_back(candle);
    });
    return out;
  });
}

bool Db::range_covered(std::string_view sym, std::string_view ivl, int64_t a, int64_t b) {
  return guarded(*impl_, false, [&](SQLite::Database& db) {
    // True only if one stored range contains all of [a, b]. Two adjacent rows such as {100,300}
    // and {301,400} together do not cover 250..350.
    SQLite::Statement q(db, "SELECT 1 FROM candle_ranges WHERE sym=? AND ivl=? AND a<=? AND b>=? LIMIT 1");
    bind_text(q, 1, sym);
    bind_text(q, 2, ivl);
    q.bind(3, a);
    q.bind(4, b);
    return q.executeStep();
  });
}

void Db::add_range(std::string_view sym, std::string_view ivl, int64_t a, int64_t b) {
  // Read, delete and insert in one transaction: a failure half-way must not lose the ranges
  // already deleted, and no other connection may slip a range in between. IMMEDIATE because the
  // transaction reads before it writes.
  guarded_write(*impl_, [&](SQLite::Database& db) {
    const std::string s(sym);
    const std::string i(ivl);
    db.exec("BEGIN IMMEDIATE");
    int64_t lo = a;
    int64_t hi = b;
    {
      // This selects every range that overlaps [a, b] or touches it at an end. Adding [200,300]
      // next to [100,200] matches, while [301,400] shares no point with [100,300] and does not
      // match.
      SQLite::Statement q(db, "SELECT a,b FROM candle_ranges WHERE sym=? AND ivl=? AND a<=? AND b>=?");
      q.bind(1, s);
      q.bind(2, i);
      q.bind(3, b);
      q.bind(4, a);
      while (q.executeStep()) {
        auto ra = col_i64(q.getColumn(0));
        auto rb = col_i64(q.getColumn(1));
        // lo and hi grow to the union of all matches. Adding [50,500] over {100,300} and {301,400}
        // gives lo 50 and hi 500.
        if (ra) lo = std::min(lo, *ra);
        if (rb) hi = std::max(hi, *rb);
      }
    }
    {
      // This uses the same condition as the select, so exactly the rows folded into lo and hi are
      // removed.
      SQLite::Statement q(db, "DELETE FROM candle_ranges WHERE sym=? AND ivl=? AND a<=? AND b>=?");
      q.bind(1, s);
      q.bind(2, i);
      q.bind(3, b);
      q.bind(4, a);
      q.exec();
    }
    {
      // The union goes in as a single row. While ranges are only added here, no two rows of one
      // symbol and interval overlap or touch.
      SQLite::Statement q(db, "INSERT INTO candle_ranges VALUES(?,?,?,?)");
      q.bind(1, s);
      q.bind(2, i);
      q.bind(3, lo);
      q.bind(4, hi);
      q.exec();
    }
    db.exec("COMMIT");
  });
}

std::optional<int64_t> Db::listing_start(std::string_view sym, std::string_view ivl) {
  return guarded(*impl_, std::optional<int64_t>{}, [&](SQLite::Database& db) -> std::optional<int64_t> {
    SQLite::Statement q(db, "SELECT listing_start FROM candle_meta WHERE sym=? AND ivl=?");
    bind_text(q, 1, sym);
    bind_text(q, 2, ivl);
    // No row gives nothing. A stored value that is not an integer also gives nothing, through
    // col_i64.
    if (!q.executeStep()) return std::nullopt;
    return col_i64(q.getColumn(0));
  });
}

void Db::set_listing_start(std::string_view sym, std::string_view ivl, int64_t t) {
  guarded_write(*impl_, [&](SQLite::Database& db) {
    // OR REPLACE keeps one value per symbol and interval; the latest call wins.
    SQLite::Statement q(db, "INSERT OR REPLACE INTO candle_meta VALUES(?,?,?)");
    bind_text(q, 1, sym);
    bind_text(q, 2, ivl);
    q.bind(3, t);
    q.exec();
  });
}

}  // namespace tw::store
