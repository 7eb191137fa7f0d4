/*
 * Implements the health table. A row is created on its first lookup and then changed in place
 * under the map's single mutex by set, touch, touch_many and update. snapshot copies the rows out,
 * and health_json and conn_name render a row for the report.
 */
#include "streams/health.h"

#include <algorithm>

#include "json/json.h"

namespace tw::streams {

std::string_view conn_name(Conn state) {
  switch (state) {
    case Conn::Connecting: return "connecting";
    case Conn::Live: return "live";
    case Conn::Reconnecting: return "reconnecting";
    case Conn::Backfilling: return "backfilling";
    case Conn::Stale: return "stale";
    case Conn::Unsupported: return "unsupported";
  }
  // Reached only by a value outside the six named states, for example a cast from a stray byte.
  // Such a value is reported as connecting.
  return "connecting";
}

nlohmann::ordered_json health_json(const Health& row) {
  nlohmann::ordered_json j;
  j["src"] = row.src;
  j["symbol"] = row.symbol;
  j["state"] = conn_name(row.state);
  j["last_trade_ms"] = row.last_trade_ms;
  j["trades"] = row.trades;
  j["reconnects"] = row.reconnects;
  j["backfilled"] = row.backfilled;
  j["note"] = row.note;
  return j;
}

// The lookup key views the caller's string. On a miss the row is allocated, and its key is rebuilt
// to view the row's own copy of the symbol, because the caller's view need not outlive the call.
Health& HealthMap::row(types::SourceId src, std::string_view symbol) {
  auto it = rows_.find(Key{src, symbol});
  if (it != rows_.end()) return *it->second;
  auto fresh = std::make_unique<Health>();
  fresh->src = src;
  fresh->symbol = std::string(symbol);
  // The reference stays valid after the unique_ptr moves into the map, because the Health object
  // itself never moves.
  Health& ref = *fresh;
  rows_.emplace(Key{src, ref.symbol}, std::move(fresh));
  return ref;
}

void HealthMap::set(types::SourceId src, std::string_view symbol, Conn state, std::string_view note) {
  std::lock_guard lock(mutex_);
  Health& h = row(src, symbol);
  h.state = state;
  h.note.assign(note);
}

namespace {
// Shared by touch and touch_many. The count adds up while the last time only rises: touches at
// 2000 and then 1500 leave last_trade_ms at 2000 and trades at 2.
void count_trades(Health& h, int64_t ts_ms, uint64_t count) {
  h.last_trade_ms = std::max(h.last_trade_ms, ts_ms);
  h.trades += count;
  // A backfilling row keeps its state and note. Any other state, including stale and unsupported,
  // becomes live.
  if (h.state != Conn::Backfilling) {
    h.state = Conn::Live;
    h.note.clear();
  }
}
}  // namespace

void HealthMap::touch(types::SourceId src, std::string_view symbol, int64_t ts_ms) {
  std::lock_guard lock(mutex_);
  count_trades(row(src, symbol), ts_ms, 1);
}

void HealthMap::touch_many(const std::vector<Touch>& touches) {
  std::lock_guard lock(mutex_);
  for (const auto& t : touches) count_trades(row(t.src, t.symbol), t.ts_ms, t.count);
}

std::vector<Health> HealthMap::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<Health> out;
  out.reserve(rows_.size());
  // Rows are copied out, so callers read them without the lock. Their order is that of the
  // unordered_map.
  for (const auto& [_, h] : rows_) out.push_back(*h);
  return out;
}

void HealthMap::remove_symbol(std::string_view symbol) {
  std::lock_guard lock(mutex_);
  std::erase_if(rows_, [&](const auto& entry) { return entry.first.symbol == symbol; });
}

}  // namespace tw::streams
