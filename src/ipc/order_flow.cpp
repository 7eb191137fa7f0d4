/*
 * Answers order-flow queries from a watched symbol's shared flow: each command looks the flow up
 * and locks it through Locked, asks the flow for its result, calls unlock() to copy the tick and
 * buffer start and release the mutex, and only then builds the JSON reply. Session and period
 * grids for tpo and session_profiles are laid out here. They are refused up front when they would
 * exceed kMaxPeriods, and each step is overflow-checked, so a grid near the end of the 64-bit
 * range stops instead of wrapping.
 */
#include "ipc/order_flow.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "aggregate/bar_time.h"
#include "aggregate/views_json.h"
#include "base/num.h"
#include "hub/hub.h"
#include "ipc/common.h"

namespace tw::ipc {

namespace {

using aggregate::SymbolFlow;

// The number of periods tpo_range aims to split its span into.
constexpr int64_t kTpoRangePeriods = 48;

// A flow without trades reports kNoTrade as its first timestamp; replies carry 0 for it instead.
int64_t buffer_start(const SymbolFlow& flow) { return flow.first_ts() == SymbolFlow::kNoTrade ? 0 : flow.first_ts(); }

// Holds the symbol's flow locked while a command reads it; the reply is built after unlock().
class Locked {
 public:
  // The symbol is looked up exactly as sent; constructing Locked locks the flow's mutex, so a
  // returned value always holds the lock.
  static Result<Locked> of(hub::Hub& hub, const std::string& symbol) {
    auto shared = hub.flow(symbol);
    if (!shared) return not_watched(symbol);
    return Locked(std::move(shared));
  }
  const SymbolFlow& flow() const { return shared_->flow; }
  // Reads the flow's tick and buffer start, which every reply carries, then lets the flow go.
  void unlock() {
    // describe() reads only these copies, so it stays valid once the mutex is released; before
    // unlock() both are still 0.
    tick_ = flow().tick();
    buffer_start_ = buffer_start(flow());
    lock_.unlock();
  }
  void describe(nlohmann::json& out, bool with_tick = true) const {
    // bar_stats passes false because its reply has no tick.
    if (with_tick) out["tick"] = finite(tick_);
    out["buffer_start"] = buffer_start_;
  }

 private:
  // shared_ is declared before lock_, so it is set first and lock_ locks the mutex of the held
  // flow; on destruction lock_ goes first, releasing the mutex while the flow still lives, and
  // does nothing if unlock() already ran.
  explicit Locked(aggregate::FlowRef shared) : shared_(std::move(shared)), lock_(shared_->mutex) {}
  aggregate::FlowRef shared_;
  std::unique_lock<std::mutex> lock_;
  double tick_ = 0;
  int64_t buffer_start_ = 0;
};

// a + b, or none when the sum leaves the 64-bit range (the loops over periods end there).
std::optional<int64_t> checked_add(int64_t a, int64_t b) {
  int64_t r = 0;
  // GCC/Clang builtin: stores the wrapped sum and reports true on overflow, which callers treat as
  // the end of the grid.
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// The start of the session (a day shifted by the offset) that holds x.
int64_t session_start(int64_t x, int64_t offset) {
  // Floor-divides x − offset by the day length, so times before the offset belong to the previous
  // session: x = 00:20 with offset 01:00 gives −40 minutes, floor −1, so the start is 01:00 the
  // day before. Saturating operations clamp at the 64-bit ends instead of wrapping.
  return base::sat_add(offset, base::sat_mul(base::floor_div(base::sat_sub(x, offset), kSessionMs), kSessionMs));
}

// How many steps of `step` from `start` lie below `to`, without overflow.
bool too_many_periods(int64_t start, int64_t to, int64_t step) {
  // Empty or reversed ranges hold no periods and are never refused.
  if (start >= to) return false;
  // 128-bit arithmetic holds to − start even for a span across the whole 64-bit range; the ceiling
  // division counts a partial last period, so three days in one-day steps is 3. `step` must be
  // positive, which both callers ensure.
  const __int128 span = static_cast<__int128>(to) - start;
  return (span + step - 1) / step > kMaxPeriods;
}

// The message is compared verbatim by callers' checks.
std::unexpected<Error> too_long() { return fail("range too long for the period"); }

nlohmann::json tpo_rows(const std::vector<aggregate::TpoRow>& rows) {
  // No rows give an empty array, never null.
  nlohmann::json out = nlohmann::json::array();
  // The 64 period bits as decimal text: a page number keeps only 53 of them.
  for (const auto& r : rows) out.push_back({r.row, std::to_string(r.periods)});
  return out;
}

}  // namespace

// Clamps the span to at least one minute, divides it by 48 rounding up, raises the result to the
// 30-minute default and truncates to whole minutes. For 49 h + 1 ms: 176,400,001 + 47 over 48
// gives 3,675,001, minus its 15,001 remainder is 3,660,000. A reversed range uses the one-minute
// floor and ends at 1,800,000; a full 64-bit span saturates to the maximum before dividing.
int64_t tpo_range_period(int64_t from, int64_t to) {
  const int64_t span = std::max<int64_t>(base::sat_sub(to, from), aggregate::kMinuteMs);
  int64_t period = base::sat_add(span, kTpoRangePeriods - 1) / kTpoRangePeriods;
  period = std::max(period, kDefaultTpoPeriodMs);
  return period - period % aggregate::kMinuteMs;
}

// A reversed range skips the flow query and answers a default CvdOut with only buffer_start
// filled. The reply is the CvdOut itself, so describe() is not used here.
Result<nlohmann::json> cvd(hub::Hub& hub, const std::string& symbol, int64_t tf_min, int64_t from, int64_t to,
                           const std::string& mode, int64_t param, bool usd, uint32_t mask) {
  auto locked = Locked::of(hub, symbol);
  if (!locked) return std::unexpected(locked.error());
  aggregate::CvdOut out;
  if (to < from) {
    out.buffer_start = buffer_start(locked->flow());
  } else {
    const int64_t offset = hub.settings().session_off_ms;
    // Minutes become milliseconds with saturation, so a huge tf_min cannot wrap negative.
    const int64_t tf = base::sat_mul(tf_min, aggregate::kMinuteMs);
    out = locked->flow().cvd(tf, from, to, mode, param, usd, offset, mask);
  }
  locked->unlock();
  return nlohmann::json(out);
}

// Sessions start at the one holding `from` and step one day at a time while below `to`; each
// computes its rows over [start, min(to, end)). The refusal check runs before any flow query. A
// period_ms of 0 or below means 30 minutes.
Result<nlohmann::json> tpo(hub::Hub& hub, const std::string& symbol, int64_t from, int64_t to, int64_t group,
                           uint32_t mask, int64_t period_ms) {
  auto locked = Locked::of(hub, symbol);
  if (!locked) return std::unexpected(locked.error());
  const int64_t offset = hub.settings().session_off_ms;
  const int64_t period = period_ms > 0 ? period_ms : kDefaultTpoPeriodMs;
  int64_t day = session_start(from, offset);
  if (too_many_periods(day, to, kSessionMs)) return too_long();
  // Rows are kept until after unlock() so the JSON is built without holding the flow.
  struct Session {
    int64_t start, end;
    std::vector<aggregate::TpoRow> rows;
  };
  std::vector<Session> sessions;
  while (day < to) {
    const auto end = checked_add(day, kSessionMs);
    // A session whose end would pass the 64-bit maximum is dropped, which ends the loop.
    if (!end) break;
    // The session keeps its full day, also when `to` cuts it short.
    sessions.push_back({day, *end, locked->flow().tpo(day, std::min(to, *end), group, mask, period)});
    day = *end;
  }
  locked->unlock();
  nlohmann::json list = nlohmann::json::array();
  for (const auto& s : sessions) list.push_back({{"start", s.start}, {"end", s.end}, {"rows", tpo_rows(s.rows)}});
  nlohmann::json out = {{"sessions", std::move(list)}};
  locked->describe(out);
  return out;
}

Result<nlohmann::json> tpo_range(hub::Hub& hub, const std::string& symbol, int64_t from, int64_t to, int64_t group,
                                 uint32_t mask) {
  auto locked = Locked::of(hub, symbol);
  if (!locked) return std::unexpected(locked.error());
  // Computed also for a reversed range, whose reply then reports 1,800,000.
  const int64_t period = tpo_range_period(from, to);
  std::vector<aggregate::TpoRow> rows;
  // from == to still queries the flow.
  if (from <= to) rows = locked->flow().tpo(from, to, group, mask, period);
  locked->unlock();
  nlohmann::json out = {{"rows", tpo_rows(rows)}, {"period_ms", period}};
  locked->describe(out);
  return out;
}

// A reversed range answers an empty Profile whose start and end echo the request.
Result<nlohmann::json> profile(hub::Hub& hub, const std::string& symbol, int64_t from, int64_t to, int64_t group,
                               uint32_t mask, double va_pct) {
  auto locked = Locked::of(hub, symbol);
  if (!locked) return std::unexpected(locked.error());
  aggregate::Profile p;
  if (from <= to) {
    p = locked->flow().profile(from, to, group, mask, va_pct);
  } else {
    p.start = from;
    p.end = to;
  }
  locked->unlock();
  nlohmann::json out = {{"profile", p}};
  locked->describe(out);
  return out;
}

// Below 1, period_ms means sessions shifted by the settings' offset; otherwise the grid comes from
// aggregate::bar_start with that length. Each profile covers its full period, and a `from` equal
// to `to` on a grid boundary yields no profiles.
Result<nlohmann::json> session_profiles(hub::Hub& hub, const std::string& symbol, int64_t from, int64_t to,
                                        int64_t period_ms, int64_t group, uint32_t mask, double va_pct) {
  auto locked = Locked::of(hub, symbol);
  if (!locked) return std::unexpected(locked.error());
  const int64_t offset = hub.settings().session_off_ms;
  const int64_t length = period_ms < 1 ? kSessionMs : period_ms;
  int64_t start = period_ms < 1 ? session_start(from, offset) : aggregate::bar_start(from, length);
  if (too_many_periods(start, to, length)) return too_long();
  std::vector<aggregate::Profile> profiles;
  while (start < to) {
    // The last period is not cut at `to`.
    const auto end = checked_add(start, length);
    if (!end) break;
    profiles.push_back(locked->flow().profile(start, *end, group, mask, va_pct));
    start = *end;
  }
  locked->unlock();
  nlohmann::json out = {{"profiles", profiles}};
  locked->describe(out);
  return out;
}

Result<nlohmann::json> bar_stats(hub::Hub& hub, const std::string& symbol, int64_t tf_min, int64_t from, int64_t to,
                                 uint32_t mask) {
  auto locked = Locked::of(hub, symbol);
  if (!locked) return std::unexpected(locked.error());
  std::vector<aggregate::BarStat> bars;
  // A reversed range gives an empty bars array without querying the flow.
  if (from <= to) bars = locked->flow().bar_stats(base::sat_mul(tf_min, aggregate::kMinuteMs), from, to, mask);
  locked->unlock();
  nlohmann::json out = {{"bars", bars}};
  locked->describe(out, false);
  return out;
}

}  // namespace tw::ipc
