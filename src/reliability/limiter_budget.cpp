/*
 * Implements the rate budget behind each REST request: a token bucket and a fixed-length weight
 * window, both checked by admit(), plus a pause set by penalize() after a 429/418. acquire() loops
 * on admit() and sleeps the wait it reports, after first letting backfill and heal requests on
 * venue budgets yield to waiting user requests. Lower priorities leave a reserve of tokens and
 * window weight untouched, so live and foreground requests still find room. throttled_until_ms_
 * marks the budget as strained for status readers; the HTTP layer reports successes and used
 * weight back through note_success and note_used_weight.
 */
#include "reliability/limiter_budget.h"

#include "base/log.h"
#include "base/num.h"
#include "net/sleep.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tw::reliability {

namespace {

constexpr std::string_view kTarget = "tarnwick::reliability::limiter";

// The weight window counts whole units; a fractional weight counts its whole part, an infinite one
// saturates.
int64_t window_weight(double weight) { return base::saturating_i64(weight); }

// Counts a user-priority acquisition for as long as it is in progress, also when its task is
// aborted mid-wait (the guard then unwinds with the coroutine frame).
class UserWaitGuard {
 public:
  explicit UserWaitGuard(std::atomic<int>* counter) : counter_(counter) {
    if (counter_) counter_->fetch_add(1);
  }
  ~UserWaitGuard() {
    if (counter_) counter_->fetch_sub(1);
  }
  UserWaitGuard(const UserWaitGuard&) = delete;
  UserWaitGuard& operator=(const UserWaitGuard&) = delete;

 private:
  std::atomic<int>* counter_;
};

// The window length divides times; a configuration without one keeps the minute.
LimiterTiming with_valid_window(LimiterTiming timing) {
  if (timing.window_ms <= 0) timing.window_ms = 60'000;
  return timing;
}

}  // namespace

std::string_view prio_label(Prio prio) {
  switch (prio) {
    case Prio::foreground: return "foreground";
    case Prio::user: return "user";
    case Prio::live: return "live";
    case Prio::backfill: return "backfill";
    case Prio::heal: return "heal";
    case Prio::scan: return "scan";
  }
  return "live";
}

// Share of the budget that a request of this priority must leave unused; foreground and live leave
// none.
double reserve_share(Prio prio) {
  switch (prio) {
    case Prio::user: return 0.1;
    case Prio::backfill: return 0.2;
    case Prio::heal: return 0.2;
    case Prio::scan: return 0.25;
    case Prio::foreground:
    case Prio::live: return 0;
  }
  return 0;
}

std::string_view wait_reason_text(WaitReason reason) {
  switch (reason) {
    case WaitReason::paused: return "venue paused (429/418)";
    case WaitReason::weight_window: return "weight window";
    case WaitReason::none:
    case WaitReason::token_bucket: return "token bucket";
  }
  return "token bucket";
}

Limiter::Limiter(BudgetSpec spec, base::Clock& clock, LimiterTiming timing)
    : spec_(std::move(spec)),
      clock_(clock),
      timing_(with_valid_window(timing)),
      tokens_(spec_.capacity),
      last_refill_ms_(clock.now_ms()),
      window_index_(base::floor_div(clock.now_ms(), timing_.window_ms)) {}

Limiter::Reserve Limiter::reserve_for(Prio prio) const {
  // Non-venue budgets (external, tools) keep no reserve at any priority.
  if (!spec_.venue) return {};
  const double share = reserve_share(prio);
  Reserve r;
  // Example: capacity 16 at scan priority reserves 4 tokens; a weight limit of 0 reserves no
  // weight.
  r.tokens = share * spec_.capacity;
  std::lock_guard lock(window_mutex_);
  r.weight = base::saturating_i64(share * static_cast<double>(spec_.weight_limit));
  return r;
}

// A user request marks the budget despite its reserve: a trader waiting is what the mark is for.
bool Limiter::marks_throttled(Prio prio, const Reserve&) { return prio == Prio::user; }

Admission Limiter::try_admit(double weight, Prio prio) {
  const Reserve reserve = reserve_for(prio);
  return admit(weight, reserve, marks_throttled(prio, reserve));
}

Admission Limiter::admit(double weight, const Reserve& reserve, bool marks) {
  const int64_t now = clock_.now_ms();
  const int64_t pause_until = pause_until_ms_.load();
  // A pause beats everything else and also extends the throttled mark to its end.
  if (pause_until > now) {
    throttled_until_ms_.store(pause_until);
    return {pause_until - now, WaitReason::paused};
  }
  // NaN and negative weights are no request weight at all: they only respect a pause.
  if (!(weight > 0)) return {};

  const int64_t w = window_weight(weight);
  bool charged = false;
  if (spec_.weight_limit > 0) {
    std::unique_lock lock(window_mutex_);
    const int64_t index = base::floor_div(now, timing_.window_ms);
    // Crossing into a new window forgets the previous window's weight.
    if (index != window_index_) {
      window_index_ = index;
      weight_used_ = 0;
    }
    // One request heavier than the usable share may still pass alone in an empty window.
    const int64_t usable = std::max(spec_.weight_limit - reserve.weight, w);
    // Example: a limit of 1,800 with a reserve of 360 leaves 1,440 usable, so at 1,400 used a
    // request of weight 50 waits.
    if (base::sat_add(weight_used_, w) > usable) {
      lock.unlock();
      // Waits until the next window starts plus window_wake_past_ms: at 45,000 ms into a 60,000 ms
      // window, that is 15,000 ms plus the margin.
      const int64_t wait = timing_.window_ms + timing_.window_wake_past_ms - base::floor_mod(now, timing_.window_ms);
      // Only a user request, or one with no weight reserve, marks the budget throttled; lower
      // priorities waiting on their reserve do not.
      if (marks || reserve.weight == 0) throttled_until_ms_.store(base::sat_add(now, wait + timing_.window_strain_extra_ms));
      return {wait, WaitReason::weight_window};
    }
    weight_used_ = base::sat_add(weight_used_, w);
    charged = true;
  }

  int64_t wait = 0;
  {
    std::lock_guard lock(bucket_mutex_);
    const int64_t elapsed = std::max<int64_t>(0, now - last_refill_ms_);
    // Refills lazily from elapsed time: at 8 tokens/s, 500 ms adds 4 tokens, capped at capacity.
    tokens_ = std::min(tokens_ + spec_.refill_per_s * static_cast<double>(elapsed) / 1000.0, spec_.capacity);
    last_refill_ms_ = now;
    // Taking at most capacity lets an oversize request through once the bucket is full; the
    // reserve raises the level needed, not the amount taken.
    const double take = std::min(weight, spec_.capacity);
    const double need = std::min(take + reserve.tokens, spec_.capacity);
    if (tokens_ >= need) {
      tokens_ -= take;
      return {};
    }
    const double refill = spec_.refill_per_s > 0 ? spec_.refill_per_s : 1e-9;
    // Example: need 5, tokens 2 and a refill of 8/s give ceil(375) + 1 = 376 ms.
    wait = base::sat_add(base::saturating_i64(std::ceil((need - tokens_) / refill * 1000.0)), 1);
  }
  // The window weight was charged above but the request is not admitted, so it is given back
  // before the caller waits.
  if (charged) refund_weight(w);
  // Short token waits never mark; long ones mark on the same user-or-no-reserve rule as the window
  // case.
  if (wait > timing_.bucket_strain_after_ms && (marks || reserve.tokens == 0)) {
    throttled_until_ms_.store(base::sat_add(now, base::sat_add(wait, timing_.bucket_strain_extra_ms)));
  }
  return {wait, WaitReason::token_bucket};
}

void Limiter::refund_weight(int64_t w) {
  std::lock_guard lock(window_mutex_);
  const int64_t index = base::floor_div(clock_.now_ms(), timing_.window_ms);
  // If the window rolled over in the meantime, the count restarts at 0 instead of being reduced.
  if (index != window_index_) {
    window_index_ = index;
    weight_used_ = 0;
  } else {
    weight_used_ = std::max<int64_t>(weight_used_ - w, 0);
  }
}

boost::asio::awaitable<void> Limiter::acquire(double weight, Prio prio, WaitNote note) {
  const Reserve reserve = reserve_for(prio);
  const bool marks = marks_throttled(prio, reserve);
  const int64_t started = clock_.steady_ms();
  // Held for the whole acquisition, including the yield loop and any abort mid-wait.
  UserWaitGuard user_wait(prio == Prio::user ? &users_waiting_ : nullptr);

  if (spec_.venue && (prio == Prio::backfill || prio == Prio::heal)) {
    // Yields for at most user_yield_max_ms of steady time while polling the user count, then
    // competes normally.
    while (users_waiting_.load() > 0 && clock_.steady_ms() - started < timing_.user_yield_max_ms) {
      co_await net::sleep_for(clock_, timing_.user_yield_poll_ms);
    }
  }

  WaitReason reason = WaitReason::none;
  bool noted = false;
  for (;;) {
    const Admission a = admit(weight, reserve, marks);
    if (a.granted()) break;
    // The reason starts as the first one seen; any later pause or window reason replaces it, but a
    // token-bucket one never does.
    if (a.reason != WaitReason::token_bucket || reason == WaitReason::none) reason = a.reason;
    if (note) {
      note(a.wait_ms);
      noted = true;
    }
    co_await net::sleep_for(clock_, a.wait_ms);
  }
  // A note that heard a wait is told 0 once the request is admitted.
  if (noted) note(0);

  const int64_t waited = clock_.steady_ms() - started;
  if (weight > 0 && waited >= timing_.slow_wait_log_ms) log_wait(weight, prio, waited, reason);
}

void Limiter::log_wait(double weight, Prio prio, int64_t waited_ms, WaitReason reason) const {
  TW_LOG_INFO(kTarget, "limiter wait: {} {} request ({} weight) waited {} ms ({})", spec_.name, prio_label(prio), weight,
              waited_ms, wait_reason_text(reason));
}

void Limiter::penalize(bool has_retry_after, int64_t retry_after_ms, bool banned) {
  const int64_t step = backoff_ms_.load();
  // The back-off doubles from the first 418 or 429 step up to max_backoff_ms, and note_success
  // halves it.
  const int64_t next_step = step == 0 ? (banned ? timing_.first_backoff_418_ms : timing_.first_backoff_429_ms)
                                      : std::min(base::sat_mul(step, 2), timing_.max_backoff_ms);
  backoff_ms_.store(next_step);

  // A Retry-After below min_retry_after_ms is raised to it; the pause is always capped at
  // max_pause_ms.
  int64_t pause = has_retry_after ? std::max(retry_after_ms, timing_.min_retry_after_ms) : next_step;
  // A Retry-After comes from outside: however large, it cannot stop a venue for good.
  pause = std::min(pause, timing_.max_pause_ms);
  const int64_t until = base::sat_add(clock_.now_ms(), pause);
  pause_until_ms_.store(until);
  throttled_until_ms_.store(until);

  if (banned) {
    TW_LOG_ERROR(kTarget, "IP BANNED (HTTP 418): no requests to this venue for {} ms", pause);
  } else {
    TW_LOG_WARN(kTarget, "rate limited (HTTP 429): all requests to this venue paused for {} ms", pause);
  }
}

void Limiter::note_success() {
  // A racing penalty may be overwritten by the halved old step; the next penalty corrects it.
  const int64_t step = backoff_ms_.load();
  // Integer halving reaches 0 eventually, after which the next penalty starts again from the first
  // step.
  if (step > 0) backoff_ms_.store(step / 2);
}

void Limiter::note_used_weight(int64_t used) {
  const int64_t now = clock_.now_ms();
  last_used_weight_.store(used);
  used_weight_at_ms_.store(now);
  std::lock_guard lock(window_mutex_);
  const int64_t index = base::floor_div(now, timing_.window_ms);
  // A new window takes the reported value, with negatives clamped to 0; within the same window the
  // count only rises, so local charges are never lost.
  if (index != window_index_) {
    window_index_ = index;
    weight_used_ = std::max<int64_t>(used, 0);
  } else if (used > weight_used_) {
    weight_used_ = used;
  }
}

int64_t Limiter::weight_used_now() const {
  std::lock_guard lock(window_mutex_);
  // A window that has passed without any request reads as 0 used.
  return base::floor_div(clock_.now_ms(), timing_.window_ms) == window_index_ ? weight_used_ : 0;
}

double Limiter::weight_left_frac() const {
  if (spec_.weight_limit <= 0) return 1.0;
  const int64_t used = weight_used_now();
  // Example: a limit of 2,400 with 1,900 used leaves 500, about 0.21; a budget with no weight
  // limit always reports everything left.
  const int64_t left = std::max<int64_t>(spec_.weight_limit - used, 0);
  return static_cast<double>(left) / static_cast<double>(spec_.weight_limit);
}

int64_t Limiter::reported_weight() const {
  const int64_t at = used_weight_at_ms_.load();
  const int64_t value = last_used_weight_.load();
  // Stale after reported_weight_fresh_ms, so a venue that stopped sending the header reads as 0.
  return base::sat_sub(clock_.now_ms(), at) <= timing_.reported_weight_fresh_ms ? value : 0;
}

double Limiter::tokens_now() const {
  std::lock_guard lock(bucket_mutex_);
  const int64_t elapsed = std::max<int64_t>(0, clock_.now_ms() - last_refill_ms_);
  return std::min(tokens_ + spec_.refill_per_s * static_cast<double>(elapsed) / 1000.0, spec_.capacity);
}

}  // namespace tw::reliability
