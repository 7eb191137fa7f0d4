// The "flow" events: every tick, one event per distinct chart view whose symbol had live trades,
// built once and sent to the clients that have that view. A client is never sent the events of
// other clients' views: the page applies the prices and trades of every event of its symbol, so a
// second view of the same symbol elsewhere would count them twice on its chart.
#include <chrono>

#include "aggregate/bar_time.h"
#include "aggregate/views_json.h"
#include "base/free_memory.h"
#include "base/log.h"
#include "base/stage_times.h"
#include "hub/hub.h"
#include "json/json.h"
#include "net/sleep.h"

namespace tw::hub {

namespace {

constexpr const char* kStagesLog = "tarnwick::stages";
constexpr int64_t kStagesReportMs = 10'000;
// Trades in one report window below which a quiet spell after them is no burst's end worth handing
// memory back for (1,000 a second).
constexpr uint64_t kBurstTrades = 10'000;
constexpr const char* kMemoryLog = "tarnwick::memory";

int64_t micros_since(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count();
}

}  // namespace

net::Task<void> Hub::emit_loop() {
  auto self = shared_from_this();
  net::Interval every(clock_, config_.emit_period_ms);
  // The pipeline's stage times are kept only while someone reads their report.
  base::stages::set_on(log::enabled(log::Level::debug, kStagesLog));
  int64_t next_report = clock_.steady_ms() + kStagesReportMs;
  // After a burst the heaps keep the pages it grew them to; once it is over they go back.
  base::BurstEnd burst(kBurstTrades);
  for (;;) {
    const int64_t due = co_await every.tick();
    const int64_t now = clock_.steady_ms();
    base::stages::record_us(base::stages::Stage::tick_late, (now - due) * 1000);
    emit_flow_events();
    if (now >= next_report) {
      next_report = now + kStagesReportMs;
      if (base::stages::on()) {
        const std::string text = base::stages::report(base::stages::take());
        if (!text.empty()) TW_LOG_DEBUG(kStagesLog, "stage times over {} s: {}", kStagesReportMs / 1000, text);
      }
      base::stages::set_on(log::enabled(log::Level::debug, kStagesLog));
      if (burst.ended_after(taken_trades_.exchange(0, std::memory_order_relaxed))) {
        runtime_.spawn([](std::shared_ptr<Hub> hub) -> net::Task<void> {
          const bool returned = co_await hub->runtime().blocking([] { return base::return_free_memory(); });
          TW_LOG_DEBUG(kMemoryLog, "a burst of trades is over: free memory {}",
                       returned ? "handed back to the system" : "kept (none to hand back)");
        }(self));
      }
    }
  }
}

void Hub::emit_flow_events() {
  std::vector<ViewSub> views;
  std::vector<std::vector<std::string>> clients;  // of each distinct view
  {
    std::lock_guard lock(views_mutex_);
    for (const auto& [client, view] : views_) {
      const auto at = std::find(views.begin(), views.end(), view);
      if (at == views.end()) {
        views.push_back(view);
        clients.push_back({client});
      } else {
        clients[static_cast<size_t>(at - views.begin())].push_back(client);
      }
    }
  }
  if (views.empty()) return;

  struct Taken {
    std::vector<types::NormalizedTrade> trades;
    bool dirty = false;
  };
  std::map<std::string, Taken> taken;
  for (const auto& view : views) {
    if (taken.contains(view.symbol)) continue;
    Taken t;
    {
      std::lock_guard lock(pending_mutex_);
      if (auto it = pending_.find(view.symbol); it != pending_.end()) {
        t.trades = std::move(it->second);
        pending_.erase(it);
      }
      std::lock_guard dirty_lock(dirty_mutex_);
      if (auto it = dirty_.find(view.symbol); it != dirty_.end()) {
        t.dirty = it->second;
        dirty_.erase(it);
      }
    }
    taken.emplace(view.symbol, std::move(t));
  }

  const int64_t now = clock_.now_ms();
  for (size_t i = 0; i < views.size(); ++i) {
    const ViewSub& view = views[i];
    const Taken& t = taken[view.symbol];
    if (!t.dirty && t.trades.empty()) continue;
    auto shared = flow(view.symbol);
    if (!shared) continue;
    // Views are checked when they are set; a bar length that still is not positive is skipped here
    // rather than allowed to stop the loop.
    if (view.tf_min < 1 || view.tf_min > kMaxViewMinutes) continue;
    const auto began = std::chrono::steady_clock::now();
    const int64_t tf = view.tf_min * aggregate::kMinuteMs;
    const int64_t current = aggregate::bar_start(now, tf);
    std::vector<aggregate::FpBar> bars;
    {
      std::lock_guard lock(shared->mutex);
      bars = shared->flow.footprint(tf, current - tf, current + tf, view.group, view.mask);
    }
    const auto payload = flow_payload(view, bars, t.trades, price_adapter(view.symbol));
    if (base::stages::on()) {
      base::stages::record_us(base::stages::Stage::event_build, micros_since(began));
      const int64_t handed = clock_.now_ms();
      for (const auto* listed : event_trades(t.trades))
        base::stages::record_us(base::stages::Stage::trade_to_emit, (handed - listed->ts) * 1000);
    }
    if (emit_to_) emit_to_(clients[i], "flow", payload);
    else emit_("flow", payload);
  }
}

}  // namespace tw::hub
