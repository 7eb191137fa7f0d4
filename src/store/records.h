// Plain records the terminal database hands in and out beside the shared market types.
#pragma once

#include <cstdint>
#include <string>

#include "types/market.h"

namespace tw::store {

// The shared candle record. The database keeps `t` to `tb`; `sv` and `stb` (spot volume and spot
// taker-buy volume) are filled only by tick candles and read back as 0 elsewhere.
using Candle = tw::types::Candle;

// One long/short positioning sample (Binance ratios).
struct Positioning {
  int64_t ts = 0;
  double gls = 0;    // global long/short account ratio
  double tpl = 0;    // top traders' long/short position ratio
  double tal = 0;    // top traders' long/short account ratio
  double taker = 0;  // taker buy/sell volume ratio
};

// One stored liquidation, as read back.
struct Liquidation {
  int64_t ts = 0;
  bool sell = false;  // the liquidation order was a sell (a long was liquidated)
  double px = 0;
  double qty = 0;
  double usd = 0;  // px * qty
};

// A feed row with the id under which it can be updated or deleted.
struct FeedRow {
  int64_t rowid = 0;
  std::string data;
};

// A feed row to be stored.
struct NewFeedRow {
  int64_t ts = 0;
  std::string kind;
  std::string sym;
  std::string data;
};

// Optional filter of a symbol's feed history: a row whose data contains `exclude` is kept only
// when it also contains `keep` (both case-sensitive).
struct FeedFilter {
  std::string exclude;
  std::string keep;
};

// Two consecutive stored trades of one source further apart than asked.
struct TradeGap {
  int64_t prev = 0;  // time of the trade before the hole
  int64_t ts = 0;    // time of the trade after it

  friend bool operator==(const TradeGap&, const TradeGap&) = default;
};

// The newest stored trade of a source before some time.
struct LastTrade {
  int64_t id = 0;
  int64_t ts = 0;

  friend bool operator==(const LastTrade&, const LastTrade&) = default;
};

// What the trade writer is doing, for tests and the health report.
struct WriterStats {
  uint64_t queue_depth = 0;   // trades handed over and neither stored nor given up yet
  uint64_t peak_depth = 0;    // the largest queue depth seen
  uint64_t committed = 0;     // trade rows stored (bigtrades copies not counted)
  uint64_t dropped = 0;       // trade rows given up after a database error other than busy/locked
  uint64_t busy_retries = 0;  // batch attempts that found the database busy or locked
  // Wall-clock ms since which the batch in hand keeps finding the database busy; 0 while the
  // writer is not stuck.
  int64_t stuck_since_ms = 0;
};

}  // namespace tw::store
