/*
 * Implements the alert engine: loading rules and log from the database, the commands that change
 * them, firing a rule, judging live trades against whale and price-crossing rules, and the minute
 * price history that price_change reads. Commands store on the caller's thread, while fire only
 * updates the rule and log in memory and queues the entry; queue_firing then starts one drain that
 * writes each dirty key and emits the queued events, on the background runner when one is set.
 * Locks are taken one at a time, so a copy taken under one lock is judged without it.
 */
#include <algorithm>
#include <exception>

#include "alerts/engine_impl.h"
#include "alerts/messages.h"
#include "base/json.h"
#include "base/log.h"
#include "base/num.h"

namespace tw::alerts {

namespace {

using json = nlohmann::json;

// Log target of every warning in this file.
constexpr std::string_view kTarget = "tarnwick::hub";

// Texts from outside may hold broken UTF-8; writing them must not throw.
std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }
// The replace handler swaps invalid UTF-8 for the replacement character instead of throwing, for
// both json flavours.
std::string compact(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

Result<void> Engine::Impl::write_defs() {
  // Held from snapshot to kv_set so two writers cannot store in the reverse order; the defs lock
  // is dropped before the database call, so rule lookups do not wait on the write.
  std::lock_guard write(write_defs_mutex);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  {
    std::lock_guard lock(defs_mutex);
    for (const auto& d : defs) list.push_back(to_json(d));
    // Set-aside elements always follow the rules, keeping their order among themselves.
    for (const auto& raw : unreadable) list.push_back(nlohmann::ordered_json(raw));
  }
  // A failure leaves memory as changed; the error is logged and also returned to the command.
  auto r = db->kv_set("alerts", compact(list));
  if (!r) TW_LOG_WARN(kTarget, "alert rules not stored: {}", r.error().message);
  return r;
}

Result<void> Engine::Impl::write_log() {
  std::lock_guard write(write_log_mutex);
  json list = json::array();
  {
    std::lock_guard lock(log_mutex);
    for (const auto& e : log_entries) list.push_back(e);
  }
  auto r = db->kv_set("alertlog", compact(list));
  if (!r) TW_LOG_WARN(kTarget, "alert log not stored: {}", r.error().message);
  return r;
}

void Engine::Impl::queue_firing(json entry) {
  bool start = false;
  {
    std::lock_guard lock(outbox_mutex);
    // Both keys are marked on every firing, since fire changes the rule (last_fired, fired_count,
    // perhaps enabled) as well as the log.
    defs_dirty = true;
    log_dirty = true;
    events.push_back(std::move(entry));
    // Only the caller that finds no drain running starts one, and draining is set in the same
    // lock, so a second firing cannot start another.
    start = !draining;
    draining = true;
  }
  if (!start) return;  // the running drain picks this up
  Background bg;
  {
    std::lock_guard lock(background_mutex);
    // Copied out so the lock is not held while the job is handed over or while drain runs inline
    // without a runner.
    bg = background;
  }
  // The job holds a shared_ptr to Impl, so it can finish after the Engine is gone.
  if (bg) bg([self = shared_from_this()] { self->drain(); });
  else drain();
}

void Engine::Impl::drain() {
  for (;;) {
    bool defs_now = false, log_now = false;
    std::vector<json> batch;
    {
      std::lock_guard lock(outbox_mutex);
      // draining is cleared under the same lock that sees nothing left, so a firing queued after
      // this check starts a new drain rather than being stranded.
      if (!defs_dirty && !log_dirty && events.empty()) {
        draining = false;
        return;
      }
      defs_now = std::exchange(defs_dirty, false);
      log_now = std::exchange(log_dirty, false);
      // Takes every queued event at once; firings during the writes fill a fresh vector for the
      // next round.
      batch.swap(events);
    }
    // A firing's write that fails is logged; the next one stores the lists again.
    if (defs_now) (void)write_defs();
    if (log_now) (void)write_log();
    // Held while emitting, so set_emit waits for the round to end; with no emitter the rest of the
    // batch is dropped, not kept.
    std::lock_guard lock(emit_mutex);
    for (const auto& entry : batch) {
      if (!emit) break;
      try {
        // A throwing emitter loses only this event; the rest of the batch is still tried.
        emit("alert", entry);
      } catch (const std::exception& e) {
        TW_LOG_WARN(kTarget, "alert event not delivered: {}", e.what());
      }
    }
  }
}

Engine::Engine(std::shared_ptr<store::Db> db, const base::Clock& clock)
    : impl_(std::make_shared<Impl>(std::move(db), clock)) {
  if (auto text = impl_->db->kv_get("alerts")) {
    StoredList stored = read_stored_list(*text);
    // The rules come out empty here, so the first store replaces the stored text.
    if (!stored.readable) {
      TW_LOG_WARN(kTarget, "stored alert rules are unreadable; starting without rules");
    } else if (!stored.unreadable.empty()) {
      TW_LOG_WARN(kTarget, "{} stored alert rule(s) unreadable; kept aside", stored.unreadable.size());
    }
    impl_->defs = std::move(stored.rules);
    impl_->unreadable = std::move(stored.unreadable);
  }
  if (auto text = impl_->db->kv_get("alertlog")) {
    // A log that does not parse or is not an array is ignored and the log starts empty; elements
    // keep their stored order, newest first.
    auto parsed = base::parse_json(*text);
    if (parsed && parsed->is_array())
      for (auto& e : *parsed) impl_->log_entries.push_back(std::move(e));
  }
}

Engine::~Engine() = default;

void Engine::set_emit(base::EventSink emit) {
  std::lock_guard lock(impl_->emit_mutex);
  impl_->emit = std::move(emit);
}

void Engine::set_background(Background background) {
  std::lock_guard lock(impl_->background_mutex);
  impl_->background = std::move(background);
}

std::vector<AlertDef> Engine::list() const {
  std::lock_guard lock(impl_->defs_mutex);
  // Returns a copy, so callers iterate without the lock.
  return impl_->defs;
}

Result<void> Engine::save(AlertDef def) {
  {
    std::lock_guard lock(impl_->defs_mutex);
    auto& defs = impl_->defs;
    auto it = std::find_if(defs.begin(), defs.end(), [&](const AlertDef& d) { return d.id == def.id; });
    // An existing rule keeps its place in list order but takes every field of def, including
    // last_fired and fired_count.
    if (it != defs.end()) *it = std::move(def);
    else defs.push_back(std::move(def));
  }
  return persist();
}

Result<void> Engine::remove(std::string_view id) {
  {
    std::lock_guard lock(impl_->defs_mutex);
    std::erase_if(impl_->defs, [&](const AlertDef& d) { return d.id == id; });
    // A set-aside element that still carries this id goes too: deleting is how the trader gets
    // rid of it.
    std::erase_if(impl_->unreadable, [&](const json& raw) {
      // Only an object element with a string id can match; anything else stays set aside.
      if (!raw.is_object()) return false;
      auto it = raw.find("id");
      return it != raw.end() && it->is_string() && it->get_ref<const std::string&>() == id;
    });
  }
  return persist();
}

Result<void> Engine::persist() { return impl_->write_defs(); }

json Engine::log() const {
  json out = json::array();
  std::lock_guard lock(impl_->log_mutex);
  for (const auto& e : impl_->log_entries) out.push_back(e);
  return out;
}

Result<void> Engine::clear_log() {
  {
    std::lock_guard lock(impl_->log_mutex);
    impl_->log_entries.clear();
  }
  // Writes at once on this thread, not through the drain.
  return impl_->write_log();
}

size_t Engine::unreadable_rules() const {
  std::lock_guard lock(impl_->defs_mutex);
  return impl_->unreadable.size();
}

bool Engine::fire(std::string_view id, std::string message) {
  const int64_t now = impl_->clock.now_ms();
  json entry;
  {
    std::lock_guard lock(impl_->defs_mutex);
    auto& defs = impl_->defs;
    auto it = std::find_if(defs.begin(), defs.end(), [&](const AlertDef& d) { return d.id == id; });
    if (it == defs.end() || !it->enabled) return false;
    // The cooldown is at least kMinCooldownS: cooldown_s 0 gives 1000 ms, 30 gives 30000; a
    // never-fired rule has last_fired 0, so now minus 0 passes any ordinary cooldown and it fires
    // at once.
    const int64_t cooldown_ms = base::sat_mul(std::max(it->cooldown_s, kMinCooldownS), 1000);
    if (base::sat_sub(now, it->last_fired) < cooldown_ms) return false;
    it->last_fired = now;
    it->fired_count = base::sat_add(it->fired_count, 1);
    if (it->once) it->enabled = false;
    entry = json{{"id", it->id}, {"kind", it->kind}, {"msg", std::move(message)}, {"symbol", it->symbol}, {"ts", now}};
  }
  {
    std::lock_guard lock(impl_->log_mutex);
    // Newest at the front; the 301st entry pushes out the oldest.
    impl_->log_entries.push_front(entry);
    while (impl_->log_entries.size() > kLogLimit) impl_->log_entries.pop_back();
  }
  impl_->queue_firing(std::move(entry));
  return true;
}

void Engine::on_trade(const types::NormalizedTrade& trade) {
  {
    // floor_div rounds down, so ts 125000 gives minute 120000 and a negative ts still lands at its
    // minute's start.
    const int64_t minute = base::sat_mul(base::floor_div(trade.ts, 60'000), 60'000);
    std::lock_guard lock(impl_->history_mutex);
    auto& q = impl_->history[trade.symbol];
    if (q.empty() || q.back().first < minute) {
      q.emplace_back(minute, trade.price);
      if (q.size() > kHistoryMinutes) q.pop_front();
    } else {
      // The newest minute, or a late trade of an earlier one: at every minute boundary a slower
      // venue's last trades arrive after a faster venue's first ones. Such a trade updates its
      // minute when held and never adds an entry, so the queue stays one entry a minute in time
      // order and its 1,500 entries keep covering 1,500 minutes.
      for (auto it = q.rbegin(); it != q.rend() && it->first >= minute; ++it)
        if (it->first == minute) {
          it->second = trade.price;
          break;
        }
    }
  }

  std::vector<AlertDef> rules;
  {
    std::lock_guard lock(impl_->defs_mutex);
    // Copies of the matching rules are judged outside the lock; fire checks enabled and cooldown
    // again under it.
    for (const auto& d : impl_->defs)
      if (d.enabled && d.symbol == trade.symbol && is_trade_kind(d.kind)) rules.push_back(d);
  }

  for (const auto& rule : rules) {
    if (rule.kind == "whale") {
      const double notional = trade.price * trade.size;
      // num gives 0 for a missing or unreadable notional, which would match every trade;
      // checked_for_save refuses that for an enabled rule.
      if (notional >= rule.num("notional"))
        fire(rule.id, msg::whale(trade.symbol, trade.is_buyer_maker, notional, trade.price, trade.exchange,
                                 trade.market));
      continue;
    }
    // Any other trade kind reaching here is price_below.
    const bool above = rule.kind == "price_above";
    const double level = rule.num("price");
    std::optional<double> prev;
    {
      // One entry per rule and source, so each source's crossing is judged against its own
      // previous price.
      std::string key = rule.id + "|" + std::to_string(static_cast<unsigned>(trade.src()));
      std::lock_guard lock(impl_->last_px_mutex);
      auto [it, inserted] = impl_->last_px.try_emplace(std::move(key), Impl::LastPrice{trade.symbol, trade.price});
      if (!inserted) {
        if (it->second.symbol == trade.symbol) prev = it->second.price;
        else it->second.symbol = trade.symbol;
        it->second.price = trade.price;
      }
    }
    if (!prev) continue;  // the first trade of a source (for this symbol) only primes it
    // Strictly beyond before, at or past now: with level 100, prices 99 then 100 fire price_above,
    // while 100 then 101 do not.
    const bool crossed = above ? (*prev < level && trade.price >= level) : (*prev > level && trade.price <= level);
    if (crossed) fire(rule.id, msg::crossed(trade.symbol, above, level, trade.price));
  }
}

std::optional<std::pair<double, double>> Engine::price_change(std::string_view symbol, int64_t window_min) const {
  std::lock_guard lock(impl_->history_mutex);
  auto it = impl_->history.find(std::string(symbol));
  if (it == impl_->history.end() || it->second.empty()) return std::nullopt;
  const auto& q = it->second;
  const auto& last = q.back();
  // The window is measured back from the newest minute held, not from the clock.
  const int64_t w = base::sat_mul(window_min, 60'000);
  const int64_t from = base::sat_sub(last.first, w);
  auto first = std::find_if(q.begin(), q.end(), [&](const auto& e) { return e.first >= from; });
  if (first == q.end()) return std::nullopt;
  // Half the window must be covered: with window_min 60 and the earliest held minute 20 minutes
  // before the newest, 20 < 30 gives nullopt.
  if (base::sat_sub(last.first, first->first) < (w >> 1)) return std::nullopt;
  return std::make_pair(first->second, last.second);
}

std::vector<std::string> alert_symbols(store::Db& db) {
  std::vector<std::string> out;
  // Reads the database directly, so no engine is needed.
  auto text = db.kv_get("alerts");
  if (!text) return out;
  for (const auto& rule : read_stored_list(*text).rules)
    if (rule.enabled) out.push_back(rule.symbol);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tw::alerts
