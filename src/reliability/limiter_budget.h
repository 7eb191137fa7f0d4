// One rate budget of the REST gateway: a token bucket, an optional per-minute weight window, a pause
// after HTTP 429/418 with growing back-off, and the "throttled" mark that tells background work to
// hold back. Priorities decide how much of a venue budget a request may use: each leaves a reserve
// share untouched for the ones above it, and backfill and heal step aside while a user request waits.
//
// Waiting is computed (the exact time until enough tokens or the next minute) and slept on the
// injected clock; nothing is queued, so a request that gives up (its task aborted) holds nothing
// except its place in the count of waiting user requests, which it gives back.
#pragma once

#include "base/clock.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tw::reliability {

// Ordered from the most to the least entitled; the value is the wire of logs and settings.
enum class Prio : uint8_t { foreground = 0, user = 1, live = 2, backfill = 3, heal = 4, scan = 5 };

// "foreground", "user", "live", "backfill", "heal", "scan".
std::string_view prio_label(Prio prio);
// The share of a venue budget's capacity and weight limit a request of this priority leaves
// untouched: foreground 0, user 0.1, live 0, backfill 0.2, heal 0.2, scan 0.25.
double reserve_share(Prio prio);

// The size of one budget.
struct BudgetSpec {
  std::string name;           // "binance", ..., "external", "tools"
  double capacity = 1;        // bucket size in tokens
  double refill_per_s = 1;    // tokens added per second
  int64_t weight_limit = 0;   // request weight per window; 0: no weight window
  bool venue = false;         // the eight exchange budgets: reserves and yielding apply
};

// Timings shared by every budget, with the production values as defaults.
struct LimiterTiming {
  int64_t user_yield_poll_ms = 100;        // backfill/heal look again this often while a user waits
  int64_t user_yield_max_ms = 20'000;      // ... and give up yielding after this long
  int64_t window_ms = 60'000;              // the weight window: one wall-clock minute
  int64_t window_wake_past_ms = 50;        // a window wait ends this far into the next window
  int64_t window_strain_extra_ms = 1'000;  // throttled mark beyond a window wait
  int64_t bucket_strain_after_ms = 750;    // a bucket wait longer than this marks the budget throttled
  int64_t bucket_strain_extra_ms = 2'000;  // ... until the wake-up plus this
  int64_t slow_wait_log_ms = 1'000;        // an acquisition at least this long is logged
  int64_t first_backoff_429_ms = 2'000;
  int64_t first_backoff_418_ms = 120'000;
  int64_t max_backoff_ms = 300'000;
  int64_t min_retry_after_ms = 1'000;      // a Retry-After below this pauses this long
  int64_t max_pause_ms = 3'600'000;        // no answer from outside pauses a venue longer than this
  int64_t reported_weight_fresh_ms = 60'000;  // how long a reported used weight is believed
};

// Hears about an acquisition that has to wait: the expected wait in ms before each sleep, and 0 once
// the request is let through after having waited. Called on the waiting task; must not block.
using WaitNote = std::function<void(int64_t wait_ms)>;

// Why an admission pass did not let a request through.
enum class WaitReason : uint8_t { none, paused, weight_window, token_bucket };
// "venue paused (429/418)", "weight window", "token bucket" (also for none).
std::string_view wait_reason_text(WaitReason reason);

// The outcome of one admission pass: wait_ms == 0 means the request was let through and charged.
struct Admission {
  int64_t wait_ms = 0;
  WaitReason reason = WaitReason::none;
  bool granted() const { return wait_ms == 0; }
};

// Shared by reference count (std::shared_ptr); every member is thread-safe.
class Limiter {
 public:
  Limiter(BudgetSpec spec, base::Clock& clock, LimiterTiming timing = {});
  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;

  // Completes when a request of this weight and priority may go out. A weight of 0 or less only
  // waits out a pause and charges nothing. Throws operation_aborted when its task is aborted.
  // `note`, when given, hears every wait (so a job can say why it stands still).
  boost::asio::awaitable<void> acquire(double weight, Prio prio, WaitNote note = {});

  // One admission pass without waiting (pause, weight window, bucket), as acquire runs it in a loop:
  // charges the request when it fits, else charges nothing and says how long to wait and why. Sets
  // the throttled mark as acquire does: a long wait of a request of user priority or above (or of
  // any request on a budget without reserves) marks the budget, so the status bar says so while a
  // trader's request stands still.
  Admission try_admit(double weight, Prio prio);

  // After HTTP 429 (banned = false) or 418 (banned = true): grows the back-off step and pauses every
  // request on this budget, for the Retry-After (at least min_retry_after_ms) when given, else for
  // the step; never longer than max_pause_ms.
  void penalize(bool has_retry_after, int64_t retry_after_ms, bool banned);
  // After a 2xx answer: halves the back-off step.
  void note_success();
  // The venue's own count of used weight in the current window; raises the local count, never lowers it.
  void note_used_weight(int64_t used);

  // 1.0 without a weight window; else the unused share of the current window's limit, in [0, 1].
  double weight_left_frac() const;
  // The weight counted in the current window (0 when the count belongs to an older window).
  int64_t weight_used_now() const;
  // The last used weight the venue reported, or 0 when it is older than reported_weight_fresh_ms.
  int64_t reported_weight() const;
  // The tokens the bucket would hold now (refill applied, nothing stored).
  double tokens_now() const;

  const std::string& name() const { return spec_.name; }
  bool is_venue() const { return spec_.venue; }
  double capacity() const { return spec_.capacity; }
  double refill_per_s() const { return spec_.refill_per_s; }
  int64_t weight_limit() const { return spec_.weight_limit; }
  int64_t pause_until_ms() const { return pause_until_ms_.load(); }
  int64_t throttled_until_ms() const { return throttled_until_ms_.load(); }
  bool throttled() const { return clock_.now_ms() < throttled_until_ms_.load(); }
  int64_t backoff_ms() const { return backoff_ms_.load(); }
  int users_waiting() const { return users_waiting_.load(); }
  base::Clock& clock() const { return clock_; }
  const LimiterTiming& timing() const { return timing_; }

 private:
  struct Reserve {
    double tokens = 0;
    int64_t weight = 0;
  };
  Reserve reserve_for(Prio prio) const;
  Admission admit(double weight, const Reserve& reserve, bool marks);
  static bool marks_throttled(Prio prio, const Reserve& reserve);
  void refund_weight(int64_t w);
  void log_wait(double weight, Prio prio, int64_t waited_ms, WaitReason reason) const;

  const BudgetSpec spec_;
  base::Clock& clock_;
  const LimiterTiming timing_;

  mutable std::mutex bucket_mutex_;
  double tokens_;
  int64_t last_refill_ms_;

  mutable std::mutex window_mutex_;
  int64_t window_index_;
  int64_t weight_used_ = 0;

  std::atomic<int64_t> pause_until_ms_{0};
  std::atomic<int64_t> throttled_until_ms_{0};
  std::atomic<int64_t> backoff_ms_{0};
  std::atomic<int64_t> last_used_weight_{0};
  std::atomic<int64_t> used_weight_at_ms_{0};
  std::atomic<int> users_waiting_{0};
};

}  // namespace tw::reliability
