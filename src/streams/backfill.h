// Backfill jobs and the queue that decides which of them run. A job asks for the trades of one symbol,
// market and venue that a stream missed. Several producers ask for the same hole (a reconnect and a newly
// added symbol both want the time the application was closed) and each job costs REST budget, so the
// queue lets at most one job per (market, venue, symbol) run, at most one venue-exclusive job per venue,
// drops a job that an earlier one already covers, and parks the rest in arrival order until a running
// job finishes.
#pragma once

#include "adapters/adapter.h"
#include "reliability/limiter_budget.h"
#include "types/market.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tw::streams {

// One trade hole. Trade ids compare as signed numbers.
struct BackfillJob {
  std::string symbol;          // the watch-list symbol
  int64_t from_id = 0;         // first trade id of the hole (last known id + 1)
  int64_t from_ts = 0;         // time of the last trade before the hole; 0 makes the job a no-op
  int64_t to_id = 0;           // id at which the hole ends; 0: open-ended
  int64_t to_ts = 0;           // time at which the hole ends (for the log)
  types::Market market = types::Market::Perp;
  bool exclusive = false;      // venue-exclusive: start-up catch-up jobs
  types::ExchangeId venue = types::ExchangeId::Binance;

  friend bool operator==(const BackfillJob&, const BackfillJob&) = default;
};

// Not thread-safe: its owner (the hub's backfill loop) calls it from one task. Every job that submit or
// finish hands out must be finished exactly once, successful or not, or its key stays blocked.
class BackfillQueue {
 public:
  bool can_start(const BackfillJob& job) const;
  // The job when it may start now (it is then running); nothing when it was parked or dropped as covered.
  std::optional<BackfillJob> submit(BackfillJob job);
  // Ends the running job of that key and returns the parked jobs that may start now, in queue order.
  std::vector<BackfillJob> finish(types::ExchangeId venue, types::Market market, const std::string& symbol);

  size_t waiting() const { return waiting_.size(); }
  size_t running() const { return running_.size(); }

 private:
  using Key = std::tuple<types::Market, types::ExchangeId, std::string>;
  struct Running {
    bool exclusive;
    int64_t from_id;
    int64_t from_ts;
    int64_t to_id;
    int64_t to_ts;
  };
  static Key key_of(const BackfillJob& job) { return {job.market, job.venue, job.symbol}; }
  void start(const BackfillJob& job);

  std::deque<BackfillJob> waiting_;
  std::map<Key, Running> running_;
  std::set<types::ExchangeId> exclusive_venues_;
};

// Whether a job with (from_id, from_ts, to_id) covers `job` of the same key: same start, and an
// open end or an end at least as far as the job's non-zero end.
bool covers(int64_t from_id, int64_t from_ts, int64_t to_id, const BackfillJob& job);

// Where a backfill gets its trades. A from id of 0 asks by time from the since time on; a to id of 0 sets
// no end id.
class TradeSource {
 public:
  virtual ~TradeSource() = default;
  virtual adapters::Async<adapters::Trades> fetch(int64_t from_id, int64_t since_ms, int64_t to_id,
                                                  reliability::Prio prio) = 0;
};

// A trade source over one venue's adapter: recent_trades_until (market, symbol, from id, since, to id).
class AdapterSource final : public TradeSource {
 public:
  AdapterSource(std::shared_ptr<adapters::ExchangeAdapter> adapter, types::Market market, std::string symbol)
      : adapter_(std::move(adapter)), market_(market), symbol_(std::move(symbol)) {}

  adapters::Async<adapters::Trades> fetch(int64_t from_id, int64_t since_ms, int64_t to_id,
                                          reliability::Prio prio) override;

 private:
  std::shared_ptr<adapters::ExchangeAdapter> adapter_;
  types::Market market_;
  std::string symbol_;
};

// One attempt at a hole: in id mode (from_id >= 1 and paging by id) pages of up to kFullFetch trades from
// the cursor on, at most kMaxHolePages fetches, until a short page, a page that does not advance, or the
// end id is reached; in time mode one fetch from since_ms. The fetch asks from 2 s before the hole's
// start (duplicates are dropped later). An error discards what was collected.
inline constexpr size_t kFullFetch = 30'000;
inline constexpr int kMaxHolePages = 20;
inline constexpr int64_t kSinceOverlapMs = 2'000;
adapters::Async<adapters::Trades> fetch_hole(TradeSource& source, int64_t from_id, int64_t from_ts, int64_t to_id,
                                             bool id_mode, reliability::Prio prio);

}  // namespace tw::streams
