// Older-trade history: when the chart scrolls back past what a symbol's flow holds, the page loads
// Binance perpetual trades slice by slice (at most ten minutes, newest uncovered slice first) into
// the flow, and the history cover remembers what was loaded so it is not fetched again.
#include <algorithm>

#include "aggregate/bar_time.h"
#include "base/num.h"
#include "base/time_units.h"
#include "hub/hub.h"
#include "json/json.h"

namespace tw::hub {

namespace {
using base::kDayMs;
constexpr int64_t kSliceMs = 600'000;
constexpr uint32_t kSlicePages = 40;

nlohmann::json nothing_left() { return {{"remaining", false}, {"trades", 0}}; }
}  // namespace

std::optional<std::pair<int64_t, int64_t>> Hub::history_slice(const std::vector<std::pair<int64_t, int64_t>>& cover,
                                                              int64_t from, int64_t to) {
  int64_t end = to;
  for (;;) {
    auto hit = std::find_if(cover.begin(), cover.end(), [&](const auto& r) { return r.first < end && end <= r.second; });
    if (hit == cover.end()) break;
    end = hit->first;
    if (end <= from) return std::nullopt;
  }
  int64_t start = std::max(base::sat_sub(end, kSliceMs), from);
  for (const auto& [a, b] : cover) {
    if (b <= end) start = std::max(start, b);
  }
  if (start >= end) return std::nullopt;
  return std::pair{start, end};
}

net::Task<Result<nlohmann::json>> Hub::load_history(std::string symbol, int64_t from, int64_t to,
                                                    reliability::Prio prio) {
  auto self = shared_from_this();
  const int64_t now = clock_.now_ms();
  const int64_t floor = base::sat_sub(now, base::sat_mul(settings().retention_days, kDayMs));
  from = aggregate::minute_start(std::max(from, floor));
  to = std::min(to, now);
  if (from >= to || !flow(symbol)) co_return nothing_left();

  bool loaded;
  {
    std::lock_guard lock(hist_cover_mutex_);
    loaded = hist_cover_.contains(symbol);
  }
  if (!loaded) {
    // Read outside the lock; a concurrent first use reads the same record and the first one stays.
    auto stored = load_hist_cover(symbol, floor);
    std::lock_guard lock(hist_cover_mutex_);
    hist_cover_.try_emplace(symbol, std::move(stored));
  }
  std::optional<std::pair<int64_t, int64_t>> slice;
  {
    std::lock_guard lock(hist_cover_mutex_);
    slice = history_slice(hist_cover_[symbol], from, to);
  }
  if (!slice) co_return nothing_left();
  const auto [start, end] = *slice;

  auto binance = adapters_.get(types::ExchangeId::Binance);
  auto got = co_await binance->trades_window(types::Market::Perp, symbol, start, end - 1, kSlicePages, prio);
  if (!got) co_return std::unexpected(got.error());
  const size_t k = got->trades.size();
  int64_t last_ts = start;
  for (const auto& t : got->trades) last_ts = std::max(last_ts, t.ts);
  ingest_fetched(got->trades, symbol);

  // A slice cut short by the page budget holds the trades from its start up to its last trade only.
  // Recording the whole slice would skip the rest for good; recording up to that last trade lets the
  // next call start there again (trades of that same millisecond come twice and are dropped as such).
  const int64_t loaded_to = got->complete ? end : last_ts;
  nlohmann::json out;
  if (loaded_to <= start) {
    // Cut short before it got past its first millisecond: asking again now would fetch the same
    // pages. The caller stops here and may try later.
    out["remaining"] = true;
    out["stalled"] = true;
    out["trades"] = k;
    co_return out;
  }
  add_hist_cover(symbol, start, loaded_to);
  out["loaded_from"] = start;
  out["loaded_to"] = loaded_to;
  out["remaining"] = from < start || !got->complete;
  out["trades"] = k;
  co_return out;
}

}  // namespace tw::hub
