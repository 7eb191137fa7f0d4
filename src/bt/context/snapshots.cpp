/*
 * Stores and reads the metric snapshots the recorder takes. encode writes a set's first
 * kSnapshotFields fields as a JSON array, zlib-compresses it and prefixes a marker byte. decode
 * reverses this: it tries a small reader for flat arrays first, then the general JSON parser, and
 * reads unmarked bytes as the older text form. insert_snapshot writes each row with its field mask
 * in one transaction and keeps two summary tables in step: per-symbol counts, which stats reads,
 * and per-symbol, per-mask time ranges, which ranges merges. prune deletes old rows and trims both
 * tables to match.
 */
#include "bt/context/snapshots.h"

#include <algorithm>
#include <charconv>

#include "base/args.h"
#include "base/gzip.h"
#include "base/json.h"
#include "base/num.h"
#include "json/json.h"

namespace tw::bt::recorder {

namespace {

using json = nlohmann::json;

// First byte of a packed blob; blobs without it go to metrics::from_text.
constexpr char kPacked = 0x01;
constexpr int kLevel = 9;
// Nesting depth checked before the general parser runs on an inflated text.
constexpr size_t kMaxNesting = 64;

// The four whitespace characters the JSON grammar allows between tokens.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One JSON number token in its grammar, typed as the JSON reader types it (a signed or unsigned
// integer when it has neither fraction nor exponent and fits, else a float); nothing when the token
// is malformed or its value is out of range (the reader then decides).
std::optional<json> number_token(std::string_view t) {
  size_t i = 0;
  // The sign is optional, but a digit must follow it.
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || t[i] < '0' || t[i] > '9') return std::nullopt;
  // A leading zero stands alone: in "012", the "12" is left over and fails the end check.
  if (t[i] == '0') ++i;
  else
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  bool integral = true;
  // A fraction needs at least one digit: "1." gives nothing.
  if (i < t.size() && t[i] == '.') {
    integral = false;
    const size_t digits = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == digits) return std::nullopt;
  }
  // The exponent may carry a sign and needs a digit: "1e" and "1e+" give nothing.
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    integral = false;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const size_t digits = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == digits) return std::nullopt;
  }
  // Any character left over fails the token, for example "1x".
  if (i != t.size()) return std::nullopt;
  const char* end = t.data() + t.size();
  // Negative integers go to int64, others to uint64. "18446744073709551615" fits uint64; one more
  // overflows, and the token falls through to double.
  if (integral) {
    if (t.front() == '-') {
      int64_t v = 0;
      if (auto r = std::from_chars(t.data(), end, v); r.ec == std::errc() && r.ptr == end) return json(v);
    } else {
      uint64_t v = 0;
      if (auto r = std::from_chars(t.data(), end, v); r.ec == std::errc() && r.ptr == end) return json(v);
    }
  }
  double v = 0;
  // A double out of range, such as "1e999", fails from_chars, so nothing is returned.
  if (auto r = std::from_chars(t.data(), end, v); r.ec == std::errc() && r.ptr == end) return json(v);
  return std::nullopt;
}

// The packed form is a flat array of numbers, short plain texts and nulls. It is read here without
// the general JSON reader, which spends most of a lookup's time on it; anything else (nesting, an
// escape, a malformed token) gives nothing and is left to the general reader.
std::optional<std::vector<json>> flat_array(std::string_view text) {
  size_t i = 0;
  // Skips JSON whitespace from the shared position `i`.
  auto skip = [&] {
    while (i < text.size() && is_space(text[i])) ++i;
  };
  skip();
  if (i >= text.size() || text[i] != '[') return std::nullopt;
  ++i;
  std::vector<json> out;
  out.reserve(kSnapshotFields);
  skip();
  // "[]" is an empty array.
  if (i < text.size() && text[i] == ']') {
    ++i;
  } else {
    for (;;) {
      skip();
      if (i >= text.size()) return std::nullopt;
      const char c = text[i];
      // Strings are taken verbatim, so any backslash, control byte or non-ASCII byte sends the
      // whole text to the general reader.
      if (c == '"') {
        const size_t start = ++i;
        while (i < text.size() && text[i] != '"') {
          const auto u = static_cast<unsigned char>(text[i]);
          if (text[i] == '\\' || u < 0x20 || u >= 0x80) return std::nullopt;
          ++i;
        }
        if (i >= text.size()) return std::nullopt;
        out.emplace_back(std::string(text.substr(start, i - start)));
        ++i;
      } else {
        // A bare token runs to a comma, a closing bracket or whitespace. A nested "[" or "{"
        // becomes part of the token and fails it.
        const size_t start = i;
        while (i < text.size() && text[i] != ',' && text[i] != ']' && !is_space(text[i])) ++i;
        const std::string_view token = text.substr(start, i - start);
        if (token == "null") out.emplace_back(nullptr);
        else if (token == "true") out.emplace_back(true);
        else if (token == "false") out.emplace_back(false);
        else if (auto n = number_token(token)) out.push_back(std::move(*n));
        else return std::nullopt;
      }
      // After each element only a comma or the closing bracket may follow. "[1,]" fails because
      // the empty token after the comma is not a number.
      skip();
      if (i >= text.size()) return std::nullopt;
      if (text[i] == ',') {
        ++i;
        continue;
      }
      if (text[i] != ']') return std::nullopt;
      ++i;
      break;
    }
  }
  // Anything after the closing bracket other than whitespace fails the whole array.
  skip();
  if (i != text.size()) return std::nullopt;
  return out;
}

}  // namespace

// A group's bit is set only when its fields are present. The long/short group needs the global
// ratio plus at least one top-trader ratio.
int64_t field_mask(const metrics::Data& d) {
  int64_t mask = 0;
  if (d.global_long_short_ratio && (d.top_trader_account_ratio || d.top_trader_position_ratio)) mask |= kMaskLs;
  if (d.open_interest_usd && d.oi_change_pct_24h) mask |= kMaskOi;
  if (d.taker_buy_sell_ratio) mask |= kMaskTaker;
  if (d.market_cap) mask |= kMaskMcap;
  return mask;
}

int64_t required_mask(std::span<const std::string> kinds) {
  int64_t mask = 0;
  for (const auto& k : kinds) {
    if (k == "ls") mask |= kMaskLs;
    else if (k == "oi") mask |= kMaskOi;
    else if (k == "taker") mask |= kMaskTaker;
    else if (k == "mcap") mask |= kMaskMcap;
  }
  return mask;
}

std::string encode(const metrics::Data& data) {
  json array = json::array();
  // The fields are written by position, in the order metrics::fields() gives, so decode can read
  // them back by index.
  for (size_t i = 0; i < kSnapshotFields; ++i) array.push_back(metrics::field_json(data, metrics::fields()[i]));
  const std::string text = array.dump();
  const std::string packed = base::zlib_compress(text, kLevel);
  if (packed.empty()) return {};
  // The marker is prepended only when compression produced bytes.
  return std::string(1, kPacked) + packed;
}

Result<metrics::Data> decode(std::string_view bytes) {
  // Empty or unmarked bytes are the older text form.
  if (bytes.empty() || bytes.front() != kPacked) return metrics::from_text(bytes);
  // Inflation is capped, so a small blob cannot expand without limit.
  auto text = base::inflate(bytes.substr(1), kMaxInflatedBytes);
  if (!text) return std::unexpected(std::move(text.error()));
  // Fast path. Any failure of the flat reader falls through to the general parser below rather
  // than being an error.
  if (auto flat = flat_array(*text)) {
    metrics::Data data;
    // Extra elements are ignored; a shorter array leaves the remaining fields absent.
    const size_t n = std::min(flat->size(), kSnapshotFields);
    for (size_t i = 0; i < n; ++i) {
      // The first field that does not read fails the whole decode.
      auto ok = metrics::read_field(data, metrics::fields()[i], (*flat)[i]);
      if (!ok) return std::unexpected(std::move(ok.error()));
    }
    return data;
  }
  // The depth check runs before parsing, so a deeply nested text is rejected without being parsed.
  if (base::json_nests_deeper_than(*text, kMaxNesting)) return fail("snapshot nests too deeply");
  auto array = base::parse_json(*text);
  if (!array) return std::unexpected(std::move(array.error()));
  if (!array->is_array()) return fail(base::invalid_type(*array, "a snapshot array"));
  // Element i is snapshot field i; the fields are the first 31 of the set, so reading them by position
  // is the same as reading the object of their names.
  metrics::Data data;
  const size_t n = std::min(array->size(), kSnapshotFields);
  for (size_t i = 0; i < n; ++i) {
    auto ok = metrics::read_field(data, metrics::fields()[i], (*array)[i]);
    if (!ok) return std::unexpected(std::move(ok.error()));
  }
  return data;
}

Result<void> insert_snapshot(db::Conn& conn, std::string_view symbol, int64_t ts, const metrics::Data& data) {
  // Mask and blob are computed before the transaction opens.
  const int64_t mask = field_mask(data);
  const std::string blob = encode(data);
  return db::in_transaction(conn, "BEGIN DEFERRED", [&]() -> Result<void> {
    // Checked before the write because INSERT OR REPLACE does not say whether a row already
    // existed. Only a new (symbol, ts) raises the count.
    bool replaces = false;
    {
      auto q = conn.prepared("SELECT 1 FROM snapshots WHERE symbol = ?1 AND ts = ?2");
      db::bind_text(*q, 1, symbol);
      q->bind(2, static_cast<int64_t>(ts));
      replaces = q->executeStep();
    }
    {
      auto ins = conn.prepared("INSERT OR REPLACE INTO snapshots(symbol, ts, mask, data) VALUES (?1, ?2, ?3, ?4)");
      db::bind_text(*ins, 1, symbol);
      ins->bind(2, static_cast<int64_t>(ts));
      ins->bind(3, static_cast<int64_t>(mask));
      ins->bind(4, blob.data(), static_cast<int>(blob.size()));
      ins->exec();
    }
    if (!replaces) {
      // The first snapshot of a symbol creates its row with one snapshot and first_ts = last_ts =
      // ts.
      auto count = conn.prepared(
          "INSERT INTO snapshot_counts(symbol, rows, first_ts, last_ts) VALUES (?1, 1, ?2, ?2) "
          "ON CONFLICT(symbol) DO UPDATE SET rows = rows + 1, first_ts = MIN(first_ts, excluded.first_ts), "
          "last_ts = MAX(last_ts, excluded.last_ts)");
      db::bind_text(*count, 1, symbol);
      count->bind(2, static_cast<int64_t>(ts));
      count->exec();
    }
    // The range this snapshot continues; a lookup that fails opens a new range instead.
    std::optional<int64_t> start;
    try {
      // Finds the latest-starting range of the same mask that starts at or before ts and ends no
      // more than kJoinMs before it. A range ending at t0+10min takes ts = t0+25min, because its
      // end is at least ts-20min = t0+5min. A ts of t0+40min opens a new range.
      auto q = conn.prepared(
          "SELECT start_ts FROM snapshot_ranges WHERE symbol = ?1 AND mask = ?2 AND end_ts >= ?3 AND start_ts <= ?4 "
          "ORDER BY start_ts DESC LIMIT 1");
      db::bind_text(*q, 1, symbol);
      q->bind(2, static_cast<int64_t>(mask));
      q->bind(3, static_cast<int64_t>(base::sat_sub(ts, kJoinMs)));
      q->bind(4, static_cast<int64_t>(ts));
      if (q->executeStep()) start = db::col_i64(q->getColumn(0));
    } catch (const std::exception&) {
      start.reset();
    }
    if (start) {
      // MAX keeps the end from moving back when ts lies inside the range already.
      auto up = conn.prepared(
          "UPDATE snapshot_ranges SET end_ts = MAX(end_ts, ?4) WHERE symbol = ?1 AND mask = ?2 AND start_ts = ?3");
      db::bind_text(*up, 1, symbol);
      up->bind(2, static_cast<int64_t>(mask));
      up->bind(3, static_cast<int64_t>(*start));
      up->bind(4, static_cast<int64_t>(ts));
      up->exec();
    } else {
      // A new range starts and ends at ts.
      auto add = conn.prepared(
          "INSERT OR REPLACE INTO snapshot_ranges(symbol, mask, start_ts, end_ts) VALUES (?1, ?2, ?3, ?3)");
      db::bind_text(*add, 1, symbol);
      add->bind(2, static_cast<int64_t>(mask));
      add->bind(3, static_cast<int64_t>(ts));
      add->exec();
    }
    return {};
  });
}

namespace {

// The bytes of a data value: a text value gives its bytes; an integer, real or null value none.
std::string blob_of(const SQLite::Column& data) {
  // getBlob gives the raw bytes of text and blob values alike; any other column type gives empty
  // bytes, which decode reads as the text form.
  if (!data.isBlob() && !data.isText()) return {};
  return std::string(static_cast<const char*>(data.getBlob()), static_cast<size_t>(data.getBytes()));
}

}  // namespace

Result<Readable> newest_readable(db::Conn& conn, std::string_view symbol, int64_t t, int64_t max_age) {
  return db::guarded([&]() -> Result<Readable> {
    // Both window bounds are inclusive, and rows come newest first.
    auto q = conn.prepared(
        "SELECT ts, data FROM snapshots WHERE symbol = ?1 AND ts >= ?2 AND ts <= ?3 ORDER BY ts DESC");
    db::bind_text(*q, 1, symbol);
    q->bind(2, static_cast<int64_t>(base::sat_sub(t, max_age)));
    q->bind(3, static_cast<int64_t>(t));
    Readable out;
    // Each undecodable row adds its message and the loop goes on; the first row that decodes ends
    // the search.
    while (q->executeStep()) {
      auto decoded = decode(blob_of(q->getColumn(1)));
      if (!decoded) {
        out.unreadable.push_back(decoded.error().message);
        continue;
      }
      out.snapshot = Snapshot{db::col_i64(q->getColumn(0)), std::move(*decoded)};
      break;
    }
    return out;
  });
}

Result<std::optional<Snapshot>> snapshot_at(db::Conn& conn, std::string_view symbol, int64_t t, int64_t max_age) {
  using Out = Result<std::optional<Snapshot>>;
  int64_t ts = 0;
  std::string blob;
  // Only the read runs inside the guard; decoding happens after it, so a decode failure is
  // returned as its own error.
  auto found = db::guarded([&]() -> Result<bool> {
    auto q = conn.prepared(
        "SELECT ts, data FROM snapshots WHERE symbol = ?1 AND ts >= ?2 AND ts <= ?3 ORDER BY ts DESC LIMIT 1");
    db::bind_text(*q, 1, symbol);
    q->bind(2, static_cast<int64_t>(base::sat_sub(t, max_age)));
    q->bind(3, static_cast<int64_t>(t));
    // No row in the window is an empty result, not an error.
    if (!q->executeStep()) return false;
    ts = db::col_i64(q->getColumn(0));
    blob = blob_of(q->getColumn(1));
    return true;
  });
  if (!found) return Out(std::unexpected(std::move(found.error())));
  if (!*found) return Out(std::nullopt);
  auto decoded = decode(blob);
  if (!decoded) return Out(std::unexpected(std::move(decoded.error())));
  return Out(Snapshot{ts, std::move(*decoded)});
}

Result<CoverageMap> ranges(db::Conn& conn, int64_t required) {
  return db::guarded([&]() -> Result<CoverageMap> {
    CoverageMap out;
    SQLite::Statement q(conn.raw(),
                        "SELECT symbol, start_ts, end_ts FROM snapshot_ranges WHERE (mask & ?1) = ?1 "
                        "ORDER BY symbol, start_ts");
    // A range qualifies when its mask holds every required bit; a required mask of 0 matches every
    // range.
    q.bind(1, static_cast<int64_t>(required));
    while (q.executeStep()) {
      const int64_t start = db::col_i64(q.getColumn(1));
      const int64_t end = db::col_i64(q.getColumn(2));
      auto& spans = out[db::col_text(q.getColumn(0))];
      // Joins when the next start lies within kJoinMs of the last end. [0, 100] and a start of
      // 1,200,100 join. MAX keeps the longer end when one range lies inside another.
      if (!spans.empty() && base::sat_add(spans.back().second, kJoinMs) >= start)
        spans.back().second = std::max(spans.back().second, end);
      else
        spans.emplace_back(start, end);
    }
    return out;
  });
}

Result<int64_t> prune(db::Conn& conn, int64_t cutoff) {
  return db::in_transaction(conn, "BEGIN DEFERRED", [&]() -> Result<int64_t> {
    // Per-symbol counts are gathered before the delete, because the counts table must shrink by
    // exactly these amounts.
    std::vector<std::pair<std::string, int64_t>> per_symbol;
    {
      SQLite::Statement q(conn.raw(), "SELECT symbol, COUNT(*) FROM snapshots WHERE ts < ?1 GROUP BY symbol");
      q.bind(1, static_cast<int64_t>(cutoff));
      while (q.executeStep()) per_symbol.emplace_back(db::col_text(q.getColumn(0)), db::col_i64(q.getColumn(1)));
    }
    SQLite::Statement del(conn.raw(), "DELETE FROM snapshots WHERE ts < ?1");
    del.bind(1, static_cast<int64_t>(cutoff));
    const int64_t deleted = del.exec();
    for (const auto& [symbol, n] : per_symbol) {
      // first_ts is recomputed from the surviving rows; COALESCE keeps the old value when none
      // survive, and such a row reaches zero and is deleted below.
      SQLite::Statement less(conn.raw(),
                             "UPDATE snapshot_counts SET rows = rows - ?2, "
                             "first_ts = COALESCE((SELECT MIN(ts) FROM snapshots WHERE symbol = ?1), first_ts) "
                             "WHERE symbol = ?1");
      db::bind_text(less, 1, symbol);
      less.bind(2, static_cast<int64_t>(n));
      less.exec();
    }
    conn.raw().exec("DELETE FROM snapshot_counts WHERE rows <= 0");
    // Ranges that end before the cutoff go entirely.
    SQLite::Statement gone(conn.raw(), "DELETE FROM snapshot_ranges WHERE end_ts < ?1");
    gone.bind(1, static_cast<int64_t>(cutoff));
    gone.exec();
    // A range that straddles the cutoff now starts at it: [c-5min, c+10min] becomes [c, c+10min].
    SQLite::Statement cut(conn.raw(), "UPDATE snapshot_ranges SET start_ts = ?1 WHERE start_ts < ?1 AND end_ts >= ?1");
    cut.bind(1, static_cast<int64_t>(cutoff));
    cut.exec();
    return deleted;
  });
}

json to_json(const RecStats& s) {
  return {{"snapshots", s.snapshots},
          {"coins", s.coins},
          {"first_ts", s.first_ts ? json(*s.first_ts) : json(nullptr)},
          {"last_ts", s.last_ts ? json(*s.last_ts) : json(nullptr)}};
}

Result<RecStats> stats(db::Conn& conn) {
  return db::guarded([&]() -> Result<RecStats> {
    // An aggregate always returns one row: SUM is coalesced to 0, and MIN and MAX are NULL on an
    // empty table.
    auto q = conn.prepared(
        "SELECT COALESCE(SUM(rows), 0), COUNT(*), MIN(first_ts), MAX(last_ts) FROM snapshot_counts");
    q->executeStep();
    SQLite::Statement& row = *q;
    return RecStats{db::col_i64(row.getColumn(0)), db::col_i64(row.getColumn(1)), db::col_opt_i64(row.getColumn(2)),
                    db::col_opt_i64(row.getColumn(3))};
  });
}

}  // namespace tw::bt::recorder
