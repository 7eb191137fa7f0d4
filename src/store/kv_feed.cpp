// Key-value and feed tables: single statements on the shared connection.
#include <string>

#include "store/db.h"
#include "store/db_impl.h"

namespace tw::store {

using detail::bind_text;
using detail::col_i64;
using detail::col_text;
using detail::each_row;
using detail::guarded;
using detail::guarded_write;

// A missing key and a failed read both give no value, so callers cannot tell them apart.
std::optional<std::string> Db::kv_get(std::string_view key) {
  return guarded(*impl_, std::optional<std::string>{}, [&](SQLite::Database& db) -> std::optional<std::string> {
    SQLite::Statement q(db, "SELECT v FROM kv WHERE k=?");
    bind_text(q, 1, key);
    if (!q.executeStep()) return std::nullopt;
    return col_text(q.getColumn(0));
  });
}

// Locks and catches by hand rather than through guarded, so that the database's error text reaches
// the caller instead of being dropped.
Result<void> Db::kv_set(std::string_view key, std::string_view value) {
  std::lock_guard lock(impl_->mutex);
  try {
    // The two values fill the kv columns by position, so this depends on the table's column order
    // being key, then value; an existing key is replaced.
    SQLite::Statement q(*impl_->conn, "INSERT OR REPLACE INTO kv VALUES(?,?)");
    bind_text(q, 1, key);
    bind_text(q, 2, value);
    q.exec();
    return {};
  } catch (const std::exception& e) {
    return fail(detail::error_text(e));
  }
}

// Deleting a key that is not there matches no row and still succeeds.
Result<void> Db::kv_del(std::string_view key) {
  std::lock_guard lock(impl_->mutex);
  try {
    SQLite::Statement q(*impl_->conn, "DELETE FROM kv WHERE k=?");
    bind_text(q, 1, key);
    q.exec();
    return {};
  } catch (const std::exception& e) {
    return fail(detail::error_text(e));
  }
}

// The prefix goes into LIKE unescaped; a failure gives an empty list, the same as no match.
std::vector<std::pair<std::string, std::string>> Db::kv_list(std::string_view prefix) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  return guarded(*impl_, Pairs{}, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT k,v FROM kv WHERE k LIKE ? ORDER BY k");
    q.bind(1, std::string(prefix) + "%");
    Pairs out;
    each_row(q, [&](SQLite::Statement& row) {
      auto k = col_text(row.getColumn(0));
      auto v = col_text(row.getColumn(1));
      // A row is kept only when col_text yields both the key and the value; any other row is
      // skipped silently.
      if (k && v) out.emplace_back(std::move(*k), std::move(*v));
    });
    return out;
  });
}

namespace {

// Collects column 0 of each row and skips rows where col_text yields no value; used by every query
// below that returns data text only.
std::vector<std::string> data_texts(SQLite::Statement& q) {
  std::vector<std::string> out;
  each_row(q, [&](SQLite::Statement& row) {
    if (auto data = col_text(row.getColumn(0))) out.push_back(std::move(*data));
  });
  return out;
}

}  // namespace

void Db::put_feed(int64_t ts, std::string_view kind, std::string_view sym, std::string_view data) {
  guarded_write(*impl_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "INSERT INTO feed(ts,kind,sym,data) VALUES(?,?,?,?)");
    q.bind(1, ts);
    bind_text(q, 2, kind);
    bind_text(q, 3, sym);
    bind_text(q, 4, data);
    q.exec();
  });
}

// An empty span returns before taking the mutex or opening a transaction.
void Db::put_feed_many(std::span<const NewFeedRow> rows) {
  if (rows.empty()) return;
  guarded_write(*impl_, [&](SQLite::Database& db) {
    // The insert is prepared once and reused for every row by resetting it and clearing its
    // bindings.
    SQLite::Statement q(db, "INSERT INTO feed(ts,kind,sym,data) VALUES(?,?,?,?)");
    // IMMEDIATE takes the write lock up front, so the rows go in under one commit; if BEGIN or
    // COMMIT throws, guarded_write rolls back and none of the rows stay.
    db.exec("BEGIN IMMEDIATE");
    for (const NewFeedRow& row : rows) {
      try {
        q.tryReset();
        q.clearBindings();
        q.bind(1, row.ts);
        bind_text(q, 2, row.kind);
        bind_text(q, 3, row.sym);
        bind_text(q, 4, row.data);
        q.exec();
      } catch (const SQLite::Exception&) {
      }
    }
    db.exec("COMMIT");
  });
}

std::vector<std::string> Db::get_feed(std::string_view kind, int64_t from, int64_t limit) {
  return guarded(*impl_, std::vector<std::string>{}, [&](SQLite::Database& db) {
    // Rows at or after `from`, newest first; a negative limit places no cap in SQLite.
    SQLite::Statement q(db, "SELECT data FROM feed WHERE kind=? AND ts>=? ORDER BY ts DESC LIMIT ?");
    bind_text(q, 1, kind);
    q.bind(2, from);
    q.bind(3, limit);
    return data_texts(q);
  });
}

std::vector<std::string> Db::get_feed_sym(std::string_view kind, std::string_view sym, int64_t limit,
                                          const std::optional<FeedFilter>& filter) {
  return guarded(*impl_, std::vector<std::string>{}, [&](SQLite::Database& db) {
    // With an empty exclude text every row passes; otherwise a row that contains it is kept only
    // when it also contains keep (exclude "spam", keep "vip": "vip spam" kept, "spam" dropped).
    SQLite::Statement q(db,
                        "SELECT data FROM feed WHERE kind=? AND sym=? AND (?='' OR instr(data, ?)=0 OR instr(data, ?)>0) "
                        "ORDER BY ts DESC LIMIT ?");
    const std::string exclude = filter ? filter->exclude : std::string();
    const std::string keep = filter ? filter->keep : std::string();
    bind_text(q, 1, kind);
    bind_text(q, 2, sym);
    // Exclude is bound twice because it fills both its emptiness test and its instr test.
    q.bind(3, exclude);
    q.bind(4, exclude);
    q.bind(5, keep);
    q.bind(6, limit);
    return data_texts(q);
  });
}

std::vector<std::string> Db::get_feed_sym_range(std::string_view kind, std::string_view sym, int64_t from,
                                                int64_t to) {
  return guarded(*impl_, std::vector<std::string>{}, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT data FROM feed WHERE kind=? AND sym=? AND ts>=? AND ts<? ORDER BY ts");
    bind_text(q, 1, kind);
    bind_text(q, 2, sym);
    q.bind(3, from);
    q.bind(4, to);
    return data_texts(q);
  });
}

// Collapses any read error into an empty list; callers that must tell the two apart use
// feed_rows_checked.
std::vector<FeedRow> Db::feed_rows(std::string_view kind, int64_t from) {
  auto rows = feed_rows_checked(kind, from);
  return rows ? std::move(*rows) : std::vector<FeedRow>{};
}

Result<std::vector<FeedRow>> Db::feed_rows_checked(std::string_view kind, int64_t from) {
  std::lock_guard lock(impl_->mutex);
  try {
    SQLite::Statement q(*impl_->conn, "SELECT rowid, data FROM feed WHERE kind=? AND ts>=? ORDER BY ts");
    bind_text(q, 1, kind);
    q.bind(2, from);
    std::vector<FeedRow> out;
    each_row(q, [&](SQLite::Statement& row) {
      auto id = col_i64(row.getColumn(0));
      auto data = col_text(row.getColumn(1));
      if (id && data) out.push_back(FeedRow{*id, std::move(*data)});
    });
    return out;
  } catch (const std::exception& e) {
    // Leaves no transaction open on the shared connection before the error text is returned.
    detail::rollback_quietly(*impl_->conn);
    return fail(detail::error_text(e));
  }
}

int64_t Db::count_feed(std::string_view kind, int64_t from, int64_t to) {
  // Counts rows with from <= ts < to; a failure reads as 0.
  return guarded(*impl_, int64_t{0}, [&](SQLite::Database& db) -> int64_t {
    SQLite::Statement q(db, "SELECT COUNT(*) FROM feed WHERE kind=? AND ts>=? AND ts<?");
    bind_text(q, 1, kind);
    q.bind(2, from);
    q.bind(3, to);
    if (!q.executeStep()) return 0;
    return col_i64(q.getColumn(0)).value_or(0);
  });
}

// A rowid that matches nothing changes nothing and reports nothing.
void Db::set_feed_data(int64_t rowid, std::string_view data) {
  guarded_write(*impl_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "UPDATE feed SET data=? WHERE rowid=?");
    bind_text(q, 1, data);
    q.bind(2, rowid);
    q.exec();
  });
}

void Db::del_feed_row(int64_t rowid) {
  guarded_write(*impl_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "DELETE FROM feed WHERE rowid=?");
    q.bind(1, rowid);
    q.exec();
  });
}

// Removes only rows strictly older than cutoff; a row whose ts equals cutoff stays.
void Db::prune_feed(int64_t cutoff) {
  guarded_write(*impl_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "DELETE FROM feed WHERE ts<?");
    q.bind(1, cutoff);
    q.exec();
  });
}

}  // namespace tw::store
