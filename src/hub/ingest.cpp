// The ingest step every trade takes, and the task that drains the streams' trade channel into it.
#include "base/log.h"
#include "hub/hub.h"
#include "store/db.h"

namespace tw::hub {

namespace {
constexpr const char* kLog = "tarnwick::hub";
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kLateMs = 10'000;
constexpr size_t kTapeCap = 3'000;
constexpr size_t kPendingCap = 50'000;
}  // namespace

net::Task<void> Hub::ingest_loop() {
  auto self = shared_from_this();
  auto channel = trade_tx_;
  for (;;) {
    auto next = co_await channel.recv();
    if (!next) co_return;
    ingest_one(std::move(next->trade), next->live);
  }
}

void Hub::ingest_one(types::NormalizedTrade trade, bool live) {
  auto shared = flow(trade.symbol);
  if (!shared) return;

  const int64_t now = clock_.now_ms();
  // The retention is read for every trade: a copy kept beside the settings spares the lock.
  const int64_t retention = retention_days_.load(std::memory_order_relaxed);
  if (trade.ts < now - retention * kDayMs || !(trade.price > 0) || !(trade.size > 0)) return;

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
  if (!fresh) return;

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

  db_->push_trade(trade);
  health_.touch(src, trade.symbol, trade.ts);
  if (!live) return;

  {
    std::lock_guard lock(live_start_mutex_);
    live_start_.try_emplace(trade.symbol, trade.ts);
  }
  alerts_->on_trade(trade);
  {
    std::lock_guard lock(dirty_mutex_);
    dirty_[trade.symbol] = true;
  }
  {
    std::lock_guard lock(tapes_mutex_);
    auto& q = tapes_[trade.symbol];
    q.push_back(trade);
    if (q.size() > kTapeCap) q.pop_front();
  }
  bool viewed = false;
  {
    std::lock_guard lock(views_mutex_);
    for (const auto& [client, view] : views_) {
      if (view.symbol == trade.symbol) {
        viewed = true;
        break;
      }
    }
  }
  if (!viewed) return;
  std::lock_guard lock(pending_mutex_);
  auto& list = pending_[trade.symbol];
  if (list.size() < kPendingCap) list.push_back(std::move(trade));
}

bool Hub::is_replayed(const std::string& symbol) const {
  std::lock_guard lock(replayed_mutex_);
  return replayed_.contains(symbol);
}

}  // namespace tw::hub
