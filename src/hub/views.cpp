// The footprint and signal views of a watched symbol, read from its flow under the symbol's lock.
#include "hub/views.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <limits>

#include "aggregate/bar_time.h"
#include "aggregate/signal_config.h"
#include "aggregate/views_json.h"
#include "base/log.h"
#include "base/num.h"
#include "json/json.h"

namespace tw::hub {

namespace {

// Log target. The slow-lock test expects its line to begin with "INFO tarnwick::hub".
constexpr const char* kLog = "tarnwick::hub";

using aggregate::SigBar;
using aggregate::SignalConfig;

// Two pointers share an owner when neither orders before the other. This works on an expired weak
// pointer too, without locking it.
bool same_owner(const std::weak_ptr<aggregate::SharedFlow>& a, const aggregate::FlowRef& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// Signal settings are unsigned. The clamp lets UINT64_MAX reach the saturating arithmetic as
// INT64_MAX rather than as a negative number.
int64_t clamp_to_i64(uint64_t v) {
  return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(v);
}

std::unexpected<Error> not_watched(const std::string& symbol) { return fail(symbol + " is not on the watchlist"); }

std::unexpected<Error> bad_shape() { return fail("bad timeframe or row size"); }

// A closed range may be cached once the newest bar in it is older than any live trade that ingest
// would not count as late.
bool settled(int64_t closed_to, int64_t now) { return closed_to <= base::sat_sub(now, kLiveLatenessMs); }

// The bars of one signal request as sig_load splits them, plus the flow's buffer start from the
// same locked read; a cache entry is later checked against that buffer start.
struct SigInput {
  std::vector<SigBar> kept;
  std::vector<SigBar> set_aside;
  double tick = 0;
  int64_t buffer_start = 0;  // the flow's, as read with the bars
};

// The signal engine's input of [from, to): bars that open before the flow's earliest trade are only
// partly covered and left out; the rest is split into complete and incomplete bars.
SigInput sig_load(const aggregate::SharedFlow& shared, int64_t tf, int64_t from, int64_t to, int64_t group,
                  uint32_t mask) {
  std::vector<SigBar> bars;
  SigInput in;
  {
    // Reading the bars, tick and buffer start under one lock keeps them consistent. The lock is
    // released before the filter, the split and any detection.
    std::lock_guard lock(shared.mutex);
    bars = shared.flow.sig_bars(tf, from, to, group, mask);
    in.tick = shared.flow.tick();
    in.buffer_start = shared.flow.first_ts();
  }
  // With no trade in the flow there is no start to filter against, so the bars stay as read.
  // Otherwise, with a buffer starting at 10:03, a bar opening at 10:00 is dropped.
  if (in.buffer_start != aggregate::SymbolFlow::kNoTrade)
    std::erase_if(bars, [&](const SigBar& b) { return b.t < in.buffer_start; });
  auto [kept, aside] = aggregate::drop_incomplete_bars(bars, mask);
  in.kept = std::move(kept);
  in.set_aside = std::move(aside);
  return in;
}

std::string footprint_key(const std::string& symbol, int64_t tf, int64_t from, int64_t closed_to, int64_t group,
                          uint32_t mask) {
  // The key leads with the symbol and "|" so drop_symbol can match it by prefix. It holds
  // closed_to rather than the requested end, so requests ending anywhere at or past the forming
  // bar share one entry.
  return fmt::format("{}|fp|{}|{}|{}|{}|{}", symbol, tf, from, closed_to, group, mask);
}

std::string signals_key(const std::string& symbol, int64_t tf, int64_t from, int64_t closed_to, int64_t group,
                        uint32_t mask, const SignalConfig& cfg) {
  // The config's text is part of the key, so requests with different settings never share a
  // result.
  return fmt::format("{}|sig|{}|{}|{}|{}|{}|{}", symbol, tf, from, closed_to, group, mask, aggregate::to_text(cfg));
}

bool venue_checked(aggregate::SignalKind kind) {
  // Only these two kinds get a dominant-venue note in signals_history.
  return kind == aggregate::SignalKind::exhaustion || kind == aggregate::SignalKind::absorption;
}

}  // namespace

// --- ViewCache ---

std::optional<ViewCache::Hit> ViewCache::find(std::string_view key, uint64_t stamp,
                                              const aggregate::FlowRef& flow) const {
  std::lock_guard lock(mutex_);
  // A linear scan over at most kViewCacheCap entries. A hit hands out the shared pointer, so the
  // cached JSON is not copied here.
  for (const Entry& e : entries_) {
    if (e.key == key && e.stamp == stamp && same_owner(e.flow, flow)) return Hit{e.value, e.buffer_start};
  }
  return std::nullopt;
}

void ViewCache::store(std::string key, uint64_t stamp, const aggregate::FlowRef& flow, int64_t buffer_start,
                      std::shared_ptr<const nlohmann::json> value) {
  std::lock_guard lock(mutex_);
  // Erasing equal keys first keeps one entry per key. The new entry goes to the back, so the front
  // is always the oldest and the first to go past the cap.
  std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
  entries_.push_back(Entry{std::move(key), stamp, flow, buffer_start, std::move(value)});
  while (entries_.size() > kViewCacheCap) entries_.pop_front();
}

void ViewCache::drop_symbol(std::string_view symbol) {
  // The trailing "|" matters: dropping "BTC" leaves entries under "BTCUSDT|" alone.
  const std::string prefix = std::string(symbol) + "|";
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.key.starts_with(prefix); });
}

size_t ViewCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

size_t LiveEngineKeyHash::operator()(const LiveEngineKey& k) const {
  size_t h = std::hash<std::string>{}(k.symbol);
  // Each field is folded into the symbol's hash in turn, with signed fields cast to uint64_t, so
  // keys that differ in any field usually hash apart.
  for (uint64_t v : {static_cast<uint64_t>(k.tf_ms), static_cast<uint64_t>(k.group), k.cfg_hash,
                     static_cast<uint64_t>(k.mask)})
    h ^= std::hash<uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// --- the hub's side ---

std::shared_ptr<Hub::ViewState> Hub::make_view_state() { return std::make_shared<ViewState>(); }

void Hub::forget_views(const std::string& symbol) {
  // The cache and the engine map have separate locks and are cleared one after the other.
  view_state_->view_cache.drop_symbol(symbol);
  std::lock_guard lock(view_state_->live_engines_mutex);
  std::erase_if(view_state_->live_engines, [&](const auto& kv) { return kv.first.symbol == symbol; });
}

void Hub::drop_idle_signal_engines() {
  const int64_t now = clock_.steady_ms();
  std::lock_guard lock(view_state_->live_engines_mutex);
  // An engine last used at steady time 0 is dropped from 300000 on. sat_sub keeps an extreme clock
  // value from overflowing the difference.
  std::erase_if(view_state_->live_engines,
                [&](const auto& kv) { return base::sat_sub(now, kv.second.last_used) >= kEngineIdleMs; });
}

Result<nlohmann::json> Hub::footprint_view(const std::string& symbol, int64_t tf_min, int64_t from, int64_t to,
                                           int64_t group, uint32_t mask) {
  auto shared = flow(symbol);
  if (!shared) return not_watched(symbol);
  // Only the bar length is checked here; group and mask go to the flow as given.
  if (tf_min < 1) return bad_shape();
  // The multiply saturates, so tf_min = INT64_MAX gives a very long bar rather than an overflow.
  const int64_t tf = base::sat_mul(tf_min, aggregate::kMinuteMs);
  const int64_t now = clock_.now_ms();
  const int64_t cur_open = aggregate::bar_start(now, tf);
  // The closed part ends at the forming bar's open or at `to`, whichever is earlier. For example,
  // with 1-minute bars, now at kBase+30 s, from at kBase-5 min and to at kBase+1 min: cur_open is
  // kBase, closed_to is kBase, and the forming part covers [kBase, kBase+1 min).
  const int64_t closed_to = std::min(cur_open, to);
  // A `from` at or past closed_to means there is no closed part, which also rules out caching.
  const bool want_closed = from < closed_to;

  // Read before any work: a late trade that arrives meanwhile leaves what is stored stale at once.
  const uint64_t stamp = late_trades_.load();
  // Until the replay has ended the flow takes stored trades that the late count never sees.
  const bool cacheable = want_closed && settled(closed_to, now) && is_replayed(symbol);
  std::string key;
  std::optional<ViewCache::Hit> hit;
  if (cacheable) {
    key = footprint_key(symbol, tf, from, closed_to, group, mask);
    // The lookup runs before the symbol lock is taken. The buffer start it stored is compared only
    // once the lock is held.
    hit = view_state_->view_cache.find(key, stamp, shared);
  }

  std::vector<aggregate::FpBar> closed, forming;
  bool computed = false;
  double tick = 0;
  int64_t buffer_start = 0;
  int64_t waited = 0;
  {
    const int64_t wait_began = clock_.steady_ms();
    std::lock_guard lock(shared->mutex);
    // Only the wait for the lock is timed, on the steady clock; the footprint work is not.
    waited = clock_.steady_ms() - wait_began;
    const auto& f = shared->flow;
    buffer_start = f.first_ts();
    // A hit whose buffer start differs from the current one was computed before a prune moved the
    // buffer, so the closed part is read again.
    if (want_closed && (!hit || hit->buffer_start != buffer_start)) {
      closed = f.footprint(tf, from, closed_to, group, mask);
      computed = true;
    }
    // The forming part starts at the later of from and cur_open, so a range that lies wholly
    // inside the forming bar is not widened backwards.
    if (to > cur_open) forming = f.footprint(tf, std::max(from, cur_open), to, group, mask);
    tick = f.tick();
  }
  if (waited >= kSlowLockMs)
    TW_LOG_INFO(kLog, "slow call: footprint {} waited {} ms for the symbol lock", symbol, waited);

  try {
    nlohmann::json bars = nlohmann::json::array();
    // A freshly read closed part is copied into the response and, when cacheable, the same shared
    // array is stored. When it is not cacheable, it is used once.
    if (computed) {
      auto value = std::make_shared<nlohmann::json>(nlohmann::json::array());
      for (const auto& bar : closed) value->push_back(bar);
      bars = *value;
      if (cacheable) view_state_->view_cache.store(std::move(key), stamp, shared, buffer_start, std::move(value));
    } else if (hit && hit->value && hit->value->is_array()) {
      bars = *hit->value;
    }
    for (const auto& bar : forming) bars.push_back(bar);
    nlohmann::json out = nlohmann::json::object();
    out["bars"] = std::move(bars);
    // A flow with no trade reports 0 rather than kNoTrade.
    out["buffer_start"] = buffer_start == aggregate::SymbolFlow::kNoTrade ? 0 : buffer_start;
    out["tick"] = aggregate::number_or_null(tick);
    return out;
  } catch (const std::exception& e) {
    return fail(std::string("footprint: ") + e.what());
  }
}

Result<nlohmann::json> Hub::signals_history(const std::string& symbol, int64_t tf_min, int64_t from, int64_t to,
                                            int64_t group, uint32_t mask, const nlohmann::json& config) {
  // The config is read first, so a malformed setting fails even when the shape is bad or the
  // symbol is not watched.
  auto read = aggregate::optional_signal_config(config);
  if (!read) return std::unexpected(read.error());
  const SignalConfig& cfg = *read;
  // Unlike footprint_view, this also checks the row grouping, and does so before the watchlist
  // check.
  if (tf_min < 1 || group < 1) return bad_shape();
  const int64_t tf = base::sat_mul(tf_min, aggregate::kMinuteMs);
  const int64_t now = clock_.now_ms();
  const int64_t closed_to = std::min(aggregate::bar_start(now, tf), to);

  auto shared = flow(symbol);
  if (!shared) return not_watched(symbol);
  const uint64_t stamp = late_trades_.load();
  // There is no want_closed test here, so an empty range still caches its empty result.
  const bool cacheable = settled(closed_to, now) && is_replayed(symbol);
  std::string key;
  if (cacheable) {
    key = signals_key(symbol, tf, from, closed_to, group, mask, cfg);
    // On a hit, the buffer start is read again under the lock. If pruning has moved it, the result
    // is recomputed.
    if (auto hit = view_state_->view_cache.find(key, stamp, shared); hit && hit->value) {
      int64_t buffer_start;
      {
        std::lock_guard lock(shared->mutex);
        buffer_start = shared->flow.first_ts();
      }
      if (buffer_start == hit->buffer_start) return *hit->value;
    }
  }

  // The stats_window bars before `from` warm the engine up.
  const int64_t warm = base::sat_sub(from, base::sat_mul(tf, clamp_to_i64(cfg.stats_window)));
  SigInput in = sig_load(*shared, tf, warm, closed_to, group, mask);
  // Detection runs outside the symbol lock, over the complete bars and those set aside.
  std::vector<aggregate::Signal> found = aggregate::detect_range(in.kept, in.set_aside, cfg, group, tf, in.tick);

  // Levels from the warm-up stay listed while they are open or ended within the fade window.
  const int64_t fade_from = base::sat_sub(from, base::sat_mul(clamp_to_i64(cfg.fade_after_bars), tf));
  std::vector<aggregate::Signal> kept;
  for (auto& s : found) {
    const bool inside = s.bar_t >= from && s.bar_t < closed_to;
    // A level found in the warm-up stays when it has no end, or ended at or after fade_from.
    // Anything else before `from` is dropped, as is anything at or past closed_to.
    const bool lingering = s.bar_t < from && s.is_level && (!s.end_t || *s.end_t >= fade_from);
    if (inside || lingering) kept.push_back(std::move(s));
  }

  // With a single venue in the mask there is nothing to compare, so venue shares are sought only
  // for two or more mask bits.
  if (std::popcount(mask) > 1) {
    // The flow is looked up again. If the symbol was removed meanwhile, the signals go out without
    // venue notes.
    if (auto still = flow(symbol)) {
      std::lock_guard lock(still->mutex);
      for (auto& s : kept) {
        if (!venue_checked(s.kind)) continue;
        auto shares = still->flow.venue_shares(tf, s.bar_t, s.row_lo, s.row_hi, group, mask);
        // The first share reported becomes the signal's top venue when it is above 0.7.
        if (!shares.empty() && shares.front().share > 0.7)
          s.venue_top = aggregate::VenueTop{shares.front().src, shares.front().share};
      }
    }
  }

  nlohmann::json notice = nullptr;
  // min_warmup is compared with all complete bars, warm-up included, so the warm-up can satisfy it
  // even when few of those bars lie in [from, closed_to).
  if (in.kept.size() < cfg.min_warmup) {
    notice = "insufficient_history";
  } else if (std::any_of(in.set_aside.begin(), in.set_aside.end(),
                         [&](const SigBar& b) { return b.t >= from && b.t < closed_to; })) {
    notice = "history_population";
  }

  try {
    auto value = std::make_shared<nlohmann::json>(nlohmann::json::object());
    (*value)["group"] = group;
    (*value)["notice"] = std::move(notice);
    (*value)["signals"] = kept;
    (*value)["warm_from"] = in.kept.empty() ? 0 : in.kept.front().t;
    nlohmann::json out = *value;
    // The buffer start stored is the one read together with the bars, not a later read.
    if (cacheable) view_state_->view_cache.store(std::move(key), stamp, shared, in.buffer_start, std::move(value));
    return out;
  } catch (const std::exception& e) {
    return fail(std::string("signals: ") + e.what());
  }
}

Result<nlohmann::json> Hub::signals_live(const std::string& symbol, int64_t tf_min, int64_t group, uint32_t mask,
                                         const nlohmann::json& config) {
  auto read = aggregate::optional_signal_config(config);
  if (!read) return std::unexpected(read.error());
  const SignalConfig& cfg = *read;
  if (tf_min < 1 || group < 1) return bad_shape();
  const int64_t tf = base::sat_mul(tf_min, aggregate::kMinuteMs);
  const int64_t cur_open = aggregate::bar_start(clock_.now_ms(), tf);
  // closed_through is the open of the newest closed bar. At kBase+10 s with 1-minute bars,
  // cur_open is kBase and closed_through is kBase-60000.
  const int64_t closed_through = base::sat_sub(cur_open, tf);
  // The config enters the key only through its hash.
  const LiveEngineKey key{symbol, tf, group, aggregate::cfg_hash(cfg), mask};
  auto& state = *view_state_;

  bool fresh = false;
  {
    const int64_t now = clock_.steady_ms();
    std::lock_guard lock(state.live_engines_mutex);
    if (auto it = state.live_engines.find(key); it != state.live_engines.end()) {
      // A lookup marks the engine as used even when it turns out stale, which keeps it out of the
      // idle sweep.
      it->second.last_used = now;
      // Fresh means built over the same closed bars and at most kEngineFreshMs old: at exactly
      // 60000 ms it is reused, at 60001 ms it is rebuilt.
      fresh = it->second.closed_through == closed_through && base::sat_sub(now, it->second.built_at) <= kEngineFreshMs;
    }
  }

  if (!fresh) {
    auto shared = flow(symbol);
    if (!shared) return not_watched(symbol);
    // The lookback is stats_window+1 bars before the forming one, computed with saturating
    // operations so huge settings clamp instead of wrapping.
    const int64_t lookback = base::sat_mul(base::sat_add(clamp_to_i64(cfg.stats_window), 1), tf);
    SigInput in = sig_load(*shared, tf, base::sat_sub(cur_open, lookback), cur_open, group, mask);
    // When the flow reports no positive tick, the engine gets 0.01.
    aggregate::Engine engine(cfg, in.tick > 0 ? in.tick : 0.01, group, tf);
    aggregate::feed(engine, in.kept, in.set_aside);
    const int64_t now = clock_.steady_ms();
    std::lock_guard lock(state.live_engines_mutex);
    // The rebuilt engine replaces any existing entry, including one another caller built
    // meanwhile. Its built_at and last_used both start at now.
    state.live_engines.insert_or_assign(key, aggregate::SigCacheEntry{std::move(engine), now, now, closed_through});
  }

  // The flow is looked up again because the fresh path never fetched it, and the symbol may have
  // gone since.
  auto shared = flow(symbol);
  if (!shared) return not_watched(symbol);
  std::vector<SigBar> forming;
  {
    std::lock_guard lock(shared->mutex);
    // Only the forming bar, [cur_open, cur_open+tf), is read.
    forming = shared->flow.sig_bars(tf, cur_open, base::sat_add(cur_open, tf), group, mask);
  }

  std::vector<aggregate::Signal> live;
  {
    std::lock_guard lock(state.live_engines_mutex);
    auto it = state.live_engines.find(key);
    // The engine is found again because it may have been swept or forgotten since it was stored.
    // It judges the forming bar only when that bar has rows and the engine has seen at least
    // min_warmup closed bars. The map's lock is held through detect_bar, so callers use one engine
    // one at a time.
    if (it != state.live_engines.end() && !forming.empty() && it->second.engine.seen() >= cfg.min_warmup &&
        !forming.front().rows.empty())
      live = it->second.engine.detect_bar(forming.front(), true);
  }

  try {
    nlohmann::json out = nlohmann::json::object();
    out["closed_through"] = closed_through;
    out["group"] = group;
    out["live"] = live;
    return out;
  } catch (const std::exception& e) {
    return fail(std::string("signals: ") + e.what());
  }
}

}  // namespace tw::hub
