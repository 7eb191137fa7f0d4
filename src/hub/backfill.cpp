// Filling trade holes: outage notes, connect and start-up catch-ups, the backfill loop over the queue,
// one backfill job, and the record of trade history known to be complete.
#include <algorithm>
#include <variant>

#include "base/json.h"
#include "base/log.h"
#include "base/time_units.h"
#include "hub/hub.h"
#include "json/json.h"
#include "net/sleep.h"
#include "store/db.h"

namespace tw::hub {

namespace {
constexpr const char* kLog = "tarnwick::hub";
using base::kDayMs;
constexpr int64_t kSeedThresholdMs = 169'200'000;  // 47 h
constexpr int64_t kSeedWindowMs = 1'800'000;
constexpr int kAttempts = 5;
constexpr int64_t kMaxRetryMs = 30'000;
constexpr int64_t kStartToleranceMs = 1'500;

const char* market_text(types::Market m) { return m == types::Market::Spot ? "spot" : "perp"; }

struct DoneKey {
  types::ExchangeId venue;
  types::Market market;
  std::string symbol;
};
using LoopMessage = std::variant<streams::BackfillJob, DoneKey>;
}  // namespace

void Hub::note_stream_down(types::SourceId src, const std::vector<std::string>& symbols, int64_t up_since_ms) {
  for (const auto& symbol : symbols) {
    auto shared = flow(symbol);
    if (!shared) continue;
    int64_t id = 0, ts = 0;
    if (is_replayed(symbol)) {
      std::lock_guard lock(shared->mutex);
      id = shared->flow.last_id(src);
      ts = shared->flow.last_ts(src);
    }
    // A symbol that had no trade yet (or whose stored trades are still being replayed: their catch-up
    // covers the time before) was still streamed from the moment the session came up: what was made
    // after that and before the reconnect is fetched back by time (no id to page from).
    if (ts == 0) {
      id = 0;
      ts = up_since_ms;
    }
    if (ts == 0) continue;
    {
      std::lock_guard lock(outages_mutex_);
      outages_.try_emplace({src, symbol}, id, ts);
    }
    TW_LOG_INFO(kLog, "{} {}: stream down, last trade id {} ts {}", types::src_name(src), symbol, id, ts);
  }
}

void Hub::queue_connect_backfill(types::ExchangeId venue, types::Market market, const std::string& symbol) {
  std::optional<std::pair<int64_t, int64_t>> outage;
  {
    std::lock_guard lock(outages_mutex_);
    auto it = outages_.find({types::source_id(venue, market), symbol});
    if (it != outages_.end()) {
      outage = it->second;
      outages_.erase(it);
    }
  }
  if (!outage) {
    queue_startup_backfill(venue, market, symbol);
    return;
  }
  streams::BackfillJob job;
  job.symbol = symbol;
  job.from_id = outage->first + 1;
  job.from_ts = outage->second;
  job.to_id = 0;
  job.to_ts = clock_.now_ms();
  job.market = market;
  job.exclusive = false;
  job.venue = venue;
  gate_->submit(std::move(job));
}

void Hub::queue_startup_backfill(types::ExchangeId venue, types::Market market, const std::string& symbol) {
  // Called from the socket loops: the store is asked on the blocking pool, never on an I/O thread.
  runtime_.spawn([](std::shared_ptr<Hub> hub, types::ExchangeId venue, types::Market market,
                    std::string symbol) -> net::Task<void> {
    auto db = hub->db_;
    const int64_t before = hub->started_ms_;
    auto ask = [db, symbol, venue, market, before] {
      return db->last_trade_before(symbol, types::source_id(venue, market), before);
    };
    auto last = co_await hub->runtime_.blocking(std::move(ask));
    if (!last) co_return;
    streams::BackfillJob job;
    job.symbol = symbol;
    job.from_id = last->id + 1;
    job.from_ts = last->ts;
    job.to_id = 0;
    job.to_ts = hub->clock_.now_ms();
    job.market = market;
    job.exclusive = true;
    job.venue = venue;
    hub->gate_->submit(std::move(job));
  }(shared_from_this(), venue, market, symbol));
}

net::Task<void> Hub::backfill_loop() {
  auto self = shared_from_this();
  // Jobs and done messages meet in one channel, so the loop waits on both at once.
  net::UnboundedChannel<LoopMessage> inbox;
  auto jobs = backfill_tx_;
  runtime_.spawn([](net::UnboundedChannel<streams::BackfillJob> from,
                    net::UnboundedChannel<LoopMessage> to) -> net::Task<void> {
    for (;;) {
      auto job = co_await from.recv();
      if (!job) break;
      to.push(LoopMessage(std::move(*job)));
    }
  }(jobs, inbox));

  streams::BackfillQueue queue;
  auto start = [&](streams::BackfillJob job) {
    runtime_.spawn([](std::shared_ptr<Hub> hub, streams::BackfillJob job,
                      net::UnboundedChannel<LoopMessage> done) -> net::Task<void> {
      DoneKey key{job.venue, job.market, job.symbol};
      co_await hub->run_backfill(std::move(job));
      done.push(LoopMessage(std::move(key)));
    }(self, std::move(job), inbox));
  };
  for (;;) {
    auto message = co_await inbox.recv();
    if (!message) co_return;
    if (auto* job = std::get_if<streams::BackfillJob>(&*message)) {
      if (auto admitted = queue.submit(std::move(*job))) start(std::move(*admitted));
    } else {
      const auto& done = std::get<DoneKey>(*message);
      for (auto& next : queue.finish(done.venue, done.market, done.symbol)) start(std::move(next));
    }
  }
}

net::Task<void> Hub::run_backfill(streams::BackfillJob job) {
  auto self = shared_from_this();
  const types::SourceId src = types::source_id(job.venue, job.market);
  if (!flow(job.symbol) || job.from_ts == 0) co_return;
  health_.set(src, job.symbol, streams::Conn::Backfilling, "REST backfill");

  auto adapter = adapters_.get(job.venue);
  streams::AdapterSource source(adapter, job.market, job.symbol);
  const int64_t now = clock_.now_ms();
  bool narrowed = false;
  if (now - job.from_ts > kSeedThresholdMs) {
    narrowed = true;
    job.from_id = 0;
    job.from_ts = now - kSeedWindowMs;
    job.to_id = 0;
    job.to_ts = now;
  }
  const bool id_mode =
      !narrowed && adapter->id_sequenced() && job.from_id >= 2 && job.venue == types::ExchangeId::Binance;
  const auto venue_text = types::exchange_log_name(job.venue);
  TW_LOG_INFO(kLog, "backfill start {}/{} {}: from id {} ts {} to id {} ts {}{}", venue_text, market_text(job.market),
              job.symbol, job.from_id, job.from_ts, job.to_id, job.to_ts,
              narrowed ? " (older than 47h, seeding the last 30 min)" : "");

  std::optional<adapters::Trades> fetched;
  int64_t delay = config_.backfill_first_retry_ms;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto got = co_await streams::fetch_hole(source, job.from_id, job.from_ts, job.to_id, id_mode,
                                            reliability::Prio::backfill);
    if (got) {
      fetched = std::move(*got);
      break;
    }
    TW_LOG_WARN(kLog, "backfill {}/{} {} attempt {}: {}", venue_text, market_text(job.market), job.symbol, attempt,
                got.error().message);
    co_await net::sleep_for(clock_, delay);
    delay = std::min(2 * delay, kMaxRetryMs);
  }
  if (!fetched) {
    TW_LOG_WARN(kLog, "backfill failed {}/{} {}: hole ids {}..{} ts {}..{}", venue_text, market_text(job.market),
                job.symbol, job.from_id, job.to_id, job.from_ts, job.to_ts);
    health_.set(src, job.symbol, streams::Conn::Stale, "backfill failed");
    co_return;
  }

  auto& trades = *fetched;
  std::sort(trades.begin(), trades.end(),
            [](const auto& a, const auto& b) { return std::tie(a.ts, a.id) < std::tie(b.ts, b.id); });
  const size_t n = trades.size();
  const int64_t first_ts = n ? trades.front().ts : 0, last_ts = n ? trades.back().ts : 0;
  const int64_t first_id = n ? trades.front().id : 0, last_id = n ? trades.back().id : 0;
  ingest_fetched(trades, job.symbol);
  // A venue that answers a window with no trades had none to give: nothing was missed (a quiet symbol
  // whose socket dropped before its first trade is the common case).
  const bool covered = n == 0 || (n > 0 && first_ts <= job.from_ts + kStartToleranceMs) || narrowed ||
                       job.venue == types::ExchangeId::Binance;
  if (id_mode && n > 0 && job.market == types::Market::Perp) add_hist_cover(job.symbol, first_ts, last_ts + 1);
  health_.update(src, job.symbol, [&](streams::Health& row) {
    row.backfilled += n;
    row.state = covered ? streams::Conn::Live : streams::Conn::Stale;
    row.note = covered ? "" : "gap not fully recoverable via REST";
  });
  TW_LOG_INFO(kLog, "backfill end {}/{} {}: fetched {} trades (ids {}..{}), hole ids {}..{}, covered {}", venue_text,
              market_text(job.market), job.symbol, n, first_id, last_id, job.from_id, job.to_id, covered);
}

std::vector<std::pair<int64_t, int64_t>> Hub::load_hist_cover(const std::string& symbol, int64_t lower_bound) {
  std::vector<std::pair<int64_t, int64_t>> out;
  auto stored = db_->kv_get("hist:" + symbol);
  if (!stored) return out;
  auto doc = base::parse_json(*stored);
  if (!doc || !doc->is_array()) return out;
  for (const auto& range : *doc) {
    if (!range.is_array() || range.size() != 2 || !range[0].is_number_integer() || !range[1].is_number_integer())
      return {};
    int64_t from = range[0].get<int64_t>(), to = range[1].get<int64_t>();
    if (to <= lower_bound) continue;
    out.emplace_back(std::max(from, lower_bound), to);
  }
  return out;
}

void Hub::add_hist_cover(const std::string& symbol, int64_t from, int64_t to) {
  const int64_t lower = clock_.now_ms() - settings().retention_days * kDayMs;
  for (;;) {
    bool loaded;
    {
      std::lock_guard lock(hist_cover_mutex_);
      auto it = hist_cover_.find(symbol);
      loaded = it != hist_cover_.end();
      if (loaded) {
        auto list = std::move(it->second);
        list.emplace_back(from, to);
        std::sort(list.begin(), list.end());
        std::vector<std::pair<int64_t, int64_t>> merged;
        for (const auto& r : list) {
          if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
          else
            merged.push_back(r);
        }
        it->second = std::move(merged);
      }
    }
    if (loaded) break;
    // First use: the stored record is read outside the lock (a concurrent first use reads the same one).
    auto stored = load_hist_cover(symbol, lower);
    std::lock_guard lock(hist_cover_mutex_);
    hist_cover_.try_emplace(symbol, std::move(stored));
  }
  // The record may only claim trades the store holds: wait for the writer first, off the I/O threads.
  runtime_.spawn([](std::shared_ptr<Hub> hub, std::string symbol) -> net::Task<void> {
    auto write = [hub, symbol] { hub->write_hist_cover(symbol); };
    co_await hub->runtime_.blocking(std::move(write));
  }(shared_from_this(), symbol));
}

void Hub::write_hist_cover(const std::string& symbol) {
  if (auto stored = db_->flush(); !stored) {
    // The trades are still queued; the next cover write, after them, records this range too.
    TW_LOG_WARN(kLog, "history cover of {} not recorded yet: {}", symbol, stored.error().message);
    return;
  }
  // Writes run one at a time and each takes the list as it is then, so the newest list is written
  // last even when two writes overtake each other on the way here.
  std::lock_guard write_lock(hist_cover_write_mutex_);
  std::vector<std::pair<int64_t, int64_t>> list;
  {
    std::lock_guard lock(hist_cover_mutex_);
    auto it = hist_cover_.find(symbol);
    if (it == hist_cover_.end()) return;  // removed meanwhile; the stored record stays as it was
    list = it->second;
  }
  nlohmann::json doc = nlohmann::json::array();
  for (const auto& [a, b] : list) doc.push_back({a, b});
  (void)db_->kv_set("hist:" + symbol, doc.dump());
}

std::vector<std::pair<int64_t, int64_t>> Hub::hist_cover(const std::string& symbol) {
  std::lock_guard lock(hist_cover_mutex_);
  auto it = hist_cover_.find(symbol);
  return it == hist_cover_.end() ? std::vector<std::pair<int64_t, int64_t>>{} : it->second;
}

}  // namespace tw::hub
