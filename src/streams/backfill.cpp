/*
 * Implements the bookkeeping of BackfillQueue and the paged fetch of one hole. submit, finish and
 * can_start share three containers: the parked jobs, the running job per (market, venue, symbol)
 * key, and the venues held by an exclusive job. start is the only place that fills the second and
 * third, and finish is the only place that empties them. fetch_hole drives any TradeSource.
 * AdapterSource forwards each fetch to its adapter for a fixed market and symbol.
 */
#include "streams/backfill.h"

#include <algorithm>

namespace tw::streams {

// For example, a running (10, 100, 0) covers (10, 100, 50), and a running (10, 100, 500) covers an
// end of 400 but neither 600 nor 0.
bool covers(int64_t from_id, int64_t from_ts, int64_t to_id, const BackfillJob& job) {
  if (from_id != job.from_id || from_ts != job.from_ts) return false;
  return to_id == 0 || (job.to_id != 0 && to_id >= job.to_id);
}

// A non-exclusive job ignores exclusive_venues_, so it can run beside an exclusive job of its
// venue.
bool BackfillQueue::can_start(const BackfillJob& job) const {
  if (running_.contains(key_of(job))) return false;
  return !(job.exclusive && exclusive_venues_.contains(job.venue));
}

void BackfillQueue::start(const BackfillJob& job) {
  running_[key_of(job)] = Running{job.exclusive, job.from_id, job.from_ts, job.to_id, job.to_ts};
  if (job.exclusive) exclusive_venues_.insert(job.venue);
}

// The checks run in order: start the job now; otherwise drop it if the running job of its key
// covers it; otherwise drop it if a parked job of its key covers it; otherwise park it at the
// back.
std::optional<BackfillJob> BackfillQueue::submit(BackfillJob job) {
  if (can_start(job)) {
    start(job);
    return job;
  }
  if (auto it = running_.find(key_of(job)); it != running_.end()) {
    const Running& r = it->second;
    if (covers(r.from_id, r.from_ts, r.to_id, job)) return std::nullopt;
  }
  for (const BackfillJob& parked : waiting_) {
    if (key_of(parked) == key_of(job) && covers(parked.from_id, parked.from_ts, parked.to_id, job)) return std::nullopt;
  }
  waiting_.push_back(std::move(job));
  return std::nullopt;
}

std::vector<BackfillJob> BackfillQueue::finish(types::ExchangeId venue, types::Market market,
                                               const std::string& symbol) {
  // An unknown key skips the clean-up but still scans the parked jobs below.
  const Key key{market, venue, symbol};
  if (auto it = running_.find(key); it != running_.end()) {
    const Running done = it->second;
    running_.erase(it);
    if (done.exclusive) exclusive_venues_.erase(venue);
    // Parked jobs of the same hole that the finished one already fetched need not run again.
    std::erase_if(waiting_, [&](const BackfillJob& job) {
      return key_of(job) == key && covers(done.from_id, done.from_ts, done.to_id, job);
    });
  }
  std::vector<BackfillJob> ready;
  std::deque<BackfillJob> still_waiting;
  // Each start updates running_ and exclusive_venues_ before the next job is checked, so among
  // parked jobs with the same key or the same exclusive venue only the first starts.
  for (BackfillJob& job : waiting_) {
    if (can_start(job)) {
      start(job);
      ready.push_back(std::move(job));
    } else {
      still_waiting.push_back(std::move(job));
    }
  }
  waiting_ = std::move(still_waiting);
  return ready;
}

adapters::Async<adapters::Trades> AdapterSource::fetch(int64_t from_id, int64_t since_ms, int64_t to_id,
                                                       reliability::Prio prio) {
  auto trades = co_await adapter_->recent_trades_until(market_, symbol_, from_id, since_ms, to_id, prio);
  co_return trades;
}

adapters::Async<adapters::Trades> fetch_hole(TradeSource& source, int64_t from_id, int64_t from_ts, int64_t to_id,
                                             bool id_mode, reliability::Prio prio) {
  // Time mode starts with cursor 0, which the check below turns into exactly one fetch.
  int64_t cursor = id_mode ? from_id : 0;
  adapters::Trades all;
  for (int page = 0; page < kMaxHolePages; ++page) {
    auto got = co_await source.fetch(cursor, from_ts - kSinceOverlapMs, to_id, prio);
    if (!got) co_return std::unexpected(std::move(got.error()));
    int64_t max_id = 0;
    for (const auto& t : *got) max_id = std::max(max_id, t.id);
    const size_t n = got->size();
    all.insert(all.end(), std::make_move_iterator(got->begin()), std::make_move_iterator(got->end()));
    // The loop stops on a short page, on a page whose largest id is below the cursor, or when the
    // end is reached. For example, with to_id 500 a largest id of 499 gives 500 >= 500 and stops.
    if (cursor < 1 || n < kFullFetch || max_id < cursor || (to_id != 0 && max_id + 1 >= to_id)) break;
    // The next page starts just after the largest id seen so far.
    cursor = max_id + 1;
  }
  co_return all;
}

}  // namespace tw::streams
