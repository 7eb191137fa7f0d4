/*
 * Caches JSON answers by address for a lifetime that ttl_ms picks per address, and lets concurrent
 * callers for one address share a single upstream fetch. CachedFetch::answer first looks in the
 * Store's value map, unless it is a fresh view. It then joins the address's Cell in the in-flight
 * map; the holder of the cell's one-permit semaphore asks the inner fetch and puts the result in
 * the cell for the waiters. A successful result with a lifetime is then inserted in the value map.
 * Fresh views share the store but skip the lookup, and two mutexes guard the value map and the
 * in-flight map separately.
 */
#include "control/cache.h"

#include "net/semaphore.h"

#include <algorithm>
#include <utility>

namespace tw::control::cache {

// One fetch in flight: the first caller to hold `init` fetches and sets the value; the others wait
// on `init` in arrival order and find it set. An initialiser that is aborted gives `init` back
// unset, so the next waiter fetches.
struct Cell {
  net::Semaphore init{1};
  std::mutex mutex;
  bool set = false;
  // Meaningful only once set is true; get returns a copy under the lock.
  Result<nlohmann::json> value{nlohmann::json()};

  std::optional<Result<nlohmann::json>> get() {
    std::lock_guard lock(mutex);
    if (!set) return std::nullopt;
    return value;
  }
  void put(const Result<nlohmann::json>& v) {
    std::lock_guard lock(mutex);
    set = true;
    value = v;
  }
};

namespace {

constexpr int64_t kDay = 86'400'000;
constexpr int64_t kFiveMinutes = 300'000;

// Keeps negative times in [0, b): floor_mod(-1, 5) is 4.
int64_t floor_mod(int64_t a, int64_t b) { return ((a % b) + b) % b; }

bool is(const fetch::Address& a, std::string_view name, std::string_view want) {
  const std::string* got = a.value(name);
  return got && *got == want;
}

}  // namespace

std::optional<int64_t> ttl_ms(std::string_view url, int64_t now_ms, const fetch::Origins& origins) {
  auto a = fetch::read_address(url, origins);
  if (!a) return std::nullopt;
  const bool daily = is(*a, "interval", "1d") && is(*a, "limit", "8");
  // Time until just past the next multiple of kDay, capped: 1,000 ms past a multiple gives
  // 86,404,000, capped to 21,600,000.
  const int64_t until_day = std::min(kDay + 5'000 - floor_mod(now_ms, kDay), int64_t{21'600'000});
  if (a->spot_origin && a->path == "/api/v3/klines" && daily) return until_day;
  if (!a->futures_origin) return std::nullopt;
  if (a->path == "/fapi/v1/klines" && daily) return until_day;
  // Five-minute data last until 10 s past the next 5-minute multiple: 295,000 ms past one gives
  // 15,000; exactly on one gives 310,000, capped to 300,000.
  if (a->path.starts_with("/futures/data/") && is(*a, "period", "5m") && is(*a, "limit", "1"))
    return std::min(kFiveMinutes + 10'000 - floor_mod(now_ms, kFiveMinutes), kFiveMinutes);
  // The funding intervals change as rarely as the listing, and Binance limits that address on its own.
  if (a->path == "/fapi/v1/exchangeInfo" || a->path == "/fapi/v1/fundingInfo") return 1'800'000;
  // Other addresses get no lifetime and are never stored, though concurrent callers still share
  // one fetch.
  return std::nullopt;
}

std::optional<int64_t> ttl_ms(std::string_view url, int64_t now_ms) {
  return ttl_ms(url, now_ms, fetch::Origins::configured());
}

size_t Store::size() const {
  std::lock_guard lock(values_mutex_);
  return values_.size();
}

size_t Store::inflight() const {
  std::lock_guard lock(inflight_mutex_);
  return inflight_.size();
}

std::optional<nlohmann::json> Store::lookup(const std::string& url, uint64_t now) const {
  std::lock_guard lock(values_mutex_);
  auto it = values_.find(url);
  // An entry expiring exactly at now already counts as expired.
  if (it == values_.end() || it->second.expires_at <= now) return std::nullopt;
  return it->second.value;
}

void Store::insert(const std::string& url, uint64_t now, int64_t ttl, const nlohmann::json& value) {
  std::lock_guard lock(values_mutex_);
  // When full, expired entries are purged; if it is still full, the new value is not stored rather
  // than evicting a live one.
  if (values_.size() >= config_.max_entries) {
    std::erase_if(values_, [now](const auto& kv) { return kv.second.expires_at <= now; });
    if (values_.size() >= config_.max_entries) return;
  }
  values_.insert_or_assign(url, Entry{now + static_cast<uint64_t>(ttl), value});
}

size_t Store::waiting() const {
  std::lock_guard lock(inflight_mutex_);
  size_t n = 0;
  for (const auto& [url, cell] : inflight_) n += cell->init.waiting();
  return n;
}

std::shared_ptr<Cell> Store::join(const std::string& url) {
  std::lock_guard lock(inflight_mutex_);
  // operator[] creates the slot, so every caller for a URL gets the same cell while it stays in
  // the map.
  auto& cell = inflight_[url];
  if (!cell) cell = std::make_shared<Cell>();
  return cell;
}

void Store::leave(const std::string& url, const std::shared_ptr<Cell>& cell) {
  std::lock_guard lock(inflight_mutex_);
  auto it = inflight_.find(url);
  // The cell is erased only when the map still holds this one, so a late caller never removes a
  // newer cell for the same URL.
  if (it != inflight_.end() && it->second == cell) inflight_.erase(it);
}

std::shared_ptr<CachedFetch> CachedFetch::over(std::shared_ptr<fetch::Fetch> inner, base::Clock& clock,
                                               fetch::Origins origins, StoreConfig config) {
  return std::make_shared<CachedFetch>(std::move(inner), std::make_shared<Store>(config), false, clock,
                                       std::move(origins));
}

CachedFetch::CachedFetch(std::shared_ptr<fetch::Fetch> inner, std::shared_ptr<Store> store, bool fresh,
                         base::Clock& clock, fetch::Origins origins)
    : inner_(std::move(inner)), store_(std::move(store)), fresh_(fresh), clock_(clock), origins_(std::move(origins)) {}

std::shared_ptr<CachedFetch> CachedFetch::fresh_view() const {
  return std::make_shared<CachedFetch>(inner_, store_, true, clock_, origins_);
}

boost::asio::awaitable<std::optional<nlohmann::json>> CachedFetch::json(std::string url, fetch::Context ctx) {
  auto got = co_await answer(std::move(url), std::move(ctx));
  if (!got) co_return std::nullopt;
  co_return std::move(*got);
}

boost::asio::awaitable<Result<nlohmann::json>> CachedFetch::answer(std::string url, fetch::Context ctx) {
  // Store times are unsigned, so a clock reading below zero is clamped to 0.
  const auto now = [this] { return static_cast<uint64_t>(std::max<int64_t>(clock_.now_ms(), 0)); };
  // Only addresses with a lifetime are ever stored, so a stored entry answers before the address is read.
  if (!fresh_) {
    auto hit = store_->lookup(url, now());
    if (hit) {
      if (ctx.tally) ctx.tally->answered.fetch_add(1);
      co_return std::move(*hit);
    }
  }
  const auto ttl = ttl_ms(url, clock_.now_ms(), origins_);

  std::shared_ptr<Cell> cell = store_->join(url);
  bool fetched_here = false;
  Result<nlohmann::json> result{nlohmann::json()};
  // A cell already set answers at once, without waiting for the permit.
  auto ready = cell->get();
  if (ready) {
    result = std::move(*ready);
  } else {
    net::Permit turn = co_await cell->init.acquire();
    // Checked again after the wait, since an earlier holder may have set the value meanwhile.
    auto after_wait = cell->get();
    if (after_wait) {
      result = std::move(*after_wait);
    } else {
      result = co_await inner_->answer(url, ctx);
      // A failed result is shared with the waiters too, though only a success is stored below.
      cell->put(result);
      fetched_here = true;
    }
  }
  if (ctx.tally) {
    ctx.tally->answered.fetch_add(1);
    if (fetched_here) ctx.tally->fetched.fetch_add(1);
  }
  // Whoever leaves first removes the cell, so later callers find the value map or start a new
  // cell.
  store_->leave(url, cell);
  if (fetched_here && result && ttl) store_->insert(url, now(), *ttl, *result);
  co_return result;
}

}  // namespace tw::control::cache
