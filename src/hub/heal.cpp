// Gap healing: holes in a symbol's stored Binance trades (perpetual, then spot) are refetched over
// REST and go through the ingest step like any other trade. Two entry points: a one-off pass over a
// newly added symbol, and the periodic pass over the whole watch list, which keeps to a request
// budget, remembers gaps that came back empty, and leaves alone the quiet stretches that no other
// venue traded through (those are most likely no trades at all rather than an outage).
#include <algorithm>
#include <mutex>

#include "aggregate/bar_time.h"
#include "base/log.h"
#include "base/num.h"
#include "hub/hub.h"
#include "json/json.h"
#include "reliability/limiter.h"
#include "store/db.h"
#include "streams/heal.h"

namespace tw::hub {

namespace {
constexpr const char* kLog = "tarnwick::hub";
constexpr const char* kHealLog = "tarnwick::reliability::heal";
// Passed to the store as the shortest span between two stored trades that counts as a gap, so
// pauses under 25 s are never refetched.
constexpr int64_t kMinGapMs = 25'000;
// The one-off pass takes at most 12 gaps per market, newest first, and lets each use up to 5
// pages.
constexpr size_t kStartupHealGaps = 12;
constexpr uint32_t kStartupHealPages = 5;
constexpr int64_t kPassLookbackMs = 7'200'000;  // periodic pass looks back 2 h; memories last as long
// One budget of requests for a whole periodic pass, shared by every symbol and both markets.
constexpr uint32_t kPassBudget = 20;
constexpr uint32_t kGapPageCap = 5;
// The pass runs only while used weight is at most half of this: 1,200 of 2,400 runs, 1,201 skips.
constexpr int64_t kWeightLimit = 2'400;
constexpr int kQuietMinutes = 60;
// A source whose median over the last 60 whole minutes is under 12 trades a minute counts as
// quiet.
constexpr uint32_t kQuietMedian = 12;  // trades a minute

constexpr std::array<types::Market, 2> kHealedMarkets = {types::Market::Perp, types::Market::Spot};

// Odd source ids map to spot and even ones to perpetual.
types::Market market_of(types::SourceId src) { return (src & 1) ? types::Market::Spot : types::Market::Perp; }

// The median trades per minute of one source over the whole minutes before the current one.
uint32_t median_trades_per_minute(const aggregate::SymbolFlow& flow, types::SourceId src, int64_t now) {
  const int64_t current = aggregate::minute_start(now);
  std::array<uint32_t, kQuietMinutes> counts{};
  const auto& bins = flow.bins();
  for (int i = 0; i < kQuietMinutes; ++i) {
    // Index 0 looks up the minute 60 minutes back and index 59 the one just before the current
    // minute, so the minute still filling is left out.
    auto it = bins.find(current - static_cast<int64_t>(kQuietMinutes - i) * aggregate::kMinuteMs);
    // Minutes with no bin, or with no stat for this source, stay at zero, so a source silent for
    // over half the hour has a median of 0.
    if (it == bins.end()) continue;
    for (const auto& stat : it->second.source_stats) {
      if (stat.src == src) counts[static_cast<size_t>(i)] = stat.trade_count;
    }
  }
  std::sort(counts.begin(), counts.end());
  // Of the 60 sorted counts this takes index 30, the upper of the two middle values.
  return counts[kQuietMinutes / 2];
}

}  // namespace

// The mutex guards the remembered empty gaps, which outlive a single pass.
struct Hub::HealMemory {
  std::mutex mutex;
  streams::PeriodicHeal gaps;
};

std::shared_ptr<Hub::HealMemory> Hub::make_heal_memory() { return std::make_shared<HealMemory>(); }

// The budget counts down as requests are spent; the other fields only count up for the pass's
// summary line.
struct Hub::HealPass {
  uint32_t budget = kPassBudget;
  uint32_t found = 0;
  uint32_t remembered = 0;
  uint32_t natural = 0;
  uint32_t fetched = 0;
  uint32_t trades = 0;
  uint32_t requests = 0;
  uint32_t left = 0;
};

net::Task<void> Hub::heal_gaps(std::string symbol, int64_t lookback_ms) {
  auto self = shared_from_this();
  auto binance = adapters_.get(types::ExchangeId::Binance);
  if (!binance) co_return;
  // Saturating, so a very long lookback cannot wrap below the smallest time.
  const int64_t since = base::sat_sub(clock_.now_ms(), lookback_ms);
  for (types::Market market : kHealedMarkets) {
    const types::SourceId src = types::source_id(types::ExchangeId::Binance, market);
    auto db = db_;
    auto read_gaps = [db, &symbol, src, since] { return db->trade_gaps(symbol, src, since, kMinGapMs); };
    const auto gaps = co_await runtime_.blocking(std::move(read_gaps));
    size_t done = 0;
    // Walks the store's list from its end, and a failed fetch still counts toward the 12.
    for (auto gap = gaps.rbegin(); gap != gaps.rend() && done < kStartupHealGaps; ++gap, ++done) {
      // The window leaves out the two stored trades at the hole's ends.
      auto got = co_await binance->trades_window(market, symbol, gap->prev + 1, gap->ts - 1, kStartupHealPages,
                                                 reliability::Prio::heal);
      if (!got) continue;
      ingest_fetched(got->trades, symbol);
    }
  }
}

bool Hub::spawn_periodic_heal() {
  // Only the caller that flips the flag from false starts a pass; any other gets false while one
  // runs.
  if (heal_running_.exchange(true)) return false;
  runtime_.spawn([](std::shared_ptr<Hub> hub) -> net::Task<void> {
    // Cleared however the pass ends, also when its task is aborted.
    struct Running {
      Hub* hub;
      ~Running() { hub->heal_running_.store(false); }
    } running{hub.get()};
    co_await hub->periodic_heal();
  }(shared_from_this()));
  return true;
}

net::Task<void> Hub::periodic_heal() {
  auto self = shared_from_this();
  retry_seed_gaps();
  const int64_t used = rest_->used_weight(types::ExchangeId::Binance);
  if (2 * used > kWeightLimit) {
    TW_LOG_INFO(kLog, "periodic heal skipped: Binance used weight {} of {}", used, kWeightLimit);
    co_return;
  }
  {
    std::lock_guard lock(heal_memory_->mutex);
    // Memories of empty gaps are dropped once they fall behind the lookback, the same span the
    // pass searches.
    heal_memory_->gaps.prune(clock_.now_ms() - kPassLookbackMs);
  }
  HealPass pass;
  const auto list = watchlist();
  if (!list.empty()) {
    const size_t n = list.size();
    // The start moves one symbol on each pass, so a spent budget does not always starve the same
    // symbols.
    const size_t offset = static_cast<size_t>(heal_cursor_.fetch_add(1) % n);
    for (size_t i = 0; i < n && pass.budget > 0; ++i) {
      const std::string symbol = list[(offset + i) % n];
      if (!flow(symbol)) continue;
      for (types::Market market : kHealedMarkets) {
        const bool go_on = co_await heal_source(symbol, types::source_id(types::ExchangeId::Binance, market), pass);
        // A spent budget ends this symbol; the outer loop's budget check ends the pass.
        if (!go_on) break;
      }
    }
  }
  TW_LOG_INFO(kLog,
              "periodic heal: {} gaps found, {} skipped as already checked, {} skipped as natural, {} fetched ({} "
              "trades), {} requests used, {} left for the next tick (Binance used weight {})",
              pass.found, pass.remembered, pass.natural, pass.fetched, pass.trades, pass.requests, pass.left, used);
}

// One source of one symbol in a periodic pass; false once the pass's budget is spent.
net::Task<bool> Hub::heal_source(std::string symbol, types::SourceId src, HealPass& pass) {
  auto self = shared_from_this();
  auto shared = flow(symbol);
  // A symbol with no flow does not end the pass unless the budget is already spent.
  if (!shared) co_return pass.budget > 0;
  const int64_t now = clock_.now_ms();
  bool quiet;
  {
    std::lock_guard lock(shared->mutex);
    quiet = median_trades_per_minute(shared->flow, src, now) < kQuietMedian;
  }

  struct Gap {
    store::TradeGap span;
    bool no_other_source = false;
  };
  auto db = db_;
  auto read_gaps = [db, &symbol, src, now] {
    std::vector<Gap> out;
    for (const auto& g : db->trade_gaps(symbol, src, now - kPassLookbackMs, kMinGapMs))
      out.push_back(Gap{g, !db->other_sources_traded(symbol, src, g.prev, g.ts)});
    return out;
  };
  const auto gaps = co_await runtime_.blocking(std::move(read_gaps));

  auto binance = adapters_.get(types::ExchangeId::Binance);
  streams::BinanceWindows windows(binance, symbol, market_of(src));
  std::vector<streams::PeriodicHeal::Gap> empty;
  adapters::Trades collected;
  for (auto gap = gaps.rbegin(); gap != gaps.rend(); ++gap) {
    ++pass.found;
    streams::PeriodicHeal::Gap key{symbol, gap->span.prev, src, gap->span.ts};
    bool examined;
    {
      std::lock_guard lock(heal_memory_->mutex);
      examined = heal_memory_->gaps.examined(key);
    }
    // Each gap lands in exactly one branch: remembered, natural, left over, or fetched.
    if (examined) {
      ++pass.remembered;
    } else if (quiet && gap->no_other_source) {
      ++pass.natural;
    } else if (pass.budget == 0) {
      ++pass.left;
    } else {
      const uint32_t cap = std::min(pass.budget, kGapPageCap);
      auto got = co_await windows.fetch(gap->span.prev, gap->span.ts, cap, reliability::Prio::heal);
      if (!got) {
        // A failed fetch costs one request, and its gap is not remembered, so a later pass tries
        // it again.
        pass.budget -= 1;
        pass.requests += 1;
        TW_LOG_WARN(kHealLog, "periodic heal {} {}: {}", types::src_name(src), symbol, got.error().message);
        continue;
      }
      const size_t k = got->trades.size();
      // Pages are estimated at 1,000 trades each and kept between 1 and the cap: 2,500 trades cost
      // 3, none cost 1, and 5,000 with a cap of 5 cost 5.
      const uint32_t pages = static_cast<uint32_t>(std::min<size_t>((k + 999) / 1000, cap));
      const uint32_t cost = std::min(cap, std::max<uint32_t>(1, pages));
      // Clamped, so the unsigned budget stops at zero rather than wrapping.
      pass.budget -= std::min(pass.budget, cost);
      pass.requests += cost;
      pass.fetched += 1;
      pass.trades += static_cast<uint32_t>(k);
      // Only empty refetches are remembered, so the next pass skips them instead of asking again.
      if (k == 0) empty.push_back(std::move(key));
      collected.insert(collected.end(), std::make_move_iterator(got->trades.begin()),
                       std::make_move_iterator(got->trades.end()));
    }
  }
  {
    std::lock_guard lock(heal_memory_->mutex);
    for (auto& g : empty) heal_memory_->gaps.remember(std::move(g));
  }
  // All of the source's refetched trades go through ingest in one call once every gap has been
  // tried.
  ingest_fetched(collected, symbol);
  co_return pass.budget > 0;
}

}  // namespace tw::hub
