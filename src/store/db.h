// The terminal database: one SQLite file (`terminal.db` in the data folder) holding every trade the
// live side received, the slower market series, the key-value settings and the overview feed rows.
//
// One handle per process, opened by the hub and shared by reference. Trades go through a writer
// thread of their own (push_trade never waits); everything else runs synchronously on the caller's
// thread over one shared connection behind a mutex.
//
// Failures: reads fall back to the empty result and single-statement writes drop their failure;
// only opening, the key-value writes, big-trade queries, tick candles, replay and pruning return the
// database's error.
// Nothing here throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/records.h"
#include "types/market.h"

namespace tw::store {

// A trade is copied into `bigtrades` too when px * sz reaches this; big-trade queries with a
// minimum at or above it read that table.
inline constexpr double kBigTradeNotional = 50'000;

// Every duration is a field so that tests can pass milliseconds.
struct DbOptions {
  int busy_timeout_ms = 5000;  // per statement, on every connection

  // Writer thread.
  int64_t writer_idle_ms = 500;       // a batch is written this long after the last trade
  int64_t writer_max_age_ms = 1000;   // ...and at the latest once its oldest row waited this long
  size_t writer_batch_rows = 4000;    // a batch this large is written at once
  int64_t flush_wait_ms = 5000;       // flush returns after this even without acknowledgement
  int64_t retry_initial_ms = 50;      // back-off of a batch that found the database busy...
  int64_t retry_max_ms = 2000;        // ...doubling up to this
  int64_t shutdown_retry_ms = 30000;  // while closing, a busy batch is given up after this
  uint64_t queue_high_water = 500'000;  // one warning when this many trades wait

  // One-off big-trades rebuild: trade rows (by row id) copied per transaction, so that the
  // other connections never wait long for the write lock.
  int64_t rebuild_chunk_rows = 200'000;
};

class Db {
 public:
  // Opens (creating when missing) the file, applies the schema and migrations, and starts the
  // writer thread. The error carries the database's message.
  static Result<std::shared_ptr<Db>> open(const std::filesystem::path& path, const DbOptions& options = {});

  // Writes what the writer still holds, then closes every connection.
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // --- Trade writer ---------------------------------------------------------------------------
  // Queues one trade for the writer thread; never blocks.
  void push_trade(const types::NormalizedTrade& trade);
  void push_trade(types::NormalizedTrade&& trade);
  // Queues many trades at once (one hand-off for the batch); `trades` is left empty.
  void push_trades(std::vector<types::NormalizedTrade>& trades);
  // Waits (at most flush_wait_ms) until every trade pushed before the call is stored. An error
  // when the writer did not get there in time (the database is busy) or has ended.
  Result<void> flush();
  WriterStats writer_stats() const;
  // Stores everything queued and ends the writer thread (before the process is replaced); trades
  // pushed afterwards are dropped. The other connections stay usable.
  void stop_writer();

  // --- Key-value table ------------------------------------------------------------------------
  std::optional<std::string> kv_get(std::string_view key);
  // Insert or replace, and delete. Callers that do not care may ignore the result.
  Result<void> kv_set(std::string_view key, std::string_view value);
  Result<void> kv_del(std::string_view key);
  // Keys matching `prefix` + "%" with LIKE (ASCII case-insensitive; % and _ are wildcards), in
  // key order.
  std::vector<std::pair<std::string, std::string>> kv_list(std::string_view prefix);

  // --- Feed table -----------------------------------------------------------------------------
  void put_feed(int64_t ts, std::string_view kind, std::string_view sym, std::string_view data);
  // Many rows in one transaction, in order: one commit instead of one per row. A row that fails is
  // skipped; a failed commit stores none of them.
  void put_feed_many(std::span<const NewFeedRow> rows);
  // Newest first.
  std::vector<std::string> get_feed(std::string_view kind, int64_t from, int64_t limit);
  std::vector<std::string> get_feed_sym(std::string_view kind, std::string_view sym, int64_t limit,
                                        const std::optional<FeedFilter>& filter = std::nullopt);
  // Oldest first, [from, to).
  std::vector<std::string> get_feed_sym_range(std::string_view kind, std::string_view sym, int64_t from, int64_t to);
  std::vector<FeedRow> feed_rows(std::string_view kind, int64_t from);
  // The same, oldest first, with a failed read told apart from no rows.
  Result<std::vector<FeedRow>> feed_rows_checked(std::string_view kind, int64_t from);
  int64_t count_feed(std::string_view kind, int64_t from, int64_t to);
  void set_feed_data(int64_t rowid, std::string_view data);
  void del_feed_row(int64_t rowid);
  void prune_feed(int64_t cutoff);

  // --- Market series --------------------------------------------------------------------------
  // Points whose usd or base is not positive are not stored.
  void put_oi(const types::OiPoint& point);
  void put_oi_many(std::span<const types::OiPoint> points);
  std::vector<types::OiPoint> get_oi_raw(std::string_view sym, int64_t from);
  // With `clean`: reads three more days as context, de-glitches, keeps ts >= from.
  std::vector<types::OiPoint> get_oi_opt(std::string_view sym, int64_t from, bool clean);
  void put_funding(const types::FundingPoint& point);
  // Rows already stored for the same symbol, exchange and time stay unchanged.
  void put_funding_many(std::span<const types::FundingPoint> points);
  std::vector<types::FundingPoint> get_funding(std::string_view sym, int64_t from);
  void put_positioning(std::string_view sym, const Positioning& sample);
  void put_liq(int64_t ts, std::string_view sym, bool sell, double px, double qty);
  // The newest 20,000 from `from` on, oldest first.
  std::vector<Liquidation> get_liqs(std::string_view sym, int64_t from);
  void prune_liqs(int64_t cutoff);
  void put_candles(std::string_view sym, std::string_view ivl, std::span<const Candle> candles);
  std::vector<Candle> get_candles(std::string_view sym, std::string_view ivl, int64_t from, int64_t to);
  // True when one recorded range contains [a, b].
  bool range_covered(std::string_view sym, std::string_view ivl, int64_t a, int64_t b);
  // Records [a, b] as fetched, merged with the ranges it overlaps or touches (all or nothing).
  void add_range(std::string_view sym, std::string_view ivl, int64_t a, int64_t b);
  std::optional<int64_t> listing_start(std::string_view sym, std::string_view ivl);
  void set_listing_start(std::string_view sym, std::string_view ivl, int64_t t);

  // --- Trade queries and pruning --------------------------------------------------------------
  // Trades of [from, to) with px * sz >= min_notional from the sources of the venue mask (bit
  // src % 32), the first `limit` of them.
  Result<std::vector<types::NormalizedTrade>> big_trades(std::string_view sym, int64_t from, int64_t to,
                                                         uint32_t venue_mask, int64_t limit, double min_notional);
  bool has_trades(std::string_view sym);
  std::optional<LastTrade> last_trade_before(std::string_view sym, types::SourceId src, int64_t ts);
  // The oldest stored trade of that source at or after `ts`.
  std::optional<LastTrade> first_trade_from(std::string_view sym, types::SourceId src, int64_t ts);
  // Whether a trade of another source lies strictly between `after` and `before`.
  bool other_sources_traded(std::string_view sym, types::SourceId src, int64_t after, int64_t before);
  std::vector<TradeGap> trade_gaps(std::string_view sym, types::SourceId src, int64_t from, int64_t min_gap);
  // Candles of `period_ms` built from stored trades of `src` in [from, to), with the spot volume
  // of Binance spot (source 1). A period of 0 is an error.
  Result<std::vector<Candle>> tick_candles(std::string_view sym, types::SourceId src, int64_t period_ms, int64_t from,
                                           int64_t to);
  // Streams the symbol's stored trades from `from` on (all sources, time order, symbol left
  // empty) to `consume` in batches of `batch_size`, on a connection of its own so the shared
  // mutex stays free. Returns the number of trades read.
  using TradeBatchConsumer = std::function<void(std::vector<types::NormalizedTrade>&&)>;
  Result<uint64_t> replay_symbol(std::string_view sym, int64_t from, size_t batch_size,
                                 const TradeBatchConsumer& consume);
  // Deletes trades and big trades before `trade_cutoff`, oi and positioning before
  // `series_cutoff`, funding before `funding_cutoff`, in that order; stops at the first error.
  Result<void> prune(int64_t trade_cutoff, int64_t series_cutoff, int64_t funding_cutoff);

  struct Impl;

 private:
  explicit Db(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::store
