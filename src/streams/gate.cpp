/*
 * Holds start-up backfill jobs until the gate opens, then forwards every job to the backfill
 * channel. submit and open both run under held_mutex_, so a job is either held and released by
 * open or pushed directly. open reads a copy of the viewed symbols to put their jobs first, and it
 * signals the Watch that wait_open listens on. schedule_open_soon spawns at most one delayed open,
 * and open itself is idempotent.
 */
#include "streams/gate.h"

#include "base/log.h"
#include "net/sleep.h"

#include <algorithm>

namespace tw::streams {

namespace {
constexpr std::string_view kTarget = "tarnwick::reliability::gate";
}

std::shared_ptr<StartupGate> StartupGate::create(net::UnboundedChannel<BackfillJob> jobs, base::Clock& clock,
                                                 GateConfig config) {
  // The constructor is private, so create builds with new. The gate must live in a shared_ptr for
  // shared_from_this in schedule_open_soon.
  return std::shared_ptr<StartupGate>(new StartupGate(std::move(jobs), clock, config));
}

void StartupGate::submit(BackfillJob job) {
  // Checked under the same lock open() releases under: a job is either in the batch or sent directly.
  std::lock_guard lock(held_mutex_);
  if (open_.load()) {
    jobs_.push(std::move(job));
  } else {
    held_.push_back(std::move(job));
  }
}

void StartupGate::note_view(const std::string& symbol) {
  std::lock_guard lock(viewed_mutex_);
  viewed_.insert(symbol);
}

void StartupGate::open() {
  std::lock_guard lock(held_mutex_);
  if (open_.load()) return;
  std::set<std::string, std::less<>> viewed;
  {
    std::lock_guard view_lock(viewed_mutex_);
    // The copy is taken under viewed_mutex_ nested inside held_mutex_, keeping the lock order held
    // then viewed.
    viewed = viewed_;
  }
  std::vector<BackfillJob> jobs = std::move(held_);
  held_.clear();
  // stable_partition keeps the submission order within each group. For example, held A, B, C, D
  // with C and D viewed are pushed as C, D, A, B.
  std::stable_partition(jobs.begin(), jobs.end(), [&](const BackfillJob& j) { return viewed.contains(j.symbol); });
  const size_t n = jobs.size();
  for (BackfillJob& job : jobs) jobs_.push(std::move(job));
  // Marked open only once the held jobs are queued, so whoever sees the gate open finds them there.
  open_.store(true);
  opened_.set(true);
  TW_LOG_INFO(kTarget, "startup catch-up released ({} backfills queued)", n);
}

boost::asio::awaitable<void> StartupGate::wait_open() {
  auto rx = opened_.subscribe();
  for (;;) {
    // Checking the value first makes a gate that is already open return without waiting.
    if (rx.get()) co_return;
    const bool more = co_await rx.changed();
    // A false result means no further changes will come, so waiting stops instead of blocking
    // forever.
    if (!more) co_return;
  }
}

bool StartupGate::schedule_open_soon(net::Runtime& runtime) {
  if (open_.load()) return false;
  // exchange lets only the first caller spawn, even if several views race.
  if (open_scheduled_.exchange(true)) return false;
  runtime.spawn(open_soon(shared_from_this()));
  return true;
}

boost::asio::awaitable<void> StartupGate::open_soon(std::shared_ptr<StartupGate> gate) {
  // Holding the shared_ptr keeps the gate alive through the sleep. The sleep uses the gate's
  // clock, so a virtual clock controls it.
  co_await net::sleep_for(gate->clock_, gate->config_.open_soon_ms);
  gate->open();
}

size_t StartupGate::held() const {
  std::lock_guard lock(held_mutex_);
  return held_.size();
}

}  // namespace tw::streams
