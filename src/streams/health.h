// The stream health table: one row per (source, symbol) saying whether that venue-and-market trade
// stream is connecting, live, reconnecting, being backfilled, stale or unsupported, with counters and a
// note. Supervision, backfill and trade ingest write it; the health report reads snapshots.
//
// One mutex over the whole table, held for one lookup-and-update or for the copy of a snapshot. Every
// operation creates a missing row (state connecting, zero counters, empty note). touch() runs for every
// accepted trade and allocates nothing once its row exists.
#pragma once

#include "types/market.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tw::streams {

enum class Conn : uint8_t { Connecting = 0, Live = 1, Reconnecting = 2, Backfilling = 3, Stale = 4, Unsupported = 5 };

// "connecting", "live", "reconnecting", "backfilling", "stale", "unsupported".
std::string_view conn_name(Conn state);

struct Health {
  types::SourceId src = 0;
  std::string symbol;
  Conn state = Conn::Connecting;
  int64_t last_trade_ms = 0;  // largest trade time seen
  uint64_t trades = 0;
  uint32_t reconnects = 0;    // connection attempts after the first
  uint64_t backfilled = 0;    // trades added by backfills
  std::string note;           // short reason beside the state; empty when none

  friend bool operator==(const Health&, const Health&) = default;
};

// {"src", "symbol", "state", "last_trade_ms", "trades", "reconnects", "backfilled", "note"}, in this order.
nlohmann::ordered_json health_json(const Health& row);

class HealthMap {
 public:
  // state := state; note := note (replaced, possibly empty).
  void set(types::SourceId src, std::string_view symbol, Conn state, std::string_view note);
  // A trade was accepted: last_trade_ms := max(last, ts); trades += 1; unless backfilling, state := live
  // and the note is cleared.
  void touch(types::SourceId src, std::string_view symbol, int64_t ts_ms);
  // `count` accepted trades of one row, the newest at ts_ms.
  struct Touch {
    types::SourceId src;
    std::string_view symbol;
    int64_t ts_ms;
    uint64_t count;
  };
  // touch() for many rows under one lock.
  void touch_many(const std::vector<Touch>& touches);
  // Applies `change` to the row under the lock (keep it short; it must not wait).
  template <class F>
  void update(types::SourceId src, std::string_view symbol, F&& change) {
    std::lock_guard lock(mutex_);
    change(row(src, symbol));
  }
  // A copy of every row, in the table's own order.
  std::vector<Health> snapshot() const;
  // Drops every row of a symbol (it left the watch list).
  void remove_symbol(std::string_view symbol);

 private:
  struct Key {
    types::SourceId src;
    std::string_view symbol;  // points into the row's own symbol
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      return std::hash<std::string_view>{}(k.symbol) * 31 + k.src;
    }
  };

  Health& row(types::SourceId src, std::string_view symbol);  // with mutex_ held

  mutable std::mutex mutex_;
  // Rows live in nodes of their own so the keys' views of their symbols stay valid.
  std::unordered_map<Key, std::unique_ptr<Health>, KeyHash> rows_;
};

}  // namespace tw::streams
