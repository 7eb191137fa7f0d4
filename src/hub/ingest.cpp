// The ingest step every trade takes, and the task that drains the streams' trade channel into it.
//
// Trades are taken in batches: each trade goes through its flow on its own (that decides whether it
// is new), and what the accepted ones leave beside the flow (the writer hand-off, the health counts,
// the live-start times, the dirty marks, the tapes and the pending lists) is applied once per batch,
// under one lock per structure instead of one per trade.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/log.h"
#include "base/stage_times.h"
#include "base/time_units.h"
#include "hub/hub.h"
#include "store/db.h"

namespace tw::hub {

namespace {
constexpr const char* kLog = "tarnwick::hub";
using base::kDayMs;
constexpr int64_t kLateMs = 10'000;
constexpr size_t kTapeCap = 3'000;
constexpr size_t kPendingCap = 50'000;
// Large enough to spread the per-batch locks thin, small enough that a burst does not delay the
// first trade's effects noticeably.
constexpr size_t kIngestBatch = 1'024;
}  // namespace

net::Task<void> Hub::ingest_loop() {
  auto self = shared_from_this();
  auto channel = trade_tx_;
  std::vector<streams::IngestTrade> batch;
  batch.reserve(kIngestBatch);
  for (;;) {
    auto next = co_await channel.recv();
    if (!next) co_return;
    batch.clear();
    batch.push_back(std::move(*next));
    channel.try_recv_many(batch, kIngestBatch - 1);
    taken_trades_.fetch_add(batch.size(), std::memory_order_relaxed);
    if (!base::stages::on()) {
      ingest_many(batch);
      continue;
    }
    const int64_t now = clock_.now_ms();
    for (const auto& item : batch)
      if (item.live) base::stages::record_us(base::stages::Stage::ingest, (now - item.trade.ts) * 1000);
    const auto began = std::chrono::steady_clock::now();
    ingest_many(batch);
    base::stages::record_us(base::stages::Stage::flows, std::chrono::duration_cast<std::chrono::microseconds>(
                                                            std::chrono::steady_clock::now() - began).count());
  }
}

void Hub::ingest_one(types::NormalizedTrade trade, bool live) {
  std::vector<streams::IngestTrade> one;
  one.emplace_back(std::move(trade), live);
  ingest_many(one);
}

void Hub::ingest_fetched(std::vector<types::NormalizedTrade>& trades, const std::string& symbol) {
  std::vector<streams::IngestTrade> batch;
  batch.reserve(std::min(trades.size(), kIngestBatch));
  for (auto& t : trades) {
    t.symbol = symbol;
    batch.emplace_back(std::move(t), false);
    if (batch.size() == kIngestBatch) {
      ingest_many(batch);
      batch.clear();
    }
  }
  if (!batch.empty()) ingest_many(batch);
}

bool Hub::admit(types::NormalizedTrade& trade, bool live, const aggregate::FlowRef& shared, int64_t now) {
  // The retention is read for every trade: a copy kept beside the settings spares the lock.
  const int64_t retention = retention_days_.load(std::memory_order_relaxed);
  // A venue text such as "inf" reads as a number; only finite positive prices and sizes are trades.
  if (trade.ts < now - retention * kDayMs || !(trade.price > 0) || !(trade.size > 0) || !std::isfinite(trade.price) ||
      !std::isfinite(trade.size))
    return false;

  const types::SourceId src = trade.src();
  bool fresh;
  bool hole = false;
  int64_t last_id, last_ts;
  {
    std::lock_guard lock(shared->mutex);
    last_id = shared->flow.last_id(src);
    last_ts = shared->flow.last_ts(src);
    fresh = shared->flow.ingest(trade);
    hole = fresh && live && last_id >= 1 && trade.exchange == types::ExchangeId::Binance && last_id + 1 < trade.id;
  }
  if (hole) hole = is_replayed(trade.symbol);
  if (!fresh) return false;

  if (!live || trade.ts < now - kLateMs) late_trades_.fetch_add(1, std::memory_order_relaxed);

  if (hole) {
    TW_LOG_INFO(kLog, "id hole {}/{} {}: ids {}..{} ({} missing), ts {}..{}", types::exchange_log_name(trade.exchange),
                trade.market == types::Market::Spot ? "spot" : "perp", trade.symbol, last_id + 1, trade.id - 1,
                trade.id - last_id - 1, last_ts, trade.ts);
    streams::BackfillJob job;
    job.symbol = trade.symbol;
    job.from_id = last_id + 1;
    job.from_ts = last_ts;
    job.to_id = trade.id;
    job.to_ts = trade.ts;
    job.market = trade.market;
    job.exclusive = false;
    job.venue = trade.exchange;
    gate_->submit(std::move(job));
  }
  return true;
}

void Hub::ingest_many(std::vector<streams::IngestTrade>& batch) {
  const int64_t now = clock_.now_ms();
  // Accepted trades are compacted to the front, in their order.
  size_t accepted = 0;
  aggregate::FlowRef shared;
  std::string shared_symbol;
  bool looked_up = false;
  for (auto& item : batch) {
    if (!looked_up || shared_symbol != item.trade.symbol) {
      shared = flow(item.trade.symbol);
      shared_symbol = item.trade.symbol;
      looked_up = true;
    }
    if (!shared || !admit(item.trade, item.live, shared, now)) continue;
    if (&batch[accepted] != &item) batch[accepted] = std::move(item);
    ++accepted;
  }
  batch.resize(accepted);
  if (batch.empty()) return;

  // Rows of the health table, one touch per run of trades from the same row.
  std::vector<streams::HealthMap::Touch> touches;
  std::vector<types::NormalizedTrade> stored;
  stored.reserve(batch.size());
  for (const auto& item : batch) {
    const auto& t = item.trade;
    const types::SourceId src = t.src();
    if (!touches.empty() && touches.back().src == src && touches.back().symbol == t.symbol) {
      touches.back().ts_ms = std::max(touches.back().ts_ms, t.ts);
      ++touches.back().count;
    } else {
      touches.push_back({src, t.symbol, t.ts, 1});
    }
    stored.push_back(t);
  }
  db_->push_trades(stored);
  health_.touch_many(touches);

  // The rest is for live trades only.
  std::erase_if(batch, [](const streams::IngestTrade& item) { return !item.live; });
  if (batch.empty()) return;
  {
    std::lock_guard lock(live_start_mutex_);
    for (const auto& item : batch) live_start_.try_emplace(item.trade.symbol, item.trade.ts);
  }
  for (const auto& item : batch) alerts_->on_trade(item.trade);
  {
    std::lock_guard lock(dirty_mutex_);
    for (const auto& item : batch) dirty_[item.trade.symbol] = true;
  }
  {
    std::lock_guard lock(tapes_mutex_);
    std::deque<types::NormalizedTrade>* q = nullptr;
    for (const auto& item : batch) {
      if (!q || q->back().symbol != item.trade.symbol) q = &tapes_[item.trade.symbol];
      q->push_back(item.trade);
      if (q->size() > kTapeCap) q->pop_front();
    }
  }
  // Only symbols someone views keep their trades for the next event.
  std::vector<std::string> viewed;
  {
    std::lock_guard lock(views_mutex_);
    for (const auto& [client, view] : views_)
      if (std::find(viewed.begin(), viewed.end(), view.symbol) == viewed.end()) viewed.push_back(view.symbol);
  }
  if (viewed.empty()) return;
  std::lock_guard lock(pending_mutex_);
  std::vector<types::NormalizedTrade>* list = nullptr;
  std::string list_symbol;
  bool looked_up_list = false;
  for (auto& item : batch) {
    if (!looked_up_list || list_symbol != item.trade.symbol) {
      list_symbol = item.trade.symbol;
      looked_up_list = true;
      const bool is_viewed = std::find(viewed.begin(), viewed.end(), list_symbol) != viewed.end();
      list = is_viewed ? &pending_[list_symbol] : nullptr;
    }
    if (list && list->size() < kPendingCap) list->push_back(std::move(item.trade));
  }
}

bool Hub::is_replayed(const std::string& symbol) const {
  std::lock_guard lock(replayed_mutex_);
  return replayed_.contains(symbol);
}

}  // namespace tw::hub
