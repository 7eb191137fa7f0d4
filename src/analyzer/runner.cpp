/*
 * Holds the one analyzer run a process may have at a time: a live status under one mutex and the
 * current run's cancel flag under another. `start` checks the settings and answers with the
 * running run's id instead of starting a second; otherwise it resets the status and spawns `run`,
 * which awaits the body, turns a failure or exception into an error and reports the end through
 * `finish`. Progress arrives through `update`, which applies each change and emits the new status.
 */
#include "analyzer/runner.h"

#include "base/clock.h"
#include "base/log.h"
#include "json/json.h"

namespace tw::analyzer {

// Applies `edit` under the live status's lock and sends the changed status after it is released.
template <class F>
void RunSlot::change_and_emit(feeds::Host& host, F edit) {
  nlohmann::json payload;
  {
    std::lock_guard lock(live_mutex_);
    // Before the first start there is no status, so nothing changes and nothing is sent.
    if (!live_) return;
    edit(*live_);
    payload = live_->json();
  }
  // Sent after the lock is dropped, so the host's emit never runs while the lock is held.
  host.emit("analyzer", payload);
}

net::Task<void> RunSlot::run(std::shared_ptr<feeds::Host> host, Params params, std::string run_id,
                             std::shared_ptr<std::atomic<bool>> flag, RunBody body) {
  std::optional<std::string> error;
  try {
    RunCtx ctx{host, std::move(params), run_id, flag};
    auto task = body(std::move(ctx));
    Result<void> result = co_await std::move(task);
    if (!result) error = result.error().message;
  } catch (const std::exception& e) {
    error = std::string("run failed: ") + e.what();
  }
  // Read after the body ended and passed to `finish` together with any error.
  const bool cancelled = flag->load(std::memory_order_relaxed);
  const int64_t now = host->clock().now_ms();
  change_and_emit(*host, [&](Live& live) { finish(live, now, cancelled, error); });
  if (error) TW_LOG_WARN("tarnwick::analyzer", "analyzer {}: {}", run_id, *error);
}

Result<nlohmann::json> RunSlot::start(std::shared_ptr<feeds::Host> host, const Params& params, RunBody body) {
  auto checked = params.check();
  if (!checked) return std::unexpected(std::move(checked.error()));
  std::string run_id;
  {
    std::lock_guard lock(live_mutex_);
    if (live_ && live_->state == "running") return nlohmann::json{{"run_id", live_->run_id}, {"already_running", true}};
    // The start time in whole seconds: 1 765 000 000 123 ms gives m1765000000.
    run_id = "m" + std::to_string(host->clock().now_ms() / 1000);
    Live live;
    live.run_id = run_id;
    live.params = checked->json();
    live.started = host->clock().now_ms();
    // Replaces the previous run's status, so `status` shows only the newest run.
    live_ = std::move(live);
  }
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(cancel_mutex_);
    // Swapped after the status, so `cancel` now sets this run's flag while an older run keeps its
    // own.
    cancel_ = flag;
  }
  net::Runtime& rt = host->runtime();
  rt.spawn(run(std::move(host), std::move(*checked), run_id, std::move(flag), std::move(body)));
  return nlohmann::json{{"run_id", run_id}, {"already_running", false}};
}

Result<nlohmann::json> RunSlot::analyzer_start(std::shared_ptr<feeds::Host> host,
                                               const std::optional<nlohmann::json>& params, RunBody body) {
  // Missing settings are read from an empty object; read errors get the "bad settings: " prefix.
  auto read = Params::from_json(params.value_or(nlohmann::json::object()));
  if (!read) return fail("bad settings: " + read.error().message);
  return start(std::move(host), *read, std::move(body));
}

nlohmann::json RunSlot::status() {
  std::lock_guard lock(live_mutex_);
  if (!live_) return nullptr;
  return live_->json();
}

nlohmann::json RunSlot::cancel() {
  {
    std::lock_guard lock(cancel_mutex_);
    // Only sets the flag; the run notices it itself, so the status returned may still say running.
    cancel_->store(true, std::memory_order_relaxed);
  }
  return status();
}

void RunSlot::update(feeds::Host& host, const Change& c) {
  change_and_emit(host, [&](Live& live) { apply(live, c); });
}

RunSlot& process_slot() {
  static RunSlot* slot = new RunSlot;  // kept until exit: a run may still report while the process ends
  return *slot;
}

Result<nlohmann::json> start(std::shared_ptr<feeds::Host> host, const Params& params, RunBody body) {
  return process_slot().start(std::move(host), params, std::move(body));
}

Result<nlohmann::json> analyzer_start(std::shared_ptr<feeds::Host> host, const std::optional<nlohmann::json>& params,
                                      RunBody body) {
  return process_slot().analyzer_start(std::move(host), params, std::move(body));
}

nlohmann::json status() { return process_slot().status(); }

nlohmann::json cancel() { return process_slot().cancel(); }

void update(feeds::Host& host, const Change& c) { process_slot().update(host, c); }

}  // namespace tw::analyzer
