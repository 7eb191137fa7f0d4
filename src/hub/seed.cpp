// The REST seed of a symbol without stored trades: the last 30 minutes of Binance perpetual and spot
// trades. A seed that fails is never silent: its window is recorded (in memory and under
// "seed:{symbol}"), the span from its start to the first stored trade of that source counts as a
// gap that is fetched again with back-off (right away, at the next start and from the periodic
// heal), and until it is filled the source's health row says "seed failed: {error}".
#include <algorithm>

#include "base/json.h"
#include "base/log.h"
#include "hub/hub.h"
#include "json/json.h"
#include "net/sleep.h"
#include "store/db.h"

namespace tw::hub {

namespace {
constexpr const char* kLog = "tarnwick::hub";
constexpr int64_t kSeedWindowMs = 1'800'000;
constexpr uint32_t kGapPages = 40;

const char* market_text(types::Market m) { return m == types::Market::Spot ? "spot" : "perp"; }

std::string seed_key(const std::string& symbol) { return "seed:" + symbol; }

// A venue that answers it has no such market (a perpetual without a spot market): nothing to seed.
// Rate limits and server errors are failures to retry.
bool no_such_market(const Error& e) {
  const std::string_view m = e.message;
  if (m.find("unknown symbol") != std::string_view::npos || m.find("Invalid symbol") != std::string_view::npos)
    return true;
  return m.starts_with("HTTP 400") || m.starts_with("HTTP 404");
}
}  // namespace

net::Task<void> Hub::seed_task(std::string symbol) {
  auto self = shared_from_this();
  auto binance = adapters_.get(types::ExchangeId::Binance);
  for (types::Market market : {types::Market::Perp, types::Market::Spot}) {
    const int64_t since = clock_.now_ms() - kSeedWindowMs;
    auto got = co_await binance->recent_trades(market, symbol, 0, since, reliability::Prio::live);
    if (!got) {
      if (!no_such_market(got.error())) note_seed_failed(symbol, market, since, got.error().message);
      continue;
    }
    auto trades = std::move(*got);
    std::sort(trades.begin(), trades.end(),
              [](const auto& a, const auto& b) { return std::tie(a.ts, a.id) < std::tie(b.ts, b.id); });
    ingest_fetched(trades, symbol);
  }
}

void Hub::note_seed_failed(const std::string& symbol, types::Market market, int64_t from, const std::string& error) {
  const types::SourceId src = types::source_id(types::ExchangeId::Binance, market);
  TW_LOG_WARN(kLog, "seed {} {} failed: {}; its window is fetched again", symbol, market_text(market), error);
  bool start = false;
  {
    std::lock_guard lock(seed_gaps_mutex_);
    auto [it, fresh] = seed_gaps_.try_emplace({src, symbol});
    if (fresh || from < it->second.from) it->second.from = from;
    it->second.error = error;
    start = !it->second.retrying;
    it->second.retrying = true;
  }
  // The source gets a health row now, so the note shows before its stream has sent anything.
  health_.update(src, symbol, [](streams::Health&) {});
  runtime_.spawn([](std::shared_ptr<Hub> hub, std::string symbol) -> net::Task<void> {
    auto write = [hub, symbol] { hub->store_seed_gaps(symbol); };
    co_await hub->runtime_.blocking(std::move(write));
  }(shared_from_this(), symbol));
  if (start) runtime_.spawn(fill_seed_gap(symbol, market));
}

net::Task<void> Hub::fill_seed_gap(std::string symbol, types::Market market) {
  auto self = shared_from_this();
  const types::SourceId src = types::source_id(types::ExchangeId::Binance, market);
  const std::pair<types::SourceId, std::string> key{src, symbol};
  auto binance = adapters_.get(types::ExchangeId::Binance);
  int64_t delay = config_.seed_retry_first_ms;
  bool filled = false;
  for (int attempt = 0; attempt < config_.seed_retry_attempts && flow(symbol); ++attempt) {
    int64_t from = 0;
    {
      std::lock_guard lock(seed_gaps_mutex_);
      auto it = seed_gaps_.find(key);
      if (it == seed_gaps_.end()) break;
      from = it->second.from;
    }
    // The window ends at the first trade of that source the store holds from its start on (the
    // live stream's first trade, typically); without one it reaches to now.
    auto db = db_;
    auto first_stored = [db, symbol, src, from] {
      (void)db->flush();
      return db->first_trade_from(symbol, src, from);
    };
    const auto first = co_await runtime_.blocking(std::move(first_stored));
    const int64_t to = first ? first->ts : clock_.now_ms();
    from = std::max(from, clock_.now_ms() - settings().retention_days * 86'400'000);
    if (to <= from) {
      filled = true;
      break;
    }
    auto got = co_await binance->trades_window(market, symbol, from, to - 1, kGapPages, reliability::Prio::heal);
    if (got) {
      const size_t n = got->trades.size();
      int64_t last_ts = from;
      for (const auto& t : got->trades) last_ts = std::max(last_ts, t.ts);
      ingest_fetched(got->trades, symbol);
      if (got->complete) {
        TW_LOG_INFO(kLog, "seed {} {}: window {}..{} filled with {} trades", symbol, market_text(market), from, to, n);
        filled = true;
        break;
      }
      // Cut short by the page budget: what came is kept, the rest follows at once.
      if (last_ts > from) {
        std::lock_guard lock(seed_gaps_mutex_);
        if (auto it = seed_gaps_.find(key); it != seed_gaps_.end()) it->second.from = last_ts;
        continue;
      }
    } else {
      TW_LOG_WARN(kLog, "seed {} {} retry {}: {}", symbol, market_text(market), attempt + 1, got.error().message);
      std::lock_guard lock(seed_gaps_mutex_);
      if (auto it = seed_gaps_.find(key); it != seed_gaps_.end()) it->second.error = got.error().message;
    }
    co_await net::sleep_for(clock_, delay);
    delay = std::min(2 * delay, config_.seed_retry_max_ms);
  }
  {
    std::lock_guard lock(seed_gaps_mutex_);
    auto it = seed_gaps_.find(key);
    if (it != seed_gaps_.end()) {
      if (filled) seed_gaps_.erase(it);
      else it->second.retrying = false;
    }
  }
  if (filled) {
    auto write = [self, symbol] { self->store_seed_gaps(symbol); };
    co_await runtime_.blocking(std::move(write));
  }
}

net::Task<void> Hub::restore_seed_gaps(std::string symbol) {
  auto self = shared_from_this();
  auto db = db_;
  auto read = [db, symbol] { return db->kv_get(seed_key(symbol)); };
  const auto stored = co_await runtime_.blocking(std::move(read));
  if (!stored) co_return;
  auto doc = base::parse_json(*stored);
  if (!doc || !doc->is_array()) co_return;
  for (const auto& entry : *doc) {
    if (!entry.is_object() || !entry.contains("src") || !entry["src"].is_number_unsigned() ||
        !entry.contains("from") || !entry["from"].is_number_integer())
      continue;
    const auto src = entry["src"].get<uint64_t>();
    if (src != types::source_id(types::ExchangeId::Binance, types::Market::Perp) &&
        src != types::source_id(types::ExchangeId::Binance, types::Market::Spot))
      continue;
    const types::Market market = src % 2 ? types::Market::Spot : types::Market::Perp;
    const std::string error = entry.contains("error") && entry["error"].is_string() ? entry["error"].get<std::string>()
                                                                                      : std::string("not fetched");
    note_seed_failed(symbol, market, entry["from"].get<int64_t>(), error);
  }
}

void Hub::retry_seed_gaps() {
  std::vector<std::pair<types::Market, std::string>> start;
  {
    std::lock_guard lock(seed_gaps_mutex_);
    for (auto& [key, gap] : seed_gaps_) {
      if (gap.retrying) continue;
      gap.retrying = true;
      start.emplace_back(key.first % 2 ? types::Market::Spot : types::Market::Perp, key.second);
    }
  }
  for (auto& [market, symbol] : start) runtime_.spawn(fill_seed_gap(std::move(symbol), market));
}

void Hub::forget_seed_gaps(const std::string& symbol) {
  std::lock_guard lock(seed_gaps_mutex_);
  std::erase_if(seed_gaps_, [&](const auto& entry) { return entry.first.second == symbol; });
}

void Hub::store_seed_gaps(const std::string& symbol) {
  std::lock_guard write_lock(seed_store_mutex_);
  nlohmann::json list = nlohmann::json::array();
  {
    std::lock_guard lock(seed_gaps_mutex_);
    for (const auto& [key, gap] : seed_gaps_) {
      if (key.second != symbol) continue;
      list.push_back({{"src", key.first}, {"from", gap.from}, {"error", gap.error}});
    }
  }
  if (list.empty()) db_->kv_del(seed_key(symbol));
  else (void)db_->kv_set(seed_key(symbol), list.dump());
}

std::optional<std::string> Hub::seed_note(types::SourceId src, const std::string& symbol) const {
  std::lock_guard lock(seed_gaps_mutex_);
  auto it = seed_gaps_.find({src, symbol});
  if (it == seed_gaps_.end()) return std::nullopt;
  return "seed failed: " + it->second.error;
}

}  // namespace tw::hub
