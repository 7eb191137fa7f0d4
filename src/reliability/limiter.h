// The REST gateway of the live side: every outside HTTP GET of the adapters, the hub, the chart
// commands and the tools' fetch layer goes through one Rest, which owns one shared HTTP client and one
// rate budget (Limiter) per venue, plus "external" (hosts that are not exchanges) and "tools" (the
// market tools' pacing, acquired by their fetch layer).
//
// A request waits for its turn on its budget at its priority, is sent, and by its answer:
//   2xx        halves the budget's back-off and returns the body parsed as JSON (no retry on bad JSON);
//   429, 418   pauses the whole budget (Retry-After or the growing back-off) and tries again;
//   5xx        tries again after 500, 1000, 1500 ms ...; a transport failure after 400, 800, 1200 ms ...;
//   any other  fails at once with "HTTP {status} for {url}: {body}" (at most 200 characters of body);
//   a body over the request's cap fails at once too.
// After the last attempt the last failure's text is returned. Binance's "x-mbx-used-weight-1m"
// header, on any answer, raises the budget's count of used weight.
//
// The priority is an explicit argument of every request; a caller that has none passes Prio::live.
// An aborted task unwinds out of a request with operation_aborted, as out of every net wait; a request
// aborted while it waits gives back its place among the waiting user requests and holds nothing else.
//
// The gateway takes complete URLs: the callers own the venues' base addresses. It must outlive the
// requests in flight (the hub holds it in a shared_ptr for the life of the process).
#pragma once

#include "base/clock.h"
#include "base/error.h"
#include "reliability/limiter_budget.h"
#include "types/market.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tw::net {
class HttpClient;
}

namespace tw::reliability {

struct RestConfig {
  std::string user_agent = "marrowfin-desk/0.1";
  int64_t request_timeout_ms = 15'000;
  int attempts = 4;
  int64_t transport_retry_step_ms = 400;      // sleep after a failed send: step x attempt number
  int64_t server_error_retry_step_ms = 500;   // sleep after a 5xx: step x attempt number
  size_t error_body_chars = 200;              // body characters quoted in an HTTP error text
  int64_t futures_data_window_ms = 300'000;   // "/futures/data/" requests are counted over this span
  size_t futures_data_low = 750;              // ... and this many make the budget low
  double scan_weight_low_frac = 0.25;         // scans hold back below this share of Binance weight left

  LimiterTiming timing;
  // In types::ExchangeId order.
  std::array<BudgetSpec, 8> venues = {{
      {"binance", 600, 30, 1800, true},
      {"bybit", 16, 8, 0, true},
      {"okx", 16, 8, 0, true},
      {"bitget", 16, 8, 0, true},
      {"gate", 16, 8, 0, true},
      {"mexc", 10, 4, 0, true},
      {"htx", 10, 4, 0, true},
      {"kucoin", 16, 8, 0, true},
  }};
  BudgetSpec external = {"external", 5, 0.4, 0, false};
  BudgetSpec tools = {"tools", 120, 30, 0, false};
};

// What one request may read. The tools' road (addresses a page or a phone may name) follows no
// redirect, since the allow-list was checked on the first address only, and caps the body.
struct ReadLimits {
  long max_redirects = 10;    // 0: a 3xx answer fails with "HTTP {status} for {url}: redirect not followed"
  size_t max_body_bytes = 0;  // 0: any size; a longer body fails at once, without a retry
};

class Rest {
 public:
  // The process's gateway over a new curl client; fails with "http client" when curl cannot be set up.
  static Result<std::shared_ptr<Rest>> create(RestConfig config = {}, base::Clock& clock = base::system_clock());
  // Over a given client (tests, or a client shared with others).
  Rest(std::shared_ptr<net::HttpClient> client, base::Clock& clock, RestConfig config = {});
  ~Rest();
  Rest(const Rest&) = delete;
  Rest& operator=(const Rest&) = delete;

  // One rate-limited GET on the venue's budget. An unknown venue id fails with "unknown venue".
  // `note` hears the waits for the budget (Limiter::acquire).
  boost::asio::awaitable<Result<nlohmann::json>> get_json(types::ExchangeId venue, std::string url, double weight,
                                                          Prio prio, ReadLimits limits = {}, WaitNote note = {});
  // The same on any budget (a venue's, external() or tools()).
  boost::asio::awaitable<Result<nlohmann::json>> get_with(std::shared_ptr<Limiter> budget, std::string url,
                                                          double weight, Prio prio, ReadLimits limits = {},
                                                          WaitNote note = {});
  // A GET of weight 1 on the "external" budget, for hosts that are not exchanges.
  boost::asio::awaitable<Result<nlohmann::json>> get_external(std::string url, Prio prio, ReadLimits limits = {},
                                                              WaitNote note = {});

  // The venue's budget (null only for an id outside types::ExchangeId). A caller that only has to
  // respect a venue pause may acquire weight 0 on it.
  std::shared_ptr<Limiter> limiter(types::ExchangeId venue) const;
  const std::shared_ptr<Limiter>& external() const { return external_; }
  const std::shared_ptr<Limiter>& tools() const { return tools_; }

  // The used weight the venue last reported, when reported within the last minute; else 0.
  int64_t used_weight(types::ExchangeId venue) const;
  // True while the venue's budget is marked throttled (paused after 429/418, or short of budget).
  bool throttled(types::ExchangeId venue) const;
  // "/futures/data/" requests sent in the last futures_data_window_ms (an entry exactly that old counts).
  size_t futures_data_used();
  // Why background scans should hold back now, judged on Binance: "rate_limited", "weight" or
  // "futures_data"; nothing when they may go on.
  std::optional<std::string> scan_budget_low();
  // The same for a user-started fetch: "rate_limited" or "futures_data".
  std::optional<std::string> user_budget_low();

  const RestConfig& config() const { return config_; }

 private:
  void note_futures_data(int64_t now_ms);
  size_t prune_futures_data(int64_t now_ms);  // under futures_data_mutex_

  std::shared_ptr<net::HttpClient> client_;
  base::Clock& clock_;
  const RestConfig config_;
  std::array<std::shared_ptr<Limiter>, 8> venues_;
  std::shared_ptr<Limiter> external_;
  std::shared_ptr<Limiter> tools_;

  std::mutex futures_data_mutex_;
  std::deque<int64_t> futures_data_log_;
};

}  // namespace tw::reliability
