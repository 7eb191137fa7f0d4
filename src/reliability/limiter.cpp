/*
 * Implements the REST gateway: each GET takes its weight from a per-venue, external or tools
 * Limiter, is sent through the shared HTTP client, and its status decides whether to return parsed
 * JSON, fail, or loop for another attempt. The answers feed back into the budget: used-weight
 * headers raise its window count, successes halve its back-off, and 429/418 pause it. A separate
 * timestamp log counts "/futures/data/" requests over a sliding window, and together with the
 * Binance budget it answers whether scans or user fetches should hold back.
 */
#include "reliability/limiter.h"

#include "base/json.h"
#include "base/num.h"
#include "json/json.h"
#include "net/http.h"
#include "net/http_client.h"
#include "net/sleep.h"
#include "reliability/limiter_wire.h"

#include <chrono>
#include <utility>

namespace tw::reliability {

namespace {

// Read on every answer, whatever its status, on any budget.
constexpr std::string_view kUsedWeightHeader = "x-mbx-used-weight-1m";
// A URL containing this path anywhere is counted in the futures-data log on each attempt.
constexpr std::string_view kFuturesDataPath = "/futures/data/";

}  // namespace

Result<std::shared_ptr<Rest>> Rest::create(RestConfig config, base::Clock& clock) {
  auto client = net::CurlHttpClient::create({.user_agent = config.user_agent});
  if (!client) return fail("http client");
  return std::make_shared<Rest>(std::move(*client), clock, std::move(config));
}

Rest::Rest(std::shared_ptr<net::HttpClient> client, base::Clock& clock, RestConfig config)
    : client_(std::move(client)), clock_(clock), config_(std::move(config)) {
  for (size_t i = 0; i < venues_.size(); ++i) {
    // Every venue budget is marked as a venue one whatever the config says, which turns on
    // priority reserves and user yielding in Limiter.
    BudgetSpec spec = config_.venues[i];
    spec.venue = true;
    venues_[i] = std::make_shared<Limiter>(std::move(spec), clock_, config_.timing);
  }
  BudgetSpec external = config_.external, tools = config_.tools;
  external.venue = tools.venue = false;
  external_ = std::make_shared<Limiter>(std::move(external), clock_, config_.timing);
  tools_ = std::make_shared<Limiter>(std::move(tools), clock_, config_.timing);
}

Rest::~Rest() = default;

// ExchangeId indexes the array directly, so its order must match RestConfig::venues.
std::shared_ptr<Limiter> Rest::limiter(types::ExchangeId venue) const {
  const auto index = static_cast<size_t>(venue);
  return index < venues_.size() ? venues_[index] : nullptr;
}

boost::asio::awaitable<Result<nlohmann::json>> Rest::get_json(types::ExchangeId venue, std::string url, double weight,
                                                              Prio prio, ReadLimits limits, WaitNote note) {
  auto budget = limiter(venue);
  if (!budget) co_return fail("unknown venue");
  co_return co_await get_with(std::move(budget), std::move(url), weight, prio, limits, std::move(note));
}

boost::asio::awaitable<Result<nlohmann::json>> Rest::get_external(std::string url, Prio prio, ReadLimits limits,
                                                                  WaitNote note) {
  co_return co_await get_with(external_, std::move(url), 1.0, prio, limits, std::move(note));
}

boost::asio::awaitable<Result<nlohmann::json>> Rest::get_with(std::shared_ptr<Limiter> budget, std::string url,
                                                              double weight, Prio prio, ReadLimits limits,
                                                              WaitNote note) {
  if (!budget) co_return fail("unknown venue");
  // Decided once per request; each attempt that passes acquire is logged separately, retries
  // included.
  const bool futures_data = url.find(kFuturesDataPath) != std::string::npos;
  Error last("no attempt");

  for (int attempt = 1; attempt <= config_.attempts; ++attempt) {
    // The wait happens before every attempt, so a retry after a 429 sleeps here until the budget's
    // pause ends.
    co_await budget->acquire(weight, prio, note);
    if (futures_data) note_futures_data(clock_.now_ms());

    net::HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::milliseconds(config_.request_timeout_ms);
    request.user_agent = config_.user_agent;
    request.max_redirects = limits.max_redirects;
    request.max_body_bytes = limits.max_body_bytes;
    auto answer = co_await client_->request(std::move(request));
    if (!answer) {
      // The same body comes back just as long: asking again only spends budget.
      if (net::is_body_limit_error(answer.error())) co_return std::unexpected(std::move(answer.error()));
      last = std::move(answer.error());
      // Attempt n sleeps n steps: with a 400 ms step and 4 attempts, the waits are 400, 800, 1200
      // and 1600 ms.
      co_await net::sleep_for(clock_, base::sat_mul(config_.transport_retry_step_ms, attempt));
      continue;
    }

    const net::HttpResponse& response = *answer;
    // A reported weight above the local count replaces it; see Limiter::note_used_weight.
    if (auto used = header_integer(response.headers.get(kUsedWeightHeader))) budget->note_used_weight(*used);

    const int status = response.status;
    if (status >= 200 && status <= 299) {
      budget->note_success();
      co_return base::parse_json(response.body);
    }
    if (status == 429 || status == 418) {
      const auto retry_after = header_integer(response.headers.get("retry-after"));
      // Retry-After is in seconds and is scaled to ms (30 becomes 30,000); without it the budget's
      // growing back-off sets the pause, and a 418 is treated as a ban.
      budget->penalize(retry_after.has_value(), retry_after ? base::sat_mul(*retry_after, 1000) : 0, status == 418);
      last = Error("rate limited (" + status_text(status) + ")");
      continue;  // the next acquire waits out the pause
    }
    if (status >= 500 && status <= 599) {
      co_await net::sleep_for(clock_, base::sat_mul(config_.server_error_retry_step_ms, attempt));
      last = Error("server error " + status_text(status));
      continue;
    }
    // With redirects off, a 3xx answer fails with its own text instead of a body excerpt.
    if (status >= 300 && status <= 399 && limits.max_redirects <= 0)
      co_return fail("HTTP " + status_text(status) + " for " + url + ": redirect not followed");
    co_return fail("HTTP " + status_text(status) + " for " + url + ": " +
                   body_excerpt(response.body, config_.error_body_chars));
  }
  // Reached only when every attempt hit a transport, 429/418 or 5xx failure; an attempts setting
  // of 0 or less returns "no attempt".
  co_return std::unexpected(std::move(last));
}

void Rest::note_futures_data(int64_t now_ms) {
  std::lock_guard lock(futures_data_mutex_);
  futures_data_log_.push_back(now_ms);
  // Pruned on the way in too, so the log stays bounded when nobody asks for the count.
  prune_futures_data(now_ms);
}

size_t Rest::prune_futures_data(int64_t now_ms) {
  // Example: with a window of 300,000 and now at 1,000,000, entries before 700,000 are dropped.
  const int64_t oldest_kept = base::sat_sub(now_ms, config_.futures_data_window_ms);
  while (!futures_data_log_.empty() && futures_data_log_.front() < oldest_kept) futures_data_log_.pop_front();
  return futures_data_log_.size();
}

size_t Rest::futures_data_used() {
  std::lock_guard lock(futures_data_mutex_);
  return prune_futures_data(clock_.now_ms());
}

int64_t Rest::used_weight(types::ExchangeId venue) const {
  auto budget = limiter(venue);
  return budget ? budget->reported_weight() : 0;
}

bool Rest::throttled(types::ExchangeId venue) const {
  auto budget = limiter(venue);
  return budget && budget->throttled();
}

// Checks in order: a throttled Binance budget, then weight left below scan_weight_low_frac (500 of
// 2,400 left is about 0.21, under 0.25), then the futures-data count; the first that holds is the
// reason.
std::optional<std::string> Rest::scan_budget_low() {
  const auto& binance = venues_[static_cast<size_t>(types::ExchangeId::Binance)];
  if (binance->throttled()) return "rate_limited";
  if (binance->weight_left_frac() < config_.scan_weight_low_frac) return "weight";
  if (futures_data_used() >= config_.futures_data_low) return "futures_data";
  return std::nullopt;
}

// Same as scan_budget_low without the weight test, so user fetches may spend the weight that scans
// leave.
std::optional<std::string> Rest::user_budget_low() {
  const auto& binance = venues_[static_cast<size_t>(types::ExchangeId::Binance)];
  if (binance->throttled()) return "rate_limited";
  if (futures_data_used() >= config_.futures_data_low) return "futures_data";
  return std::nullopt;
}

}  // namespace tw::reliability
